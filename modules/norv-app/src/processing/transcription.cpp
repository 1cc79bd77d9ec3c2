/*
 * Turns the recorded tracks of a meeting into a transcript with speakers.
 * transcribe_meeting_tracks loads the engine, diarizer and voice activity detector, reads both
 * tracks into shared buffers and hands everything to transcribe_and_diarize. It also passes a
 * callback to clean_mic_track, which works on the microphone buffer in place. The engine and the
 * microphone track are required; a missing diarizer or system track only reduces the result.
 * Shutdown is checked between the long steps and ends the run as cancelled.
 */
#include "norv-app/processing/transcription.h"

#include <fmt/format.h>

#include <chrono>

#include "norv-app/state/app_state.h"
#include "norv-app/state/speech_services.h"
#include "norv-app/state/status.h"
#include "norv-asr/audio_import.h"
#include "norv-asr/diarization_ops.h"
#include "norv-asr/echo_cancel.h"
#include "norv-asr/m4a.h"
#include "norv-asr/noise_suppress.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-asr/transcription_progress.h"
#include "norv-asr/wav_input.h"

namespace norv {

namespace {

constexpr float echo_step_size = 0.4F;
constexpr std::int64_t echo_max_lag_ms = 750;
constexpr NoiseSuppressorConfig noise_config{512, 16, 6, 0.18F, 1.4F, 0.6F};
// Matches the 16 kHz that read_track_16k delivers, so 960,000 samples count as 60 seconds.
constexpr double sample_rate = 16000.0;

using TrackRead = std::expected<std::vector<float>, AsrError>;

// Takes its arguments by value: the job runs on another thread and must keep the path and the
// shutdown object alive itself.
TrackRead read_track_job(std::filesystem::path path, std::shared_ptr<const SpeechShutdown> shutdown) {
    return read_track_16k(path, *shutdown);
}

// Over the job's own track, in place: no second copy of an hour of audio.
std::shared_ptr<std::vector<float>> noise_job(std::shared_ptr<std::vector<float>> samples) {
    noise_suppress_in_place(*samples, noise_config);
    return samples;
}

// In place over the microphone track; the reference is the other side's
// track, levelled by `reference_gain` while it is transcribed.
std::expected<void, EchoDecline> echo_job(TrackSamples mic, Samples reference, float reference_gain) {
    return echo_cancel_in_place(*mic, *reference, reference_gain, 0, echo_step_size, echo_max_lag_ms);
}

// The path is kept along with the switches because the track may have to be read again from its
// file.
struct MicCleaningOptions {
    std::filesystem::path mic_track;
    bool echo_cancellation = false;
    bool noise_suppression = false;
};

// Echo cancellation and noise suppression of the microphone track, in
// place; transcribe_and_diarize runs it beside the other side's
// transcription.
AsrTask<void> clean_mic_track(std::shared_ptr<AppState> state, MicCleaningOptions options,
                              std::int64_t meeting_id, TrackSamples mic, Samples system, float system_gain) {
    // With an empty system track there is no reference to cancel against, so the step is passed
    // over.
    if (options.echo_cancellation && !system->empty()) {
        auto job = std::bind(echo_job, mic, system, system_gain);
        // The outer result tells whether the job ran at all, the inner one whether the canceller
        // accepted the track. A decline is not an error; the run goes on without echo
        // cancellation.
        auto cancelled = co_await brund::spawn_blocking(std::move(job));
        if (!cancelled) co_return std::unexpected(asr_error_from_join(cancelled.error()));
        if (*cancelled) {
            state->log_info(fmt::format("AEC applied to mic track (meeting {})", meeting_id));
        } else {
            // Other declines keep the buffer as it is; this one needs the recording restored.
            if (cancelled->error() == EchoDecline::LouderOutput) {
                // The canceller wrote over the track before it could tell:
                // the track as recorded comes from its file again.
                auto read = std::bind(read_track_job, options.mic_track, state->shared_speech_shutdown());
                auto reread = co_await brund::spawn_blocking(std::move(read));
                if (!reread) co_return std::unexpected(asr_error_from_join(reread.error()));
                // The buffer no longer holds the recording at this point, so a failed read ends
                // the cleaning with an error.
                if (!*reread) co_return std::unexpected(std::move(reread->error()));
                *mic = std::move(**reread);
            }
            state->log_info(
                fmt::format("AEC skipped — no usable reference or net degradation (meeting {})", meeting_id));
        }
    }
    // Keeps a shutdown that arrived during echo cancellation from starting another long job.
    if (state->speech_shutdown().requested()) co_return std::unexpected(AsrError::cancelled());

    if (options.noise_suppression) {
        // Comes after echo cancellation, so the canceller works on the microphone signal before
        // suppression has altered it. The job changes the shared buffer, which is why the pointer
        // it returns is not needed.
        auto job = std::bind(noise_job, mic);
        auto suppressed = co_await brund::spawn_blocking(std::move(job));
        if (!suppressed) co_return std::unexpected(asr_error_from_join(suppressed.error()));
        state->log_info(fmt::format("Noise suppression applied to mic track (meeting {})", meeting_id));
    }
    if (state->speech_shutdown().requested()) co_return std::unexpected(AsrError::cancelled());
    co_return std::expected<void, AsrError>();
}

}  // namespace

// Whatever is not an M4A path is treated as WAV. A file whose header cannot be read, or that has
// no frames, is not usable.
bool usable_system_track(const std::filesystem::path& path) {
    if (is_m4a_path(path)) return m4a_has_audio_data(path);
    auto info = wav_info(path);
    return info && info->frames > 0;
}

std::expected<std::vector<float>, AsrError> read_track_16k(const std::filesystem::path& path,
                                                           const SpeechShutdown& shutdown) {
    // Both readers are given the gate, which ties a long read to the shutdown state.
    const ShutdownGate gate = shutdown_gate_of(shutdown);
    if (is_m4a_path(path)) return read_m4a_16k(path, gate);
    return read_wav_16k(path, gate);
}

// Parameters are owned by the coroutine frame, so parts of the options can be moved out as the run
// goes on.
AsrTask<TranscriptionOutput> transcribe_meeting_tracks(MeetingTranscriptionOptions options, bool two_tracks,
                                                       std::shared_ptr<AppState> state,
                                                       std::int64_t meeting_id) {
    const auto started = std::chrono::steady_clock::now();
    PhaseSink progress =
        transcription_progress_reporter(app_transcription_status(state), meeting_id, two_tracks);
    progress(TranscriptionPhase::EngineReady, 0.0F);

    // Without an engine there is nothing to transcribe with, so this failure ends the run, unlike
    // that of the diarizer below.
    auto engine = co_await state->speech->engine(options.engine, options.cloud_api_key,
                                                 options.speaker_name_hints, options.vocabulary, progress);
    if (!engine) co_return std::unexpected(std::move(engine.error()));

    std::shared_ptr<SpeakerDiarizer> diarizer;
    if (options.diarization) {
        auto built = co_await state->speech->diarizer();
        if (built) {
            diarizer = std::move(*built);
        } else {
            const std::string reason = built.error().message();
            state->log_error("diarization unavailable, continuing without: " + reason);
            diarizer = std::make_shared<UnavailableDiarizer>(reason);
        }
    }
    std::shared_ptr<VoiceActivityDetector> vad = co_await state->speech->vad(options.voice_activity_filter);
    progress(TranscriptionPhase::EngineReady, 1.0F);
    if (state->speech_shutdown().requested()) co_return std::unexpected(AsrError::cancelled());

    // The microphone track is required: both a failed task and a failed read end the run here.
    auto mic_job = std::bind(read_track_job, options.mic_track, state->shared_speech_shutdown());
    auto mic_read = co_await brund::spawn_blocking(std::move(mic_job));
    if (!mic_read) co_return std::unexpected(asr_error_from_join(mic_read.error()));
    if (!*mic_read) co_return std::unexpected(std::move(mic_read->error()));
    // The two tracks are the only full-length buffers of the run: cleaned,
    // levelled and measured in place.
    auto mic = std::make_shared<std::vector<float>>(std::move(**mic_read));

    // An empty buffer means that there is no system track. It stays empty when the file is absent,
    // unusable or unreadable, and the microphone is then transcribed alone.
    auto system = std::make_shared<std::vector<float>>();
    if (options.system_track && usable_system_track(*options.system_track)) {
        auto system_job = std::bind(read_track_job, *options.system_track, state->shared_speech_shutdown());
        auto system_read = co_await brund::spawn_blocking(std::move(system_job));
        if (!system_read)
            state->log_error("system track read task failed: " + system_read.error().description());
        else if (!*system_read)
            state->log_error("system track unreadable, transcribing the mic only: " +
                             system_read->error().message());
        else
            *system = std::move(**system_read);
    }
    // Taken now because both buffers are moved into the pipeline below. The tracks run side by
    // side, so the longer one counts: 960,000 and 800,000 samples make 60 seconds, not 110.
    const double audio_seconds = static_cast<double>(std::max(mic->size(), system->size())) / sample_rate;

    progress(TranscriptionPhase::AudioPreparation, 0.0F);
    PipelineSetup setup;
    setup.diarizer = std::move(diarizer);
    setup.vad = std::move(vad);
    setup.engine = std::move(*engine);
    setup.echo_cancellation = options.echo_cancellation;
    setup.noise_suppression = options.noise_suppression;
    const MicCleaningOptions cleaning{options.mic_track, options.echo_cancellation,
                                      options.noise_suppression};
    // The lambda holds copies for a later call. clean_mic_track takes its arguments by value, so
    // its frame does not depend on the lambda staying alive.
    setup.clean_microphone = [state, cleaning, meeting_id](TrackSamples mic_track, Samples system_track,
                                                           float system_gain) {
        return clean_mic_track(state, cleaning, meeting_id, std::move(mic_track), std::move(system_track),
                               system_gain);
    };
    auto output = co_await transcribe_and_diarize(
        options.language, std::move(setup), std::move(mic), std::move(system), meeting_id,
        std::move(options.seeds), options.inter_track_offset_ms, progress, state->speech_shutdown());
    if (!output) co_return std::unexpected(std::move(output.error()));
    // A result that arrives after shutdown was requested is dropped and reported as cancelled.
    if (state->speech_shutdown().requested()) co_return std::unexpected(AsrError::cancelled());

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state->log_info(fmt::format(
        "meeting transcription ({}) done: {} segments, {} speakers, {:.1f}s audio in {:.1f}s",
        json_name(options.engine), output->segments.size(), output->speakers.size(), audio_seconds, elapsed));
    co_return std::move(*output);
}

}  // namespace norv
