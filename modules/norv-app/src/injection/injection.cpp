/*
 * Feeds the pieces of one dictation to a text injector and settles what happens to text that could
 * not be typed. type_text hands pieces on until the first failure; from then on the failed piece
 * and later ones gather, in order, in the context's rest_. finish_injection then consumes the
 * context, ends the injector's run, and puts that rest on the clipboard with a notification worded
 * for the case.
 */
#include "norv-app/injection/injection.h"

#include <utility>

#include "norv-app/injection/clipboard.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"

namespace norv {

InjectionContext::InjectionContext(std::shared_ptr<AppState> state, std::shared_ptr<TextInjector> injector)
    : state_(std::move(state)), injector_(std::move(injector)) {}

void type_text(InjectionContext& context, std::string_view text, TextPiece piece) {
    if (text.empty()) return;
    // After a failure nothing more reaches the injector: if "b" fails after "a", a later "c" makes
    // the rest "bc" and leaves no gap in the typed text.
    if (context.failure_) {
        context.rest_.append(text);
        return;
    }
    TextInjector& injector = *context.injector_;
    const KeyReleaseNeed need = injector.needs_key_release(text);
    // The injector is asked first, so the wait of up to 1.5 seconds is spent only when it wants
    // one for this text.
    if (need.needed) injector.wait_keys_released(std::chrono::milliseconds(1500), need.token);
    auto typed =
        piece == TextPiece::Final ? injector.type_final(context, text) : injector.type_chunk(context, text);
    if (typed) {
        context.typed_ = true;
        return;
    }
    context.state_->log_warn("dictation: typing via " +
                             std::string(inject_method_log_name(injector.method())) +
                             " failed: " + typed.error().message);
    context.failure_ = std::move(typed.error());
    context.rest_.append(text);
}

InjectionSummary finish_injection(InjectionContext&& context, TextKept kept) {
    InjectionContext owned = std::move(context);
    // finish() runs after a failure too, and before method_used(), which needs its result.
    const InjectFinish finished = owned.injector_->finish();
    const InjectMethod method = owned.injector_->method_used(finished);
    std::optional<InjectError> failure = std::exchange(owned.failure_, std::nullopt);
    InjectionSummary summary;
    summary.method = method;
    if (!failure) {
        summary.inserted = true;
        return summary;
    }
    summary.error = failure->message;
    if (owned.rest_.empty()) return summary;

    AppState& state = *owned.state_;
    const bool copied = copy_text_to_clipboard(state, owned.rest_).has_value();
    std::string message;
    if (!copied) {
        // Only a kept dictation has its text in a file the user can find.
        message =
            kept == TextKept::InDictationsFolder
                ? "The dictation couldn't be typed or copied. It is saved in norv's dictations folder."
                : "The dictation couldn't be typed or copied, and it was not kept: dictation history is "
                  "off.";
    } else if (failure->kind == InjectError::Kind::Elevated) {
        // This case is tested before typed_, so it wins even when earlier pieces were typed.
        message =
            "The focused app runs as administrator, so norv can't type into it. The dictation is on the "
            "clipboard \u2014 paste it with Ctrl+V.";
    } else if (owned.typed_) {
        message =
            "Part of the dictation couldn't be typed. The rest is on the clipboard \u2014 paste it with "
            "Ctrl+V.";
    } else {
        message =
            "norv can't type into the focused app here. The dictation is on the clipboard \u2014 paste it "
            "with "
            "Ctrl+V.";
    }
    show_notification(state, localize("Dictation"), localize(message));
    summary.rest = std::move(owned.rest_);
    summary.on_clipboard = copied;
    // With nothing typed, the clipboard is reported as the method even if the copy failed;
    // on_clipboard tells the two apart.
    summary.method = owned.typed_ ? method : InjectMethod::Clipboard;
    return summary;
}

}  // namespace norv
