// A diarization as one line of text, for comparing it whole in the tests.
#pragma once

#include <string>

#include "norv-asr/speaker_turns.h"

namespace norv::test {

// "start-end:speaker ..." then "| label=speaker ..." for every entry.
inline std::string render(const Diarization& d) {
    std::string out;
    for (const SpeakerTurn& t : d.turns) {
        out += std::to_string(t.start_ms) + "-" + std::to_string(t.end_ms) + ":" + std::to_string(t.speaker) +
               " ";
    }
    out += "|";
    for (const SpeakerEmbedding& e : d.speakers) {
        out += " " + e.label + "=" + std::to_string(e.speaker);
    }
    return out;
}

}  // namespace norv::test
