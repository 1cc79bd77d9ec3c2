/*
 * Splits a track into speaker turns with sherpa-onnx, gives the speakers voice embeddings, and can
 * relabel the turns after known seed voices. The raw segments are sorted, numbered, embedded and
 * refined by plain_diarization; diarize_seeded starts from such a result and moves turns between
 * speakers without clustering again. The functions share a DiarizerState, whose embedding
 * extractor is loaded on first use and then kept. SherpaDiarizer runs them on the blocking pool
 * and remembers its last plain result by sample buffer.
 */
#include "norv-asr/diarizer.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-asr/speech_shutdown.h"
#include "sherpa_speaker_api.h"
#include "speech_rate.h"

namespace norv {

// Sole owner of the native extractor, hence not copyable. It is shared by pointer, so a
// computation that holds a reference keeps the native object alive.
class EmbeddingExtractor {
public:
    EmbeddingExtractor(const SherpaOnnxSpeakerEmbeddingExtractor* native, std::int32_t dimension)
        : native_(native), dimension_(dimension) {}
    ~EmbeddingExtractor() { SherpaOnnxDestroySpeakerEmbeddingExtractor(native_); }
    EmbeddingExtractor(const EmbeddingExtractor&) = delete;
    EmbeddingExtractor& operator=(const EmbeddingExtractor&) = delete;

    const SherpaOnnxSpeakerEmbeddingExtractor* native() const { return native_; }
    std::int32_t dimension() const { return dimension_; }

private:
    const SherpaOnnxSpeakerEmbeddingExtractor* native_;
    std::int32_t dimension_;
};

namespace {

// In samples at 16 kHz, so half a second. A shorter track gives an empty result, not an error.
constexpr std::size_t min_diarized_samples = 8000;
// The clip limits of 2 s and 30 s at 16 kHz; the upper one also caps the audio taken from a single
// turn.
constexpr std::size_t min_clip_samples = 32000;
constexpr std::size_t max_clip_samples = 480000;
// A seed matches when its cosine similarity is at least 0.5 and it leads the next best seed by at
// least 0.05.
constexpr float seed_min_similarity = 0.5F;
constexpr float seed_margin = 0.05F;
// A turn under one second is not compared with the seeds by its own voice. From three seconds on,
// a turn may even leave a cluster that matched no seed.
constexpr std::int64_t min_seed_turn_ms = 1000;
constexpr std::int64_t override_seed_turn_ms = 3000;
// The most the native calls take at once; a longer stream is fed in pieces.
constexpr std::size_t max_native_samples = std::numeric_limits<std::int32_t>::max();
// 16,777,216 samples, about 17 minutes at 16 kHz, which fits the 32-bit count of the native call.
constexpr std::size_t feed_samples = std::size_t{1} << 24;

// Native objects have to go back to the library's own release function for their kind; these
// deleters let unique_ptr do that on early returns too.
struct DiarizationDeleter {
    void operator()(const SherpaOnnxOfflineSpeakerDiarization* p) const {
        SherpaOnnxDestroyOfflineSpeakerDiarization(p);
    }
};
struct ResultDeleter {
    void operator()(const SherpaOnnxOfflineSpeakerDiarizationResult* p) const {
        SherpaOnnxOfflineSpeakerDiarizationDestroyResult(p);
    }
};
struct SegmentsDeleter {
    void operator()(const SherpaOnnxOfflineSpeakerDiarizationSegment* p) const {
        SherpaOnnxOfflineSpeakerDiarizationDestroySegment(p);
    }
};
struct OnlineStreamDeleter {
    void operator()(const SherpaOnnxOnlineStream* p) const { SherpaOnnxDestroyOnlineStream(p); }
};
struct EmbeddingDeleter {
    void operator()(const float* p) const { SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(p); }
};

// Seconds to milliseconds, half away from zero, saturating; NaN is 0.
std::int64_t seconds_to_ms(float seconds) {
    const double ms = std::round(static_cast<double>(seconds) * 1000.0);
    if (std::isnan(ms)) {
        return 0;
    }
    // The limit is 2 to the power 63, which a double holds exactly, unlike the largest int64.
    // Casting a value outside the range would be undefined, so both ends are caught first.
    if (ms >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (ms <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ms);
}

// The mutex is held through the load, so callers that arrive together wait and share one
// extractor. A failure stores nothing, and the next call tries again.
std::expected<std::shared_ptr<const EmbeddingExtractor>, AsrError> shared_extractor(
    const DiarizerState& state) {
    std::lock_guard lock(state.extractor_mutex);
    if (state.extractor) {
        return state.extractor;
    }
    const std::string model = BRUND_TRY(existing_model_path(state.embedding_model, embedding_model_name));
    if (state.model_check) {
        BRUND_TRY(state.model_check->check(ModelKind::SpeakerEmbedding, state.embedding_model,
                                           embedding_model_name));
    }
    // Borrows the characters of `model`, which therefore has to live until the extractor is
    // created.
    const SherpaOnnxSpeakerEmbeddingExtractorConfig config{
        .model = model.c_str(), .num_threads = state.num_threads, .debug = 0, .provider = "cpu"};
    const SherpaOnnxSpeakerEmbeddingExtractor* native = SherpaOnnxCreateSpeakerEmbeddingExtractor(&config);
    if (native == nullptr) {
        return std::unexpected(AsrError::model_load(embedding_model_name));
    }
    state.extractor =
        std::make_shared<const EmbeddingExtractor>(native, SherpaOnnxSpeakerEmbeddingExtractorDim(native));
    return state.extractor;
}

// The result points into `segmentation` and `embedding`, so both strings must outlive its use.
// Fields not set here stay zero.
SherpaOnnxOfflineSpeakerDiarizationConfig diarization_config(const DiarizerState& state,
                                                             const std::string& segmentation,
                                                             const std::string& embedding) {
    SherpaOnnxOfflineSpeakerDiarizationConfig config{};
    config.segmentation.pyannote.model = segmentation.c_str();
    config.segmentation.pyannote.window_shift_ratio = state.window_shift_ratio;
    config.segmentation.num_threads = state.num_threads;
    config.segmentation.debug = 0;
    config.segmentation.provider = "cpu";
    config.embedding.model = embedding.c_str();
    config.embedding.num_threads = state.num_threads;
    config.embedding.debug = 0;
    config.embedding.provider = "cpu";
    config.clustering.num_clusters = state.num_clusters;
    config.clustering.threshold = state.threshold;
    config.clustering.compute_confidence = 0;
    config.min_duration_on = state.min_duration_on;
    config.min_duration_off = state.min_duration_off;
    return config;
}

// One entry per clip of `turns` with enough audio; `label` names the entry
// of a speaker number. A failed embedding is logged and left out.
std::expected<std::vector<SpeakerEmbedding>, AsrError> speaker_entries(
    std::span<const float> samples, std::span<const SpeakerTurn> turns,
    const std::function<std::string(std::uint64_t)>& label, const VoiceEmbedder& embed) {
    std::vector<SpeakerEmbedding> entries;
    for (auto& [speaker, clip] :
         clip_spans(samples, turns, samples_per_ms, max_clip_samples, min_clip_samples)) {
        auto embedding = embed(clip);
        // The embedder's gate has closed: the rest would be refused too.
        if (!embedding && embedding.error().kind() == AsrError::Kind::Cancelled) {
            return std::unexpected(AsrError::cancelled());
        }
        if (!embedding) {
            spdlog::error("diarization: speaker {} skipped — {}", speaker, embedding.error().message());
            // The speaker keeps its turns and just has no entry, so an entry has to be found by
            // its speaker number, not by its position.
            continue;
        }
        entries.push_back({label(speaker), std::move(*embedding), speaker});
    }
    return entries;
}

// Captures the state by reference, so the embedder must not outlive it.
VoiceEmbedder embedder_of(const DiarizerState& state) {
    return [&state](std::span<const float> clip) { return compute_voice_embedding(state, clip); };
}

// What a turn of a seeded diarization belongs to: a seed (by position) or a
// plain cluster (by number). The two are never equal, even with equal numbers.
struct Assignment {
    bool seed = false;
    std::uint64_t index = 0;
    // Compares the flag first, then the number, which makes it usable as a map key that keeps seed
    // 2 and cluster 2 apart.
    auto operator<=>(const Assignment&) const = default;
};

// Saturates where the subtraction would overflow. A turn that ends before it starts gives a
// negative length or 0, and so fails the minimum length test.
std::int64_t turn_length_ms(const SpeakerTurn& turn) {
    std::int64_t length = 0;
    if (__builtin_sub_overflow(turn.end_ms, turn.start_ms, &length)) {
        return turn.end_ms > turn.start_ms ? std::numeric_limits<std::int64_t>::max() : 0;
    }
    return length;
}

// The turn's voice is returned as well, so the caller can compare it with its cluster without
// embedding it twice.
struct TurnMatch {
    std::size_t seed = 0;
    float similarity = 0;
    VoiceEmbedding voice;
};

// The seed a single turn's own voice matches; none when its clip is empty or
// cannot be embedded (silently: the turn keeps its assignment).
std::optional<TurnMatch> turn_seed_match(std::span<const float> samples, const SpeakerTurn& turn,
                                         std::span<const std::pair<std::size_t, VoiceEmbedding>> candidates,
                                         const VoiceEmbedder& embed) {
    using Wide = unsigned __int128;
    // Times can be as large as an int64 allows, and 128 bits hold their product with
    // samples_per_ms without wrapping. Negative times count as 0. At 16 samples per millisecond, a
    // turn from 1,000 to 4,000 ms covers samples 16,000 to 64,000.
    const Wide first = static_cast<Wide>(std::max<std::int64_t>(turn.start_ms, 0)) * samples_per_ms;
    const Wide last = std::min({static_cast<Wide>(std::max<std::int64_t>(turn.end_ms, 0)) * samples_per_ms,
                                static_cast<Wide>(samples.size()), first + max_clip_samples});
    // Covers a reversed turn and one that starts after the track has ended; without it the
    // subtraction below would wrap.
    if (first >= last) {
        return std::nullopt;
    }
    auto voice =
        embed(samples.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
    if (!voice) {
        return std::nullopt;
    }
    const auto match = best_seed_match(*voice, candidates, seed_min_similarity, seed_margin);
    if (!match) {
        return std::nullopt;
    }
    return TurnMatch{match->first, match->second, std::move(*voice)};
}

}  // namespace

// Takes the mutex that a load holds, so it waits while a load is in progress.
bool DiarizerState::extractor_loaded() const {
    std::lock_guard lock(extractor_mutex);
    return extractor != nullptr;
}

// Only puts the paths and settings together; files are looked for when a model is first needed.
// `model_check` may be null, but `shutdown` may not, since the inference functions use it without
// a test.
std::shared_ptr<DiarizerState> diarizer_state_new(const ModelFolders& folders, std::uint32_t threads,
                                                  std::shared_ptr<ModelLoadCheck> model_check,
                                                  std::shared_ptr<SpeechShutdown> shutdown) {
    auto state = std::make_shared<DiarizerState>();
    state->segmentation_model = folders.model_file_path(ModelId::PyannoteSegmentation, "model.onnx");
    state->embedding_model = folders.model_file_path(ModelId::SpeakerEmbedding,
                                                     "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx");
    // Zero threads become one, and the upper bound keeps the cast to a signed number from
    // overflowing.
    state->num_threads = static_cast<std::int32_t>(
        std::clamp<std::uint32_t>(threads, 1, std::numeric_limits<std::int32_t>::max()));
    state->model_check = std::move(model_check);
    state->shutdown = std::move(shutdown);
    return state;
}

// The path is handed to the native library as a C string. A file that can't be found and a path
// that is not UTF-8 give different errors, so they can be told apart.
std::expected<std::string, AsrError> existing_model_path(const std::filesystem::path& path,
                                                         std::string_view display_name) {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) {
        return std::unexpected(AsrError::model_missing(std::string(display_name)));
    }
    if (!brund::is_utf8(path.native())) {
        return std::unexpected(AsrError::model_load(std::string(display_name)));
    }
    return path.native();
}

std::expected<VoiceEmbedding, AsrError> compute_voice_embedding(const DiarizerState& state,
                                                                std::span<const float> samples) {
    // Taken before anything else, so a refusal also prevents the model load. Being declared first,
    // the guard is released last, after the native stream and embedding have been freed.
    InferenceGuard guard = BRUND_TRY(state.shutdown->begin_inference());
    const std::shared_ptr<const EmbeddingExtractor> extractor = BRUND_TRY(shared_extractor(state));

    const std::unique_ptr<const SherpaOnnxOnlineStream, OnlineStreamDeleter> stream(
        SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extractor->native()));
    if (!stream) {
        return std::unexpected(AsrError::internal("embedding stream"));
    }
    // 20,000,000 samples go in as 16,777,216 and then 3,222,784. An empty clip feeds nothing and
    // relies on the readiness test below.
    for (std::size_t offset = 0; offset < samples.size(); offset += feed_samples) {
        const std::size_t n = std::min(feed_samples, samples.size() - offset);
        SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), sample_rate, samples.data() + offset,
                                             static_cast<std::int32_t>(n));
    }
    // Tells the stream that no more audio follows, which must happen before it is asked whether it
    // is ready.
    SherpaOnnxOnlineStreamInputFinished(stream.get());
    if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(extractor->native(), stream.get()) != 1) {
        return std::unexpected(AsrError::audio("clip too short for a voice embedding"));
    }
    const std::unique_ptr<const float, EmbeddingDeleter> native(
        SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extractor->native(), stream.get()));
    if (!native) {
        return std::unexpected(AsrError::internal("embedding computation failed"));
    }
    const auto dimension = static_cast<std::size_t>(std::max(extractor->dimension(), 0));
    // Copied here, because the native buffer is freed when this function returns.
    return VoiceEmbedding(native.get(), native.get() + dimension);
}

// Numbers speakers by first appearance: native speakers 3, 0, 3 become 0, 1, 0. The segments must
// already be sorted by start for the numbers to follow time.
std::vector<SpeakerTurn> turns_from_segments(std::span<const RawSpeakerSegment> segments) {
    std::map<std::int32_t, std::uint64_t> number;
    std::vector<SpeakerTurn> turns;
    turns.reserve(segments.size());
    for (const RawSpeakerSegment& segment : segments) {
        // The size is read before the insertion, so a new speaker gets the next free number; a
        // known one keeps its own.
        const auto [at, added] = number.try_emplace(segment.speaker, number.size());
        turns.push_back({seconds_to_ms(segment.start), seconds_to_ms(segment.end), at->second});
    }
    return turns;
}

std::expected<Diarization, AsrError> sherpa_diarize(const DiarizerState& state,
                                                    std::span<const float> samples) {
    // Comes before the model paths are looked up, so a very short track succeeds even without
    // models.
    if (samples.size() < min_diarized_samples) {
        return Diarization{};
    }
    const std::string segmentation =
        BRUND_TRY(existing_model_path(state.segmentation_model, segmentation_model_name));
    const std::string embedding = BRUND_TRY(existing_model_path(state.embedding_model, embedding_model_name));
    // The native call takes the sample count as a 32-bit number; past this limit the cast below
    // would change it.
    if (samples.size() > max_native_samples) {
        return std::unexpected(AsrError::audio("the track is too long for speaker separation"));
    }
    if (state.model_check) {
        BRUND_TRY(state.model_check->check(ModelKind::SpeakerEmbedding, state.embedding_model,
                                           embedding_model_name));
        BRUND_TRY(state.model_check->check(ModelKind::PyannoteSegmentation, state.segmentation_model,
                                           segmentation_model_name, state.embedding_model));
    }
    const SherpaOnnxOfflineSpeakerDiarizationConfig config =
        diarization_config(state, segmentation, embedding);

    // Held until the function returns, while each embedding takes a guard of its own, so
    // begin_inference has to allow a second guard on the same thread.
    InferenceGuard guard = BRUND_TRY(state.shutdown->begin_inference());
    std::vector<RawSpeakerSegment> segments;
    {
        // The enclosing block ends before the clips are embedded, so the native diarizer and its
        // result are freed by then.
        const std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarization, DiarizationDeleter> diarization(
            SherpaOnnxCreateOfflineSpeakerDiarization(&config));
        if (!diarization) {
            return std::unexpected(AsrError::model_load("speaker diarization"));
        }
        const std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarizationResult, ResultDeleter> result(
            SherpaOnnxOfflineSpeakerDiarizationProcess(diarization.get(), samples.data(),
                                                       static_cast<std::int32_t>(samples.size())));
        if (!result) {
            return std::unexpected(AsrError::internal("speaker diarization failed"));
        }
        const std::int32_t count = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(result.get());
        // With no segments found the list stays empty, which leads to a result without turns and
        // not to an error.
        if (count > 0) {
            const std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarizationSegment, SegmentsDeleter> sorted(
                SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(result.get()));
            if (sorted) {
                for (std::int32_t i = 0; i < count; ++i) {
                    segments.push_back({sorted.get()[i].start, sorted.get()[i].end, sorted.get()[i].speaker});
                }
            }
        }
    }
    return plain_diarization(samples, std::move(segments), embedder_of(state));
}

std::expected<Diarization, AsrError> plain_diarization(std::span<const float> samples,
                                                       std::vector<RawSpeakerSegment> segments,
                                                       const VoiceEmbedder& embed) {
    // The numbering depends on this order, so sorting comes first. It is stable, so segments with
    // equal starts keep their order and repeated runs number the speakers alike.
    std::ranges::stable_sort(
        segments, [](const RawSpeakerSegment& a, const RawSpeakerSegment& b) { return a.start < b.start; });
    Diarization plain;
    plain.turns = turns_from_segments(segments);
    // Embedded before the refinement, which takes the turns and the voices together.
    plain.speakers = BRUND_TRY(cluster_embeddings(samples, plain.turns, embed));
    return refine_speaker_turns(std::move(plain));
}

std::expected<std::vector<SpeakerEmbedding>, AsrError> cluster_embeddings(std::span<const float> samples,
                                                                          std::span<const SpeakerTurn> turns,
                                                                          const VoiceEmbedder& embed) {
    return speaker_entries(
        samples, turns, [](std::uint64_t speaker) { return fmt::format("spk_{}", speaker); }, embed);
}

std::expected<std::vector<SpeakerEmbedding>, AsrError> cluster_embeddings(
    const DiarizerState& state, std::span<const float> samples, std::span<const SpeakerTurn> turns) {
    return cluster_embeddings(samples, turns, embedder_of(state));
}

std::optional<std::pair<std::size_t, float>> best_seed_match(
    std::span<const float> embedding, std::span<const std::pair<std::size_t, VoiceEmbedding>> candidates,
    float min_similarity, float margin) {
    std::vector<std::pair<std::size_t, float>> scored;
    for (const auto& [position, seed] : candidates) {
        // A seed of another length can't be compared and is passed over. The stored position is
        // the caller's own, so skipped seeds don't shift it.
        if (seed.size() == embedding.size()) {
            scored.emplace_back(position, cosine_similarity(embedding, seed));
        }
    }
    if (scored.empty()) {
        return std::nullopt;
    }
    std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.second > b.second; });
    // Scores of 0.62 and 0.60 give no match with a margin of 0.05, as the voice could be either;
    // 0.62 and 0.50 give the first. A lone candidate needs only the minimum similarity.
    if (scored[0].second < min_similarity) {
        return std::nullopt;
    }
    if (scored.size() >= 2 && scored[0].second - scored[1].second < margin) {
        return std::nullopt;
    }
    return scored[0];
}

// Works in three steps: match whole clusters with seeds, let longer turns correct that by their
// own voice, then renumber and embed the new groups. Without seeds or turns the base result comes
// back unchanged.
std::expected<Diarization, AsrError> diarize_seeded(std::span<const float> samples,
                                                    std::span<const SpeakerSeed> seeds,
                                                    const Diarization& base, const VoiceEmbedder& embed) {
    if (seeds.empty() || base.turns.empty()) {
        return base;
    }
    std::vector<std::pair<std::size_t, VoiceEmbedding>> candidates;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        candidates.emplace_back(i, seeds[i].embedding);
    }
    // Two clusters may match the same seed. Their turns then get equal assignments and become one
    // speaker.
    std::map<std::uint64_t, std::size_t> cluster_seed;
    // Points into base.speakers, which is not changed here. Clusters without a seed are included,
    // since the override test needs their voices.
    std::map<std::uint64_t, const VoiceEmbedding*> cluster_voice;
    for (const SpeakerEmbedding& entry : base.speakers) {
        if (auto match = best_seed_match(entry.embedding, candidates, seed_min_similarity, seed_margin)) {
            cluster_seed[entry.speaker] = match->first;
        }
        cluster_voice[entry.speaker] = &entry.embedding;
    }

    std::vector<Assignment> assignments;
    assignments.reserve(base.turns.size());
    for (const SpeakerTurn& turn : base.turns) {
        const auto seeded = cluster_seed.find(turn.speaker);
        const bool has_seed = seeded != cluster_seed.end();
        // The turn starts out with its cluster's seed, or with the cluster itself when none
        // matched.
        Assignment assignment = has_seed ? Assignment{true, seeded->second} : Assignment{false, turn.speaker};
        const std::int64_t length = turn_length_ms(turn);
        if (length >= min_seed_turn_ms) {
            const auto match = turn_seed_match(samples, turn, candidates, embed);
            if (match) {
                const auto own_voice = cluster_voice.find(turn.speaker);
                // This cluster has no voice to compare with, so the turn's own match decides from
                // one second on.
                if (own_voice == cluster_voice.end()) {
                    assignment = {true, match->seed};
                } else {
                    // The margin makes a turn stay put unless the seed fits clearly better. With
                    // 0.60 to its own cluster the seed must exceed 0.65, so 0.70 moves the turn
                    // and 0.64 does not.
                    const float own = cosine_similarity(match->voice, *own_voice->second) + seed_margin;
                    // A turn whose cluster has a seed follows its own match at any length tested
                    // here. One from a cluster without a seed needs three seconds and a similarity
                    // above `own`.
                    if (length >= override_seed_turn_ms ? (has_seed || match->similarity > own) : has_seed) {
                        assignment = {true, match->seed};
                    }
                }
            }
        }
        assignments.push_back(assignment);
    }

    std::map<Assignment, std::uint64_t> number;
    std::map<std::uint64_t, Assignment> assignment_of;
    Diarization seeded;
    for (std::size_t i = 0; i < base.turns.size(); ++i) {
        // Numbers are given again by first appearance: seed 1, cluster 0, seed 1 become speakers
        // 0, 1, 0.
        const auto [at, added] = number.try_emplace(assignments[i], number.size());
        assignment_of.try_emplace(at->second, assignments[i]);
        seeded.turns.push_back({base.turns[i].start_ms, base.turns[i].end_ms, at->second});
    }
    // The old embeddings no longer fit, because turns may have moved or clusters merged, so the
    // voices are computed again from the new turns.
    seeded.speakers = BRUND_TRY(speaker_entries(
        samples, seeded.turns,
        [&](std::uint64_t speaker) {
            // The lookup can't fail, since every number in the turns was entered in the loop
            // above. An unseeded speaker is named after its cluster number in the base result,
            // which may differ from its new number.
            const Assignment& assignment = assignment_of.at(speaker);
            return assignment.seed ? seeds[assignment.index].label : fmt::format("spk_{}", assignment.index);
        },
        embed));
    return seeded;
}

// `base` must come from the same samples, since its times are used to cut clips out of them.
std::expected<Diarization, AsrError> sherpa_diarize_seeded(const DiarizerState& state,
                                                           std::span<const float> samples,
                                                           std::span<const SpeakerSeed> seeds,
                                                           const Diarization& base) {
    return diarize_seeded(samples, seeds, base, embedder_of(state));
}

// The speaker field of a span serves as the caller's key: spans with key 3 are labelled "el_3",
// and the key comes back in the entry.
std::expected<std::vector<SpeakerEmbedding>, AsrError> embed_spans(std::span<const float> samples,
                                                                   std::span<const SpeakerTurn> spans,
                                                                   const VoiceEmbedder& embed) {
    // Returns before the embedder is touched, so no model is needed for an empty list.
    if (spans.empty()) {
        return std::vector<SpeakerEmbedding>{};
    }
    return speaker_entries(
        samples, spans, [](std::uint64_t key) { return fmt::format("el_{}", key); }, embed);
}

std::expected<std::vector<SpeakerEmbedding>, AsrError> sherpa_embed_spans(
    const DiarizerState& state, std::span<const float> samples, std::span<const SpeakerTurn> spans) {
    return embed_spans(samples, spans, embedder_of(state));
}

SherpaDiarizer::SherpaDiarizer(std::shared_ptr<const DiarizerState> state, Diarize diarize)
    : state_(std::move(state)), native_(std::move(diarize)) {}

std::optional<Diarization> SherpaDiarizer::remembered(const SampleBuffer& samples) {
    std::lock_guard lock(last_mutex_);
    // Compares the buffer's identity, not its contents. A buffer that has been freed locks to
    // null, and the test of `samples` keeps a null request from matching that.
    if (last_ && samples && last_->samples.lock() == samples) {
        return last_->result;
    }
    return std::nullopt;
}

void SherpaDiarizer::remember(const SampleBuffer& samples, const Diarization& result) {
    // The copy is made before the lock is taken, so other callers wait only for the move. A single
    // result is kept, and a new one replaces it.
    LastDiarization last{samples, result};
    std::lock_guard lock(last_mutex_);
    last_ = std::move(last);
}

// Does the work on the calling thread. A null buffer is treated as an empty track.
std::expected<Diarization, AsrError> SherpaDiarizer::diarize_blocking(const SampleBuffer& samples) {
    if (auto hit = remembered(samples)) {
        return std::move(*hit);
    }
    const std::span<const float> view = samples ? std::span<const float>(*samples) : std::span<const float>();
    Diarization result = BRUND_TRY(native_(*state_, view));
    remember(samples, result);
    return result;
}

// The plain result may come from memory, so several seed sets for one buffer need only one native
// diarization.
std::expected<Diarization, AsrError> SherpaDiarizer::diarize_seeded_blocking(
    const SampleBuffer& samples, std::span<const SpeakerSeed> seeds) {
    const Diarization base = BRUND_TRY(diarize_blocking(samples));
    const std::span<const float> view = samples ? std::span<const float>(*samples) : std::span<const float>();
    return sherpa_diarize_seeded(*state_, view, seeds, base);
}

std::expected<std::vector<SpeakerEmbedding>, AsrError> SherpaDiarizer::embed_spans_blocking(
    const SampleBuffer& samples, std::span<const SpeakerTurn> spans) {
    const std::span<const float> view = samples ? std::span<const float>(*samples) : std::span<const float>();
    return sherpa_embed_spans(*state_, view, spans);
}

std::shared_ptr<SherpaDiarizer> sherpa_diarizer_new(std::shared_ptr<const DiarizerState> state) {
    return std::make_shared<SherpaDiarizer>(std::move(state));
}

// The fallback for a diarizer without seed support: the seeds are ignored and the plain result is
// returned.
AsrTask<Diarization> SpeakerDiarizer::diarize_seeded(SampleBuffer samples, std::vector<SpeakerSeed>) {
    co_return co_await diarize(std::move(samples));
}

namespace {

// The blocking pool's result as the speech layer's: a failed task becomes
// its AsrError.
template <typename T>
std::expected<T, AsrError> joined(std::expected<std::expected<T, AsrError>, brund::JoinError> result) {
    if (!result) return std::unexpected(asr_error_from_join(result.error()));
    return std::move(*result);
}

}  // namespace

// The jobs hold their own references to the models and the samples, never
// the diarizer: a job outlives an awaiting task that was dropped.
AsrTask<Diarization> SherpaDiarizer::diarize(SampleBuffer samples) {
    // A remembered result is answered here, not behind a busy blocking pool.
    if (auto hit = remembered(samples)) co_return std::move(*hit);
    auto run = [state = state_, native = native_, samples] {
        const std::span<const float> view =
            samples ? std::span<const float>(*samples) : std::span<const float>();
        return native(*state, view);
    };
    auto result = joined(co_await brund::spawn_blocking(std::move(run)));
    // Only a result that reaches its awaiter is remembered.
    if (result) remember(samples, *result);
    co_return result;
}

// Runs as two jobs, the plain diarization and then the seeding, so a remembered plain result saves
// the first one.
AsrTask<Diarization> SherpaDiarizer::diarize_seeded(SampleBuffer samples, std::vector<SpeakerSeed> seeds) {
    // The first step consumes its handle, and the second job still needs the samples.
    SampleBuffer same = samples;
    auto base = co_await diarize(std::move(same));
    if (!base) co_return std::unexpected(std::move(base.error()));
    // The job takes its own copy of the base result, so a later call that replaces the remembered
    // one can't affect it.
    auto run = [state = state_, samples = std::move(samples), seeds = std::move(seeds),
                base = std::move(*base)] {
        const std::span<const float> view =
            samples ? std::span<const float>(*samples) : std::span<const float>();
        return sherpa_diarize_seeded(*state, view, seeds, base);
    };
    co_return joined(co_await brund::spawn_blocking(std::move(run)));
}

// Results are not remembered, so each call embeds its spans anew.
AsrTask<std::vector<SpeakerEmbedding>> SherpaDiarizer::embed_spans(SampleBuffer samples,
                                                                   std::vector<SpeakerTurn> spans) {
    auto run = [state = state_, samples = std::move(samples), spans = std::move(spans)] {
        const std::span<const float> view =
            samples ? std::span<const float>(*samples) : std::span<const float>();
        return sherpa_embed_spans(*state, view, spans);
    };
    co_return joined(co_await brund::spawn_blocking(std::move(run)));
}

}  // namespace norv
