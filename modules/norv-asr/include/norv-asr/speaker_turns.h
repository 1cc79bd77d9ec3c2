// The records of speaker separation and the plain operations on them: who
// spoke when (turns), one voice per speaker, the clips voices are computed
// from, and the clean-up of a diarization engine's raw result. No model is
// involved; everything here is pure and callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace norv {

// A voice: the output of a speaker embedding model, of its fixed dimension.
using VoiceEmbedding = std::vector<float>;

// One stretch of speech by one speaker, in milliseconds from the start of the
// track. In the spans given to clip_spans and to the embedding of spans,
// `speaker` is the caller's grouping key.
struct SpeakerTurn {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::uint64_t speaker = 0;
    friend bool operator==(const SpeakerTurn&, const SpeakerTurn&) = default;
};

// What a result knows about one speaker: "spk_{}" for a speaker found by
// clustering, a seed's label for one matched to a seed, "el_{}" for the voice
// of a span key.
struct SpeakerEmbedding {
    std::string label;
    VoiceEmbedding embedding;
    std::uint64_t speaker = 0;  // the number (or key) its turns use
    friend bool operator==(const SpeakerEmbedding&, const SpeakerEmbedding&) = default;
};

struct Diarization {
    std::vector<SpeakerTurn> turns;  // by start
    // At most one per speaker; a speaker with too little speech for a voice
    // has turns but no entry.
    std::vector<SpeakerEmbedding> speakers;
    friend bool operator==(const Diarization&, const Diarization&) = default;
};

// A stored voice profile offered to seeded diarization. `name` is carried
// for the caller, never read by the diarizer.
struct SpeakerSeed {
    std::string label;
    std::string name;
    VoiceEmbedding embedding;
};

// Cosine similarity with the sums in double precision; 0 when the lengths
// differ, the vectors are empty or either has no length.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

// `fresh` × weight + `stored` × (1 − weight), the weight clamped to 0..1.
// Adopts `fresh` when nothing is stored; none when `fresh` is empty or the
// lengths differ.
std::optional<VoiceEmbedding> blend_embeddings(std::span<const float> stored, std::span<const float> fresh,
                                               float weight);

// The clip of one key: its spans longest first (equal lengths in input
// order), each range of the track taken whole until the clip holds
// `max_samples`, the last one cut there. None when the clip stays below
// `min_samples`. Overlapping spans are not merged.
std::optional<std::pair<std::uint64_t, std::vector<float>>> speaker_clip_from_spans(
    std::uint64_t key, std::span<const SpeakerTurn* const> spans, std::span<const float> track,
    std::uint64_t samples_per_ms, std::size_t max_samples, std::size_t min_samples);

// One clip per key of `spans` (see speaker_clip_from_spans), in ascending key
// order; keys with too little audio are left out.
std::vector<std::pair<std::uint64_t, std::vector<float>>> clip_spans(std::span<const float> track,
                                                                     std::span<const SpeakerTurn> spans,
                                                                     std::uint64_t samples_per_ms,
                                                                     std::size_t max_samples,
                                                                     std::size_t min_samples);

// The speakers whose number `numbers` maps, renumbered to its value, in
// order; the others are dropped. Labels stay, naming the number a speaker
// was made with.
std::vector<SpeakerEmbedding> renumber_clusters(std::vector<SpeakerEmbedding> speakers,
                                                const std::map<std::uint64_t, std::uint64_t>& numbers);

// The speakers whose number is a key of `groups`, in order; the others are
// dropped. A key with a value (a group's summed voice) gives its speaker the
// value's direction at the speaker's own length: v / max(|v|, 1e-12) × |e|,
// the norms summed in float in element order.
std::vector<SpeakerEmbedding> adopt_group_embeddings(
    std::vector<SpeakerEmbedding> speakers,
    const std::map<std::uint64_t, std::optional<VoiceEmbedding>>& groups);

// The last step of a plain diarization: folds speakers whose voices are alike
// (cosine at least 0.6 between talk-time-weighted voices), then gives the
// turns of speakers with little speech to their most similar established
// speaker (merge_clusters with 10 s).
Diarization refine_speaker_turns(Diarization diarization);

// Speakers with at least `min_total_ms` of speech are established; a short
// speaker whose voice has a cosine of at least 0.35 with an established one
// joins the most similar, the turns of a short speaker without a voice go to
// the established speaker of a neighbouring turn, and the speakers are
// renumbered from 0 by first appearance. Unchanged when no speaker is
// established.
Diarization merge_clusters(Diarization diarization, std::int64_t min_total_ms);

}  // namespace norv
