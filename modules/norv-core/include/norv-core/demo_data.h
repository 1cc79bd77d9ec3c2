// The demo data norv carries inside the program: sample people and the same
// five meetings in English and in German. Only read, never written.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv {

struct DemoAction {
    std::string kind;  // "task" or "decision", taken as written
    std::string text;
    std::optional<std::string> assignee;
};

struct DemoMeeting {
    std::string uuid;  // the same in both language lists
    std::string title;
    std::string template_id;              // key "template"
    std::array<std::int32_t, 5> start{};  // year, month, day, hour, minute
    std::int64_t minutes = 0;
    std::vector<std::string> attendees;
    std::vector<std::pair<std::string, std::string>> speakers;  // label, display name
    std::vector<std::pair<std::string, std::string>> lines;     // label, text
    std::string summary;                                        // Markdown
    std::vector<DemoAction> actions;
};

struct DemoDocument {
    std::vector<std::string> people;
    std::vector<DemoMeeting> en;
    std::vector<DemoMeeting> de;
};

// The document embedded at build time.
extern const std::string_view embedded_demo_document;

// Checks JSON types and shapes only, not the values. Records may also come
// as arrays of their values in key order.
std::expected<DemoDocument, std::string> decode_demo_document(std::string_view bytes);

}  // namespace norv
