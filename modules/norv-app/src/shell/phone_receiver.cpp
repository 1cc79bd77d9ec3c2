/*
 * Accepts recordings sent through brund::remote and turns them into meetings. CompanionCallbacks
 * is the bridge to the app state, which arrives later through set_state; until then it offers no
 * recordings directory, so the receiver tells the sender to try later. receive_item imports the
 * file and then queues the audio job for a newly created meeting.
 */
#include "norv-app/shell/phone_receiver.h"

#include <fmt/format.h>

#include "norv-app/processing/audio_import.h"
#include "norv-app/processing/phone_import.h"
#include "norv-app/shell/shell_callbacks.h"
#include "norv-app/state/app_state.h"
#include "norv-asr/speech_shutdown.h"

namespace norv {

namespace fs = std::filesystem;
using brund::remote::ItemKind;
using brund::remote::ItemMeta;
using brund::remote::LaterCode;
using brund::remote::ReceiveOutcome;

// The first call wins, even with a null state, and later ones return false. state_ and shutdown_
// are written before the release store, so a reader that sees filled_ true through its acquire
// load may read both without set_mutex_; neither may change after that.
bool CompanionCallbacks::set_state(const std::shared_ptr<AppState>& state) {
    std::lock_guard lock(set_mutex_);
    if (filled_.load(std::memory_order_acquire)) return false;
    state_ = state;
    if (state) shutdown_ = state->shared_speech_shutdown();
    filled_.store(true, std::memory_order_release);
    return true;
}

// False before set_state, so an unfilled object does not count as quitting; readiness and
// receive_item catch that case through the missing recordings directory.
bool CompanionCallbacks::quit_check() const {
    return filled_.load(std::memory_order_acquire) && shutdown_ && shutdown_->requested();
}

std::optional<RecordingImportContext> CompanionCallbacks::companion_recordings_dir() const {
    if (!filled_.load(std::memory_order_acquire)) return std::nullopt;
    return norv::companion_recordings_dir(state_);
}

void CompanionCallbacks::queue_phone_audio_import(std::int64_t meeting_id,
                                                  std::vector<fs::path> audio_files) const {
    if (!filled_.load(std::memory_order_acquire)) return;
    // The import job needs a live app state; if it is already destroyed, the files are not queued.
    auto state = state_.lock();
    if (!state) return;
    for (fs::path& file : audio_files) spawn_import_audio_job(state, meeting_id, std::move(file));
}

void CompanionCallbacks::emit_companion_changed() const {
    if (filled_.load(std::memory_order_acquire)) norv::emit_companion_changed(state_);
}

bool PhoneRecordingReceiver::accepts_kind(ItemKind kind) const {
    return kind == ItemKind::Recording;
}

std::uint64_t PhoneRecordingReceiver::max_item_bytes(ItemKind) const {
    return phone_item_max_bytes;
}

std::optional<LaterCode> PhoneRecordingReceiver::readiness() const {
    if (callbacks_->quit_check()) return LaterCode::NotReady;
    if (!callbacks_->companion_recordings_dir()) return LaterCode::NotReady;
    return std::nullopt;
}

std::optional<brund::remote::Catalog> PhoneRecordingReceiver::catalog(std::optional<std::int64_t>) const {
    return std::nullopt;
}

ReceiveOutcome PhoneRecordingReceiver::receive_item(const ItemMeta& item, const fs::path& file) {
    // Repeats the tests of readiness, since shutdown may have begun after that answer was given.
    if (callbacks_->quit_check()) return ReceiveOutcome::later(LaterCode::NotReady);
    auto context = callbacks_->companion_recordings_dir();
    if (!context) return ReceiveOutcome::later(LaterCode::NotReady);

    const CompanionCallbacks& callbacks = *callbacks_;
    // Lets the import ask, while it runs, whether shutdown has been requested.
    const ShutdownGate gate = [&callbacks] { return callbacks.quit_check(); };
    auto imported = phone_recording_import(callbacks_->env(), *context, item, file, gate);
    if (!imported) return std::move(imported.error());

    const brund::Env& env = callbacks_->env();
    // A repeated item still answers done, but no second audio job is queued for its meeting.
    if (const auto* already = std::get_if<PhoneAlreadyImported>(&*imported)) {
        env.log({.level = brund::LogLevel::Info,
                 .message =
                     fmt::format("brund remote: phone recording already is meeting {}", already->meeting_id),
                 .app = {},
                 .path = {}});
        return ReceiveOutcome::done();
    }
    auto& created = std::get<PhoneImported>(*imported);
    env.log({.level = brund::LogLevel::Info,
             .message = fmt::format("brund remote: phone recording became meeting {}", created.meeting_id),
             .app = {},
             .path = {}});
    callbacks_->queue_phone_audio_import(created.meeting_id, {std::move(created.recording)});
    return ReceiveOutcome::done();
}

}  // namespace norv
