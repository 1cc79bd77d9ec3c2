/*
 * Fills an empty database with example meetings when NORV_DEMO is "1". The embedded document is
 * decoded, people are inserted first, and then each meeting of the interface language is written
 * with its transcript, speaker names and summary. Start times are given as local clock times and
 * converted to UTC, while line times are made up from the text length. A failing meeting is logged
 * and the next one is still tried.
 */
#include "norv-app/shell/demo_seed.h"

#include <fmt/format.h>

#include <ctime>
#include <set>

#include "brund-support/text.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-core/demo_data.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {
namespace {

// Stands in for speaking speed: a line lasts this long per character, but not less than
// min_line_ms.
constexpr std::int64_t ms_per_char = 60;
constexpr std::int64_t min_line_ms = 4000;
constexpr std::int64_t line_gap_ms = 800;
constexpr std::string_view demo_summary_model = "qwen2.5:14b";
constexpr std::string_view demo_app_source = "zoom";

// Converts the local fields under one assumption about daylight saving, 0 for off and 1 for on,
// and gives nothing if that assumption does not fit the time. tm counts years from 1900 and months
// from 0, hence the two offsets.
std::optional<std::time_t> local_instant(const std::array<std::int32_t, 5>& start, int is_dst) {
    std::tm fields{};
    fields.tm_year = start[0] - 1900;
    fields.tm_mon = start[1] - 1;
    fields.tm_mday = start[2];
    fields.tm_hour = start[3];
    fields.tm_min = start[4];
    fields.tm_isdst = is_dst;
    const std::time_t seconds = std::mktime(&fields);
    // mktime moves a skipped or mismatched time to another hour; only a
    // round trip back to the same fields names this instant.
    std::tm back{};
    if (localtime_r(&seconds, &back) == nullptr) return std::nullopt;
    if (back.tm_year != start[0] - 1900 || back.tm_mon != start[1] - 1 || back.tm_mday != start[2] ||
        back.tm_hour != start[3] || back.tm_min != start[4]) {
        return std::nullopt;
    }
    return seconds;
}

// Any kind other than "decision" becomes a task, so an unknown word in the document does not stop
// the seeding.
std::vector<PayloadItem> demo_items(const DemoMeeting& demo) {
    std::vector<PayloadItem> items;
    items.reserve(demo.actions.size());
    for (const DemoAction& action : demo.actions) {
        items.push_back(PayloadItem{
            .kind = action.kind == "decision" ? ActionItemKind::Decision : ActionItemKind::Task,
            .text = action.text,
            .assignee = action.assignee,
            .source_quote = std::nullopt,
        });
    }
    return items;
}

// Steps that fail give the error text; the meeting's row may stay when the
// failure comes after its transaction.
std::expected<void, std::string> seed_meeting(const AppState& state, const DemoMeeting& demo,
                                              std::string_view language) {
    const brund::UtcTime now = state.env.now();
    // A start that names no single local instant falls back to the present moment, so the meeting
    // is still seeded.
    const brund::UtcTime start = demo_local_start(demo.start).value_or(now);
    std::int64_t seconds = 0;
    std::optional<brund::UtcTime> end;
    // Both the multiplication and the addition can leave the valid range, and either one leaves
    // end empty. A meeting of 45 minutes gives 2700 seconds, added to start.
    if (!__builtin_mul_overflow(demo.minutes, 60, &seconds)) end = brund::add_seconds(start, seconds);
    if (!end) return std::unexpected(std::string("the meeting's length is out of range"));

    Meeting meeting;
    meeting.title = demo.title;
    meeting.started_at = start;
    meeting.template_id = demo.template_id;
    meeting.uuid = demo.uuid;
    meeting.ended_at = *end;
    meeting.duration_seconds = seconds;
    meeting.language = std::string(language);
    meeting.created_at = start;
    meeting.status = MeetingStatus::Ready;
    meeting.attendees = demo.attendees;
    meeting.app_source = std::string(demo_app_source);

    const auto segments = demo_segments(demo.lines);
    // The meeting goes in first because the speaker names and the summary below need the id it
    // returns.
    const auto id = insert_meeting_with_transcript(state.db, meeting, segments);
    if (!id) return std::unexpected(id.error().message());
    for (const auto& [label, name] : demo.speakers) {
        if (auto named = set_speaker_name(state.db, *id, label, name); !named) {
            return std::unexpected(named.error().message());
        }
    }
    Summary summary;
    summary.meeting_id = *id;
    summary.template_id = demo.template_id;
    summary.markdown = demo.summary;
    summary.model = std::string(demo_summary_model);
    // The summary is dated to the meeting's end, not to the time of seeding.
    summary.generated_at = *end;
    const auto items = demo_items(demo);
    if (auto saved = save_summary(state.db, *id, summary, items); !saved) {
        return std::unexpected(saved.error().message());
    }
    return {};
}

}  // namespace

bool demo_seed_enabled(const brund::Env& env) {
    return env.variable("NORV_DEMO") == "1";
}

std::optional<brund::UtcTime> demo_local_start(const std::array<std::int32_t, 5>& start) {
    // The ranges are checked first because mktime would otherwise normalise a value such as month
    // 13 into the next year instead of refusing it.
    if (start[1] < 1 || start[1] > 12 || start[3] < 0 || start[3] > 23 || start[4] < 0 || start[4] > 59 ||
        start[2] < 1 || start[2] > brund::days_in_month(start[0], start[1])) {
        return std::nullopt;
    }
    // Both assumptions are tried and equal instants merge in the set. An ordinary summer time
    // survives only with is_dst 1, giving one entry. A time skipped when the clocks go forward
    // survives neither, so the set is empty and the result is too.
    std::set<std::time_t> instants;
    for (const int is_dst : {0, 1}) {
        if (const auto instant = local_instant(start, is_dst)) instants.insert(*instant);
    }
    // Two instants: the hour repeated when the clocks go back.
    if (instants.size() != 1) return std::nullopt;
    return brund::UtcTime{static_cast<std::int64_t>(*instants.begin()), 0};
}

// Lays the lines end to end with a pause between them. A first line of 10 characters would last
// 600 ms, is raised to 4000 and runs from 0 to 4000; a second of 100 characters runs from 4800 to
// 10800, and a third would start at 11600.
std::vector<TranscriptSegment> demo_segments(std::span<const std::pair<std::string, std::string>> lines) {
    std::vector<TranscriptSegment> segments;
    segments.reserve(lines.size());
    std::int64_t at = 0;
    for (const auto& [label, text] : lines) {
        const auto length = static_cast<std::int64_t>(brund::char_count(text)) * ms_per_char;
        TranscriptSegment segment;
        segment.speaker_label = label;
        segment.start_ms = at;
        segment.end_ms = at + std::max(length, min_line_ms);
        segment.text = text;
        at = segment.end_ms + line_gap_ms;
        segments.push_back(std::move(segment));
    }
    return segments;
}

void demo_seed(const AppState& state) {
    demo_seed_from(state, embedded_demo_document);
}

void demo_seed_from(const AppState& state, std::string_view document) {
    if (!demo_seed_enabled(state.env)) return;
    const auto meetings = fetch_meetings(state.db);
    // Seeding needs a list that was read and is empty; a failed read also stops here, so demo data
    // is not mixed into meetings that could not be seen.
    if (!meetings || !meetings->empty()) return;
    const auto demo = decode_demo_document(document);
    if (!demo) {
        state.log_error(fmt::format("demo seed unreadable: {}", demo.error()));
        return;
    }
    // The result is dropped on purpose: a person who cannot be inserted does not hold up the
    // meetings.
    for (const std::string& name : demo->people) (void)insert_person(state.db, name);
    const bool german = ui_language_is_german();
    const std::string_view language = german ? "de" : "en";
    for (const DemoMeeting& meeting : german ? demo->de : demo->en) {
        if (auto seeded = seed_meeting(state, meeting, language); !seeded) {
            state.log_error(fmt::format("demo seed failed for {}: {}", meeting.title, seeded.error()));
        }
    }
    state.log_info("Demo data seeded");
}

}  // namespace norv
