// Speaker labels of a live transcript: the name of a known person when an
// utterance's voice clearly matches a stored voice profile, otherwise
// "Speaker 1", "Speaker 2", ... for anonymous voices told apart on the fly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norv-asr/speaker_turns.h"

namespace norv {

struct KnownVoice {
    std::string name;
    VoiceEmbedding embedding;
};

// An anonymous voice heard in this recording.
struct SpeakerCluster {
    VoiceEmbedding centroid;  // running mean of the embeddings merged into it
    std::uint64_t count = 0;
};

// One per recording. Not thread-safe: the recording session and the live
// transcription share it behind their own lock, held for each call of
// assign_live_speaker.
struct LiveSpeakerTracker {
    std::vector<KnownVoice> known_voices;
    // Only appended to or updated, so a number once given keeps naming the
    // same voice for the whole recording.
    std::vector<SpeakerCluster> clusters;
    float threshold = 0.45F;  // least cosine for joining a cluster
};

// The best known voice when it has a cosine of at least `minimum` and leads
// the runner-up by at least `margin`; only voices of the query's length
// compete.
std::optional<std::pair<std::string, float>> best_known_voice(std::span<const float> embedding,
                                                              std::span<const KnownVoice> known_voices,
                                                              float minimum, float margin);

// The label of one utterance's voice: a known person's name (clusters left
// alone), else "Speaker {}" with the number of the cluster it joined or
// opened.
std::string assign_live_speaker(LiveSpeakerTracker& tracker, std::span<const float> embedding);

}  // namespace norv
