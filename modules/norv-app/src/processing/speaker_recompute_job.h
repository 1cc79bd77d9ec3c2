// The recompute job, apart from the request: the speech layer's headers and
// the repository's people header cannot be included together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "brund-support/runtime.h"
#include "norv-app/processing/voice_profiles.h"
#include "norv-core/records.h"

namespace norv {

class AppState;

struct RecomputeJob {
    std::int64_t meeting_id = 0;
    std::filesystem::path system_track;
    std::int64_t inter_track_offset_ms = 0;
    MeetingStatus status_before = MeetingStatus::Ready;
    std::vector<VoiceCandidate> chosen;  // the seeds, in the order read
};

// Runs under the processing lock (spawn it as a processing job).
brund::Task<void> speakers_recompute(std::shared_ptr<AppState> state, RecomputeJob job);

}  // namespace norv
