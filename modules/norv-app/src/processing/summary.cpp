/*
 * Gathers what a meeting summary needs from the database, has an AI backend write the summary and
 * stores the outcome. prepare_summary_request does the blocking reads and returns a
 * SummaryRequest, which summarize_request turns into prompt text and awaits the backend on.
 * generate_meeting_summary chains these two, moving the reads to a blocking task, and leaves
 * storing to its caller through store_meeting_summary. While preparing, only a failed segment read
 * or an empty transcript is an error; other failed reads just leave their part of the prompt
 * empty.
 */
#include "norv-app/processing/summary.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>

#include "brund-ai/error.h"
#include "norv-ai/summary_prompt.h"
#include "norv-app/shell/service_helpers.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/status.h"
#include "norv-core/time_text.h"
#include "norv-storage/repository.h"

namespace norv {

namespace {

// A title that contains this separator anywhere, spaces included, is kept out of the prompt by
// build_meeting_header.
constexpr std::string_view automatic_title_mark = " · ";

// Converts to the time zone of the machine. localtime_r fills a buffer of our own, so calls on
// several blocking threads do not overwrite each other's result; a time it cannot represent gives
// nullopt.
std::optional<brund::CivilDateTime> local_civil(brund::UtcTime time) {
    const std::time_t seconds = static_cast<std::time_t>(time.seconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    brund::CivilDateTime civil;
    // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes
    // January 2024.
    civil.year = local.tm_year + 1900;
    civil.month = local.tm_mon + 1;
    civil.day = local.tm_mday;
    civil.hour = local.tm_hour;
    civil.minute = local.tm_min;
    civil.second = local.tm_sec;
    // std::tm has no fraction of a second, so the nanoseconds are carried over from the input.
    civil.nanos = time.nanos;
    return civil;
}

// Compares with the ASCII whitespace characters directly: std::isspace depends on the locale and
// is undefined for negative char values, which the bytes of UTF-8 text can be.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The payload is filled by position, so the order of the four values must follow the members of
// PayloadItem.
std::vector<PayloadItem> payload_items(const std::vector<ai::DraftActionItem>& drafts) {
    std::vector<PayloadItem> items;
    items.reserve(drafts.size());
    for (const auto& draft : drafts)
        items.push_back(PayloadItem{draft.kind, draft.text, draft.assignee, draft.source_quote});
    return items;
}

}  // namespace

// Parts that are not known stay at their defaults: the title when it carries the automatic mark,
// project and organisation without a suite context, and the date when the conversion fails.
MeetingHeader build_meeting_header(const Meeting& meeting, std::span<const Speaker> speakers,
                                   const std::optional<MeetingSuiteContext>& suite_context) {
    MeetingHeader header;
    header.attendees = meeting_participant_names(meeting.attendees, speakers).collect();
    if (meeting.title.find(automatic_title_mark) == std::string::npos) header.title = meeting.title;
    if (suite_context) {
        header.project = suite_context->project;
        header.organisation = suite_context->organisation;
    }
    header.date = local_civil(meeting.started_at);
    return header;
}

// Trims each entry, folds inner whitespace to single spaces, and drops blanks and repeats while
// keeping the order of first appearance. For example "  Foo \t Bar " becomes "Foo Bar"; a later
// "foo bar" is kept as well, because the comparison is case-sensitive.
std::vector<std::string> summary_vocabulary(std::span<const std::string> entries) {
    std::vector<std::string> out;
    for (const std::string& entry : entries) {
        std::string joined;
        std::size_t i = 0;
        while (i < entry.size()) {
            while (i < entry.size() && is_space(entry[i])) ++i;
            // Trailing whitespace leaves start at the end of the entry with no word after it; the
            // check below then keeps a stray space from being appended.
            const std::size_t start = i;
            while (i < entry.size() && !is_space(entry[i])) ++i;
            if (i > start) {
                if (!joined.empty()) joined += ' ';
                joined.append(entry, start, i - start);
            }
        }
        if (joined.empty()) continue;
        if (std::find(out.begin(), out.end(), joined) != out.end()) continue;
        out.push_back(std::move(joined));
    }
    return out;
}

// Makes blocking database reads, so coroutines call it through spawn_blocking. The history flag
// adds the open action items and the context items to the request.
ProcessingResult<SummaryRequest> prepare_summary_request(const AppState& state, std::int64_t meeting_id,
                                                         Template summary_template,
                                                         std::optional<std::string> output_language,
                                                         bool with_history) {
    auto segments = fetch_segments(state.db, meeting_id);
    if (!segments) return processing_failure(segments.error().message());
    // Stops here before a backend is asked for, since there would be nothing to summarise.
    if (segments->empty()) return processing_failure(localize("This meeting has no transcript yet."));

    auto speakers_read = fetch_speakers(state.db, meeting_id);
    std::vector<Speaker> speakers = speakers_read ? std::move(*speakers_read) : std::vector<Speaker>{};
    auto meeting_read = fetch_meeting(state.db, meeting_id);
    // The read can fail, or succeed and find no meeting; both end as nullopt, and the request then
    // goes on without header details.
    std::optional<Meeting> meeting = meeting_read ? std::move(*meeting_read) : std::nullopt;

    SummaryRequest request;
    request.input = ai::new_summary_input(std::move(*segments), std::move(summary_template));
    if (meeting) {
        std::optional<MeetingSuiteContext> suite_context;
        // The suite is asked only when the meeting has a uuid and a suite is present.
        if (meeting->uuid && state.suite) suite_context = state.suite->meeting_suite_context(*meeting->uuid);
        request.input.details = build_meeting_header(*meeting, speakers, suite_context);
    }
    for (const Speaker& speaker : speakers) request.input.speaker_names[speaker.label] = speaker.display_name;

    const AppSettings settings = state.current_settings();
    request.input.vocabulary = summary_vocabulary(settings.custom_vocabulary);
    request.input.recording_user = own_person_name(state);
    request.output_language = std::move(output_language);

    if (with_history) {
        if (meeting) {
            // The open items may come from other meetings, so all meetings are indexed by id for
            // the lookup. If that read fails, the map is just empty.
            std::map<std::int64_t, Meeting> by_id;
            if (auto all = fetch_meetings(state.db))
                for (auto& m : *all)
                    if (m.id) by_id.emplace(*m.id, std::move(m));
            auto items_read = fetch_all_action_items(state.db);
            std::vector<ActionItem> items = items_read ? std::move(*items_read) : std::vector<ActionItem>{};
            request.input.open_items = ai::open_items_block(
                ai::OpenItemsMeeting{meeting->id, meeting->attendees}, items, by_id, meeting->language);
        }
        // Needs only the id, so it runs even when the meeting itself could not be read.
        auto context = fetch_context_items(state.db, meeting_id);
        if (context) request.input.context_items = ai::meeting_context_items_block(*context);
    }
    return request;
}

// The parameters are taken by value because the coroutine frame has to own them across the await.
brund::Task<brund::ai::AiResult<ai::GeneratedSummary>> summarize_request(std::shared_ptr<AppState> state,
                                                                         ai::AiBackendConfig config,
                                                                         SummaryRequest request) {
    auto backend = state->ai.summary_backend(config, request.output_language);
    if (!backend) co_return std::unexpected(std::move(backend.error()));
    const std::string transcript = ai::transcript_prompt_text(
        request.input.segments, request.input.speaker_names, request.input.recording_user);
    const ai::SummaryContextBlocks blocks = ai::meeting_context_block(request.input);
    // The frame shares ownership of the backend, along with the transcript and blocks, until the
    // awaited call has finished.
    std::shared_ptr<const ai::SummaryBackend> engine = std::move(*backend);
    auto result = co_await engine->summarize_with_blocks(transcript, request.input.summary_template, blocks);
    co_return result;
}

namespace {

using PrepareResult = ProcessingResult<SummaryRequest>;

// Takes the state as a shared pointer, so the bound job keeps it alive while it runs on the
// blocking thread.
PrepareResult prepare_blocking(std::shared_ptr<AppState> state, std::int64_t meeting_id,
                               Template summary_template, std::optional<std::string> output_language,
                               bool with_history) {
    return prepare_summary_request(*state, meeting_id, std::move(summary_template),
                                   std::move(output_language), with_history);
}

}  // namespace

// Errors are flattened into one result: first a blocking task that failed, then a preparation that
// failed, whose error passes through unchanged, and last the backend's error turned into a
// message.
brund::Task<ProcessingResult<ai::GeneratedSummary>> generate_meeting_summary(
    std::shared_ptr<AppState> state, ai::AiBackendConfig config, std::int64_t meeting_id,
    Template summary_template, std::optional<std::string> output_language, bool with_history) {
    auto job = std::bind(prepare_blocking, state, meeting_id, std::move(summary_template), output_language,
                         with_history);
    auto prepared = co_await brund::spawn_blocking(std::move(job));
    if (!prepared) co_return processing_failure(prepared.error().description());
    if (!*prepared) co_return std::unexpected(std::move(prepared->error()));
    auto result = co_await summarize_request(state, std::move(config), std::move(**prepared));
    if (!result) co_return processing_failure(brund::ai::ai_error_message(result.error()));
    co_return std::move(*result);
}

// The summary and its action items are saved first. If that fails, the function returns before it
// touches the stale mark or the processing stage.
ProcessingResult<void> store_meeting_summary(AppState& state, std::int64_t meeting_id,
                                             const Template& summary_template,
                                             const ai::GeneratedSummary& result) {
    Summary summary;
    summary.meeting_id = meeting_id;
    summary.template_id = summary_template.id;
    summary.markdown = result.summary_markdown;
    summary.model = result.model;
    summary.generated_at = state.env.now();
    const std::vector<PayloadItem> items = payload_items(result.action_items);
    auto saved = save_summary(state.db, meeting_id, summary, items);
    if (!saved) return processing_failure(saved.error().message());

    clear_stale_summary(state, meeting_id);

    // Reads the meeting afresh, so the decision below rests on its stored state and not on what
    // held when the summary was started.
    auto meeting = fetch_meeting(state.db, meeting_id);
    if (meeting && *meeting) {
        const Meeting& m = **meeting;
        // The stage is cleared only for a ready meeting that is still at summarizing and has no
        // recorded error; other states are left as they are. The attempted engine is passed back
        // so the update keeps it, and a failure is merely logged because the summary is already
        // stored.
        if (m.kind == MeetingKind::Meeting && m.status == MeetingStatus::Ready &&
            m.processing_stage == ProcessingStage::Summarizing && !m.processing_error)
            log_if_failed(state, fmt::format("cleared stage of meeting {}", meeting_id),
                          set_processing_state(state.db, meeting_id, std::nullopt,
                                               m.attempted_transcription_engine, std::nullopt));
    }
    return {};
}

}  // namespace norv
