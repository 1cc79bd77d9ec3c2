// Typing through the desktop's RemoteDesktop portal on Wayland. The portal
// session is asynchronous; the injection thread calls this backend with plain
// blocking calls, each running one task on the application's runtime.
#pragma once

#include <asio/any_io_executor.hpp>
#include <expected>
#include <string_view>

#include "brund-desktop/remote_desktop.h"
#include "norv-app/injection/text_injector.h"

namespace norv {

class RemoteDesktopInjector : public TextInjector {
public:
    // `executor`: the application's runtime; never called from its threads.
    RemoteDesktopInjector(asio::any_io_executor executor, brund::desktop::RemoteDesktopConfig config);

    InjectMethod method() const override { return InjectMethod::RemoteDesktopPortal; }
    // Opens the portal session early; a failure is only logged, typing tries again.
    void prepare() override;
    std::expected<void, InjectError> type_chunk(InjectionContext& context, std::string_view text) override;
    std::expected<void, InjectError> type_final(InjectionContext& context, std::string_view text) override;
    // Closes the portal session.
    InjectFinish finish() override;

    std::expected<void, InjectError> portal_inject_type(std::string_view text);

private:
    asio::any_io_executor executor_;
    brund::desktop::RemoteDesktopConfig config_;
};

}  // namespace norv
