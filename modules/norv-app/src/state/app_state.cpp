/*
 * Assembles the central application state and guards the parts that change while it runs. The
 * constructor keeps the services it is given and fills the gaps with defaults. Afterwards the
 * AppState accessors lock the mutex for their own data and return copies or shared pointers, so
 * callers don't hold references into guarded members. The take methods also empty their slot,
 * which means a token or stop function is handed out once.
 */
#include "norv-app/state/app_state.h"

#include <utility>

#include "norv-app/lifecycle/secret_store.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/speech_services.h"
#include "norv-asr/model_store.h"

namespace norv {

std::string_view to_text(RunVariant variant) {
    switch (variant) {
        case RunVariant::Normal:
            return "normal";
        case RunVariant::Ci:
            return "ci";
        case RunVariant::Probe:
            return "probe";
    }
    return "normal";
}

namespace {

// Fills each empty callback on its own, so a caller can replace just chat_provider and keep the
// defaults for the other two.
AiServices ai_services_of(const brund::Env& env, AiServices given) {
    AiServices defaults = default_ai_services(env);
    if (!given.summary_backend) given.summary_backend = std::move(defaults.summary_backend);
    if (!given.chat_provider) given.chat_provider = std::move(defaults.chat_provider);
    if (!given.validate) given.validate = std::move(defaults.validate);
    return given;
}

std::shared_ptr<const SpeechServices> speech_services_of(
    const std::shared_ptr<ModelStore>& store, const std::shared_ptr<const SpeechServices>& options) {
    // The options object is shared and const, so the gaps are filled in a copy. A null pointer
    // leads to defaults throughout.
    SpeechServices given = options ? *options : SpeechServices{};
    SpeechServices defaults = default_speech_services(store);
    if (!given.engine) given.engine = std::move(defaults.engine);
    if (!given.diarizer) given.diarizer = std::move(defaults.diarizer);
    if (!given.vad) given.vad = std::move(defaults.vad);
    return std::make_shared<const SpeechServices>(std::move(given));
}

std::filesystem::path models_dir_of(const AppStateOptions& options) {
    // An empty path counts as not set.
    return options.models_dir.empty() ? options.folders.data_dir / "models" : options.models_dir;
}

}  // namespace

// Members are initialised in the order the class declares them, so env, model_store,
// settings_store and shared_quit must be declared before the members that read them. Later
// initialisers use the member, not the option, once that option has been moved from. Settings are
// loaded here only if there is a store and settings_loaded is false; otherwise options.settings is
// taken as given.
AppState::AppState(brund::Env environment, Database database, AppStateOptions options)
    : env(std::move(environment)),
      executor(options.executor),
      job_executor(asio::make_strand(options.executor)),
      folders(options.folders),
      models_dir(models_dir_of(options)),
      db(std::move(database)),
      model_store(std::move(options.model_store)),
      run_variant(options.run_variant),
      events(options.events ? std::move(options.events) : std::make_shared<RecordedEvents>()),
      desktop(options.desktop ? std::move(options.desktop) : std::make_shared<RecordingDesktop>()),
      secrets(options.secrets ? std::move(options.secrets)
                              : secret_store_mode(env, options.folders.config_dir)),
      suite(std::move(options.suite)),
      suite_container(std::move(options.suite_container)),
      webhooks(std::move(options.webhooks)),
      calendar(std::move(options.calendar)),
      calendar_feeds(std::move(options.calendar_feeds)),
      ai(ai_services_of(env, std::move(options.ai))),
      speech(speech_services_of(model_store, std::move(options.speech))),
      sessions(std::move(options.sessions)),
      settings_store(std::move(options.settings_store)),
      maker(options.maker ? std::move(*options.maker) : default_maker_endpoints()),
      shared_quit(options.quit ? std::move(options.quit) : std::make_shared<QuitState>()),
      quit(*shared_quit),
      settings_(settings_store && !options.settings_loaded ? settings_load_repair(*settings_store)
                                                           : std::move(options.settings)),
      capabilities_([] {
          // Readers get this value until set_capabilities replaces it.
          Capabilities none;
          none.platform = "";
          return none;
      }()),
      snapshot_emitter_(std::make_unique<SnapshotEmitter>(executor)),
      speech_shutdown_(model_store ? model_store->shutdown : std::make_shared<SpeechShutdown>()),
      dictation_(std::make_unique<DictationState>()) {
    // build_app_state has already set the language for its recovery text; a state constructed
    // directly has only this call.
    set_ui_language(env, settings_.ui_language);
}

AppState::~AppState() = default;

void AppState::set_update_control(std::shared_ptr<UpdateControl> control) {
    brund::MutexLock lock(update_control_mutex_);
    update_control_ = std::move(control);
}

std::shared_ptr<UpdateControl> AppState::update_control() const {
    brund::MutexLock lock(update_control_mutex_);
    return update_control_;
}

ShortcutStatus& ShortcutStatuses::of(ShortcutKind kind) {
    // The cast is sound because this overload runs only on a non-const object. It keeps the switch
    // in one place.
    return const_cast<ShortcutStatus&>(std::as_const(*this).of(kind));
}

const ShortcutStatus& ShortcutStatuses::of(ShortcutKind kind) const {
    switch (kind) {
        case ShortcutKind::QuickNote:
            return quick_note;
        case ShortcutKind::Dictation:
            return dictation;
        case ShortcutKind::RecordMeeting:
            return record_meeting;
        case ShortcutKind::Panel:
            return panel;
    }
    // Reached only by a value outside the enum.
    return panel;
}

Capabilities AppState::capabilities() const {
    brund::MutexLock lock(capabilities_mutex_);
    return capabilities_;
}

void AppState::set_capabilities(Capabilities capabilities) {
    brund::MutexLock lock(capabilities_mutex_);
    capabilities_ = std::move(capabilities);
}

void AppState::set_tray_update(TrayUpdate update) {
    brund::MutexLock lock(tray_mutex_);
    tray_update_ = std::move(update);
}

TrayUpdate AppState::tray_update() const {
    brund::MutexLock lock(tray_mutex_);
    return tray_update_;
}

AppSettings AppState::current_settings() const {
    // A shared lock lets several readers copy the settings at once, while store_settings waits for
    // exclusive access.
    std::shared_lock lock(settings_mutex_);
    return settings_;
}

SettingsSaveTicket AppState::store_settings(AppSettings settings) {
    std::unique_lock lock(settings_mutex_);
    settings_ = std::move(settings);
    // Taken while the lock is still held, so tickets are issued in the same order as the settings
    // are replaced, even when two threads save at once. Without a store the caller gets a default
    // ticket.
    return settings_store ? settings_store->take_save_ticket() : SettingsSaveTicket{};
}

namespace {

void log_at(const brund::Env& env, brund::LogLevel level, std::string message) {
    brund::LogEvent event;
    event.level = level;
    event.message = std::move(message);
    env.log(event);
}

}  // namespace

void AppState::log_debug(std::string message) const {
    log_at(env, brund::LogLevel::Debug, std::move(message));
}
void AppState::log_info(std::string message) const {
    log_at(env, brund::LogLevel::Info, std::move(message));
}
void AppState::log_warn(std::string message) const {
    log_at(env, brund::LogLevel::Warn, std::move(message));
}
void AppState::log_error(std::string message) const {
    log_at(env, brund::LogLevel::Error, std::move(message));
}

void AppState::add_pending_processing(std::int64_t meeting_id) {
    brund::MutexLock lock(pending_processing_mutex_);
    // A new meeting starts from zero, and one meeting can be counted several times. Two adds and
    // one drop leave a count of 1, with the id still listed.
    ++pending_processing_[meeting_id];
}

void AppState::drop_pending_processing(std::int64_t meeting_id) {
    brund::MutexLock lock(pending_processing_mutex_);
    auto found = pending_processing_.find(meeting_id);
    // A drop without a matching add is ignored, so the count can't fall below zero.
    if (found == pending_processing_.end()) return;
    // The last drop removes the entry instead of leaving a zero, because pending_processing_ids
    // lists every key in the map.
    if (found->second <= 1)
        pending_processing_.erase(found);
    else
        --found->second;
}

std::size_t AppState::pending_processing_count(std::int64_t meeting_id) const {
    brund::MutexLock lock(pending_processing_mutex_);
    auto found = pending_processing_.find(meeting_id);
    return found == pending_processing_.end() ? 0 : found->second;
}

std::vector<std::int64_t> AppState::pending_processing_ids() const {
    brund::MutexLock lock(pending_processing_mutex_);
    std::vector<std::int64_t> ids;
    ids.reserve(pending_processing_.size());
    for (const auto& [id, count] : pending_processing_) ids.push_back(id);
    return ids;
}

// Returns true only to the caller that adds the id; others get false until release_call. Test and
// insertion happen under one lock, so two threads can't both win the same call.
bool AppState::claim_call(std::string_view call_id) {
    brund::MutexLock lock(call_claims_mutex_);
    return call_claims_.emplace(call_id).second;
}

// Releasing an id that isn't claimed does nothing. Ownership is not checked, so only the caller
// whose claim succeeded should release it.
void AppState::release_call(std::string_view call_id) {
    brund::MutexLock lock(call_claims_mutex_);
    if (auto it = call_claims_.find(call_id); it != call_claims_.end()) call_claims_.erase(it);
}

// The first non-null control stays for good. Callers must go on with the returned pointer, which
// may be another caller's control and not the one they passed in.
std::shared_ptr<QuitControl> AppState::set_quit_control(std::shared_ptr<QuitControl> control) {
    brund::MutexLock lock(quit_control_mutex_);
    if (!quit_control_) quit_control_ = std::move(control);
    return quit_control_;
}

std::shared_ptr<QuitControl> AppState::quit_control() const {
    brund::MutexLock lock(quit_control_mutex_);
    return quit_control_;
}

// A newer token replaces one that has not been taken yet.
void AppState::store_tray_activation_token(std::string token) {
    brund::MutexLock lock(token_mutex_);
    tray_activation_token_ = std::move(token);
}

std::optional<std::string> AppState::take_tray_activation_token() {
    brund::MutexLock lock(token_mutex_);
    return std::exchange(tray_activation_token_, std::nullopt);
}

void AppState::set_suite_actions_worker_stop(std::function<void()> stop) {
    brund::MutexLock lock(worker_mutex_);
    suite_actions_worker_stop_ = std::move(stop);
}

// Hands the function out instead of running it here, so the caller runs it without worker_mutex_
// held and it may call back into these methods. A second take gives an empty function, which must
// be checked before calling.
std::function<void()> AppState::take_suite_actions_worker_stop() {
    brund::MutexLock lock(worker_mutex_);
    return std::exchange(suite_actions_worker_stop_, nullptr);
}

// Turns false as soon as the stop function is taken, which may be before the worker has ended.
bool AppState::has_suite_actions_worker() {
    brund::MutexLock lock(worker_mutex_);
    return static_cast<bool>(suite_actions_worker_stop_);
}

// Shares worker_mutex_ with the suite worker but has its own slot, so the two can be stopped
// separately.
void AppState::set_background_services_stop(std::function<void()> stop) {
    brund::MutexLock lock(worker_mutex_);
    background_services_stop_ = std::move(stop);
}

std::function<void()> AppState::take_background_services_stop() {
    brund::MutexLock lock(worker_mutex_);
    return std::exchange(background_services_stop_, nullptr);
}

}  // namespace norv
