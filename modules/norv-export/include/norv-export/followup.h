// The follow-up of a meeting: its decisions and open tasks as a mail
// subject and body, a mailto: link and a chat text, in English or German by
// the meeting's own language. Pure functions; no setting takes part.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norv-core/records.h"

namespace norv {

enum class FollowUpLanguage { English, German };

struct FollowUpDraft {
    std::string subject;
    std::string body;  // ends with one line feed
    std::string mailto;
    std::string slack_text;  // no line feed at its end
    FollowUpLanguage language = FollowUpLanguage::English;

    friend bool operator==(const FollowUpDraft&, const FollowUpDraft&) = default;
};

// German when the lower-cased text starts with "de" or contains "german" or
// "deutsch".
FollowUpLanguage followup_language(const std::optional<std::string>& language);

// "Mar 5, 2026" / "5. März 2026" on the local calendar date, or on the date
// at a fixed offset from UTC when one is given (tests).
std::string followup_date_text(brund::UtcTime started_at, FollowUpLanguage language,
                               std::optional<std::int32_t> utc_offset_seconds = std::nullopt);

// Subject and body.
std::pair<std::string, std::string> followup_body_plain(std::string_view title, std::string_view date_text,
                                                        std::span<const ActionItem> items,
                                                        FollowUpLanguage language);
std::string followup_body_rich(std::string_view title, std::span<const ActionItem> items,
                               FollowUpLanguage language);
// Recipients are the attendees that contain "@"; nothing is shortened.
std::string followup_mailto(std::span<const std::string> attendees, std::string_view subject,
                            std::string_view body);

// Trimmed texts of the decisions, blank ones left out.
std::vector<std::string> followup_decisions(std::span<const ActionItem> items);
// Open tasks with a text: those with an assignee (by its lower-cased value)
// before those without, otherwise in list order.
std::vector<ActionItem> followup_open_tasks(std::span<const ActionItem> items);
// "@Ana: Send the notes", or the text alone without a named assignee.
std::string followup_task_line(const ActionItem& item);

FollowUpDraft followup_draft(const Meeting& meeting, std::span<const ActionItem> items,
                             std::optional<std::int32_t> utc_offset_seconds = std::nullopt);

// Every byte other than ASCII letters, digits, "-._~" and "@" as "%XX".
std::string percent_encode_address(std::string_view text);

}  // namespace norv
