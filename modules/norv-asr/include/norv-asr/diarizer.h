// Speaker separation on sherpa-onnx: who spoke when in one 16 kHz mono
// track (pyannote segmentation 3.0 finds speech and speaker changes,
// 3D-Speaker ERes2Net embeddings are clustered into speakers), one voice
// embedding per speaker, stored voice profiles matched to the speakers, and
// the voice of arbitrary spans.
//
// Everything here blocks: call it from a thread that may (the blocking pool).
// Each native call is made inside the speech shutdown gate, and the loops
// over clips stop with the cancelled error once shutdown has begun.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norv-asr/asr_error.h"
#include "norv-asr/engine.h"
#include "norv-asr/model_catalog.h"
#include "norv-asr/model_check.h"
#include "norv-asr/speaker_turns.h"
#include "norv-asr/speech_shutdown.h"

namespace norv {

inline constexpr const char* segmentation_model_name = "pyannote segmentation 3.0";
inline constexpr const char* embedding_model_name = "3D-Speaker ERes2Net";

// One native speaker embedding extractor, destroyed with its last holder.
class EmbeddingExtractor;

// The models and settings every diarizer of the program shares, with the one
// embedding extractor. Made once (by the engine cache) and not changed
// afterwards, except that the extractor slot is filled by the first
// embedding.
struct DiarizerState {
    std::filesystem::path segmentation_model;
    std::filesystem::path embedding_model;
    float threshold = 0.7F;
    float min_duration_on = 0.75F;   // seconds
    float min_duration_off = 0.5F;   // seconds
    std::int32_t num_clusters = -1;  // unknown: the threshold decides
    float window_shift_ratio = 0.5F;
    std::int32_t num_threads = 1;
    // Loads each model file first in the check program, so that a damaged
    // file cannot end this process. Null loads them directly: only for files
    // known to be good.
    std::shared_ptr<ModelLoadCheck> model_check;
    // Where the native calls are counted; never empty.
    std::shared_ptr<SpeechShutdown> shutdown = std::make_shared<SpeechShutdown>();

    // Filled by the first successful extractor creation, never emptied.
    mutable std::mutex extractor_mutex;
    mutable std::shared_ptr<const EmbeddingExtractor> extractor;  // guarded by extractor_mutex

    bool extractor_loaded() const;
};

// The state for the models in their folders; `threads` is at least 1.
std::shared_ptr<DiarizerState> diarizer_state_new(const ModelFolders& folders, std::uint32_t threads,
                                                  std::shared_ptr<ModelLoadCheck> model_check,
                                                  std::shared_ptr<SpeechShutdown> shutdown);

// The path as text: model-not-downloaded with `display_name` when the file's
// metadata cannot be read (links followed), could-not-be-loaded when the
// path is not UTF-8.
std::expected<std::string, AsrError> existing_model_path(const std::filesystem::path& path,
                                                         std::string_view display_name);

// One voice embedding of all `samples`, of the extractor's dimension. The
// first call creates the shared extractor (concurrent first callers wait and
// share it; a failed creation leaves the slot empty for the next call).
// Several threads may compute at once, each with its own stream.
std::expected<VoiceEmbedding, AsrError> compute_voice_embedding(const DiarizerState& state,
                                                                std::span<const float> samples);

// The embedding of a clip; compute_voice_embedding in production, a stand-in
// in tests. The cancelled error ends the work it serves with that error.
using VoiceEmbedder = std::function<std::expected<VoiceEmbedding, AsrError>(std::span<const float>)>;

// A segment as the native diarization reports it.
struct RawSpeakerSegment {
    float start = 0;  // seconds
    float end = 0;    // seconds
    std::int32_t speaker = 0;
};

// Turns in milliseconds in the segments' order, speakers renumbered from 0 by
// first appearance.
std::vector<SpeakerTurn> turns_from_segments(std::span<const RawSpeakerSegment> segments);

// One voice per speaker of `turns` with a clip of 2 s to 30 s, labelled
// "spk_{}" with the speaker number, in ascending number order; a speaker
// whose embedding fails is logged and left out. Fails only when cancelled
// (looked at before each clip).
std::expected<std::vector<SpeakerEmbedding>, AsrError> cluster_embeddings(std::span<const float> samples,
                                                                          std::span<const SpeakerTurn> turns,
                                                                          const VoiceEmbedder& embed);
std::expected<std::vector<SpeakerEmbedding>, AsrError> cluster_embeddings(const DiarizerState& state,
                                                                          std::span<const float> samples,
                                                                          std::span<const SpeakerTurn> turns);

// The native result made a diarization: segments sorted by start (equal
// starts keep their order), turns of renumbered speakers, one voice per
// speaker with a clip of 2 s to 30 s (a failed one is logged and left out),
// refined. Fails only when cancelled.
std::expected<Diarization, AsrError> plain_diarization(std::span<const float> samples,
                                                       std::vector<RawSpeakerSegment> segments,
                                                       const VoiceEmbedder& embed);

// Who spoke when. Fewer than 8000 samples give an empty result without a look
// at the models. The native diarization object is made for this call alone.
std::expected<Diarization, AsrError> sherpa_diarize(const DiarizerState& state,
                                                    std::span<const float> samples);

// The position of the seed whose embedding is most like `embedding` and its
// cosine, when that is at least `min_similarity` and leads the runner-up by
// at least `margin`; only seeds of the same length compete.
std::optional<std::pair<std::size_t, float>> best_seed_match(
    std::span<const float> embedding, std::span<const std::pair<std::size_t, VoiceEmbedding>> candidates,
    float min_similarity, float margin);

// `base`, the plain diarization of the same samples, relabelled with the
// seeds: clusters and long single turns whose voices match a seed take it,
// clusters matched to the same seed become one speaker. Fails only when
// cancelled.
std::expected<Diarization, AsrError> diarize_seeded(std::span<const float> samples,
                                                    std::span<const SpeakerSeed> seeds,
                                                    const Diarization& base, const VoiceEmbedder& embed);
std::expected<Diarization, AsrError> sherpa_diarize_seeded(const DiarizerState& state,
                                                           std::span<const float> samples,
                                                           std::span<const SpeakerSeed> seeds,
                                                           const Diarization& base);

// One voice per span key ("el_{}"), in ascending key order; keys with less
// than 2 s of audio, or whose embedding fails, are left out. Fails only when
// cancelled.
std::expected<std::vector<SpeakerEmbedding>, AsrError> embed_spans(std::span<const float> samples,
                                                                   std::span<const SpeakerTurn> spans,
                                                                   const VoiceEmbedder& embed);
std::expected<std::vector<SpeakerEmbedding>, AsrError> sherpa_embed_spans(const DiarizerState& state,
                                                                          std::span<const float> samples,
                                                                          std::span<const SpeakerTurn> spans);

// A track's samples, shared and never changed.
using SampleBuffer = std::shared_ptr<const std::vector<float>>;

// What the transcription pipeline asks of speaker separation. The object
// must outlive each call (callers hold a shared_ptr).
class SpeakerDiarizer {
public:
    virtual ~SpeakerDiarizer() = default;
    virtual AsrTask<Diarization> diarize(SampleBuffer samples) = 0;
    // Derived: the plain diarization, seeds unused.
    virtual AsrTask<Diarization> diarize_seeded(SampleBuffer samples, std::vector<SpeakerSeed> seeds);
    virtual AsrTask<std::vector<SpeakerEmbedding>> embed_spans(SampleBuffer samples,
                                                               std::vector<SpeakerTurn> spans) = 0;
};

// The diarizer handed to the transcription pipeline. It remembers its last
// plain diarization by the identity of the buffer (the same allocation, not
// equal content), so that a seeded diarization and a plain one of the same
// buffer pay for the native run once. Thread-safe; the operations block.
class SherpaDiarizer final : public SpeakerDiarizer {
public:
    using Diarize =
        std::function<std::expected<Diarization, AsrError>(const DiarizerState&, std::span<const float>)>;

    // `diarize` is the native work, replaced only by tests.
    explicit SherpaDiarizer(std::shared_ptr<const DiarizerState> state, Diarize diarize = sherpa_diarize);

    // The operations of the interface, each running the work of its blocking
    // form below on the blocking pool; `diarize` answers a remembered result
    // at once, without a job.
    AsrTask<Diarization> diarize(SampleBuffer samples) override;
    AsrTask<Diarization> diarize_seeded(SampleBuffer samples, std::vector<SpeakerSeed> seeds) override;
    AsrTask<std::vector<SpeakerEmbedding>> embed_spans(SampleBuffer samples,
                                                       std::vector<SpeakerTurn> spans) override;

    std::expected<Diarization, AsrError> diarize_blocking(const SampleBuffer& samples);
    std::expected<Diarization, AsrError> diarize_seeded_blocking(const SampleBuffer& samples,
                                                                 std::span<const SpeakerSeed> seeds);
    // A span's `speaker` is the caller's key: spans of one key give one entry.
    std::expected<std::vector<SpeakerEmbedding>, AsrError> embed_spans_blocking(
        const SampleBuffer& samples, std::span<const SpeakerTurn> spans);

private:
    struct LastDiarization {
        std::weak_ptr<const std::vector<float>> samples;
        Diarization result;
    };

    std::optional<Diarization> remembered(const SampleBuffer& samples);
    void remember(const SampleBuffer& samples, const Diarization& result);

    std::shared_ptr<const DiarizerState> state_;
    Diarize native_;
    std::mutex last_mutex_;
    std::optional<LastDiarization> last_;  // guarded by last_mutex_
};

std::shared_ptr<SherpaDiarizer> sherpa_diarizer_new(std::shared_ptr<const DiarizerState> state);

}  // namespace norv
