// Typing through the desktop's RemoteDesktop portal on Wayland. The portal
// session is asynchronous; the injection thread calls this backend with plain
// blocking calls, each running one task on the application's runtime.
#pragma once

#include <asio/any_io_executor.hpp>
#include <expected>
#include <filesystem>
#include <memory>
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

// norv's own RemoteDesktop settings: its application id, and the restore
// token in the data folder, so the permission is asked for once.
brund::desktop::RemoteDesktopConfig remote_desktop_config(const brund::Env& env,
                                                          const std::filesystem::path& data_dir);

// The Wayland probe: opens the portal session, blocking this thread (maybe as
// long as the permission dialog stays open), and gives the backend that
// types through it, or the portal's reason when it cannot.
std::expected<std::unique_ptr<TextInjector>, InjectError> open_remote_desktop_injector(
    asio::any_io_executor executor, brund::desktop::RemoteDesktopConfig config);

}  // namespace norv
