// Delivering text to the focused application. One backend is chosen per
// dictation or paste; each backend is one object behind TextInjector. This
// is the least the dictation needs: the clipboard backend and a slot where
// tests (and later the desktop backends) put their own.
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

// One backend. Used by one thread at a time (the owner of the injection).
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
    // Gets ready early; a slow backend is called at the start of a dictation.
    virtual void prepare() {}
    // Ends the injection, restoring what the backend changed.
    virtual InjectFinish finish() { return {}; }
};

using InjectorFactory = std::function<std::unique_ptr<TextInjector>(AppState& state)>;

// The method's variant name for log lines ("XtestPaste").
std::string_view inject_method_log_name(InjectMethod method);

// The backend of this session: the one the state's injector factory makes,
// else the clipboard backend.
std::unique_ptr<TextInjector> choose_injection_backend(AppState& state);

// Puts the method the next dictation will use into the status.
void refresh_injection_status(AppState& state);

// The clipboard backend: every piece goes onto the clipboard, joined with
// what came before, so the clipboard holds the whole dictation.
std::unique_ptr<TextInjector> make_clipboard_injector(AppState& state);

}  // namespace norv
