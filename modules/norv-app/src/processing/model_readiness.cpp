/*
 * Works out which speech models the settings need, downloads those not on disk, and keeps the
 * model part of the shared status in step. Two parallel tracks, one for transcription and one for
 * live focus models, have their own start function, coroutine and pair of atomic flags. The
 * preparing flag lets one task per track run at a time, and the again flag asks a running task for
 * another pass with fresh settings. When a task ends it clears its progress, recomputes readiness
 * from disk and emits a snapshot. Test builds are refused a download and instead have their
 * transcription options checked against what is installed.
 */
#include "norv-app/processing/model_readiness.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>

#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-app/state/test_build.h"
#include "norv-asr/model_store.h"

namespace norv {

namespace {

constexpr std::string_view download_effect = side_effect::model_download;

ModelFolders folders_of(const AppState& state) {
    // Without a model store the folders are built from models_dir, so installed models can still
    // be detected even though nothing can be downloaded.
    return state.model_store ? state.model_store->folders : ModelFolders(state.models_dir);
}

// An empty list counts as installed. An engine that needs no local models therefore skips the
// download step.
bool all_installed(const ModelFolders& folders, const std::vector<ModelId>& ids) {
    for (ModelId id : ids)
        if (!folders.model_is_installed(id)) return false;
    return true;
}

bool is_local(TranscriptionEngineSetting engine) {
    return engine == TranscriptionEngineSetting::Parakeet || engine == TranscriptionEngineSetting::Whisper;
}

ModelDownloadError download_error_of(const AsrError& error) {
    return ModelDownloadError{error.kind() == AsrError::Kind::Network, error.message()};
}

// Runs one pass per request. Each pass reads the settings anew, downloads if something is missing,
// and repeats if the again flag was raised meanwhile.
brund::Task<void> download_transcription_model_task(std::shared_ptr<AppState> state) {
    for (;;) {
        // Cleared before the settings are read: a change that arrives during the read or the
        // download raises it again and leads to another pass. Clearing it later could wipe out
        // such a request.
        state->transcription_again.store(false);
        const AppSettings settings = state->current_settings();
        const TranscriptionEngineSetting engine = settings.transcription_engine;
        const std::vector<ModelId> ids = transcription_models(engine, settings.enable_diarization);
        if (!all_installed(folders_of(*state), ids)) {
            {
                // The inner block ends the status lock before the snapshot is emitted; the same
                // pattern is used throughout these tasks.
                auto status = state->lock_status();
                status->model.is_preparing = true;
                status->model.download_progress = 0.0;
                status->model.download_error.reset();
            }
            emit_snapshot(*state);
            auto report = [state](float fraction) {
                bool changed = false;
                {
                    auto status = state->lock_status();
                    auto& stored = status->model.download_progress;
                    // Progress is compared in whole percent so that small steps don't each cause a
                    // snapshot. Going from 0.501 to 0.504 stays at 50 and is silent, while 0.506
                    // rounds to 51 and is sent. The exact fraction is stored either way.
                    changed = !stored || std::lround(*stored * 100.0) != std::lround(fraction * 100.0);
                    stored = fraction;
                }
                if (changed) emit_snapshot(*state);
            };
            // Starts out as a failure, so a missing store takes the same error path as a failed
            // download.
            std::expected<void, AsrError> installed =
                std::unexpected(AsrError::unavailable("No speech model store."));
            if (state->model_store)
                installed = co_await ensure_models(*state->model_store, ids, Progress(report));
            if (installed) {
                auto status = state->lock_status();
                // A failure is stored and shown only while the engine it belongs to is still
                // selected. If the user switched engines during the download, the error would
                // concern a model no longer wanted.
                status->model.download_error.reset();
            } else if (state->current_settings().transcription_engine == engine) {
                {
                    auto status = state->lock_status();
                    status->model.download_error = download_error_of(installed.error());
                }
                report_user_error(*state, localize("Could not download the transcription model: %@",
                                                   {installed.error().message()}));
            }
        }
        if (state->transcription_again.load()) continue;
        break;
    }
    // From here a new start call may spawn a fresh task, since the exchange there will find false.
    state->transcription_preparing.store(false);
    {
        auto status = state->lock_status();
        status->model.is_preparing = false;
        status->model.download_progress.reset();
    }
    refresh_model_readiness(*state);
    emit_snapshot(*state);
}

// Same loop as the transcription task, with simpler reporting: each progress call emits a
// snapshot, and a failure is shown to the user without being kept in the status or checked against
// the current engine.
brund::Task<void> download_live_model_task(std::shared_ptr<AppState> state) {
    for (;;) {
        state->focus_again.store(false);
        const std::vector<ModelId> ids = focus_models(state->current_settings().focus_transcription_engine);
        if (!all_installed(folders_of(*state), ids)) {
            {
                auto status = state->lock_status();
                status->model.is_preparing_focus_model = true;
                status->model.focus_download_progress = 0.0;
            }
            emit_snapshot(*state);
            auto report = [state](float fraction) {
                {
                    auto status = state->lock_status();
                    status->model.focus_download_progress = fraction;
                }
                emit_snapshot(*state);
            };
            std::expected<void, AsrError> installed =
                std::unexpected(AsrError::unavailable("No speech model store."));
            if (state->model_store)
                installed = co_await ensure_models(*state->model_store, ids, Progress(report));
            if (!installed)
                report_user_error(*state, localize("Could not download the live transcription model: %@",
                                                   {installed.error().message()}));
        }
        if (state->focus_again.load()) continue;
        break;
    }
    state->focus_preparing.store(false);
    {
        auto status = state->lock_status();
        status->model.is_preparing_focus_model = false;
        status->model.focus_download_progress.reset();
    }
    refresh_model_readiness(*state);
    emit_snapshot(*state);
}

}  // namespace

// Engines other than Parakeet and Whisper yield an empty list, and diarization then adds nothing.
// Whisper with diarization gives four ids: WhisperTurbo, SileroVad, PyannoteSegmentation and
// SpeakerEmbedding.
std::vector<ModelId> transcription_models(TranscriptionEngineSetting engine, bool diarization) {
    std::vector<ModelId> ids;
    if (engine == TranscriptionEngineSetting::Parakeet) ids = {ModelId::ParakeetTdtV3, ModelId::SileroVad};
    if (engine == TranscriptionEngineSetting::Whisper) ids = {ModelId::WhisperTurbo, ModelId::SileroVad};
    if (diarization && !ids.empty()) {
        ids.push_back(ModelId::PyannoteSegmentation);
        ids.push_back(ModelId::SpeakerEmbedding);
    }
    return ids;
}

// Every engine setting except StreamingEnglish falls back to the Parakeet pair, which is shared
// with Parakeet transcription.
std::vector<ModelId> focus_models(FocusEngineSetting engine) {
    if (engine == FocusEngineSetting::StreamingEnglish) return {ModelId::StreamingNemotron};
    return {ModelId::ParakeetTdtV3, ModelId::SileroVad};
}

// Disk checks are finished before the status lock is taken, so the lock is held just for the
// assignments.
void refresh_model_readiness(AppState& state) {
    const AppSettings settings = state.current_settings();
    const ModelFolders folders = folders_of(state);
    // A non-local engine counts as downloaded because it needs no files here. Speaker models are
    // left out by passing false: with diarization on but only WhisperTurbo and SileroVad on disk,
    // Whisper is still reported as ready.
    const bool downloaded =
        !is_local(settings.transcription_engine) ||
        all_installed(folders, transcription_models(settings.transcription_engine, false));
    const bool focus = all_installed(folders, focus_models(settings.focus_transcription_engine));
    auto status = state.lock_status();
    status->model.is_downloaded = downloaded;
    status->model.is_focus_model_downloaded = focus;
    if (downloaded) status->model.download_error.reset();
}

void start_model_preparation(const std::shared_ptr<AppState>& state) {
    // The refusal comes before the flag is touched; otherwise a refused call would leave the track
    // marked as preparing with no task to clear it.
    if (refuse_in_test_build(*state, download_effect)) return;
    // exchange returns the old value, so true means a task already runs. That task is asked for
    // another pass instead of a second one being spawned.
    if (state->transcription_preparing.exchange(true)) {
        state->transcription_again.store(true);
        return;
    }
    asio::co_spawn(state->executor, download_transcription_model_task(state), asio::detached);
}

void start_focus_model_preparation(const std::shared_ptr<AppState>& state) {
    if (refuse_in_test_build(*state, download_effect)) return;
    if (state->focus_preparing.exchange(true)) {
        state->focus_again.store(true);
        return;
    }
    asio::co_spawn(state->executor, download_live_model_task(state), asio::detached);
}

// A returned text means the transcription cannot go ahead; nullopt means it can, possibly with
// options reduced in place. A normal run leaves the options untouched.
std::optional<std::string> test_build_model_gates(const AppState& state,
                                                  MeetingTranscriptionOptions& options) {
    if (state.run_variant == RunVariant::Normal) return std::nullopt;
    const ModelFolders folders = folders_of(state);
    if (is_local(options.engine) && !all_installed(folders, transcription_models(options.engine, false)))
        return localize(
            "The transcription model is not on this computer, and this test build never downloads models. "
            "The "
            "meeting and its recording are kept; retry the transcription in the regular app.");
    // Missing extras are switched off rather than treated as errors, because the transcript can be
    // made without them. Only the main local engine's models, checked above, stop the run.
    if (options.diarization &&
        !all_installed(folders, {ModelId::PyannoteSegmentation, ModelId::SpeakerEmbedding})) {
        state.log_info(
            "test build: speaker separation switched off, its models are not on disk and are not downloaded");
        options.diarization = false;
    }
    if (options.voice_activity_filter && !folders.model_is_installed(ModelId::SileroVad)) {
        state.log_info(
            "test build: voice-activity filter switched off, its model is not on disk and is not downloaded");
        options.voice_activity_filter = false;
    }
    return std::nullopt;
}

}  // namespace norv
