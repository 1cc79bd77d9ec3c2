// Putting text on the desktop's clipboard through the installed Clipboard.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace norv {

class AppState;

// The clipboard's reason on failure; "no clipboard is available" when none
// is installed.
std::expected<void, std::string> copy_text_to_clipboard(AppState& state, std::string_view text);

}  // namespace norv
