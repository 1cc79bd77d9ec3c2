/*
 * Captures screenshots during a meeting recording and serves the screenshot editor. A capture
 * request sets a flag in the status, and a blocking job hides the recorder overlay, takes the
 * picture, brings the overlay back and reports the result as captured context or as an error. The
 * editor functions share one pending edit behind its own lock: it can be read and saved, and
 * closing the editor discards it.
 */
#include "norv-app/sessions/recording_screenshots.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <thread>

#include "brund-support/uuid.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/sessions/recording_context.h"
#include "norv-app/sessions/screenshot_files.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/session_services.h"
#include "norv-app/state/status.h"
#include "norv-core/media_layout.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// The screenshot error carries its own text only; the notice adds the
// "Screenshot failed" in front, so it must not come twice.
std::string capture_failure_text(const AudioError& error) {
    if (error.kind() == AudioError::Kind::Screenshot) return error.detail();
    return audio_error_text(error);
}

brund::Task<void> run_capture(std::shared_ptr<AppState> state, fs::path folder, brund::UtcTime start) {
    auto job = [state, folder = std::move(folder), start] {
        save_recording_screenshot(state, folder, start);
    };
    auto done = co_await brund::spawn_blocking(std::move(job));
    // The job clears the capture flag itself when it runs through. Only a job that failed to
    // complete needs it cleared here; otherwise later requests would be refused.
    if (done) co_return;
    {
        auto status = state->lock_status();
        status->recording.is_capturing_screenshot = false;
    }
    report_user_error(*state, localize("Screenshot failed: %@", {done.error().description()}));
}

}  // namespace

// Takes the picture under a temporary name and renames it when complete, so the final name never
// shows a half-written image and an existing file is not replaced.
AudioResult<void> capture_screenshot_file(const ScreenshotTaker& take, const fs::path& png_path) {
    const fs::path folder = png_path.parent_path();
    if (auto made = make_private_folders(folder); !made) return std::unexpected(AudioError(made.error()));
    // For shot.png this builds a hidden name of the form .shot-<uuid>.png in the same folder,
    // which keeps the rename within one file system.
    std::string name = png_path.stem().string();
    name.insert(0, 1, '.');
    name.append("-").append(brund::new_uuid_v4()).append(".png");
    const fs::path temp = (folder.empty() ? fs::path(".") : folder) / name;
    auto taken = take(temp);
    if (!taken) {
        ::unlink(temp.c_str());
        return taken;
    }
    // A taken name counts as an error, and the new picture is then deleted.
    if (int error = rename_no_replace(temp, png_path); error != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(
            AudioError(brund::IoError::from_errno(error, "rename to " + png_path.string())));
    }
    return {};
}

void capture_recording_screenshot(const std::shared_ptr<AppState>& state) {
    // The folder and start time are copied now, so the capture keeps its target even if the
    // recording stops before the job runs.
    const std::optional<ActiveRecordingFolder> recording = active_recording_folder(*state);
    if (!recording) return;
    {
        auto status = state->lock_status();
        // Checked and set in one hold, so two requests at once start one capture.
        if (status->recording.is_capturing_screenshot) return;
        status->recording.is_capturing_screenshot = true;
    }
    emit_snapshot(*state);
    asio::co_spawn(state->executor, run_capture(state, recording->folder, recording->started_at),
                   asio::detached);
}

// Blocks for the hide delay and the capture, so it must not run on the executor.
void save_recording_screenshot(const std::shared_ptr<AppState>& state, const fs::path& folder,
                               brund::UtcTime start) {
    const auto services = session_services(*state);
    // Taken before the delay below, so the offset marks when the capture began and not when the
    // picture was ready.
    const std::int64_t offset = recording_offset_ms(start, state->env.now());
    services->windows->hide_window("recorder");
    // Gives the overlay time to leave the screen, so that it isn't in the picture.
    std::this_thread::sleep_for(overlay_hide_delay);
    const AudioResult<void> captured =
        capture_screenshot_file(services->capture_screenshot, screenshot_file_path(folder, offset));
    bool still_recording = false;
    {
        auto status = state->lock_status();
        // The recording may have been stopped during the capture, and its overlay must then stay
        // hidden. The setting is read afresh for the same reason.
        still_recording = status->recording.state == RecordingState::Recording;
    }
    if (still_recording && state->current_settings().show_recorder_overlay)
        services->windows->show_window("recorder");
    {
        auto status = state->lock_status();
        // Cleared on success and on failure alike, before the result is reported, so the snapshots
        // that follow show the capture as finished.
        status->recording.is_capturing_screenshot = false;
    }
    if (captured) {
        note_captured_context(state, localize("Screenshot captured"));
    } else {
        report_user_error(*state,
                          localize("Screenshot failed: %@", {capture_failure_text(captured.error())}));
    }
    emit_snapshot(*state);
}

std::optional<std::string> screenshot_editor_image(AppState& state) {
    auto held_edit = state.lock_screenshot_edit();
    if (!(*held_edit)) return std::nullopt;
    return (*held_edit)->png;
}

// Writes the edited image, or the original one if no edit is given, and returns its path. The
// pending edit stays in place, so a failed save can be tried again until close_screenshot_editor
// drops it.
std::expected<fs::path, std::string> save_screenshot_edit(AppState& state,
                                                          std::optional<std::string> edited) {
    // Held for the whole save, so a cancel waits until it has finished.
    auto held_edit = state.lock_screenshot_edit();
    if (!(*held_edit)) return std::unexpected(localize("The screenshot is no longer available."));
    const PendingScreenshotEdit& pending = *(*held_edit);
    if (edited && !has_png_signature(*edited)) return std::unexpected(std::string("Invalid PNG data."));
    // A reference to avoid copying the image; pending.png stays valid because the lock is held
    // until the return.
    const std::string& bytes = edited ? *edited : pending.png;
    auto written = write_new_png(pending.target, bytes);
    if (!written) return std::unexpected(localize("Screenshot failed: %@", {written.error().message()}));
    return pending.target;
}

void close_screenshot_editor(AppState& state) {
    {
        // Dropped before the window is closed, so that editor_window_closed finds nothing pending
        // and doesn't close everything a second time.
        auto held_edit = state.lock_screenshot_edit();
        (*held_edit).reset();
    }
    {
        auto status = state.lock_status();
        status->recording.is_capturing_screenshot = false;
    }
    session_services(state)->windows->close_window("screenshot-editor");
    emit_snapshot(state);
}

void editor_window_closed(const std::shared_ptr<AppState>& state) {
    if (!state) return;
    bool pending = false;
    {
        auto held_edit = state->lock_screenshot_edit();
        // Only looked at here, with the lock released before the call below, because
        // close_screenshot_editor takes the same lock.
        pending = (*held_edit) != nullptr;
    }
    if (pending) close_screenshot_editor(*state);
}

}  // namespace norv
