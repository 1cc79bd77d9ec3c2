// The summary step: a stored meeting made into the input of an AI summary,
// the summary engine run on it, and the result stored as the meeting's
// current summary.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-support/runtime.h"
#include "norv-ai/backend_selection.h"
#include "norv-ai/context_blocks.h"
#include "norv-ai/summary_answer.h"
#include "norv-app/processing/processing_error.h"
#include "norv-app/state/services.h"
#include "norv-core/records.h"
#include "norv-core/templates.h"

namespace norv {

class AppState;

using MeetingHeader = ai::MeetingDetails;

// One summary run's input: the prompt's parts and the caller's language.
struct SummaryRequest {
    ai::SummaryInput input;
    std::optional<std::string> output_language;  // absent: the configured one
};

// Attendees in stored order, then the display names of speakers that carry
// a name of their own (not "me", not their label's default name); the title
// unless it is an automatic one (holds " · "); the suite project; the start
// in local time.
MeetingHeader build_meeting_header(const Meeting& meeting, std::span<const Speaker> speakers,
                                   const std::optional<MeetingSuiteContext>& suite_context);

// Each entry's white space collapsed to single spaces; blank entries and
// exact repeats of an earlier survivor dropped, first occurrence first.
std::vector<std::string> summary_vocabulary(std::span<const std::string> entries);

// Reads what the prompt needs. Fails with the storage error's text when the
// transcript cannot be read, and with "This meeting has no transcript yet."
// when it is empty; every other missing part is left out. With history the
// open items of earlier meetings with the same people and the meeting's
// context items go along. Blocking: call it on the blocking pool.
ProcessingResult<SummaryRequest> prepare_summary_request(const AppState& state, std::int64_t meeting_id,
                                                         Template summary_template,
                                                         std::optional<std::string> output_language,
                                                         bool with_history);

// Builds the summary engine of `config` and runs it on the request.
brund::Task<brund::ai::AiResult<ai::GeneratedSummary>> summarize_request(std::shared_ptr<AppState> state,
                                                                         ai::AiBackendConfig config,
                                                                         SummaryRequest request);

// Prepares (on the blocking pool) and summarizes; failures as the user's text.
brund::Task<ProcessingResult<ai::GeneratedSummary>> generate_meeting_summary(
    std::shared_ptr<AppState> state, ai::AiBackendConfig config, std::int64_t meeting_id,
    Template summary_template, std::optional<std::string> output_language, bool with_history);

// Saves the result as the meeting's summary (merging its action items), takes
// the meeting out of the stale-summary set, and clears the stage of a ready
// meeting that still reads "summarizing" without an error. Sends no snapshot.
// Blocking.
ProcessingResult<void> store_meeting_summary(AppState& state, std::int64_t meeting_id,
                                             const Template& summary_template,
                                             const ai::GeneratedSummary& result);

}  // namespace norv
