// Delivering text to the focused application. The backend is chosen once
// and kept for the process (the probes are slow: an X connection, a portal
// dialog, a walk over PATH) until a reset; each backend is one object
// behind TextInjector, shared by every dictation and paste.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norv-core/status_records.h"

namespace norv {

class AppState;
class InjectionContext;

struct InjectError {
    enum class Kind {
        // The backend cannot type here at all (its program would not start).
        Failed = 0,
        // The focused application runs with higher rights and takes no keys.
        Elevated = 1,
        // The backend ran and the typing failed.
        TypingFailed = 2,
    };
    Kind kind = Kind::Failed;
    std::string message;
};

struct KeyReleaseNeed {
    bool needed = false;
    std::uint64_t token = 0;  // handed back to wait_keys_released
};

// What finish() tells method_used().
struct InjectFinish {
    std::optional<InjectMethod> delivered_by;
};

// One backend. Shared: several dictations and pastes may use it at once, so
// whatever a backend keeps between calls is guarded by the backend.
class TextInjector {
public:
    virtual ~TextInjector() = default;

    virtual InjectMethod method() const = 0;
    // Returns when the shortcut's keys are up or `timeout` passed.
    virtual void wait_keys_released(std::chrono::milliseconds timeout, std::uint64_t token);
    virtual KeyReleaseNeed needs_key_release(std::string_view text);
    virtual std::expected<void, InjectError> type_chunk(InjectionContext& context, std::string_view text) = 0;
    virtual std::expected<void, InjectError> type_final(InjectionContext& context, std::string_view text) = 0;
    virtual InjectMethod method_used(const InjectFinish& finished) const;
    // A status newer than the one the choice stored; none on this platform.
    virtual std::optional<InjectionStatus> status() const { return std::nullopt; }
    // Gets ready early; a slow backend is called at the start of a dictation.
    virtual void prepare() {}
    // Ends the injection, restoring what the backend changed.
    virtual InjectFinish finish() { return {}; }
};

using InjectorFactory = std::function<std::shared_ptr<TextInjector>(AppState& state)>;

// The method's variant name for log lines ("XtestPaste").
std::string_view inject_method_log_name(InjectMethod method);

// The backend of this session: the cached one, else the one the state's
// injector factory makes now, which is then cached. Without a factory, a new
// clipboard backend each time (nothing to probe, nothing cached). May wait
// for the portal's dialog: never call it on one of the runtime's threads.
std::shared_ptr<TextInjector> choose_injection_backend(AppState& state);

// Forgets the cached backend, so that the next choice probes afresh. A
// backend still in use lives on with its users.
void reset_injection_backend(AppState& state);

// Stores the cached backend's newer status, if it has one.
void refresh_injection_status(AppState& state);

// Probes afresh and ends the run at once: on Wayland the portal asks for its
// permission now, not at the first dictation.
void run_inject_prepare(AppState& state);

// Runs run_inject_prepare on the detached thread "norv-inject-prepare" and
// returns at once; without a thread, the next dictation chooses itself.
void retry_text_injection(const std::shared_ptr<AppState>& state);

// The clipboard backend without a desktop layer: every piece goes onto the
// clipboard, joined with what came before, so the clipboard holds the whole
// dictation. It keeps that text, so each run gets its own.
std::unique_ptr<TextInjector> make_clipboard_injector(AppState& state);

}  // namespace norv
