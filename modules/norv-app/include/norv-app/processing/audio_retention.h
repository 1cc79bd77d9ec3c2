// Meeting audio removed by age and total size, keeping each meeting's
// record, transcript, summary, screenshots and context. Runs on a blocking
// thread and takes no processing lock.
#pragma once

#include <cstdint>

#include "norv-audio/retention.h"

namespace norv {

class AppState;

// The size budget of the setting in bytes of 10^9 per gigabyte, saturating;
// 0 (no limit) for a value that is not positive and finite.
std::int64_t retention_budget_bytes(double gigabytes);

// The plan of the audio layer for every stored meeting with a recording
// folder, aged by its end (its creation when it never ended). A meeting list
// that cannot be read gives an empty plan.
RetentionPlan retention_candidates(AppState& state, std::int64_t days, std::int64_t budget_bytes);

// Applies the settings' limits: removes the selected meetings' audio and
// corrects their recording paths, or only counts while clean-ups are not
// armed. The number of meetings whose audio went (0 in a dry run).
std::int64_t auto_cleanup_audio(AppState& state);

}  // namespace norv
