// Collects what a transcription run reports to its phase sink, from any
// thread.
#pragma once

#include <mutex>
#include <vector>

#include "norv-asr/track_transcription.h"

namespace norv::test {

struct Report {
    TranscriptionPhase phase;
    float fraction;
    friend bool operator==(const Report&, const Report&) = default;
};

class Reports {
public:
    PhaseSink sink() {
        return [this](TranscriptionPhase phase, float fraction) {
            std::lock_guard lock(mutex_);
            reports_.push_back({phase, fraction});
        };
    }
    std::vector<Report> all() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

}  // namespace norv::test
