// Which backend types the dictation in this desktop session: on Wayland the
// RemoteDesktop portal, else wtype; elsewhere the X11 paste; the clipboard
// when none of them can. The portal and X11 backends come in as probes, so
// this file needs neither D-Bus nor an X client.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-app/injection/text_injector.h"
#include "norv-core/status_records.h"

namespace norv {

class AppState;

// Makes a backend or says why it cannot work here.
using InjectorProbe = std::function<std::expected<std::unique_ptr<TextInjector>, InjectError>()>;

struct InjectorProbes {
    InjectorProbe portal;  // Wayland; empty: no portal client
    InjectorProbe x11;     // other sessions; empty: no X client
};

// A non-empty WAYLAND_DISPLAY, else XDG_SESSION_TYPE "wayland" in any case.
bool is_wayland_session(const brund::Env& env);

// The first PATH entry holding a regular file "wtype" (an empty entry is the
// current folder, giving the relative path). Execute rights are not looked at.
std::optional<std::filesystem::path> find_wtype_on_path(const brund::Env& env);

struct InjectorChoice {
    std::unique_ptr<TextInjector> injector;  // null: the clipboard backend
    InjectionStatus status;
};

// The session's backend when nothing can type: every piece fails with the
// reason the last typing backend gave, so the run puts the text on the
// clipboard and tells the user why.
class ClipboardInjector : public TextInjector {
public:
    explicit ClipboardInjector(std::string reason) : reason_(std::move(reason)) {}
    InjectMethod method() const override { return InjectMethod::Clipboard; }
    std::expected<void, InjectError> type_chunk(InjectionContext& context, std::string_view text) override;
    std::expected<void, InjectError> type_final(InjectionContext& context, std::string_view text) override;

private:
    std::string reason_;
};

// Probes in the order above; never fails. Logs when the portal is unusable.
InjectorChoice choose_session_injector(const brund::Env& env, const InjectorProbes& probes);

// Replaces the stored status; a snapshot goes out only when it changed.
void store_injection_status(AppState& state, InjectionStatus status);

// The desktop hooks' factory: each call chooses afresh and stores the status;
// choose_injection_backend caches what it makes.
InjectorFactory session_injector_factory(InjectorProbes probes);

}  // namespace norv
