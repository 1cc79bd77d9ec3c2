// What the tests reach of the track writer beyond its interface.
#pragma once

#include <cstdint>

#include "norv-audio/wav.h"

namespace norv {

// Counts `bytes` more sample bytes (even) as appended without writing them:
// the file is extended with a hole, so a track near the size limit costs no
// disk. The header is not touched.
void wav_track_grow_for_test(WavTrackWriter& writer, std::uint64_t bytes);

}  // namespace norv
