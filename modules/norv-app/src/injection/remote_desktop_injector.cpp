/*
 * Types text through a RemoteDesktop portal session by running asynchronous portal calls on an
 * executor while the calling thread waits. A session is opened either by
 * open_remote_desktop_injector, which yields an injector only on success, or by prepare, which
 * merely logs a failure. Both typing calls take the same path, and finish closes the session.
 * Exceptions thrown while waiting are caught here, so callers see an error value or nothing.
 */
#include "norv-app/injection/remote_desktop_injector.h"

#include <exception>
#include <string>
#include <utility>

namespace norv {

namespace {

// Kind 2 alone becomes TypingFailed; every other kind becomes Failed. The message is carried over
// unchanged.
InjectError inject_error(const brund::desktop::RemoteDesktopError& error) {
    return InjectError{error.kind == 2 ? InjectError::Kind::TypingFailed : InjectError::Kind::Failed,
                       error.message};
}

}  // namespace

RemoteDesktopInjector::RemoteDesktopInjector(asio::any_io_executor executor,
                                             brund::desktop::RemoteDesktopConfig config)
    : executor_(std::move(executor)), config_(std::move(config)) {}

// There is no result to return, so both an error value and an exception end up as text in failure,
// and a warning is logged if that text is not empty.
void RemoteDesktopInjector::prepare() {
    std::string failure;
    try {
        auto opened = brund::block_on(executor_, brund::desktop::open_remote_desktop_session(config_));
        if (!opened) failure = opened.error().message;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty()) {
        config_.env.log(
            brund::LogEvent{brund::LogLevel::Warn, "RemoteDesktop session not opened: " + failure, {}, {}});
    }
}

std::expected<void, InjectError> RemoteDesktopInjector::portal_inject_type(std::string_view text) {
    try {
        // The text is copied into a string for the task, which then does not depend on the
        // caller's view.
        auto typed = brund::block_on(executor_, brund::desktop::portal_type_text(config_, std::string(text)));
        if (!typed) return std::unexpected(inject_error(typed.error()));
        return {};
    } catch (const std::exception& error) {
        // The runtime went down under the task: nothing was confirmed typed.
        return std::unexpected(
            InjectError{InjectError::Kind::Failed, std::string("RemoteDesktop: ") + error.what()});
    }
}

std::expected<void, InjectError> RemoteDesktopInjector::type_chunk(InjectionContext&, std::string_view text) {
    return portal_inject_type(text);
}

std::expected<void, InjectError> RemoteDesktopInjector::type_final(InjectionContext&, std::string_view text) {
    return portal_inject_type(text);
}

InjectFinish RemoteDesktopInjector::finish() {
    try {
        // The call takes no handle: this object holds only the executor and the config, not the
        // session.
        brund::block_on(executor_, brund::desktop::close_remote_desktop_session());
    } catch (const std::exception&) {
        // A runtime that is gone has taken the session's connection with it.
    }
    return {};
}

brund::desktop::RemoteDesktopConfig remote_desktop_config(const brund::Env& env,
                                                          const std::filesystem::path& data_dir) {
    return {"app.norv.Norv", data_dir / "remote-desktop.token", env};
}

std::expected<std::unique_ptr<TextInjector>, InjectError> open_remote_desktop_injector(
    asio::any_io_executor executor, brund::desktop::RemoteDesktopConfig config) {
    try {
        auto opened = brund::block_on(executor, brund::desktop::open_remote_desktop_session(config));
        if (!opened) return std::unexpected(inject_error(opened.error()));
    } catch (const std::exception& error) {
        return std::unexpected(
            InjectError{InjectError::Kind::Failed, std::string("RemoteDesktop: ") + error.what()});
    }
    // The executor and config are moved only here, because opening the session above still needed
    // them.
    return std::make_unique<RemoteDesktopInjector>(std::move(executor), std::move(config));
}

}  // namespace norv
