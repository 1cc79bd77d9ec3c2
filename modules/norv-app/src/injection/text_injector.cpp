#include "norv-app/injection/text_injector.h"

#include <string>
#include <thread>

#include "norv-app/injection/clipboard.h"
#include "norv-app/injection/injection.h"
#include "norv-app/injection/session_injector.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"

namespace norv {

void TextInjector::wait_keys_released(std::chrono::milliseconds timeout, std::uint64_t) {
    // Without a way to read the keys, a short pause lets a shortcut's keys
    // come up before text arrives.
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(250)));
}

KeyReleaseNeed TextInjector::needs_key_release(std::string_view) {
    return {};
}

InjectMethod TextInjector::method_used(const InjectFinish& finished) const {
    return finished.delivered_by.value_or(method());
}

std::string_view inject_method_log_name(InjectMethod method) {
    switch (method) {
        case InjectMethod::SendInput:
            return "SendInput";
        case InjectMethod::XtestPaste:
            return "XtestPaste";
        case InjectMethod::RemoteDesktopPortal:
            return "RemoteDesktopPortal";
        case InjectMethod::Wtype:
            return "Wtype";
        case InjectMethod::CgEvent:
            return "CgEvent";
        case InjectMethod::CgEventPaste:
            return "CgEventPaste";
        case InjectMethod::Clipboard:
            return "Clipboard";
    }
    return "Clipboard";
}

namespace {

class CopyingClipboardInjector : public TextInjector {
public:
    InjectMethod method() const override { return InjectMethod::Clipboard; }

    std::expected<void, InjectError> type_chunk(InjectionContext& context, std::string_view text) override {
        return put(context, text);
    }
    std::expected<void, InjectError> type_final(InjectionContext& context, std::string_view text) override {
        return put(context, text);
    }

private:
    std::expected<void, InjectError> put(InjectionContext& context, std::string_view text) {
        std::string whole = delivered_ + std::string(text);
        auto copied = copy_text_to_clipboard(context.state(), whole);
        if (!copied) return std::unexpected(InjectError{InjectError::Kind::Failed, copied.error()});
        delivered_ = std::move(whole);
        return {};
    }

    std::string delivered_;
};

}  // namespace

std::unique_ptr<TextInjector> make_clipboard_injector(AppState&) {
    return std::make_unique<CopyingClipboardInjector>();
}

std::shared_ptr<TextInjector> choose_injection_backend(AppState& state) {
    const InjectorFactory factory = desktop_hooks(state).injector;
    // The clipboard alone keeps what it copied per run, so it is never cached.
    if (!factory) return make_clipboard_injector(state);
    if (auto cached = state.dictation().active_injector()) return cached;
    // Probed unlocked: a portal dialog may stay open for as long as the user likes.
    std::shared_ptr<TextInjector> injector = factory(state);
    if (!injector) return make_clipboard_injector(state);
    state.dictation().set_active_injector(injector);
    return injector;
}

void reset_injection_backend(AppState& state) {
    state.dictation().set_active_injector(nullptr);
}

void refresh_injection_status(AppState& state) {
    const std::shared_ptr<TextInjector> injector = state.dictation().active_injector();
    if (!injector) return;
    if (std::optional<InjectionStatus> status = injector->status())
        store_injection_status(state, std::move(*status));
}

void run_inject_prepare(AppState& state) {
    reset_injection_backend(state);
    const std::shared_ptr<TextInjector> injector = choose_injection_backend(state);
    // Nothing was typed: this only closes the portal session the choice opened.
    (void)injector->finish();
}

void retry_text_injection(const std::shared_ptr<AppState>& state) {
    auto thread = state->env.start_thread(
        "norv-inject-prepare",
        [held = state, mark = std::make_shared<DictationThreadMark>(*state)]() mutable {
            run_inject_prepare(*held);
            // The state goes before the mark: whoever waits on the mark may
            // then end the runtime the state's executor belongs to.
            held.reset();
        });
    if (thread) thread->detach();
}

}  // namespace norv
