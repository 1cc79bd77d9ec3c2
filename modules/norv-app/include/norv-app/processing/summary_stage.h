// The AI part of a meeting's processing: speaker names suggested within a
// time limit and applied to speakers that still show their default names,
// then the summary written and stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "brund-support/runtime.h"
#include "norv-ai/backend_selection.h"
#include "norv-ai/speaker_names.h"
#include "norv-app/processing/processing_error.h"
#include "norv-core/settings.h"
#include "norv-core/templates.h"

namespace norv {

class AppState;

struct SummaryStageInput {
    std::int64_t meeting_id = 0;
    AppSettings settings;
    Template summary_template;
    std::vector<std::string> attendees;
    ai::AiBackendConfig config;
    std::chrono::steady_clock::duration names_time_limit = ai::speaker_names_time_limit;
};

// Success, or the message that fails the run. A failure leaves the saved
// transcript and the names already applied in place.
brund::Task<ProcessingResult<void>> summary_and_names_stage(std::shared_ptr<AppState> state,
                                                            SummaryStageInput input);

}  // namespace norv
