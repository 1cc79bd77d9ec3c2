/*
 * Turns recorded speech into timed text with an offline recognizer. A whole track is first split
 * into spans of speech, by the voice detector or else by signal energy. It is then cut into
 * chunks, which are decoded a few at a time. Words from all chunks gather in one list on the
 * track's clock, and only at the end are they grouped into segments at the pauses, so a segment
 * may run across a chunk border. Live audio takes a shorter path: one slice, one decode call, no
 * chunking and no grouping.
 */
#include "norv-asr/parakeet.h"

#include <fmt/format.h>

#include <algorithm>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-asr/chunking.h"
#include "norv-asr/silero_vad.h"
#include "sherpa_offline_api.h"
#include "speech_rate.h"

namespace norv {
namespace {

// Counted in samples: a track of 15999 gives an empty result without any decoding, while one of
// exactly 16000 is decoded.
constexpr std::size_t shortest_track = 16000;
// Progress is reported once per batch, so a larger value also makes its steps coarser.
constexpr std::size_t batch_size = 4;
// In seconds, from the end of one word to the start of the next. Only a longer pause splits, so
// 0.6 s itself stays inside a segment.
constexpr double segment_gap = 0.6;
// Token times are sums of floats: a pause of 0.6 s may come out a hair longer.
constexpr double gap_tolerance = 1e-9;
constexpr ChunkPlan parakeet_chunk_plan{30000, 1200, 250};

// The two lists may differ in length, so only their common part is used: 5 tokens with 4
// timestamps give n = 4. Both `length` and `start` are in seconds.
std::vector<TokenTiming> result_tokens(const RawResult& result, double length, double start) {
    const std::size_t n = std::min(result.tokens.size(), result.timestamps.size());
    return parakeet_token_words(result, 0, n, length, start);
}

}  // namespace

// Describes a transducer model by four files in one folder. The first path or string that cannot
// be converted ends the call with its error, before any recognizer is created.
std::expected<OfflineRecognizer, AsrError> parakeet_recognizer_create(
    const std::filesystem::path& model_folder, std::int32_t threads,
    std::shared_ptr<SpeechShutdown> shutdown) {
    // The empty braces zero every member, so the model families not filled in below reach the
    // library as null pointers and zeros instead of stray memory.
    SherpaOnnxOfflineRecognizerConfig config{};
    config.feat_config.sample_rate = 16000;
    config.feat_config.feature_dim = 80;
    // Keeps the text behind the char pointers in `config`, so it has to live as long as they are
    // read. That is why it is handed on together with `config` at the end.
    ConfigStrings strings;
    auto& transducer = config.model_config.transducer;
    transducer.encoder = BRUND_TRY(config_path_cstring(model_folder / "encoder.int8.onnx", strings));
    transducer.decoder = BRUND_TRY(config_path_cstring(model_folder / "decoder.int8.onnx", strings));
    transducer.joiner = BRUND_TRY(config_path_cstring(model_folder / "joiner.int8.onnx", strings));
    config.model_config.tokens = BRUND_TRY(config_path_cstring(model_folder / "tokens.txt", strings));
    config.model_config.model_type = BRUND_TRY(config_cstring("nemo_transducer", strings));
    return offline_recognizer_create(config, threads, std::move(strings), parakeet_model_name,
                                     std::move(shutdown));
}

// The model check runs first, so a failing one returns before the recognizer is loaded. Without a
// `vad_model` the engine's detector is null, and parakeet_transcribe then plans by energy.
std::expected<ParakeetEngine, AsrError> parakeet_recognizer_config(
    const std::filesystem::path& model_folder, std::optional<std::filesystem::path> vad_model,
    std::int32_t threads, brund::Env env, ModelLoadCheck& check, std::shared_ptr<SpeechShutdown> shutdown) {
    BRUND_TRY(check.check(ModelKind::Parakeet, model_folder, parakeet_model_name));
    // `shutdown` is copied here because the detector below still needs it; that last use may move
    // it.
    OfflineRecognizer recognizer = BRUND_TRY(parakeet_recognizer_create(model_folder, threads, shutdown));
    // One detector for every track this engine transcribes: its model loads once.
    std::shared_ptr<SileroDetector> vad =
        vad_model
            ? std::make_shared<SileroDetector>(std::move(*vad_model), engine_vad_params, std::move(shutdown))
            : nullptr;
    return ParakeetEngine{std::move(vad), recognizer_decoder(std::move(recognizer)), std::move(env)};
}

// A failing decode call ends the whole transcription with its error and drops the words gathered
// so far. A failing detector does not, since energy can stand in for it.
std::expected<std::vector<EngineSegment>, AsrError> parakeet_transcribe(
    const ParakeetEngine& engine, std::span<const float> samples,
    const std::function<void(float)>& progress) {
    progress(0.0F);
    const double track_seconds = static_cast<double>(samples.size()) / sample_rate;
    if (samples.size() < shortest_track) {
        progress(1.0F);
        return std::vector<EngineSegment>{};
    }

    std::vector<SpeechSpan> spans;
    if (engine.vad) {
        auto detected = engine.vad->detect(samples);
        if (detected) {
            spans = std::move(*detected);
        } else {
            engine.env.log({brund::LogLevel::Info,
                            fmt::format("Parakeet: VAD unavailable ({}), planning windows by energy",
                                        detected.error().message()),
                            {},
                            {}});
            spans = energy_speech_spans(samples);
        }
    } else {
        spans = energy_speech_spans(samples);
    }

    // Chunk bounds are sample indices into `samples`; dividing them by the sample rate gives the
    // seconds used below.
    const std::vector<Chunk> chunks = chunk_at_silence(samples, spans, parakeet_chunk_plan);
    const std::size_t n = chunks.size();
    std::vector<TokenTiming> tokens;
    std::string joined;
    // Ten chunks run as [0, 4), [4, 8) and [8, 10), with progress at 0.4, 0.8 and 1.0. With no
    // chunks the body never runs, so the division by `n` is never by zero.
    for (std::size_t first = 0; first < n; first += batch_size) {
        const std::size_t last = std::min(first + batch_size, n);
        std::vector<std::span<const float>> slices;
        for (std::size_t i = first; i < last; ++i) {
            // A view into the track, not a copy.
            slices.push_back(samples.subspan(chunks[i].start, chunks[i].end - chunks[i].start));
        }
        const std::vector<RawResult> results = BRUND_TRY(engine.decode(slices));
        // Bounded on both sides: missing results leave their chunks without text, and surplus ones
        // are ignored, as their index would reach into the next batch or past the last chunk.
        for (std::size_t i = 0; i < results.size() && first + i < last; ++i) {
            const Chunk& chunk = chunks[first + i];
            std::vector<TokenTiming> chunk_tokens =
                result_tokens(results[i], static_cast<double>(chunk.end - chunk.start) / sample_rate,
                              static_cast<double>(chunk.start) / sample_rate);
            tokens.insert(tokens.end(), std::make_move_iterator(chunk_tokens.begin()),
                          std::make_move_iterator(chunk_tokens.end()));
            // Gathered as a fallback: segments_from_tokens reads this text only when no chunk at
            // all gave a timed word. It also trims the leading space added here.
            const std::string_view text = brund::trim(results[i].text);
            if (!text.empty()) {
                joined.push_back(' ');
                joined.append(text);
            }
        }
        progress(static_cast<float>(last) / static_cast<float>(n));
    }
    progress(1.0F);
    return segments_from_tokens(tokens, joined, track_seconds);
}

// `start` is the slice's place on the caller's clock, in seconds. The text is returned as the
// engine gave it, untrimmed, and an empty answer from the engine becomes an empty result, not an
// error.
std::expected<LiveSegmentResult, AsrError> parakeet_decode_segment(const ParakeetEngine& engine,
                                                                   std::span<const float> samples,
                                                                   double start) {
    const std::span<const float> slices[] = {samples};
    const std::vector<RawResult> results = BRUND_TRY(engine.decode(slices));
    if (results.empty()) {
        return LiveSegmentResult{};
    }
    const RawResult& result = results.front();
    return LiveSegmentResult{result.text,
                             result_tokens(result, static_cast<double>(samples.size()) / sample_rate, start)};
}

// Without timed words the whole text becomes one segment from 0 to the track's end; with neither
// words nor text the list is empty.
std::vector<EngineSegment> segments_from_tokens(std::span<const TokenTiming> tokens,
                                                std::string_view joined_text, double track_seconds) {
    std::vector<EngineSegment> segments;
    if (tokens.empty()) {
        const std::string_view text = brund::trim(joined_text);
        if (!text.empty()) {
            EngineSegment segment;
            segment.start_ms = 0;
            segment.end_ms = seconds_to_ms(track_seconds);
            segment.text = std::string(text);
            segments.push_back(std::move(segment));
        }
        return segments;
    }
    std::size_t group_start = 0;
    // Covers the words from `group_start` up to but not including `end`. A group that yields no
    // segment is left out, but `group_start` still moves on, so its words do not leak into the
    // next one.
    const auto close_group = [&](std::size_t end) {
        if (auto segment = token_group_segment(tokens.subspan(group_start, end - group_start))) {
            segments.push_back(std::move(*segment));
        }
        group_start = end;
    };
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        // After a word ending at 1.0 s, one starting at 1.7 s opens a new group, while one at 1.5
        // s stays in the same group.
        if (tokens[i].start - tokens[i - 1].end > segment_gap + gap_tolerance) {
            close_group(i);
        }
    }
    // The loop closes a group only when a later word follows a pause, so the last group is always
    // still open here.
    close_group(tokens.size());
    return segments;
}

}  // namespace norv
