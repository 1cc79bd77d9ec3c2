// The commands around recording: the self-test of the microphone and the
// sound output, the microphone list, accepting a detection prompt, adding
// files to a finished meeting, completing onboarding, the recap backfill and
// the audio clean-up.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "command_call.h"
#include "norv-app/commands/recording_side.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/processing/audio_retention.h"
#include "norv-app/processing/meeting_context.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/shell/file_drops.h"
#include "norv-app/shell/meeting_files.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/session_services.h"
#include "norv-app/state/snapshot.h"
#include "norv-audio/input_devices.h"
#include "norv-audio/self_test.h"
#include "norv-core/app_results.h"
#include "norv-core/context_staging.h"
#include "norv-storage/repo_read.h"

namespace norv {

// Turns page requests into coroutine tasks that answer with text or an error string. Slow work
// goes into a lambda that holds its own copies and runs through `brund::spawn_blocking`; the
// command resumes afterwards to shape the answer. Failures can sit on two levels: the outer result
// tells whether the blocking job ran, and the device list and the file job carry a second result
// inside it. State shared between commands lives in `AppState`, such as the self-test flag and the
// onboarding flag under the status lock.
SelfTestResult self_test_result(const SelfTestReport& report) {
    SelfTestResult result;
    // Frames and level must both pass, and the comparison is strict: a peak exactly at the
    // threshold counts as no sound, even when frames arrived.
    result.mic_ok = report.mic_frames != 0 && report.mic_peak > self_test_sound_threshold;
    result.system_ok = report.system_frames != 0 && report.system_peak > self_test_sound_threshold;
    result.mic_peak = report.mic_peak;
    result.system_peak = report.system_peak;
    // A reported error decides only the message. The flags and peaks above keep their measured
    // values, so `mic_ok` can be true beside an error text.
    if (report.error) {
        result.message = *report.error;
    } else if (result.mic_ok && result.system_ok) {
        result.message = localize("Microphone and system audio are both being captured.");
    } else if (result.mic_ok) {
        result.message =
            localize("The microphone works, but no system audio arrived. Check the output device.");
    } else if (result.system_ok) {
        result.message = localize("System audio works, but the microphone delivered no sound.");
    } else {
        result.message = localize("Neither the microphone nor system audio delivered sound.");
    }
    return result;
}

namespace recording_side_detail {

namespace fs = std::filesystem;

// The host's command windows take precedence, and the session services' windows are used only
// without them. When neither exists the call does nothing, so callers need no check of their own.
void close_window(AppState& state, const AppHandle& app, std::string_view label) {
    if (app.services && app.services->host.command_windows) {
        app.services->host.command_windows->close_window(label);
    } else if (auto services = session_services(state); services && services->windows) {
        services->windows->close_window(std::string(label));
    }
}

// Stages each file in the meeting's folder and stores it as a context item
// at once; every file is tried and the first failure is kept. The meeting
// list and the meeting's page are refreshed whatever the outcome.
std::expected<void, std::string> attach_files_to_finished_meeting(AppState& state, std::int64_t meeting_id,
                                                                  std::span<const fs::path> files) {
    // Two failures are told apart here: the read itself failed, or it succeeded and found no such
    // meeting.
    auto meeting = fetch_meeting(state.db, meeting_id);
    if (!meeting) return std::unexpected(meeting.error().message());
    if (!*meeting) return std::unexpected(localize("This meeting no longer exists."));
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined yields false instead of
    // throwing, so it is answered like a missing folder.
    if (!(*meeting)->recording_path || !fs::is_directory(*(*meeting)->recording_path, ec)) {
        return std::unexpected(localize("This meeting has no folder for attachments."));
    }
    const FinishedMeeting finished{meeting_id, fs::path(*(*meeting)->recording_path)};
    // All files of one call share this stamp, the meeting's length times 1000: 90 gives 90000. A
    // missing or negative length gives 0.
    const std::int64_t stamp = std::max<std::int64_t>((*meeting)->duration_seconds.value_or(0), 0) * 1000;
    std::optional<std::string> first_failure;
    for (const fs::path& file : files) {
        auto staged = add_context_files(finished.folder, file, stamp, "user");
        std::expected<void, std::string> stored;
        if (staged) {
            stored = attach_context_to_finished_meeting(state, finished, *staged);
        } else {
            stored =
                std::unexpected(localize("Could not add meeting context: %@", {staged.error().message()}));
        }
        if (!stored && !first_failure) first_failure = std::move(stored.error());
    }
    refresh_meetings(state);
    emit_meeting_changed(state, meeting_id);
    // An error here does not mean that nothing was added: if the second of three files fails, the
    // other two may be stored, and the caller still gets the second one's message.
    if (first_failure) return std::unexpected(std::move(*first_failure));
    return {};
}

}  // namespace recording_side_detail

namespace commands {

namespace rs = recording_side_detail;

brund::Task<CommandAnswer> run_recording_self_test(CommandCall call) {
    AppState& state = *call.state;
    // The status lock is a temporary released at the end of this statement, so it is not held
    // across the `co_await` below.
    const bool recording = state.lock_status()->recording.state == RecordingState::Recording;
    // One test at a time: a second one would record beside the first, and
    // the first to end would clear the flag while the other still records.
    if (recording || quick_note_is_running(state) || dictation_is_running(state) ||
        state.recording_self_test.exchange(true)) {
        // The exchange comes last in the condition, so a refusal for a running recording, note or
        // dictation leaves the flag unset. When the flag was already set, it stays set for the
        // test that owns it.
        co_return std::unexpected(localize("Stop the current recording first."));
    }
    const AppSettings settings = state.current_settings();
    SelfTestOptions options;
    options.preferred_microphone = settings.microphone_device;
    options.system_audio_source = settings.system_audio_source;
    options.duration_seconds = 2.5;
    auto test = [env = state.env, folder = state.folders.recordings_dir(), options] {
        return run_self_test(env, folder, options);
    };
    auto report = co_await brund::spawn_blocking(std::move(test));
    // Cleared before the outcome is looked at, so a failed job releases the flag too; otherwise
    // later tests would be refused.
    state.recording_self_test.store(false);
    if (!report) co_return std::unexpected(report.error().description());
    // An error inside the report still makes a successful answer, with the text in its message.
    // Only a failure of the blocking job becomes a command error.
    co_return write_self_test_result(self_test_result(*report));
}

brund::Task<CommandAnswer> list_audio_inputs(CommandCall) {
    auto list = [] { return input_devices_list(std::nullopt); };
    auto listed = co_await brund::spawn_blocking(std::move(list));
    // First the blocking job's own failure, then the one from listing the devices. Past both, an
    // empty list is a valid answer.
    if (!listed) co_return std::unexpected(listed.error().description());
    if (!*listed) co_return std::unexpected(listed->error().message());
    std::vector<AudioInput> inputs;
    for (const auto& device : **listed) inputs.push_back({device.id, device.name, device.is_default});
    co_return write_audio_inputs(inputs);
}

brund::Task<CommandAnswer> accept_detection_prompt(CommandCall call) {
    call.state->detection_prompt_counter.fetch_add(1);
    rs::close_window(*call.state, call.app, "detection");
    start_meeting_recording(call.state);
    co_return null_answer();
}

brund::Task<CommandAnswer> add_finished_meeting_context_files(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    // Stays unset when the page sends no `dropId`, which differs from a drop that resolved to an
    // empty list.
    std::optional<std::vector<std::filesystem::path>> dropped;
    if (const auto* drop_id = call.args.find<std::string>("dropId")) {
        auto files = dropped_files(*call.drops, *drop_id);
        if (!files) co_return std::unexpected(std::move(files.error()));
        dropped = std::move(*files);
    }
    FileJob job;
    job.state = call.state;
    job.window = call.window;
    if (call.app.services && call.app.services->host.choose_files) {
        job.choose = call.app.services->host.choose_files;
    } else {
        // Without dialogs nothing is chosen.
        job.choose = [](FileDialogRequest) { return std::vector<std::filesystem::path>{}; };
    }
    job.add_files = [](AppState& state, std::int64_t id, std::span<const std::filesystem::path> files) {
        return rs::attach_files_to_finished_meeting(state, id, files);
    };
    // The lambda owns the job and the paths while the command is suspended. It is `mutable`
    // because running it moves the paths out, so it is good for one run.
    auto add = [job = std::move(job), meeting_id, dropped = std::move(dropped)]() mutable {
        return add_files_dialog(job, meeting_id, std::move(dropped));
    };
    auto added = co_await brund::spawn_blocking(std::move(add));
    if (!added) co_return std::unexpected(added.error().description());
    if (!*added) co_return std::unexpected(std::move(added->error()));
    co_return bool_answer(**added);
}

brund::Task<CommandAnswer> complete_onboarding(CommandCall call) {
    const auto* given = call.args.find<bool>("startRecording");
    const bool start_recording = given && *given;
    // Kept so that `apply_settings_effects` gets both the old and the new settings.
    const AppSettings before = call.state->current_settings();
    AppSettings settings = before;
    settings.has_completed_onboarding = true;
    // A failed save is shown by apply_settings itself; onboarding ends all the same.
    (void)apply_settings(*call.state, settings);
    if (call.app.services) apply_settings_effects(call.app, before, settings);
    // Cleared even when saving the setting failed, and ahead of the background services and the
    // optional recording started below.
    call.state->lock_status()->onboarding_blocks_capture = false;
    rs::close_window(*call.state, call.app, "onboarding");
    if (call.app.services) start_background_services(call.app);
    if (call.app.services && call.app.services->host.command_windows) {
        auto windows = call.app.services->host.command_windows;
        auto show = [windows] { return windows->show_main_window(std::nullopt); };
        (void)co_await brund::spawn_blocking(std::move(show));
    } else if (call.app.services && call.app.services->host.show_main_window) {
        (void)call.app.services->host.show_main_window();
    }
    // Sent after the flag is cleared and the windows are handled; a failure to show the main
    // window does not hold it back.
    emit_snapshot(*call.state);
    if (start_recording) start_meeting_recording(call.state);
    co_return null_answer();
}

brund::Task<CommandAnswer> backfill_recaps(CommandCall call) {
    // Without the app services there is nothing to run the backfill with, so the count is zero
    // rather than an error.
    if (!call.app.services) co_return std::string("0");
    auto write = [app = call.app] { return write_missing_recaps(app); };
    auto written = co_await brund::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(written.error().description());
    co_return std::to_string(*written);
}

brund::Task<CommandAnswer> cleanup_old_recordings(CommandCall call) {
    // The captured shared pointer keeps the state alive until the clean-up ends. The number it
    // returns is answered as plain digits, 3 as "3".
    auto clean = [state = call.state] { return auto_cleanup_audio(*state); };
    auto removed = co_await brund::spawn_blocking(std::move(clean));
    if (!removed) co_return std::unexpected(removed.error().description());
    co_return std::to_string(*removed);
}

}  // namespace commands

}  // namespace norv
