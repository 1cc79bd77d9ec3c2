// The voice activity detector of the speech library, owned.
#pragma once

#include <memory>

#include "sherpa_c_api.h"

namespace norv {

struct DetectorDeleter {
    void operator()(const SherpaOnnxVoiceActivityDetector* detector) const {
        SherpaOnnxDestroyVoiceActivityDetector(detector);
    }
};
using Detector = std::unique_ptr<const SherpaOnnxVoiceActivityDetector, DetectorDeleter>;

}  // namespace norv
