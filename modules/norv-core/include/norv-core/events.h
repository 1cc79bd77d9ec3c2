// Payloads of the events norv pushes to its windows' pages. Each writer
// returns the compact payload text; the emitter hands the event name and the
// text to the window shell. Typed payloads keep their keys in their own
// order; the generic ones (meeting-changed, ask-stream, open-sheet) come out
// with sorted keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "norv-core/status_records.h"

namespace norv {

namespace event_name {
inline constexpr std::string_view snapshot = "norv://snapshot";
inline constexpr std::string_view recording_live = "norv://recording-live";
inline constexpr std::string_view levels = "norv://levels";
inline constexpr std::string_view meeting_changed = "norv://meeting-changed";
inline constexpr std::string_view ask_stream = "norv://ask-stream";
inline constexpr std::string_view navigate = "norv://navigate";
inline constexpr std::string_view open_sheet = "norv://open-sheet";  // main window only
inline constexpr std::string_view dictation = "norv://dictation";
inline constexpr std::string_view permissions = "norv://permissions";
inline constexpr std::string_view companion = "norv://companion";
inline constexpr std::string_view file_drop = "norv://file-drop";  // the receiving window only
inline constexpr std::string_view update_progress = "brund://update-progress";
}  // namespace event_name

// {"recording":…,"recap":…}, the same members as inside the snapshot.
std::string write_recording_live(const RecordingStatus& recording, const LiveRecap& recap);

// A sender fills the levels it measures and leaves the others 0.
struct AudioLevels {
    float mic = 0;
    float system = 0;
    float quick_note = 0;
    float dictation = 0;
};
std::string write_audio_levels(const AudioLevels& levels);

std::string meeting_changed_payload(std::int64_t meeting_id);

// One event of a streamed answer: a piece (answer and error none, done
// false), a successful end (answer set, empty delta, done true) or a failed
// end (error set, empty delta, done true).
struct AskStreamEvent {
    std::string request_id;
    std::string delta;
    bool done = false;
    std::optional<brund::json::Value> answer;  // the answer in its value form
    std::optional<std::string> error;
};
std::string write_ask_stream_event(const AskStreamEvent& event);

// Every member is left out when absent; nothing present gives {}.
struct NavigateRequest {
    std::optional<std::int64_t> meeting_id;
    std::optional<std::string>
        view;  // "meetings", "tasks", "newTask", "notes", "dictations", "history", "ask"
    std::optional<std::string> ask_question;
    std::optional<std::int64_t> notes_scroll_target;
    std::optional<std::string> dictation_id;
};
std::string write_navigate_request(const NavigateRequest& request);

// "settings", "settings:{section}" or "settings:{section}:{action}". A name
// counts only when non-empty and made of ASCII letters, digits, '-' and '_';
// an action counts only with a section.
std::string settings_sheet_name(std::string_view section, std::string_view action);
bool is_sheet_name(std::string_view name);
std::string open_sheet_payload(std::string_view sheet);

struct DictationLiveText {
    std::string committed;      // the part that no longer changes
    std::string volatile_text;  // key "volatile": the tail that may still change
};
std::string write_dictation_live_text(const DictationLiveText& text);

enum class PermissionState { Granted, Denied, NotDetermined };

// On this system the program manages no permissions: the defaults are the
// only record it ever writes.
struct PermissionsStatus {
    bool supported = false;
    bool available = false;
    PermissionState microphone = PermissionState::NotDetermined;
    PermissionState camera = PermissionState::NotDetermined;
    bool accessibility = false;
};
std::string write_permissions_status(const PermissionsStatus& status);

struct DroppedFile {
    std::string name;
    std::string ext;  // lower case, without the dot; empty when none
};

// Name and extension of a dropped path: the last component (ill-formed
// UTF-8 replaced by U+FFFD; empty when the path has none), and the text
// after its last '.' lower-cased when that '.' is not the first character.
DroppedFile dropped_file_from_path(std::string_view path);

struct FileDropEvent {
    std::string drop_id;  // a random UUID v4
    std::vector<DroppedFile> files;
    double x = 0;
    double y = 0;
};
std::string write_file_drop_event(const FileDropEvent& event);

struct UpdateProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;  // none while unknown
    bool installing = false;
};
std::string write_update_progress(const UpdateProgress& progress);

// The norv://companion payload.
inline constexpr std::string_view companion_changed_payload = "null";

}  // namespace norv
