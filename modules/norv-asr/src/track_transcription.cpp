/*
 * Turns recorded audio into transcript segments through two coroutines with the same order of
 * work: obtain the engine, load the samples on a blocking thread, transcribe, then filter and
 * clean the segments before converting them. pipeline_transcribe_samples handles one file and
 * reports phases as it goes. pipeline_transcribe_vad handles a local track beside others that
 * already have transcripts, and adds signal cleaning, a speech filter and a merge. A failing step
 * ends the run with its error, except that a missing detector or a failed echo cancellation is
 * simply done without.
 */
#include "norv-asr/track_transcription.h"

#include <algorithm>
#include <utility>

#include "levels.h"
#include "norv-asr/audio_import.h"
#include "norv-asr/echo_cancel.h"
#include "norv-asr/noise_suppress.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-asr/track_merge.h"
#include "transcription_thresholds.h"

namespace norv {
namespace {

constexpr float echo_step_size = 0.4F;
constexpr std::int64_t echo_max_delay_ms = 750;
constexpr NoiseSuppressorConfig noise_config{512, 16, 6, 0.18F, 1.4F, 0.6F};

// The model download of the engine or the detector, reported as phase 0.
Progress download_progress(std::shared_ptr<const PhaseSink> sink) {
    // The closure shares ownership of the sink, so the sink lives as long as the Progress that
    // reports to it. A sink holding no function is allowed and makes each report do nothing.
    return Progress([sink = std::move(sink)](float fraction) {
        if (*sink) (*sink)(TranscriptionPhase::ModelDownload, fraction);
    });
}

std::expected<Samples, AsrError> read_normalized(const std::filesystem::path& audio,
                                                 const ShutdownGate& gate) {
    auto samples = read_wav_16k(audio, gate);
    if (!samples) return std::unexpected(std::move(samples.error()));
    // The samples are moved into a shared const buffer, so handing them on for levelling copies no
    // audio.
    return normalize_level(std::make_shared<const std::vector<float>>(std::move(*samples)));
}

// Puts a finished segment back into the engine's form, so that other tracks can enter the merge
// beside fresh results. A segment without a word list stays without one, which differs from having
// an empty list.
EngineSegment engine_segment(const TranscriptSegment& segment) {
    EngineSegment out{segment.start_ms,   segment.end_ms, segment.text,
                      segment.confidence, std::nullopt,   std::nullopt};
    if (segment.words) {
        std::vector<EngineWord> words;
        words.reserve(segment.words->size());
        for (const auto& word : *segment.words) {
            words.push_back({word.text, word.start_ms, word.end_ms, word.confidence});
        }
        out.words = std::move(words);
    }
    return out;
}

}  // namespace

// The task keeps a reference to shutdown across its suspensions, so that object must outlive it.
// The other arguments are held by value.
AsrTask<std::vector<TranscriptSegment>> pipeline_transcribe_samples(EngineSource engine_source,
                                                                    std::optional<std::string> language,
                                                                    std::filesystem::path audio,
                                                                    PhaseSink progress,
                                                                    SpeechShutdown& shutdown) {
    const auto sink = std::make_shared<const PhaseSink>(std::move(progress));
    auto making = engine_source(download_progress(sink));
    auto engine = co_await std::move(making);
    if (!engine) co_return std::unexpected(std::move(engine.error()));
    if (*sink) (*sink)(TranscriptionPhase::EngineReady, 1.0F);

    auto read_audio = [audio = std::move(audio), &shutdown] {
        return read_normalized(audio, [&shutdown] { return shutdown.requested(); });
    };
    auto read = co_await brund::spawn_blocking(std::move(read_audio));
    // Two layers can fail here: the outer result says whether the blocking job ran to its end, the
    // inner one whether the audio could be read.
    if (!read) co_return std::unexpected(asr_error_from_join(read.error()));
    if (!*read) co_return std::unexpected(std::move(read->error()));
    Samples samples = std::move(**read);

    Progress engine_progress([sink](float fraction) {
        if (*sink) (*sink)(TranscriptionPhase::MicrophoneTranscription, fraction);
    });
    auto transcribing =
        (*engine)->transcribe(std::move(samples), std::move(language), std::move(engine_progress));
    auto segments = co_await std::move(transcribing);
    if (!segments) co_return std::unexpected(std::move(segments.error()));
    // A shutdown during transcription discards segments that did arrive, so the caller sees a
    // cancellation and not a partial success.
    if (shutdown.requested()) co_return std::unexpected(AsrError::cancelled());

    // The low-confidence filter runs on the engine's own segments, before clean_segments can
    // change the lengths that short_segment_ms is compared with.
    const auto kept = drop_repeated_low_confidence(*segments, short_segment_ms, min_confidence);
    const auto cleaned = clean_segments(kept, join_gap_ms);
    if (*sink) (*sink)(TranscriptionPhase::Done, 1.0F);
    co_return sort_segments_with_offset(cleaned, {}, 0);
}

// Yields a ready detector, not a path. Null means either that no filter was wanted or that its
// model could not be installed; the caller treats both alike, so a failed install costs the filter
// but not the transcript.
brund::Task<std::shared_ptr<VoiceActivityDetector>> vad_model_path(ModelStore& store,
                                                                   std::shared_ptr<const PhaseSink> progress,
                                                                   bool use_vad) {
    if (!use_vad) co_return nullptr;
    std::vector<ModelId> models{ModelId::SileroVad};
    auto installing = ensure_models(store, std::move(models), download_progress(std::move(progress)));
    const auto installed = co_await std::move(installing);
    if (!installed) {
        store.env.log(
            {brund::LogLevel::Error, "VAD filter unavailable: " + installed.error().message(), {}, {}});
        co_return nullptr;
    }
    // This path is spelled out by hand and has to match the place where ensure_models puts the
    // model.
    co_return std::make_shared<SileroVad>(store.folders.models_dir() / "silero-vad" / "silero_vad.onnx",
                                          store.env, store.shutdown);
}

// Reads the local track and mixes the others into one signal as long as the longest of them. It
// blocks, so it is run through spawn_blocking. One unreadable file fails the whole preparation.
std::expected<PreparedTracks, AsrError> clean_tracks_blocking(const std::filesystem::path& local,
                                                              std::span<const std::filesystem::path> others,
                                                              bool clean_audio, const ShutdownGate& gate) {
    auto local_samples = read_wav_16k(local, gate);
    if (!local_samples) return std::unexpected(std::move(local_samples.error()));
    PreparedTracks tracks{std::move(*local_samples), {}};
    for (const auto& path : others) {
        const auto track = read_wav_16k(path, gate);
        if (!track) return std::unexpected(track.error());
        // The mix only grows, padded with silence: tracks of 3 and 5 samples give 5, the last two
        // from the second track alone.
        if (track->size() > tracks.others_mix.size()) tracks.others_mix.resize(track->size(), 0.0F);
        for (std::size_t i = 0; i < track->size(); ++i) {
            // Limiting happens after each track, so order matters: 0.8 + 0.5 is cut to 1.0, and
            // adding -0.4 then gives 0.6, not 0.9.
            tracks.others_mix[i] = std::clamp(tracks.others_mix[i] + (*track)[i], -1.0F, 1.0F);
        }
    }
    // The mix is returned even without cleaning, because the caller still compares levels against
    // it.
    if (!clean_audio) return tracks;
    if (!tracks.others_mix.empty()) {
        // Echo is removed first, while the local track is not yet altered by noise suppression. If
        // this fails, the track stays as it was read.
        auto cancelled =
            echo_cancel_tracks(tracks.local, tracks.others_mix, 0, echo_step_size, echo_max_delay_ms);
        if (cancelled) tracks.local = std::move(*cancelled);
    }
    noise_suppress_in_place(tracks.local, noise_config);
    return tracks;
}

// Only the local track goes to the engine. The audio of the others is read just for mixing and
// level comparison, and their existing segments are merged in at the end. The store is held by
// reference and must outlive the task.
AsrTask<std::vector<TranscriptSegment>> pipeline_transcribe_vad(ModelStore& store, EngineSource engine_source,
                                                                std::optional<std::string> language,
                                                                std::filesystem::path local,
                                                                std::vector<TrackTranscript> others,
                                                                bool clean_audio, bool use_vad) {
    // This sink holds no function, so the download reports passed to it are dropped.
    const auto ignored = std::make_shared<const PhaseSink>();
    auto making = engine_source(download_progress(ignored));
    auto engine = co_await std::move(making);
    if (!engine) co_return std::unexpected(std::move(engine.error()));

    auto finding = vad_model_path(store, ignored, use_vad);
    const auto detector = co_await std::move(finding);

    std::vector<std::filesystem::path> other_paths;
    other_paths.reserve(others.size());
    for (const auto& track : others) other_paths.push_back(track.audio_path);
    // The job owns its paths and its own copy of the shutdown pointer, so it refers to nothing in
    // this coroutine's frame.
    auto prepare = [local = std::move(local), other_paths = std::move(other_paths), clean_audio,
                    shutdown = store.shutdown] {
        return clean_tracks_blocking(local, other_paths, clean_audio,
                                     [&shutdown] { return shutdown->requested(); });
    };
    auto prepared = co_await brund::spawn_blocking(std::move(prepare));
    if (!prepared) co_return std::unexpected(asr_error_from_join(prepared.error()));
    if (!*prepared) co_return std::unexpected(std::move(prepared->error()));
    const PreparedTracks tracks = std::move(**prepared);

    // The engine and the detector get a levelled version. tracks.local keeps its own level, since
    // the comparisons with others_mix below would be skewed by a changed gain.
    const Samples shared = normalize_level(std::make_shared<const std::vector<float>>(tracks.local));
    auto transcribing = (*engine)->transcribe(shared, std::move(language), Progress());
    auto transcribed = co_await std::move(transcribing);
    if (!transcribed) co_return std::unexpected(std::move(transcribed.error()));
    if (store.shutdown->requested()) co_return std::unexpected(AsrError::cancelled());

    std::vector<EngineSegment> segments =
        drop_repeated_low_confidence(*transcribed, short_segment_ms, min_confidence);
    if (detector) {
        auto detecting = detector->vad_detect(shared);
        const auto spans = co_await std::move(detecting);
        // No detected speech leaves the segments unfiltered; filtering against an empty list could
        // otherwise remove the whole transcript.
        if (!spans.empty()) segments = filter_by_speech_spans(segments, spans, min_speech_share);
    }
    segments = clean_segments(segments, join_gap_ms);

    if (!others.empty()) {
        std::vector<EngineSegment> other_segments;
        for (const auto& track : others) {
            for (const auto& segment : track.segments) other_segments.push_back(engine_segment(segment));
        }
        // The mix can be empty although others is not, when each of their files holds no samples.
        if (!tracks.others_mix.empty()) {
            segments = drop_bleed_words(segments, tracks.local, tracks.others_mix, 0, bleed_threshold_db);
        }
        // The margins describe this exact list of segments, so they are taken after the last
        // filter and passed on with it unchanged.
        const auto margins = level_differences(segments, tracks.local, tracks.others_mix, 0);
        segments = merge_track_transcripts(segments, other_segments, margins, merge_params);
    }
    co_return sort_segments_with_offset(segments, {}, 0);
}

}  // namespace norv
