// The speech models by name; one definition for the records that name them
// and the speech side's catalogue, which is indexed by this order.
#pragma once

#include <cstdint>

namespace norv {

enum class ModelId : std::uint8_t {
    ParakeetTdtV3,
    WhisperTurbo,
    SileroVad,
    PyannoteSegmentation,
    SpeakerEmbedding,
    StreamingNemotron,
};

}  // namespace norv
