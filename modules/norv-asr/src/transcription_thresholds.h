// The thresholds of a transcription's clean-up, the same whether a meeting's
// tracks are transcribed together or one at a time.
#pragma once

#include <cstdint>

#include "norv-asr/track_merge.h"

namespace norv {

inline constexpr std::int64_t short_segment_ms = 600;
inline constexpr float min_confidence = 0.3F;
inline constexpr std::int64_t join_gap_ms = 250;
inline constexpr double min_speech_share = 0.3;
inline constexpr float bleed_threshold_db = -9.0F;
inline constexpr MergeParams merge_params{0.35, 0.45, 4, 10.0F, -9.0F};

}  // namespace norv
