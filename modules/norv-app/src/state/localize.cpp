#include "norv-app/state/localize.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace norv {

namespace {

std::atomic<bool> interface_german{false};

// English → German. The interface's translations fill it at start; a text
// missing here is shown in English.
std::mutex table_mutex;
std::map<std::string, std::string, std::less<>> german_table;

// Replaces "%@" in order, "%N$@" by the N-th value, and "%lld" in order.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size());
    const std::string_view* list = values.begin();
    const std::size_t count = values.size();
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '%') {
            const std::string_view rest = text.substr(i);
            if (rest.starts_with("%@")) {
                if (next < count) out += list[next++];
                i += 2;
                continue;
            }
            if (rest.starts_with("%lld")) {
                if (next < count) out += list[next++];
                i += 4;
                continue;
            }
            if (rest.size() >= 4 && rest[1] >= '1' && rest[1] <= '9' && rest[2] == '$' && rest[3] == '@') {
                const std::size_t index = static_cast<std::size_t>(rest[1] - '1');
                if (index < count) out += list[index];
                i += 4;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

}  // namespace

void set_interface_language_german(bool german) {
    interface_german.store(german);
}
bool ui_language_is_german() {
    return interface_german.load();
}

void install_german_translations(std::map<std::string, std::string, std::less<>> table) {
    std::lock_guard lock(table_mutex);
    german_table = std::move(table);
}

std::optional<std::string> german_text(std::string_view english) {
    std::lock_guard lock(table_mutex);
    auto found = german_table.find(english);
    if (found == german_table.end()) return std::nullopt;
    return found->second;
}

std::string localize(std::string_view text, std::initializer_list<std::string_view> values) {
    if (ui_language_is_german())
        if (auto de = german_text(text)) return fill(*de, values);
    return fill(text, values);
}

std::vector<std::string> localized_variants(std::string_view text) {
    std::vector<std::string> out{std::string(text)};
    if (auto de = german_text(text)) out.emplace_back(*de);
    return out;
}

}  // namespace norv
