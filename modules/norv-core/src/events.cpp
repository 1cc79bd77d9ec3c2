/*
 * Builds the JSON payloads for recording, audio, ask, navigation, dictation, permission, file-drop
 * and update events. Structures are mostly streamed through a Writer into a string, while three
 * payloads are assembled as a json::Value and dumped. Two further steps prepare text for such
 * payloads: composing a sheet name from checked parts, and reducing a dropped path to a file name
 * and extension.
 */
#include "norv-core/events.h"

#include "brund-support/text.h"

namespace norv {

namespace json = brund::json;
using brund::json::Writer;

namespace {

// The 128 bytes are a starting capacity, not a limit; a longer payload makes the string grow.
std::string buffer() {
    std::string out;
    out.reserve(128);
    return out;
}

std::string_view to_text(PermissionState value) {
    switch (value) {
        case PermissionState::Granted:
            return "granted";
        case PermissionState::Denied:
            return "denied";
        case PermissionState::NotDetermined:
            return "notDetermined";
    }
    // Reached by a value outside the three enumerators, which is reported like an undecided
    // permission.
    return "notDetermined";
}

// Plain ASCII ranges keep the locale out of the test and reject each byte of a multi-byte
// character. The colon is excluded too, because settings_sheet_name uses it as separator.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string write_recording_live(const RecordingStatus& recording, const LiveRecap& recap) {
    auto out = buffer();
    Writer w(out);
    w.begin_object();
    // Both helpers write into the object opened here, so status and recap end up side by side and
    // their keys must not collide.
    write_recording_status(w, recording);
    write_live_recap(w, recap);
    w.end_object();
    return out;
}

std::string write_audio_levels(const AudioLevels& levels) {
    auto out = buffer();
    Writer w(out);
    w.begin_object();
    w.field("mic", levels.mic);
    w.field("system", levels.system);
    w.field("quickNote", levels.quick_note);
    w.field("dictation", levels.dictation);
    w.end_object();
    return out;
}

std::string meeting_changed_payload(std::int64_t meeting_id) {
    json::Value value = json::Value::object();
    value["meetingId"] = meeting_id;
    return json::dump(value);
}

std::string write_ask_stream_event(const AskStreamEvent& event) {
    json::Value value = json::Value::object();
    // answer and error keep their keys even when unset, holding an empty json::Value;
    // write_navigate_request instead leaves unset keys out.
    value["answer"] = event.answer ? *event.answer : json::Value();
    value["delta"] = event.delta;
    value["done"] = event.done;
    value["error"] = event.error ? json::Value(*event.error) : json::Value();
    value["requestId"] = event.request_id;
    return json::dump(value);
}

std::string write_navigate_request(const NavigateRequest& r) {
    auto out = buffer();
    Writer w(out);
    w.begin_object();
    // An absent field writes no key at all, so a request with nothing set becomes an object
    // without members.
    if (r.meeting_id) w.field("meetingId", *r.meeting_id);
    if (r.view) w.field("view", *r.view);
    if (r.ask_question) w.field("askQuestion", *r.ask_question);
    if (r.notes_scroll_target) w.field("notesScrollTarget", *r.notes_scroll_target);
    if (r.dictation_id) w.field("dictationId", *r.dictation_id);
    w.end_object();
    return out;
}

bool is_sheet_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!is_name_char(c)) return false;
    return true;
}

// Sections "audio" and action "test" give "settings:audio:test". A bad or empty action leaves
// "settings:audio"; a bad section gives plain "settings" and the action is not looked at.
std::string settings_sheet_name(std::string_view section, std::string_view action) {
    std::string sheet = "settings";
    if (!is_sheet_name(section)) return sheet;
    sheet += ':';
    sheet += section;
    if (is_sheet_name(action)) {
        sheet += ':';
        sheet += action;
    }
    return sheet;
}

std::string open_sheet_payload(std::string_view sheet) {
    json::Value value = json::Value::object();
    value["sheet"] = std::string(sheet);
    return json::dump(value);
}

std::string write_dictation_live_text(const DictationLiveText& text) {
    auto out = buffer();
    Writer w(out);
    w.begin_object();
    w.field("committed", text.committed);
    w.field("volatile", text.volatile_text);
    w.end_object();
    return out;
}

std::string write_permissions_status(const PermissionsStatus& s) {
    auto out = buffer();
    Writer w(out);
    w.begin_object();
    w.field("supported", s.supported);
    w.field("available", s.available);
    w.field("microphone", to_text(s.microphone));
    w.field("camera", to_text(s.camera));
    w.field("accessibility", s.accessibility);
    w.end_object();
    return out;
}

// Strips trailing slashes, keeps the last component and derives the extension from it:
// "/tmp/Notes.TXT/" gives name "Notes.TXT" and ext "txt".
DroppedFile dropped_file_from_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    DroppedFile file;
    // These components name no particular file, so both name and ext stay empty.
    if (last == "." || last == ".." || last == "/") last = {};
    // Path bytes need not be valid UTF-8, so the name is rebuilt character by character instead of
    // being copied raw.
    for (std::size_t i = 0; i < last.size();) {
        auto c = brund::decode_utf8(last, i);
        brund::append_utf8(file.name, c.value);
        i += c.size;
    }
    auto dot = file.name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" has none, while "a.tar.gz"
    // gives "gz".
    if (dot != std::string::npos && dot != 0)
        file.ext = brund::to_lower(std::string_view(file.name).substr(dot + 1));
    return file;
}

std::string write_file_drop_event(const FileDropEvent& e) {
    auto out = buffer();
    Writer w(out);
    w.begin_object();
    w.field("dropId", e.drop_id);
    // The array is written even when no file was dropped, so readers find the key in each event.
    w.key("files").begin_array();
    for (const auto& f : e.files) {
        w.begin_object();
        w.field("name", f.name);
        w.field("ext", f.ext);
        w.end_object();
    }
    w.end_array();
    w.field("x", e.x);
    w.field("y", e.y);
    w.end_object();
    return out;
}

std::string write_update_progress(const UpdateProgress& p) {
    auto out = buffer();
    Writer w(out);
    w.begin_object();
    w.field("downloaded", p.downloaded);
    w.field("total", p.total);
    w.field("installing", p.installing);
    w.end_object();
    return out;
}

}  // namespace norv
