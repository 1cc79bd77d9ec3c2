// Global shortcuts stored by the macOS edition as a Carbon virtual key code
// and a Carbon modifier mask, turned into norv's accelerator strings
// ("Ctrl+Alt+N": modifiers in the order Ctrl, Alt, Shift, Super, then the key).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/forward.h"

namespace norv {

// Why a Carbon pair cannot become an accelerator.
struct CarbonShortcutError {
    enum class Kind { UnknownKeyCode, UnsupportedModifierBits, NoModifier };
    Kind kind = Kind::NoModifier;
    std::int64_t key_code = 0;        // UnknownKeyCode: the code given
    std::uint64_t modifier_bits = 0;  // UnsupportedModifierBits: the mask without the supported bits

    // "unknown Carbon key code 10", "unsupported Carbon modifier bits 0x400",
    // "a global shortcut needs at least one modifier".
    std::string message() const;

    friend bool operator==(const CarbonShortcutError&, const CarbonShortcutError&) = default;
};

// Name of a key on the ANSI layout (letters, digits, Space, F1-F20, arrows);
// none for every other code.
std::optional<std::string_view> carbon_key_name(std::int64_t key_code);

// The key code is checked before the modifiers, so a pair that is wrong in
// both reports the key code.
std::expected<std::string, CarbonShortcutError> carbon_to_accelerator(std::int64_t key_code,
                                                                      std::int64_t modifiers);

struct ShortcutValue {
    std::string accelerator;
    bool converted = false;  // the value was a {keyCode, modifiers} object
};

// A shortcut setting value: a string is taken unchanged (not validated); an
// object with integer members "keyCode" and "modifiers" is converted. Fails
// with a text the settings readers pass on as their own.
std::expected<ShortcutValue, std::string> shortcut_from_value(const brund::json::Value& value);

}  // namespace norv
