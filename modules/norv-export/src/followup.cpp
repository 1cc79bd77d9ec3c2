/*
 * Drafts a follow-up message about a meeting in English or German. The language is settled first,
 * since the date and the fixed phrases depend on it; the action items are then split into
 * decisions and open tasks, which fill both a plain body and a rich one with bullets and
 * asterisks. The mailto link is built last, from the finished subject and plain body. All
 * functions work from their arguments and share nothing but the two constant phrase tables.
 */
#include "norv-export/followup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "brund-support/text.h"
#include "norv-export/markdown.h"
#include "wall_time.h"

namespace norv {

namespace {

// The three lead parts enclose the title and the date: lead_open, title, lead_middle, date,
// lead_end. The quotation marks sit in these parts because they differ by language.
struct Texts {
    std::string_view lead_open, lead_middle, lead_end, decisions, tasks, nothing_open;
};

constexpr Texts english{
    "Quick follow-up on \u201c", "\u201d (", ").", "Decisions", "Action items", "No open items."};
constexpr Texts german{"Kurzes Follow-up zu \u201e", "\u201c (", ").", "Entscheidungen", "Aufgaben",
                       "Keine offenen Punkte."};

const Texts& texts_of(FollowUpLanguage language) {
    return language == FollowUpLanguage::German ? german : english;
}

// An empty section leaves `lines` untouched, heading included; the callers rely on this to notice
// that nothing was added.
void push_section(std::vector<std::string>& lines, std::string heading,
                  const std::vector<std::string>& entries) {
    if (entries.empty()) return;
    lines.push_back(std::move(heading));
    lines.insert(lines.end(), entries.begin(), entries.end());
    // The blank line parts this section from the next; after the last section it is trimmed away
    // by joined().
    lines.emplace_back();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return std::string(brund::trim(out));
}

}  // namespace

// Encodes byte by byte but keeps "@" readable, which the component encoder would turn into "%40".
// Going one byte at a time does not harm multi-byte characters, as that encoder works on bytes as
// well. "a+b" becomes "a%2Bb".
std::string percent_encode_address(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '@') {
            out += c;
        } else {
            out += percent_encode_component(std::string_view(&c, 1));
        }
    }
    return out;
}

// Accepts codes and names alike: "de", "de-AT", "Deutsch" and "Swiss German" all give German. A
// missing or unrecognised language gives English.
FollowUpLanguage followup_language(const std::optional<std::string>& language) {
    const std::string lower = brund::to_lower(language.value_or(""));
    const bool is_german = lower.starts_with("de") || lower.find("german") != std::string::npos ||
                           lower.find("deutsch") != std::string::npos;
    return is_german ? FollowUpLanguage::German : FollowUpLanguage::English;
}

std::string followup_date_text(brund::UtcTime started_at, FollowUpLanguage language,
                               std::optional<std::int32_t> utc_offset_seconds) {
    static constexpr std::array<std::string_view, 12> english_months{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr std::array<std::string_view, 12> german_months{
        "Jan.", "Feb.", "M\u00e4rz", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."};
    const WallTime t = wall_time(started_at, ExportDateStyle{utc_offset_seconds, false});
    // Months count from 1 and the tables from 0, so March, month 3, reads entry 2.
    const auto month = static_cast<std::size_t>(t.month - 1);
    if (language == FollowUpLanguage::German)
        return fmt::format("{}. {} {}", t.day, german_months[month], t.year);
    return fmt::format("{} {}, {}", english_months[month], t.day, t.year);
}

std::vector<std::string> followup_decisions(std::span<const ActionItem> items) {
    std::vector<std::string> out;
    for (const ActionItem& item : items) {
        if (item.kind != ActionItemKind::Decision) continue;
        const std::string_view text = brund::trim(item.text);
        if (!text.empty()) out.emplace_back(text);
    }
    return out;
}

// Returns copies of the unfinished tasks with text, grouped by assignee without regard to letter
// case; tasks without an assignee come last.
std::vector<ActionItem> followup_open_tasks(std::span<const ActionItem> items) {
    std::vector<std::pair<std::optional<std::string>, ActionItem>> open;
    for (const ActionItem& item : items) {
        if (item.kind != ActionItemKind::Task || item.done || brund::trim(item.text).empty()) continue;
        // The lowered name is kept beside the item as its sort key, so it is computed once per
        // task and the assignee keeps its own spelling for display.
        open.emplace_back(item.assignee ? std::optional(brund::to_lower(*item.assignee)) : std::nullopt,
                          item);
    }
    // The sort must be stable: tasks of one person, and those of nobody, keep the order they had
    // in `items`. Two tasks without a key compare as equal, which also keeps the comparison a
    // valid strict ordering.
    std::ranges::stable_sort(open, [](const auto& a, const auto& b) {
        if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
        if (!a.first) return false;
        return *a.first < *b.first;  // byte order of the UTF-8 texts
    });
    std::vector<ActionItem> out;
    for (auto& [key, item] : open) out.push_back(std::move(item));
    return out;
}

std::string followup_task_line(const ActionItem& item) {
    const std::string_view text = brund::trim(item.text);
    if (item.assignee) {
        const std::string_view who = brund::trim(*item.assignee);
        // An assignee of nothing but blanks falls through to the bare text, so no line starts with
        // an empty "@: ".
        if (!who.empty()) return fmt::format("@{}: {}", who, text);
    }
    return std::string(text);
}

std::pair<std::string, std::string> followup_body_plain(std::string_view title, std::string_view date_text,
                                                        std::span<const ActionItem> items,
                                                        FollowUpLanguage language) {
    const Texts& t = texts_of(language);
    std::vector<std::string> lines{
        fmt::format("{}{}{}{}{}", t.lead_open, title, t.lead_middle, date_text, t.lead_end), ""};
    std::vector<std::string> decisions;
    for (const std::string& d : followup_decisions(items)) decisions.push_back("- " + d);
    push_section(lines, std::string(t.decisions), decisions);
    std::vector<std::string> tasks;
    for (const ActionItem& task : followup_open_tasks(items))
        tasks.push_back("- " + followup_task_line(task));
    push_section(lines, std::string(t.tasks), tasks);
    // The lead and the blank line after it make two lines, and a section that has entries adds at
    // least three. A size of 2 therefore means both sections were empty.
    if (lines.size() == 2) lines.emplace_back(t.nothing_open);
    // The subject prefix is the same in both languages. joined() trims the end, so the body closes
    // with exactly one newline.
    return {fmt::format("Follow-up: {}", title), joined(lines) + "\n"};
}

std::string followup_body_rich(std::string_view title, std::span<const ActionItem> items,
                               FollowUpLanguage language) {
    const Texts& t = texts_of(language);
    std::vector<std::string> lines{fmt::format("*Follow-up: {}*", title), ""};
    std::vector<std::string> decisions;
    for (const std::string& d : followup_decisions(items)) decisions.push_back("\u2022 " + d);
    push_section(lines, fmt::format("*{}*", t.decisions), decisions);
    std::vector<std::string> tasks;
    for (const ActionItem& task : followup_open_tasks(items))
        tasks.push_back("\u2022 " + followup_task_line(task));
    push_section(lines, fmt::format("*{}*", t.tasks), tasks);
    if (lines.size() == 2) lines.emplace_back(t.nothing_open);
    return joined(lines);
}

std::string followup_mailto(std::span<const std::string> attendees, std::string_view subject,
                            std::string_view body) {
    std::string recipients;
    for (const std::string& attendee : attendees) {
        // Attendees may be plain names; without an "@" they cannot be mailed and are left out. If
        // none remains, the link keeps an empty recipient part and still carries subject and body.
        if (attendee.find('@') == std::string::npos) continue;
        // The comma is added unencoded because it separates recipients; a comma inside an address
        // is encoded and cannot be taken for one.
        if (!recipients.empty()) recipients += ',';
        recipients += percent_encode_address(brund::trim(attendee));
    }
    return fmt::format("mailto:{}?subject={}&body={}", recipients, percent_encode_component(subject),
                       percent_encode_component(body));
}

FollowUpDraft followup_draft(const Meeting& meeting, std::span<const ActionItem> items,
                             std::optional<std::int32_t> utc_offset_seconds) {
    FollowUpDraft draft;
    draft.language = followup_language(meeting.language);
    const std::string date = followup_date_text(meeting.started_at, draft.language, utc_offset_seconds);
    // Fills subject and body together; the mailto link below reads both, so this has to come
    // first.
    std::tie(draft.subject, draft.body) = followup_body_plain(meeting.title, date, items, draft.language);
    draft.mailto = followup_mailto(meeting.attendees, draft.subject, draft.body);
    draft.slack_text = followup_body_rich(meeting.title, items, draft.language);
    return draft;
}

}  // namespace norv
