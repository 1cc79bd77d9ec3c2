// The typing state of one dictation or one paste around a TextInjector: it
// types in pieces, stops at the first failure and keeps what was not typed,
// and at the end puts that rest on the clipboard and tells the user.
// One context belongs to one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norv-app/injection/text_injector.h"

namespace norv {

enum class TextPiece { Chunk, Final };

// Whether the text also lies in a kept dictation record.
enum class TextKept { InDictationsFolder, Nowhere };

struct InjectionSummary;

class InjectionContext {
public:
    InjectionContext(std::shared_ptr<AppState> state, std::shared_ptr<TextInjector> injector);

    AppState& state() { return *state_; }
    TextInjector& injector() { return *injector_; }
    bool failed() const { return failure_.has_value(); }
    bool typed() const { return typed_; }
    const std::string& rest() const { return rest_; }

private:
    friend void type_text(InjectionContext& context, std::string_view text, TextPiece piece);
    friend InjectionSummary finish_injection(InjectionContext&& context, TextKept kept);

    std::shared_ptr<AppState> state_;
    std::shared_ptr<TextInjector> injector_;
    std::optional<InjectError> failure_;
    std::string rest_;
    bool typed_ = false;
};

struct InjectionSummary {
    std::optional<std::string> rest;
    std::optional<std::string> error;
    bool inserted = false;
    bool on_clipboard = false;
    InjectMethod method = InjectMethod::Clipboard;
};

// Types one piece, or keeps it as rest once a piece failed. May block up to
// 1.5 s for the shortcut's keys to be released.
void type_text(InjectionContext& context, std::string_view text, TextPiece piece);

// Ends the injection and consumes the context. After a failure the rest goes
// onto the clipboard and a desktop notification says where the text is; when
// the clipboard failed too, it says whether the dictations folder keeps it.
InjectionSummary finish_injection(InjectionContext&& context, TextKept kept);

}  // namespace norv
