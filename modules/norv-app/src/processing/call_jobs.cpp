/*
 * Connects the call importer to the running app and decides which calls get a job. A host class
 * answers the importer's requests from the app state, the shared call container and the AI and
 * speech services. At start a scan on the blocking pool gathers call ids from events and from
 * folders still present, while a later drain looks at events alone. Both pass their ids to one
 * queueing step, which claims each distinct id and spawns a job for it. The job holds its claim
 * while the import runs, so the same call is not imported twice at once.
 */
#include "norv-app/processing/call_jobs.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>

#include "norv-ai/title.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_import.h"
#include "norv-app/processing/model_readiness.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/summary.h"
#include "norv-app/processing/transcription.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// What a summary of the import needs, read on the blocking pool.
struct SummaryInputs {
    ai::AiBackendConfig config;
    Template summary_template;
    std::optional<std::string> output_language;
};

// Methods that need the call container work without one by reporting a failure, an empty result or
// nothing at all. Publishing goes through the suite held by the app state instead, so the two can
// be present independently.
class AppCallImportHost final : public CallImportHost {
public:
    AppCallImportHost(std::shared_ptr<AppState> state, std::shared_ptr<CallSuite> suite,
                      std::optional<TranscriptionEngineSetting> engine)
        : state_(std::move(state)), suite_(std::move(suite)), engine_(engine) {}

    bool manifest_exists(std::string_view call_id) override {
        // Without a container no manifest is reported, so a meeting that is already ready counts
        // as imported.
        return suite_ && handoff_manifest_exists(suite_->container(), call_id);
    }
    ProcessingResult<CallHandoff> read_manifest(std::string_view call_id) override {
        if (!suite_) return processing_failure("the shared container is not available");
        auto dir = call_handoff_dir(suite_->container(), call_id);
        // An empty result means that the id could not be turned into a folder, so nothing is read.
        if (!dir) return processing_failure("not a call id");
        return suite_->read_manifest(*dir);
    }
    ProcessingResult<void> remove_handoff(std::string_view call_id) override {
        if (!suite_) return processing_failure("the shared container is not available");
        if (auto removed = call_handoff_remove(suite_->container(), call_id); !removed)
            return processing_failure(std::move(removed.error()));
        return {};
    }
    fs::path recordings_folder() override { return state_->folders.recordings_dir(); }
    Template default_template() override {
        return template_by_id(*state_, state_->current_settings().default_template_id);
    }
    std::optional<std::string> settings_language() override { return state_->current_settings().language; }

    brund::Task<ProcessingResult<std::vector<TranscriptSegment>>> transcribe(
        std::int64_t meeting_id, const fs::path& track, std::span<const CallTrackTranscript>) override {
        // Preparing the options reads the store and settings, so it runs on the blocking pool; the
        // track path is copied into the task.
        auto preparing = [this, meeting_id, track] { return transcription_options(meeting_id, track); };
        auto options = blocking_value(co_await brund::spawn_blocking(std::move(preparing)));
        if (!options) co_return processing_failure(std::move(options.error()));
        auto output = co_await transcribe_meeting_tracks(std::move(*options), false, state_, meeting_id);
        if (!output) {
            // Cancellation becomes Quit, which the importer answers by leaving the meeting
            // unmarked and keeping the hand-off. Other errors become Failed and mark the meeting
            // as failed.
            const auto kind = output.error().kind() == AsrError::Kind::Cancelled
                                  ? ProcessingErrorKind::Quit
                                  : ProcessingErrorKind::Failed;
            co_return std::unexpected(ProcessingError{kind, output.error().message()});
        }
        co_return std::move(output->segments);
    }

    // A quit does not wait for the AI's answer.
    brund::Task<ProcessingResult<void>> summarize(std::int64_t meeting_id,
                                                  const std::string& context) override {
        // Empty when the shutdown came first; otherwise it holds the summary's own result, which
        // may still be an error.
        auto raced =
            co_await state_->speech_shutdown().unless_shutdown(summarize_and_store(meeting_id, context));
        if (!raced) co_return std::unexpected(ProcessingError{ProcessingErrorKind::Quit, {}});
        co_return std::move(*raced);
    }

    // Gives no result back to the importer: a title that fails is logged and the meeting stays as
    // it is.
    brund::Task<void> ai_title(std::int64_t meeting_id) override {
        using Provider = brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>>;
        // The outer optional says whether to try at all, while the inner result may carry an error
        // from creating the provider. That error is passed on to the title generator instead of
        // being dropped here.
        auto preparing = [this]() -> std::optional<Provider> {
            const auto config = summary_backend_config(*state_);
            // A value returned by the validation means that the configuration is refused, so
            // titling is skipped without a log line.
            if (state_->ai.validate(config)) return std::nullopt;
            return state_->ai.chat_provider(config, ai::ChatPurpose::Titling);
        };
        std::optional<Provider> provider =
            blocking_value(co_await brund::spawn_blocking(std::move(preparing)));
        if (!provider) co_return;
        const ai::TitleOutcome titled = co_await ai::generate_meeting_title(
            state_->db, state_->current_settings(), std::move(*provider), meeting_id);
        if (std::holds_alternative<ai::TitleOutcome::Stored>(titled.value)) {
            state_->log_info("call import: AI title set");
        } else if (const auto* failed = std::get_if<ai::TitleOutcome::Failed>(&titled.value)) {
            state_->log_info("call import: AI title skipped: " + failed->message);
        }
    }

    // Only true lets finish_call_handoff go on to remove the hand-off. A missing suite, an
    // unreadable or absent meeting and a refusal by the suite all return false, so the publication
    // is tried again on a later run.
    bool publish_meeting(std::int64_t meeting_id) override {
        if (!state_->suite) return false;
        auto meeting = fetch_meeting(state_->db, meeting_id);
        if (!meeting || !*meeting) return false;
        auto published = state_->suite->publish_meeting(**meeting, true, std::nullopt);
        if (!published)
            state_->log_error("call import: the suite store refused the meeting: " + published.error());
        return published.has_value();
    }
    // A failure is logged but not returned, so it does not hold back the removal of the hand-off.
    void assign_project(std::string_view call_id, const std::string& engagement_id) override {
        if (!suite_) return;
        if (auto assigned = suite_->assign_meeting_engagement(call_id, engagement_id); !assigned) {
            state_->log_error("call import: the project assignment failed: " + assigned.error().message);
        }
    }
    void emit_webhook(std::int64_t meeting_id) override {
        webhook_emit_meeting(*state_, WebhookEventKind::MeetingCompleted, meeting_id);
    }
    void meeting_changed(std::int64_t meeting_id) override {
        // The list is refreshed before the event goes out, so the event follows the new state.
        refresh_meetings(*state_);
        emit_meeting_changed(*state_, meeting_id);
    }
    std::optional<fs::path> find_handoff_folder(std::string_view call_id) override {
        if (!suite_) return std::nullopt;
        return call_handoff_find(suite_->container(), call_id);
    }
    ProcessingResult<void> publish_call_processed(std::string_view call_id) override {
        if (!suite_) return processing_failure("the shared container is not available");
        return suite_->publish_call_processed(call_id);
    }
    brund::UtcTime now() override { return state_->env.now(); }
    void log_info(std::string message) override { state_->log_info(std::move(message)); }
    void log_warn(std::string message) override { state_->log_warn(std::move(message)); }
    void log_error(std::string message) override { state_->log_error(std::move(message)); }

private:
    // Blocking work is split off on both sides of the AI call: first the inputs are read, then the
    // finished summary is stored. The whole task is what summarize() races against the shutdown.
    brund::Task<ProcessingResult<void>> summarize_and_store(std::int64_t meeting_id, const std::string&) {
        auto preparing = [this, meeting_id] { return summary_inputs(meeting_id); };
        SummaryInputs inputs = blocking_value(co_await brund::spawn_blocking(std::move(preparing)));
        auto summary = co_await generate_meeting_summary(
            state_, inputs.config, meeting_id, inputs.summary_template, inputs.output_language, false);
        if (!summary) co_return std::unexpected(std::move(summary.error()));
        // Inputs and summary are captured by reference; they live in the coroutine, which awaits
        // the storing before it goes on.
        auto storing = [this, meeting_id, &inputs, &summary] {
            return store_meeting_summary(*state_, meeting_id, inputs.summary_template, *summary);
        };
        auto stored = blocking_value(co_await brund::spawn_blocking(std::move(storing)));
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        co_return ProcessingResult<void>();
    }

    // Builds the options for one track and, once the model check has passed, shows the
    // transcribing stage. It reads the store and the settings, so transcribe() calls it on the
    // blocking pool.
    std::expected<MeetingTranscriptionOptions, std::string> transcription_options(std::int64_t meeting_id,
                                                                                  const fs::path& track) {
        const AppSettings settings = state_->current_settings();
        MeetingTranscriptionOptions options;
        options.mic_track = track;
        // An engine given when the host was made wins over the one in the settings.
        options.engine = engine_.value_or(settings.transcription_engine);
        options.voice_activity_filter = settings.enable_voice_activity_filter;
        options.diarization = false;
        // Checked before the stage is shown, so a refused model leaves the displayed status
        // untouched.
        if (auto refused = test_build_model_gates(*state_, options)) return std::unexpected(*refused);
        set_processing_meeting(*state_, meeting_id, localize("Transcribing…"));
        emit_snapshot(*state_);
        auto meeting = fetch_meeting(state_->db, meeting_id);
        // The meeting's own language comes first: with `de` on the meeting and `en` in the
        // settings, `de` is used. If the meeting cannot be read or has no language, the result is
        // `en`.
        options.language =
            meeting && *meeting && (*meeting)->language ? (*meeting)->language : settings.language;
        // A key is read only for the two cloud engines named here; with another engine the field
        // keeps its default.
        if (options.engine == TranscriptionEngineSetting::ElevenLabs) {
            options.cloud_api_key = secret_store_read(*state_, SecretKind::ElevenLabsApiKey);
        } else if (options.engine == TranscriptionEngineSetting::OpenAi) {
            options.cloud_api_key = secret_store_read(*state_, SecretKind::OpenAiApiKey);
        }
        // The set drops duplicates and sorts the words, so `Beta, Alpha, Beta` is passed on as
        // `Alpha, Beta`.
        const std::set<std::string> vocabulary(settings.custom_vocabulary.begin(),
                                               settings.custom_vocabulary.end());
        options.vocabulary.assign(vocabulary.begin(), vocabulary.end());
        return options;
    }

    // Also shows the summarizing stage, so it is called when the summary is about to begin.
    SummaryInputs summary_inputs(std::int64_t meeting_id) {
        set_processing_meeting(*state_, meeting_id, localize("Summarizing…"));
        emit_snapshot(*state_);
        const AppSettings settings = state_->current_settings();
        SummaryInputs inputs{summary_backend_config(*state_),
                             template_by_id(*state_, settings.default_template_id), settings.output_language};
        // An empty setting and `auto` both mean that no output language is chosen, so both are
        // turned into an unset value.
        if (inputs.output_language && (inputs.output_language->empty() || *inputs.output_language == "auto"))
            inputs.output_language.reset();
        return inputs;
    }

    std::shared_ptr<AppState> state_;
    // May be null; the methods that use it check first.
    std::shared_ptr<CallSuite> suite_;
    // Unset means that the engine from the settings applies.
    std::optional<TranscriptionEngineSetting> engine_;
};

// Takes the claim by value, so it lives in the coroutine for the whole import. The host is also
// owned here, because call_import_process keeps only a reference to it.
brund::Task<void> call_import_job(std::shared_ptr<AppState> state, std::shared_ptr<CallSuite> suite,
                                  CallClaim claim) {
    const std::string call_id = claim.entry().call_id;
    auto host = make_call_import_host(state, std::move(suite), std::nullopt);
    // Stays empty when the import threw, which is how the log step below tells the two endings
    // apart.
    std::optional<CallImportOutcome> outcome;
    std::string failure;
    // A standard exception is caught here so that the claim is still released, the stage cleared
    // and the meeting list refreshed.
    try {
        outcome = co_await call_import_process(state->db, *host, call_id);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    claim.release();
    clear_processing_stage(*state);
    if (outcome) {
        state->log_info("call import: " + describe(*outcome));
    } else {
        state->log_error("call import: the job ended abnormally: " + failure);
    }
    refresh_meetings(*state);
}

// An id named twice in one batch (an event and its folder) is queued once:
// the first job may end before the loop reaches the second name, and the
// claim alone would then let it run again.
void queue_call_imports(const std::shared_ptr<AppState>& state, const std::shared_ptr<CallSuite>& suite,
                        const std::vector<std::string>& ids) {
    // The views point into the ids vector, which stays unchanged for the whole loop.
    std::set<std::string_view> queued;
    for (const auto& id : ids) {
        if (!queued.insert(id).second) continue;
        // An id that is not valid or is already claimed by a running job is passed over silently.
        if (auto claim = claim_call(state, id)) spawn_call_import_job(state, suite, std::move(*claim));
    }
}

// The start's scan: new events and every hand-off folder still present.
void scan_call_handoffs(std::shared_ptr<AppState> state, std::shared_ptr<CallSuite> suite) {
    // Events come first and folders are added after them. The folders bring back calls whose
    // import stopped, failed or was not confirmed, as their hand-off is still there without a new
    // event. An id found both ways appears twice and is thinned out when queued.
    std::vector<std::string> ids = suite->poll_call_events();
    const auto present = call_handoff_ids(suite->container());
    ids.insert(ids.end(), present.begin(), present.end());
    queue_call_imports(state, suite, ids);
}

brund::Task<void> drain_job(std::shared_ptr<AppState> state, std::shared_ptr<CallSuite> suite) {
    // The bound call holds its own shared pointers, so state and suite live as long as the scan
    // does.
    auto drain = std::bind(scan_call_handoffs, state, std::move(suite));
    auto done = co_await brund::spawn_blocking(std::move(drain));
    // The job runs detached, so a scan that ended abnormally would go unnoticed without this line.
    if (!done) state->log_error("call import: the scan ended abnormally: " + done.error().description());
}

}  // namespace

// Returns the id to the app state, after which it can be claimed again.
void CallClaimRelease::operator()() const {
    state->release_call(call_id);
}

std::optional<CallClaim> claim_call(const std::shared_ptr<AppState>& state, std::string_view call_id) {
    // The id is checked first, so an invalid one is never entered in the state. With two requests
    // for the same id, the second gets nothing until the first claim is released.
    if (!call_id_valid(call_id) || !state->claim_call(call_id)) return std::nullopt;
    // The claim keeps the state alive and copies the id, so it does not depend on the caller's
    // view.
    return CallClaim({state, std::string(call_id)});
}

std::unique_ptr<CallImportHost> make_call_import_host(std::shared_ptr<AppState> state,
                                                      std::shared_ptr<CallSuite> suite,
                                                      std::optional<TranscriptionEngineSetting> engine) {
    return std::make_unique<AppCallImportHost>(std::move(state), std::move(suite), engine);
}

// The claim moves into the job, so the caller must already hold it and no longer has it
// afterwards.
void spawn_call_import_job(const std::shared_ptr<AppState>& state, std::shared_ptr<CallSuite> suite,
                           CallClaim claim) {
    spawn_processing_job(state, "call_import", call_import_job(state, std::move(suite), std::move(claim)));
}

// Handles new events only; folders without an event are left to the scan at start. The suite is
// dereferenced without a check, so it must not be null, and polling runs on the calling thread.
void drain_call_recaps(const std::shared_ptr<AppState>& state, const std::shared_ptr<CallSuite>& suite) {
    queue_call_imports(state, suite, suite->poll_call_events());
}

void start_call_import(const std::shared_ptr<AppState>& state, std::shared_ptr<CallSuite> suite) {
    // Without a suite, outside the normal run variant or in demo mode, no scan is started and
    // hand-offs stay where they are.
    if (!suite || state->run_variant != RunVariant::Normal || state->env.variable("NORV_DEMO") == "1") {
        state->log_info("call import: not started in this build");
        return;
    }
    // Nothing waits for this task; the shared pointers passed to it keep the state and the suite
    // alive while it runs.
    asio::co_spawn(state->executor, drain_job(state, std::move(suite)), asio::detached);
}

}  // namespace norv
