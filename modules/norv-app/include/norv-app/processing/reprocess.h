// Processing a stored meeting or note again: the user's Retry, a new
// transcript with another engine, or the resumption of a run a quit cut off.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brund-support/runtime.h"
#include "norv-app/processing/processing_error.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;
class CallSuite;

enum class RetryMode {
    Retry,       // the current engine; a summary-stage failure redoes the summary only
    Regenerate,  // a new transcript, with the given engine when one is given
};

// The processing of a stored note (`first_run` false for a retry).
using QuickNoteProcessor =
    std::function<brund::Task<void>(std::filesystem::path track, AppSettings settings,
                                    std::shared_ptr<AppState> state, std::int64_t note_id, bool first_run)>;

// Checks that the meeting and its audio exist, shows it as processing and
// queues one job; returns as soon as it is queued. Work already queued for
// the meeting (in either mode) makes it a success that queues nothing, so a
// meeting is never queued twice. The user's error text otherwise. A call's
// meeting is first offered to the call's own re-transcription (over `calls`,
// empty when the suite container is not known).
ProcessingResult<void> retry_meeting_processing(const std::shared_ptr<AppState>& state,
                                                std::int64_t meeting_id,
                                                std::optional<TranscriptionEngineSetting> engine,
                                                RetryMode mode,
                                                const QuickNoteProcessor& note_processor = process_quick_note,
                                                const std::shared_ptr<CallSuite>& calls = {});

}  // namespace norv
