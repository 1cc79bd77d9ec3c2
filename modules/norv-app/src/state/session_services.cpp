/*
 * Supplies the replaceable services that a recording session calls, such as windows, the recorder,
 * live transcription and the recap engine. `session_services` returns the set stored on the state
 * and builds the defaults when none is stored; `set_session_services` puts another set in place.
 * The default live start loads its models first, then runs one thread for the microphone and one
 * for the system audio, both sending into a single result channel. A diarizer that fails to load
 * only costs the speaker labels, while a failed speech engine ends the start with an error.
 * `RecordingWindows` logs window calls as text instead of showing anything.
 */
#include "norv-app/state/session_services.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <utility>
#include <variant>

#include "brund-ai/ollama.h"
#include "norv-ai/backend_checks.h"
#include "norv-ai/backend_selection.h"
#include "norv-app/processing/recorded_meeting.h"
#include "norv-app/shell/meeting_detection.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/services.h"
#include "norv-asr/engine_cache.h"
#include "norv-asr/live_speakers.h"
#include "norv-asr/model_store.h"
#include "norv-storage/repo_people.h"

namespace norv {

namespace {

// The default when no window shell has been supplied: asking for an overlay gives an error the
// caller can handle, and the other requests are dropped silently.
class NoWindows final : public WindowServices {
public:
    std::expected<void, std::string> create_overlay_window(std::string, int, int) override {
        return std::unexpected(std::string("no window shell"));
    }
    void close_window(std::string) override {}
    void hide_window(std::string) override {}
    void show_window(std::string) override {}
    void show_onboarding_window() override {}
};

// The streaming setting needs one model, any other setting needs both the recognizer and the voice
// detector, so having just one of those two still counts as not installed. Without a model store
// the answer is false.
bool models_installed(const AppState& state, FocusEngineSetting engine) {
    if (!state.model_store) return false;
    const ModelFolders& folders = state.model_store->folders;
    if (engine == FocusEngineSetting::StreamingEnglish)
        return folders.model_is_installed(ModelId::StreamingNemotron);
    return folders.model_is_installed(ModelId::ParakeetTdtV3) &&
           folders.model_is_installed(ModelId::SileroVad);
}

// The speaker labels of the other participants' track from the shared
// diarizer, with the people whose voice has merged at least two sources.
brund::Task<std::optional<LiveSpeakers>> live_speakers_of(std::shared_ptr<AppState> state) {
    // The caller has to check `model_store` before this runs, since it is dereferenced below.
    // `state` is taken by value so that the coroutine frame keeps it alive across the await.
    std::vector<KnownVoice> known;
    auto voices = fetch_mature_voiceprints(state->db, 2);
    // A failed read is not an error here: the tracker then starts with no known voices, and
    // separation still runs.
    if (voices) {
        for (StoredVoiceprint& voice : *voices)
            known.push_back(KnownVoice{voice.name, std::move(voice.embedding)});
    }
    Progress no_progress;
    auto diarizer = co_await diarizer_cached(*state->model_store, std::move(no_progress));
    // No diarizer means no labels rather than no transcript, so the failure is logged and an empty
    // optional goes back to the live start.
    if (!diarizer) {
        state->log_error("live speaker separation unavailable: " + diarizer.error().message());
        co_return std::nullopt;
    }
    LiveSpeakerTracker tracker;
    tracker.known_voices = std::move(known);
    co_return live_speakers(std::move(*diarizer), std::move(tracker));
}

brund::Task<std::expected<LiveStart, AsrError>> model_store_live_start(std::shared_ptr<AppState> state,
                                                                       LiveMode mode) {
    if (!state->model_store) co_return std::unexpected(AsrError::unavailable("no speech model store"));
    // This reference stays valid across the awaits below because the frame's own `state` pointer
    // holds the owner of the store.
    ModelStore& store = *state->model_store;
    std::optional<LiveSpeakers> speakers = co_await live_speakers_of(state);
    auto [sender, receiver] = live_result_channel();
    std::unique_ptr<LiveTranscriber> inputs;
    std::function<void()> mic_body;
    std::function<void()> system_body;
    // Both branches load their model before creating the queues, so a load error returns while no
    // thread is running. Segment mode uses the shorter queue limit and streaming mode the longer
    // one.
    if (mode == LiveMode::Segments) {
        Progress no_progress;
        auto engine = co_await engine_cache_load(store, std::move(no_progress));
        if (!engine) co_return std::unexpected(std::move(engine.error()));
        inputs = std::make_unique<LiveTranscriber>(
            LiveChunkQueue::create(LiveChunkQueue::meeting_short_max_samples),
            LiveChunkQueue::create(LiveChunkQueue::meeting_short_max_samples));
        SegmentDecoder decoder = live_segment_decoder(std::move(*engine));
        const std::filesystem::path vad =
            store.folders.model_file_path(ModelId::SileroVad, "silero_vad.onnx");
        // The body outlives this coroutine, so everything it needs is captured by value. It takes
        // `env` and the shutdown flag rather than `state`, and gets no speakers because labels
        // apply only to the system track.
        mic_body = [queue = inputs->mic(), decoder, vad, sender, env = state->env,
                    shutdown = state->shared_speech_shutdown()] {
            run_live_segments(queue, decoder, vad, sender, std::nullopt, live_meeting_options, env,
                              *shutdown);
        };
        system_body = [queue = inputs->system(), decoder, vad, sender, speakers, env = state->env,
                       shutdown = state->shared_speech_shutdown()] {
            run_live_segments(queue, decoder, vad, sender, speakers, live_meeting_options, env, *shutdown);
        };
    } else {
        Progress no_progress;
        auto recognizer = co_await streaming_recognizer_cached(store, std::move(no_progress));
        if (!recognizer) co_return std::unexpected(std::move(recognizer.error()));
        inputs = std::make_unique<LiveTranscriber>(
            LiveChunkQueue::create(LiveChunkQueue::meeting_long_max_samples),
            LiveChunkQueue::create(LiveChunkQueue::meeting_long_max_samples));
        // The settings are read once here, so both threads work with the same language even if the
        // user changes it while they start.
        const AppSettings settings = state->current_settings();
        std::string language = live_language_code(settings.language);
        // The recognizer is copied into both bodies, not moved, because the system thread below
        // needs it too.
        mic_body = [queue = inputs->mic(), recognizer = *recognizer, language, sender,
                    shutdown = state->shared_speech_shutdown()] {
            run_live_streaming(queue, recognizer, language, sender, std::nullopt, *shutdown);
        };
        system_body = [queue = inputs->system(), recognizer = *recognizer, language, sender, speakers,
                       shutdown = state->shared_speech_shutdown()] {
            run_live_streaming(queue, recognizer, language, sender, speakers, *shutdown);
        };
    }
    auto mic_thread = state->env.start_thread(live_mic_thread_name, std::move(mic_body));
    if (!mic_thread)
        co_return std::unexpected(AsrError::io(brund::IoError::from_error_code(mic_thread.error())));
    // Handed over before the second start can fail, so that `inputs` already owns the microphone
    // thread on the early return below.
    inputs->add_thread(std::move(*mic_thread));
    auto system_thread = state->env.start_thread(live_system_thread_name, std::move(system_body));
    if (!system_thread) {
        co_return std::unexpected(AsrError::io(brund::IoError::from_error_code(system_thread.error())));
    }
    inputs->add_thread(std::move(*system_thread));
    co_return LiveStart{std::move(inputs), std::move(receiver)};
}

// The Ollama server's models within 2 s; empty when it is absent or slower.
brund::Task<std::vector<std::string>> ollama_models_within(std::string base_url) {
    // A timeout and a failed request both end up as an empty list, so a caller can't tell them
    // apart and simply finds no model installed.
    auto listed =
        co_await brund::within(std::chrono::seconds(2), ai::list_ollama_models_checked(std::move(base_url)));
    if (!listed) co_return std::vector<std::string>();
    co_return std::move(*listed);
}

brund::Task<std::shared_ptr<const ai::LiveRecapper>> settings_recap_engine(std::shared_ptr<AppState> state,
                                                                           AppSettings settings) {
    const ai::AiBackendConfig config =
        ai::ai_backend_config(settings, secret_store_read(*state, SecretKind::AnthropicApiKey),
                              secret_store_read(*state, SecretKind::OpenAiCompatibleApiKey));
    // A null result means that there will be no live recaps. The same value is returned further
    // down when no provider can be built.
    if (config.focus_digest_model == DigestModelSetting::Off) co_return nullptr;
    const ai::BackendLinks links(state->env);
    std::shared_ptr<const brund::ai::ChatProvider> provider;
    const bool own_backend = config.backend == AiBackendKind::Local ||
                             config.backend == AiBackendKind::Integrated ||
                             config.backend == AiBackendKind::OpenAiCompatible;
    // Only the automatic setting looks for a local Ollama model, and only if the chosen backend is
    // not one of the three above. With one of those, the wait of up to 2 s is skipped and the
    // configured backend is used directly.
    if (config.focus_digest_model == DigestModelSetting::Automatic && !own_backend) {
        std::vector<std::string> models = co_await ollama_models_within(config.ollama_base_url);
        if (brund::ai::ollama_model_installed(models, config.ollama_model)) {
            provider = std::make_shared<brund::ai::OllamaProvider>(
                config.ollama_model, config.ollama_base_url, brund::ai::shared_ai_http_client(state->env));
        }
    }
    // Reached with no provider when the probe was skipped, timed out or did not list the
    // configured model; the configured backend then takes over.
    if (!provider) {
        auto built = ai::build_chat_provider(config, ai::ChatPurpose::RecappingLive, links);
        if (!built) co_return nullptr;
        provider = std::move(*built);
    }
    auto recapper = std::make_shared<ai::LiveRecapper>();
    recapper->language = resolve_focus_language(settings);
    recapper->provider = std::move(provider);
    co_return recapper;
}

}  // namespace

// Logs the request and reports success, so callers go on as if the window existed. For example,
// label "panel" with 320 and 80 is logged as "create panel 320x80". Code that compares the log
// depends on this exact wording.
std::expected<void, std::string> RecordingWindows::create_overlay_window(std::string label, int width,
                                                                         int height) {
    std::lock_guard lock(mutex_);
    calls_.push_back("create " + label + " " + std::to_string(width) + "x" + std::to_string(height));
    return {};
}

void RecordingWindows::close_window(std::string label) {
    std::lock_guard lock(mutex_);
    calls_.push_back("close " + label);
}

void RecordingWindows::hide_window(std::string label) {
    std::lock_guard lock(mutex_);
    calls_.push_back("hide " + label);
}

void RecordingWindows::show_window(std::string label) {
    std::lock_guard lock(mutex_);
    calls_.push_back("show " + label);
}

void RecordingWindows::show_onboarding_window() {
    std::lock_guard lock(mutex_);
    calls_.push_back("show onboarding");
}

std::expected<void, std::string> RecordingWindows::resize_and_place_window(std::string label, int width,
                                                                           int height) {
    std::lock_guard lock(mutex_);
    calls_.push_back("resize " + label + " " + std::to_string(width) + "x" + std::to_string(height));
    return {};
}

// Returns a copy made under the lock, so the caller can read it while other threads go on adding
// calls.
std::vector<std::string> RecordingWindows::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingWindows::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Takes the state by reference but must not keep that reference: the closures below hold a copy of
// `env` or receive the state as an argument.
std::shared_ptr<SessionServices> default_session_services(const AppState& state) {
    auto services = std::make_shared<SessionServices>();
    services->windows = std::make_shared<NoWindows>();
    services->start_recorder = pulse_meeting_recorder(state.env);
    services->capture_screenshot = [env = state.env](const std::filesystem::path& png) {
        return take_screenshot(env, png);
    };
    // This and the next service do nothing by default; a caller that needs them supplies its own
    // set through `set_session_services`.
    services->finish_quick_note = [](const std::shared_ptr<AppState>&) {};
    services->stop_dictation_capture = [](const std::shared_ptr<AppState>&) {};
    services->meeting_app_process_id = [](std::string_view app_id) { return detected_app_pid(app_id); };
    services->live_models_installed = models_installed;
    services->start_live_engine = model_store_live_start;
    services->choose_recap_engine = settings_recap_engine;
    services->hand_to_processing = spawn_finish_recording_job;
    return services;
}

// Sessions that already hold the earlier set keep using it through their own pointer. Storing null
// makes the next `session_services` call build the defaults again.
void set_session_services(const AppState& state, std::shared_ptr<SessionServices> services) {
    *state.lock_session_services() = std::move(services);
}

std::shared_ptr<SessionServices> session_services(const AppState& state) {
    if (auto set = *state.lock_session_services()) return set;
    // Made outside the lock; the first one stored wins.
    auto services = default_session_services(state);
    // Two threads may both get here with a set of their own. The second finds the slot filled,
    // returns the stored set and drops its own, so both end up sharing one.
    auto slot = state.lock_session_services();
    if (!*slot) *slot = std::move(services);
    return *slot;
}

}  // namespace norv
