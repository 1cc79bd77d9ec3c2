#include "norv-app/injection/text_injector.h"

#include <string>
#include <thread>

#include "norv-app/injection/clipboard.h"
#include "norv-app/injection/injection.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/events.h"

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

class ClipboardInjector : public TextInjector {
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
    return std::make_unique<ClipboardInjector>();
}

std::unique_ptr<TextInjector> choose_injection_backend(AppState& state) {
    const InjectorFactory factory = desktop_hooks(state).injector;
    if (factory) {
        if (auto injector = factory(state)) return injector;
    }
    return make_clipboard_injector(state);
}

void refresh_injection_status(AppState& state) {
    // An installed factory stores the status of its own choice.
    if (desktop_hooks(state).injector) {
        (void)choose_injection_backend(state);
        return;
    }
    const InjectMethod method = choose_injection_backend(state)->method();
    const bool ready = method != InjectMethod::Clipboard || desktop_hooks(state).clipboard != nullptr;
    bool changed = false;
    {
        auto locked = state.lock_status();
        InjectionStatus& status = locked->dictation.injection;
        changed = status.method != method || status.ready != ready;
        status.method = method;
        status.ready = ready;
    }
    if (changed) emit_snapshot(state);
}

}  // namespace norv
