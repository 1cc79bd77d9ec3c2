// The speakers of a meeting's system-audio track separated again, with the
// voiceprints of the people the user says took part as seeds, as a
// processing job.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brund-support/runtime.h"
#include "norv-app/processing/processing_error.h"

namespace norv {

class AppState;
enum class RunVariant;

// Ok outside test builds; in one (which never downloads models), ok only
// when both speaker-separation models are installed, else the user's text.
ProcessingResult<void> speaker_models_available(RunVariant run_variant,
                                                const std::filesystem::path& models_dir);

// Checks the meeting and its system-audio track, creates the people of the
// non-blank `new_names`, shows the meeting as processing and queues the
// job. The user's error text, before anything changed, otherwise.
//
// The job restores the status the meeting had when it was asked for (a
// failed meeting stays failed: new speakers do not mend an earlier failure),
// unless other work for the meeting is still queued. A quit during the job
// writes nothing more and restores the status too.
ProcessingResult<void> start_speaker_recompute(const std::shared_ptr<AppState>& state,
                                               std::int64_t meeting_id,
                                               const std::vector<std::int64_t>& person_ids,
                                               const std::vector<std::string>& new_names);

}  // namespace norv
