// Voice profiles after processing: each separated speaker's embedding stored,
// speakers linked to the people whose voiceprints they match, and those
// voiceprints refined by the best-matching speaker ("voice memory").
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/env.h"
#include "norv-app/processing/processing_error.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

// A person's stored voiceprint. (The repository's own record is not named
// here: its header cannot be included beside the speech layer's.)
struct VoiceCandidate {
    std::int64_t person_id = 0;
    std::string name;
    std::vector<float> voiceprint;
};

// All people with a voiceprint; only those whose voiceprint merged at least
// `minimum_sources` samples. Blocking.
StorageResult<std::vector<VoiceCandidate>> fetch_voice_candidates(const Database& db);
StorageResult<std::vector<VoiceCandidate>> fetch_mature_voice_candidates(const Database& db,
                                                                         std::int64_t minimum_sources);

struct VoiceMatch {
    std::int64_t person_id = 0;
    float similarity = 0;
    friend bool operator==(const VoiceMatch&, const VoiceMatch&) = default;
};

inline constexpr float voice_match_margin = 0.05F;

// Σab / (√Σa² · √Σb²) summed in double precision; 0 when the lengths differ
// or either sum of squares is not positive.
float voice_cosine(std::span<const float> a, std::span<const float> b);

// The threshold of an embedding model told apart by its length (192 → 0.5,
// 256 → 0.65); none for any other length, which is never matched.
std::optional<float> voice_match_threshold(std::size_t length);

// The best candidate of the same length at or above `threshold`, unless the
// runner-up lies within the margin of it.
std::optional<VoiceMatch> best_voice_match(std::span<const float> embedding,
                                           std::span<const VoiceCandidate> candidates, float threshold);

// One separated speaker of a run.
struct SeparatedSpeaker {
    std::string label;       // "others_N"
    std::string seed_label;  // the seed it was matched to (a person id), empty when none
    std::vector<float> embedding;
};

struct VoiceMatchInput {
    std::vector<SeparatedSpeaker> speakers;
    std::map<std::string, std::int64_t> speaking_ms;  // by label
};

// Stores, links and merges as above; the first storage error ends it with
// its text. Blocking.
ProcessingResult<void> match_voice_profiles(const brund::Env& env, const Database& db,
                                            std::int64_t meeting_id, const VoiceMatchInput& input,
                                            std::span<const VoiceCandidate> voiceprints);

}  // namespace norv
