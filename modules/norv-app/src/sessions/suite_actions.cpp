/*
 * Carries out requests from the suite, starting a dictation or saving a note, and words the
 * outcome for whoever asked. A dictation request is first checked against a set of flags, then
 * handed to the dictation toggle, whose result is turned into a reply. One overload works on plain
 * flags and callbacks; the other fills these from AppState and waits a limited time for the
 * toggle. Notes skip all of that and go straight to the database as a one-segment meeting bundle.
 */
#include "norv-app/sessions/suite_actions.h"

#include <future>
#include <mutex>
#include <utility>

#include "brund-json/json.h"
#include "brund-support/uuid.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-core/quick_note.h"
#include "norv-core/time_text.h"
#include "norv-storage/repo_meetings.h"

namespace norv {
namespace {

// A true reply carries JSON such as {"dialog":"…","asking":true}, with "asking" left out when it
// is false. A refusal carries bare localized text, so the flag must be read before the text is
// parsed.
SuiteReply dialog(std::string_view message, bool asking = false) {
    brund::json::Value value = brund::json::Value::object();
    value["dialog"] = localize(message);
    if (asking) value["asking"] = true;
    return {true, value.dump()};
}

SuiteReply refusal(std::string_view message) {
    return {false, localize(message)};
}

// What the toggle really did, for the one who asked.
SuiteReply toggle_reply(const DictationToggleResult& result, bool asking) {
    // The request was to start, so a toggle that stopped a dictation counts as a refusal. Only
    // Refused goes on to the second switch, where the start result gives the reason.
    switch (result.toggle) {
        case DictationToggle::Started:
            return asking ? dialog("norv is asking for microphone access. Answer in norv's window.", true)
                          : dialog("Dictation started. norv types into the active app.");
        case DictationToggle::Stopped:
            return refusal("A dictation was already running, so norv stopped it.");
        case DictationToggle::TurnedOff:
            return refusal("Dictation is turned off in norv's settings.");
        case DictationToggle::Refused:
            break;
    }
    switch (result.start) {
        case DictationStart::AlreadyRunning:
            return dialog("A dictation is already running.");
        case DictationStart::Disabled:
            return refusal("Dictation is turned off in norv's settings.");
        case DictationStart::Busy:
            return refusal("norv is still typing the previous dictation.");
        case DictationStart::CaptureInProgress:
            return refusal("norv is recording right now.");
        case DictationStart::Started:
        case DictationStart::Failed:
            break;
    }
    return refusal("norv could not start the dictation.");
}

}  // namespace

SuiteReply suite_start_dictation(const SuiteDictationFlags& flags,
                                 const std::function<DictationToggleResult()>& start,
                                 const std::function<void()>& show_main_window) {
    if (!flags.dictation_enabled) return refusal("Dictation is turned off in norv's settings.");
    // This must return before start() is reached: start() is a toggle and would end the running
    // dictation. If one begins after the flags were read, the Stopped reply covers it.
    if (flags.dictation_running) return dialog("A dictation is already running.");
    if (flags.recording_active || flags.self_test_running)
        return refusal("norv is recording a meeting right now.");
    if (flags.quick_note_running) return refusal("norv is recording a quick note right now.");
    if (flags.microphone_permission == 1) {
        return refusal(
            "Microphone access is required to record your voice. Enable it in System Settings \u2192 Privacy "
            "\u2192 Microphone.");
    }
    // Value 2 brings the main window up before the start, so the question can be answered there.
    // Values other than 1 and 2 go on without either step.
    const bool asking = flags.microphone_permission == 2;
    if (asking) show_main_window();
    return toggle_reply(start(), asking);
}

SuiteDictationFlags suite_dictation_flags(AppState& state) {
    SuiteDictationFlags flags;
    flags.dictation_enabled = state.current_settings().enable_dictation;
    flags.dictation_running = dictation_is_running(state);
    {
        // The block keeps the status lock just long enough to read one field, so it is free again
        // before the quick note check below.
        auto status = state.lock_status();
        flags.recording_active = status->recording.state != RecordingState::Idle;
    }
    flags.self_test_running = state.recording_self_test;
    flags.quick_note_running = quick_note_is_running(state);
    // 255 matches neither permission test in suite_start_dictation, so flags built here neither
    // refuse nor ask because of the microphone.
    flags.microphone_permission = 255;
    return flags;
}

SuiteReply suite_start_dictation(const std::shared_ptr<AppState>& state, std::chrono::milliseconds limit) {
    const auto start = [&state, limit]() -> DictationToggleResult {
        std::future<DictationToggleResult> outcome = request_dictation_toggle(state);
        // The calling thread blocks for up to the limit. A timeout is reported as Refused with
        // Failed, which toggle_reply words as "could not start".
        if (outcome.wait_for(limit) != std::future_status::ready) {
            return {DictationToggle::Refused, DictationStart::Failed};
        }
        return outcome.get();
    };
    return suite_start_dictation(suite_dictation_flags(*state), start, [] {});
}

std::expected<std::int64_t, std::string> suite_save_note(const Database& db, std::string_view text,
                                                         std::string_view template_id,
                                                         const std::optional<std::string>& language,
                                                         brund::UtcTime time, brund::UtcTime now) {
    MeetingBundle bundle;
    bundle.uuid = brund::new_uuid_v4();
    Meeting& note = bundle.meeting;
    note.title = quick_note_title(text, 48, localize("Note"));
    note.started_at = time;
    note.created_at = now;
    note.template_id = std::string(template_id);
    note.language = language;
    note.kind = MeetingKind::Note;
    note.status = MeetingStatus::Ready;
    TranscriptSegment segment;
    // The label ties the segment to the speaker entry added below, so both must use the same
    // string.
    segment.speaker_label = "me";
    segment.text = std::string(text);
    bundle.segments.push_back(std::move(segment));
    Speaker me;
    me.label = "me";
    me.display_name = speaker_display_name("me");
    bundle.speakers.push_back(std::move(me));
    auto stored = import_meeting_bundle(db, bundle);
    if (!stored) return std::unexpected(localize("Could not save the note: %@", {stored.error().message()}));
    return stored->meeting_id;
}

void install_suite_actions_worker(AppState& state, std::function<void()> stop) {
    state.set_suite_actions_worker_stop(std::move(stop));
}

void stop_suite_actions_worker(AppState& state) {
    if (auto stop = state.take_suite_actions_worker_stop()) stop();
}

}  // namespace norv
