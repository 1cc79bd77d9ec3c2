// The items of a template test run, and the field writers every compact
// writer of the app records shares. None of the writers fails or leaves a member
// out: an absent value is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "norv-core/records.h"

namespace norv {

// A task or decision a template test run found.
struct TemplateTestItem {
    ActionItemKind kind = ActionItemKind::Task;
    std::string text;
    std::optional<std::string> assignee;
};

inline void write_str_field(brund::json::Writer& w, std::string_view key, std::string_view value) {
    w.field(key, value);
}
inline void write_tag_field(brund::json::Writer& w, std::string_view key, std::string_view tag) {
    w.field(key, tag);
}
inline void write_bool_field(brund::json::Writer& w, std::string_view key, bool value) {
    w.field(key, value);
}
inline void write_u32_field(brund::json::Writer& w, std::string_view key, std::uint32_t value) {
    w.field(key, static_cast<std::uint64_t>(value));
}
inline void write_u64_field(brund::json::Writer& w, std::string_view key, std::uint64_t value) {
    w.field(key, value);
}
inline void write_f64_field(brund::json::Writer& w, std::string_view key, double value) {
    w.field(key, value);
}
inline void write_opt_str_field(brund::json::Writer& w, std::string_view key,
                                const std::optional<std::string>& value) {
    w.field(key, value);
}
inline void write_opt_json_field(brund::json::Writer& w, std::string_view key,
                                 const std::optional<brund::json::Value>& value) {
    w.key(key);
    if (value) {
        w.value(*value);
    } else {
        w.null();
    }
}
inline void write_str_map_entry(brund::json::Writer& w, std::string_view key, std::string_view value) {
    w.field(key, value);
}

// The member "actionItems" with the items in order.
void write_action_items_field(brund::json::Writer& w, std::span<const TemplateTestItem> items);

}  // namespace norv
