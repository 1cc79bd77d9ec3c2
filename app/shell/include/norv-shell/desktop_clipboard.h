// The desktop's clipboard through GTK, usable from any thread: each call runs
// on the main thread and waits for it.
#pragma once

#include "norv-app/state/dictation_state.h"

namespace norv::shell {

class DesktopClipboard : public Clipboard {
public:
    std::expected<void, std::string> set_text(std::string_view text) override;
    std::expected<std::string, std::string> get_text() override;
};

}  // namespace norv::shell
