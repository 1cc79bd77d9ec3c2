/*
 * Picks the way text reaches the focused app in this session and records the choice in the app's
 * status. On Wayland the RemoteDesktop portal is tried first, then a wtype program found on PATH;
 * elsewhere the X11 probe is used. When nothing works the choice holds no injector, and the
 * factory puts in a ClipboardInjector that fails with the reason. The status is stored before the
 * injector is returned.
 */
#include "norv-app/injection/session_injector.h"

#include <system_error>
#include <utility>

#include "brund-support/text.h"
#include "norv-app/injection/wtype_injector.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"

namespace norv {

bool is_wayland_session(const brund::Env& env) {
    // A display name that is not valid UTF-8 does not count; the session type then decides.
    if (auto display = env.non_empty("WAYLAND_DISPLAY"); display && brund::is_utf8(*display)) return true;
    const auto type = env.variable("XDG_SESSION_TYPE");
    // "wayland" has 7 letters, so other lengths are turned away before the copy. ASCII case is
    // ignored: "Wayland" matches too.
    if (!type || type->size() != 7) return false;
    std::string lower(*type);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "wayland";
}

std::optional<std::filesystem::path> find_wtype_on_path(const brund::Env& env) {
    const auto path = env.variable("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        // A missing ':' gives npos, which min() turns into the size. For "/usr/bin:/bin" the ends
        // are 8 and 13, and 13 is the size, so the second entry is the last.
        const std::size_t end = std::min(path->find(':', start), path->size());
        const std::string_view entry = path->substr(start, end - start);
        // An empty entry, as in "/bin::/usr/bin", stands for the current directory.
        const std::filesystem::path candidate =
            entry.empty() ? std::filesystem::path("wtype") : std::filesystem::path(entry) / "wtype";
        // The error code keeps an unreadable folder from throwing; the search moves on to the next
        // entry.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
        if (end == path->size()) return std::nullopt;
        start = end + 1;
    }
}

InjectorChoice choose_session_injector(const brund::Env& env, const InjectorProbes& probes) {
    InjectorChoice choice;
    if (is_wayland_session(env)) {
        std::expected<std::unique_ptr<TextInjector>, InjectError> portal =
            probes.portal ? probes.portal()
                          : std::unexpected(InjectError{InjectError::Kind::Failed,
                                                        "no RemoteDesktop portal on this session"});
        // Two checks: the probe may fail, or succeed with a null pointer. Both lead to the
        // fallback below.
        if (portal && *portal) {
            choice.injector = std::move(*portal);
            choice.status = {InjectMethod::RemoteDesktopPortal, true, std::nullopt};
            return choice;
        }
        const std::string reason =
            portal ? std::string("no RemoteDesktop portal on this session") : portal.error().message;
        env.log({brund::LogLevel::Warn, "dictation: RemoteDesktop portal unusable: " + reason, {}, {}});
        if (auto wtype = find_wtype_on_path(env)) {
            choice.injector = std::make_unique<WtypeInjector>(std::move(*wtype), env);
            // wtype counts as ready, yet the status keeps the reason the portal was passed over.
            choice.status = {InjectMethod::Wtype, true, reason};
        } else {
            choice.status = {InjectMethod::Clipboard, false, reason};
        }
        return choice;
    }
    std::expected<std::unique_ptr<TextInjector>, InjectError> x11 =
        probes.x11 ? probes.x11()
                   : std::unexpected(InjectError{InjectError::Kind::Failed, "no X server: no X client"});
    if (x11 && *x11) {
        choice.injector = std::move(*x11);
        choice.status = {InjectMethod::XtestPaste, true, std::nullopt};
    } else {
        choice.status = {InjectMethod::Clipboard, false,
                         x11 ? std::string("no X server: no X client") : x11.error().message};
    }
    return choice;
}

std::expected<void, InjectError> ClipboardInjector::type_chunk(InjectionContext&, std::string_view) {
    // Failing on purpose makes type_text collect the text, which finish_injection then copies to
    // the clipboard in one go.
    return std::unexpected(InjectError{InjectError::Kind::Failed, reason_});
}

std::expected<void, InjectError> ClipboardInjector::type_final(InjectionContext&, std::string_view) {
    return std::unexpected(InjectError{InjectError::Kind::Failed, reason_});
}

void store_injection_status(AppState& state, InjectionStatus status) {
    bool changed = false;
    {
        auto locked = state.lock_status();
        InjectionStatus& stored = locked->dictation.injection;
        // The comparison has to come before the move, which overwrites the old status.
        changed = stored.method != status.method || stored.ready != status.ready ||
                  stored.message != status.message;
        stored = std::move(status);
    }
    // The lock ended with the block above, so the snapshot is sent without holding it, and only
    // for a real change.
    if (changed) emit_snapshot(state);
}

InjectorFactory session_injector_factory(InjectorProbes probes) {
    return [probes = std::move(probes)](AppState& state) -> std::shared_ptr<TextInjector> {
        InjectorChoice choice = choose_session_injector(state.env, probes);
        std::shared_ptr<TextInjector> injector = std::move(choice.injector);
        // The message is copied out here, before the next line moves the status away.
        if (!injector) injector = std::make_shared<ClipboardInjector>(choice.status.message.value_or(""));
        store_injection_status(state, std::move(choice.status));
        return injector;
    };
}

}  // namespace norv
