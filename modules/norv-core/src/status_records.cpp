/*
 * Turns status enums into fixed texts and writes status records as members of a JSON object that
 * the caller has already opened. The exported writers put down a key and then its value, array or
 * nested object, and close what they open, so the Writer comes back at the level where it was
 * handed over. The to_text overloads supply the enum values, picked by argument type. Members
 * leave in the order of the calls, with nothing collected or sorted in between.
 */
#include "norv-core/status_records.h"

#include "brund-json/json.h"
#include "norv-core/records_json.h"

namespace norv {

using brund::SuiteApp;
using brund::json::Writer;

// The switch names the states without a default, so a compiler that checks enum switches can point
// out a state added later.
std::string_view to_text(ShortcutState value) {
    switch (value) {
        case ShortcutState::Active:
            return "active";
        case ShortcutState::ActivePortal:
            return "activePortal";
        case ShortcutState::Pending:
            return "pending";
        case ShortcutState::Rejected:
            return "rejected";
        case ShortcutState::Unavailable:
            return "unavailable";
        case ShortcutState::Disabled:
            return "disabled";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer. It then
    // reads the same as Disabled.
    return "disabled";
}

std::string_view to_text(ShortcutPath value) {
    switch (value) {
        case ShortcutPath::Plugin:
            return "plugin";
        case ShortcutPath::Portal:
            return "portal";
        case ShortcutPath::None:
            return "none";
    }
    return "none";
}

std::string_view to_text(DictationPhase value) {
    switch (value) {
        case DictationPhase::Idle:
            return "idle";
        case DictationPhase::Recording:
            return "recording";
        case DictationPhase::Transcribing:
            return "transcribing";
        case DictationPhase::Cleaning:
            return "cleaning";
        case DictationPhase::Inserting:
            return "inserting";
        case DictationPhase::Inserted:
            return "inserted";
        case DictationPhase::InsertedRaw:
            return "insertedRaw";
        case DictationPhase::Copied:
            return "copied";
        case DictationPhase::NoSpeech:
            return "noSpeech";
        case DictationPhase::Failed:
            return "failed";
    }
    // A value outside the cases reads as "idle", the same text as a dictation that is not running.
    return "idle";
}

std::string_view to_text(InjectMethod value) {
    switch (value) {
        case InjectMethod::SendInput:
            return "sendInput";
        case InjectMethod::XtestPaste:
            return "xtestPaste";
        case InjectMethod::RemoteDesktopPortal:
            return "remoteDesktopPortal";
        case InjectMethod::Wtype:
            return "wtype";
        case InjectMethod::CgEvent:
            return "cgEvent";
        case InjectMethod::CgEventPaste:
            return "cgEventPaste";
        case InjectMethod::Clipboard:
            return "clipboard";
    }
    // A value outside the cases gets the same text as Clipboard, so a reader of the JSON cannot
    // tell the two apart.
    return "clipboard";
}

namespace {

std::string_view to_text(RecordingState value) {
    switch (value) {
        case RecordingState::Idle:
            return "idle";
        case RecordingState::Recording:
            return "recording";
        case RecordingState::Stopping:
            return "stopping";
    }
    return "idle";
}

// Writes the bare array, without a key, so inside an object the key must already be down. An empty
// span gives an empty array.
void write_texts(Writer& w, std::span<const std::string> texts) {
    w.begin_array();
    for (const auto& t : texts) w.value(t);
    w.end_array();
}

}  // namespace

void write_texts_member(Writer& w, std::string_view key, std::span<const std::string> texts) {
    // The key is written while the arguments are evaluated, hence before the array begins.
    write_texts(w.key(key), texts);
}

void write_ids_member(Writer& w, std::string_view key, std::span<const std::int64_t> ids) {
    // The key is written even when there are no ids, so the member is then present with an empty
    // array.
    w.key(key).begin_array();
    for (auto id : ids) w.value(id);
    w.end_array();
}

void write_suite_app_member(Writer& w, SuiteApp app) {
    w.field("app", brund::suite_app_text(app));
}

// The caller names the member, so one object can hold several shortcuts of this shape under
// different keys; the recording and recap writers below fix their own.
void write_shortcut_status(Writer& w, std::string_view key, const ShortcutStatus& s) {
    w.key(key).begin_object();
    w.field("status", to_text(s.status));
    w.field("path", to_text(s.path));
    w.field("accelerator", s.accelerator);
    w.field("trigger", s.trigger);
    w.field("toggleTrigger", s.toggle_trigger);
    w.field("message", s.message);
    w.field("command", s.command);
    w.field("configurable", s.configurable);
    w.end_object();
}

void write_recording_status(Writer& w, const RecordingStatus& r) {
    w.key("recording").begin_object();
    w.field("state", to_text(r.state));
    // write_timestamp supplies just the value, so the key goes first; write_meeting_app_member on
    // the next line takes the key as an argument instead.
    write_timestamp(w.key("startedAt"), r.started_at);
    write_meeting_app_member(w, "app", r.app);
    w.field("isCapturingScreenshot", r.is_capturing_screenshot);
    w.field("capturedContextCount", r.captured_context_count);
    w.field("lastCapturedContextTitle", r.last_captured_context_title);
    w.field("healthWarning", r.health_warning);
    w.field("hasSystemAudio", r.has_system_audio);
    w.end_object();
}

void write_live_recap(Writer& w, const LiveRecap& r) {
    w.key("recap").begin_object();
    w.field("expanded", r.expanded);
    w.key("content").begin_object();
    w.field("currentTopic", r.content.current_topic);
    write_texts_member(w, "bullets", r.content.bullets);
    write_texts_member(w, "openQuestions", r.content.open_questions);
    // Closes "content" alone. The fields after it belong to "recap", so moving a field across this
    // line changes its parent object.
    w.end_object();
    w.field("liveTranscript", r.live_transcript);
    w.field("currentSpeaker", r.current_speaker);
    w.field("placeholder", r.placeholder);
    w.field("updatedSecondsAgo", r.updated_seconds_ago);
    w.end_object();
}

}  // namespace norv
