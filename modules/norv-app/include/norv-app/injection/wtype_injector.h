// Typing through the wtype program, on Wayland compositors that offer the
// virtual-keyboard protocol.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "brund-support/env.h"
#include "norv-app/injection/text_injector.h"

namespace norv {

class WtypeInjector : public TextInjector {
public:
    // `program`: the wtype found at start; run with the Env's environment.
    WtypeInjector(std::filesystem::path program, brund::Env env);

    InjectMethod method() const override { return wtype_method_kind(); }
    std::expected<void, InjectError> type_chunk(InjectionContext& context, std::string_view text) override;
    std::expected<void, InjectError> type_final(InjectionContext& context, std::string_view text) override;

    static InjectMethod wtype_method_kind() { return InjectMethod::Wtype; }

    // Runs "wtype -- {text}" (no shell, empty stdin) and waits for it. A
    // program that does not start: Failed, "wtype: {system error}"; one that
    // ends otherwise than with status 0: TypingFailed, "wtype: {its standard
    // error, trimmed}". Its standard output is not read.
    std::expected<void, InjectError> wtype_type_text(std::string_view text) const;

private:
    std::filesystem::path program_;
    brund::Env env_;
};

}  // namespace norv
