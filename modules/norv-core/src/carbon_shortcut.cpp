/*
 * Turns a Carbon key code plus modifier mask into accelerator text such as "Ctrl+Super+K", and
 * reads shortcut values that hold either form. shortcut_from_value passes strings through and
 * hands objects to carbon_to_accelerator, which looks up the key, rejects unknown modifier bits
 * and then joins the words. Failures travel as CarbonShortcutError until shortcut_from_value
 * flattens them to text through message().
 */
#include "norv-core/carbon_shortcut.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "brund-json/json.h"

namespace norv {

namespace {

constexpr std::uint64_t control = 0x1000;
constexpr std::uint64_t option = 0x0800;
constexpr std::uint64_t shift = 0x0200;
constexpr std::uint64_t command = 0x0100;
// Together 0x1b00. A bit outside this mask makes the conversion fail instead of being dropped.
constexpr std::uint64_t supported = control | option | shift | command;

struct Key {
    std::int64_t code;
    std::string_view name;
};

// Codes follow key positions, not characters, so neighbours can look swapped: 22 is "6" and 23 is
// "5". The array size must match the rows, since a larger size would add zeroed entries with empty
// names.
constexpr std::array<Key, 61> keys{{
    {0, "A"},     {1, "S"},      {2, "D"},       {3, "F"},      {4, "H"},     {5, "G"},     {6, "Z"},
    {7, "X"},     {8, "C"},      {9, "V"},       {11, "B"},     {12, "Q"},    {13, "W"},    {14, "E"},
    {15, "R"},    {16, "Y"},     {17, "T"},      {18, "1"},     {19, "2"},    {20, "3"},    {21, "4"},
    {22, "6"},    {23, "5"},     {25, "9"},      {26, "7"},     {28, "8"},    {29, "0"},    {31, "O"},
    {32, "U"},    {34, "I"},     {35, "P"},      {37, "L"},     {38, "J"},    {40, "K"},    {45, "N"},
    {46, "M"},    {49, "Space"}, {64, "F17"},    {79, "F18"},   {80, "F19"},  {90, "F20"},  {96, "F5"},
    {97, "F6"},   {98, "F7"},    {99, "F3"},     {100, "F8"},   {101, "F9"},  {103, "F11"}, {105, "F13"},
    {106, "F16"}, {107, "F14"},  {109, "F10"},   {111, "F12"},  {113, "F15"}, {118, "F4"},  {120, "F2"},
    {122, "F1"},  {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},
}};

}  // namespace

std::string CarbonShortcutError::message() const {
    switch (kind) {
        case Kind::UnknownKeyCode:
            return fmt::format("unknown Carbon key code {}", key_code);
        case Kind::UnsupportedModifierBits:
            return fmt::format("unsupported Carbon modifier bits {:#x}", modifier_bits);
        case Kind::NoModifier:
            break;
    }
    return "a global shortcut needs at least one modifier";
}

std::optional<std::string_view> carbon_key_name(std::int64_t key_code) {
    for (const Key& key : keys) {
        if (key.code == key_code) return key.name;
    }
    return std::nullopt;
}

std::expected<std::string, CarbonShortcutError> carbon_to_accelerator(std::int64_t key_code,
                                                                      std::int64_t modifiers) {
    auto name = carbon_key_name(key_code);
    if (!name) {
        return std::unexpected(CarbonShortcutError{CarbonShortcutError::Kind::UnknownKeyCode, key_code, 0});
    }
    // Unsigned, so a negative input becomes high bits that the next check rejects.
    const auto mask = static_cast<std::uint64_t>(modifiers);
    // For example 0x1400 leaves 0x400 and fails, with only the leftover bits reported.
    if (const std::uint64_t rest = mask & ~supported; rest != 0) {
        return std::unexpected(
            CarbonShortcutError{CarbonShortcutError::Kind::UnsupportedModifierBits, 0, rest});
    }
    // The order here fixes the order in the text, whatever the mask: 0x0300 with code 40 gives
    // "Shift+Super+K".
    static constexpr std::array<std::pair<std::uint64_t, std::string_view>, 4> words{
        {{control, "Ctrl"}, {option, "Alt"}, {shift, "Shift"}, {command, "Super"}}};
    std::string out;
    for (const auto& [bit, word] : words) {
        if (mask & bit) {
            out += word;
            out += '+';
        }
    }
    // Unsupported bits are already gone, so empty text means the mask was 0.
    if (out.empty()) return std::unexpected(CarbonShortcutError{});
    out += *name;
    return out;
}

// The flag in the result is true only when the text was converted from an object. A string is
// taken as it is, without checking that it names a valid accelerator.
std::expected<ShortcutValue, std::string> shortcut_from_value(const brund::json::Value& value) {
    if (value.is_string()) return ShortcutValue{value.get<std::string>(), false};
    if (!value.is_object())
        return std::unexpected("expected an accelerator string or a {keyCode, modifiers} object");
    auto code = value.find("keyCode");
    auto mods = value.find("modifiers");
    // The end checks come first because the iterators may be dereferenced only after them.
    if (code == value.end() || mods == value.end() || !brund::json::is_i64(*code) ||
        !brund::json::is_i64(*mods)) {
        return std::unexpected("shortcut object without integer keyCode and modifiers");
    }
    auto accelerator = carbon_to_accelerator(code->get<std::int64_t>(), mods->get<std::int64_t>());
    if (!accelerator) return std::unexpected(accelerator.error().message());
    return ShortcutValue{std::move(*accelerator), true};
}

}  // namespace norv
