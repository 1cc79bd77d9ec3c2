// After a successful run: the AI title of a meeting that still carries its
// automatic one, the completed meeting published to the suite, the stage to
// keep written, and the meeting_completed webhook queued; then the desktop
// notice of how processing ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "brund-support/runtime.h"
#include "norv-ai/backend_selection.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

enum class ProcessingOutcome { Complete, SummaryWaiting };
enum class ProcessedNotice { Ready, TranscriptReady, Failed };

struct NamingInput {
    std::int64_t meeting_id = 0;
    bool title_is_automatic = false;
    ProcessingOutcome outcome = ProcessingOutcome::Complete;
    ai::AiBackendConfig config;
    AppSettings settings;
    std::optional<ProcessingStage> stage_to_keep;
    std::optional<std::string> attempted_engine;
};

// Does nothing once the speech shutdown has begun; checks again before each
// write, so a step abandoned by a quit writes nothing more.
brund::Task<void> name_meeting_step(std::shared_ptr<AppState> state, NamingInput input);

// Title and body of a notice for the meeting's title, localized.
std::pair<std::string, std::string> processing_notification_text(ProcessedNotice notice,
                                                                 std::string_view title);

// Shows the notice unless a program window has focus, the meeting is gone
// or it is a note. Blocking (one read).
void notify_meeting_processed(AppState& state, std::int64_t meeting_id, ProcessedNotice notice);

}  // namespace norv
