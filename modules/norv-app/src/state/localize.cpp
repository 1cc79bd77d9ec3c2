#include "norv-app/state/localize.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "brund-json/json.h"
#include "norv-core/lookups.h"

namespace norv {

std::size_t TranslationHash::operator()(std::string_view text) const {
    // splitmix64 over the standard hash, keyed with the process's seed.
    std::uint64_t x = static_cast<std::uint64_t>(std::hash<std::string_view>{}(text)) ^ lookup_seed();
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(x ^ (x >> 31));
}

std::expected<TranslationTable, std::string> read_translation_table(std::string_view json) {
    auto read = [&]() -> std::expected<TranslationTable, brund::json::ParseError> {
        brund::json::PullReader reader(json);
        TranslationTable table;
        if (auto opened = reader.begin_object(); !opened) return std::unexpected(opened.error());
        std::string key;
        for (;;) {
            auto member = reader.next_member(key);
            if (!member) return std::unexpected(member.error());
            if (!*member) break;
            if (table.contains(key))
                return std::unexpected(reader.error_at_name(brund::json::duplicate_field(key)));
            auto kind = reader.peek();
            if (!kind) return std::unexpected(kind.error());
            if (*kind != brund::json::Token::String)
                return std::unexpected(reader.error_here("the German text of `" + key + "` is not a string"));
            auto value = reader.read_string();
            if (!value) return std::unexpected(value.error());
            table.emplace(std::move(key), std::string(*value));
            key.clear();
        }
        if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
        return table;
    };
    auto table = read();
    if (!table) return std::unexpected(table.error().message());
    return std::move(*table);
}

const TranslationTable& translation_table() {
    // A table that does not read leaves every text English; there is no one
    // to tell at this point, and the table's own test guards its contents.
    static const TranslationTable table =
        read_translation_table(german_texts_json).value_or(TranslationTable{});
    return table;
}

std::optional<std::string> german_text(std::string_view english) {
    const auto& table = translation_table();
    auto found = table.find(english);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

namespace {

// What the environment prefers for messages, as gettext reads it: the first
// entry of LANGUAGE unless the locale is "C", else the locale itself.
std::optional<std::string_view> first_preferred_locale(const brund::Env& env) {
    std::optional<std::string_view> locale = env.non_empty("LC_ALL");
    if (!locale) locale = env.non_empty("LC_MESSAGES");
    if (!locale) locale = env.non_empty("LANG");
    if (locale && *locale != "C" && *locale != "POSIX") {
        if (auto list = env.non_empty("LANGUAGE")) {
            const std::string_view first = list->substr(0, list->find(':'));
            if (!first.empty()) return first;
        }
    }
    return locale;
}

struct LanguageChoice {
    std::shared_mutex mutex;
    std::optional<std::string> value;  // unset until set_ui_language runs
};

LanguageChoice& language_choice() {
    static LanguageChoice choice;
    return choice;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_conversion(char c) {
    return c == '@' || c == 'd' || c == 'f' || c == 'i' || c == 's';
}

// The digits as an unsigned 64-bit number; none when they do not fit.
std::optional<std::uint64_t> read_number(std::string_view digits) {
    std::uint64_t n = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

std::string system_ui_language(const brund::Env& env) {
    const auto locale = first_preferred_locale(env);
    if (!locale || locale->size() < 2) return "en";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower((*locale)[0]) == 'd' && lower((*locale)[1]) == 'e' ? "de" : "en";
}

void set_ui_language(const brund::Env& env, std::optional<std::string_view> setting) {
    std::string value = setting && !setting->empty() ? std::string(*setting) : system_ui_language(env);
    auto& choice = language_choice();
    std::unique_lock lock(choice.mutex);
    choice.value = std::move(value);
}

bool ui_language_is_german() {
    // Before the settings are read no environment is at hand to ask: the
    // interface speaks English until then.
    auto& choice = language_choice();
    std::shared_lock lock(choice.mutex);
    return choice.value == "de";
}

std::string format_placeholders(std::string_view text, std::span<const std::string_view> values) {
    // Only ASCII bytes start or end a sequence, so walking UTF-8 byte by byte
    // treats every other character as a whole.
    std::string out;
    out.reserve(text.size());
    std::size_t next = 0;
    auto value_at = [&](std::size_t index) {
        return index < values.size() ? values[index] : std::string_view{};
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 == text.size()) {
            out += '%';
            break;
        }
        if (text[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t at = i + 1;
        const std::size_t digits_start = at;
        while (at < text.size() && is_ascii_digit(text[at])) ++at;
        const std::string_view digits = text.substr(digits_start, at - digits_start);
        std::optional<std::size_t> position;
        if (at < text.size() && text[at] == '$') {
            if (!digits.empty()) {
                if (auto n = read_number(digits)) position = *n == 0 ? 0 : static_cast<std::size_t>(*n - 1);
            }
            ++at;
        }
        while (at < text.size() && text[at] == 'l') ++at;
        if (at == text.size()) {
            // Cut off by the end: the sequence read so far is dropped.
            out += '%';
            break;
        }
        const char last = text[at];
        if (is_conversion(last)) {
            out += position ? value_at(*position) : value_at(next++);
        } else {
            out += '%';
            out += digits;
            out += last;
        }
        i = at + 1;
    }
    return out;
}

std::string localize(std::string_view text, std::initializer_list<std::string_view> values) {
    const std::span<const std::string_view> arguments(values.begin(), values.size());
    if (ui_language_is_german()) {
        const auto& table = translation_table();
        if (auto found = table.find(text); found != table.end())
            return format_placeholders(found->second, arguments);
    }
    return format_placeholders(text, arguments);
}

std::vector<std::string> text_variants(std::string_view text) {
    std::vector<std::string> out{std::string(text)};
    if (auto de = german_text(text)) out.push_back(std::move(*de));
    return out;
}

}  // namespace norv
