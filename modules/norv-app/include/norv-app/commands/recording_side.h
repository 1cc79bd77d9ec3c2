// What the recording self-test answers: a track counts as working when it
// captured audio and its peak exceeded the threshold.
#pragma once

#include "norv-audio/self_test.h"
#include "norv-core/app_results.h"

namespace norv {

inline constexpr float self_test_sound_threshold = 0.0005f;

// The flags, the peaks and the text to show (the report's own error text
// when the recorder could not start).
SelfTestResult self_test_result(const SelfTestReport& report);

}  // namespace norv
