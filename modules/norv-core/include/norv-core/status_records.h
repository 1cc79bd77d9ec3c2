// The status records the snapshot carries (recording, live recap, models,
// quick note, dictation, shortcuts, capabilities, …) and their writers,
// shared with the event payloads and the diagnostics report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/forward.h"
#include "brund-support/ids.h"
#include "brund-support/time.h"
#include "norv-core/records.h"

namespace norv {

struct ProjectTreeProject {
    std::string id;
    std::string name;
    std::vector<MeetingRef> meetings;
};

struct ProjectTreeFirm {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    std::vector<ProjectTreeProject> projects;
};

struct ProjectTree {
    std::vector<MeetingRef> inbox;  // meetings of no project
    std::vector<ProjectTreeFirm> firms;
};

enum class RecordingState { Idle, Recording, Stopping };

struct RecordingStatus {
    RecordingState state = RecordingState::Idle;
    std::optional<brund::UtcTime> started_at;
    std::optional<MeetingAppRef> app;
    bool is_capturing_screenshot = false;
    std::uint64_t captured_context_count = 0;
    std::optional<std::string> last_captured_context_title;
    std::optional<std::string> health_warning;
    bool has_system_audio = false;
};

struct LiveRecapContent {
    std::string current_topic;
    std::vector<std::string> bullets;
    std::vector<std::string> open_questions;
};

struct LiveRecap {
    bool expanded = false;
    LiveRecapContent content;
    std::string live_transcript;
    std::optional<std::string> current_speaker;
    std::optional<std::string> placeholder;
    std::optional<std::int64_t> updated_seconds_ago;
};

struct ModelDownloadError {
    bool offline = false;  // no network connection
    std::string message;
};

// The speech model transcribes recorded meetings; the focus model serves
// live transcription and dictation.
struct ModelStatus {
    bool is_preparing = false;
    std::optional<double> download_progress;  // 0..1
    std::optional<std::string> status_text;
    bool is_downloaded = false;
    bool is_preparing_focus_model = false;
    std::optional<double> focus_download_progress;
    bool is_focus_model_downloaded = false;
    std::optional<ModelDownloadError> download_error;
};

// The four system-wide shortcuts.
enum class ShortcutKind { QuickNote, Dictation, RecordMeeting, Panel };

enum class ShortcutState { Active, ActivePortal, Pending, Rejected, Unavailable, Disabled };
enum class ShortcutPath { Plugin, Portal, None };
std::string_view to_text(ShortcutState value);
std::string_view to_text(ShortcutPath value);

struct ShortcutStatus {
    ShortcutState status = ShortcutState::Disabled;
    ShortcutPath path = ShortcutPath::None;
    std::string accelerator;  // empty when none is set, never null
    std::optional<std::string> trigger;
    std::optional<std::string> toggle_trigger;
    std::optional<std::string> message;
    std::optional<std::string> command;  // to bind by hand when the session has no global shortcuts
    bool configurable = false;
};

struct QuickNoteStatus {
    bool active = false;
    std::optional<brund::UtcTime> started_at;
    bool locked = false;
    bool hotkey_failed = false;
    ShortcutStatus hotkey;
};

enum class DictationPhase {
    Idle,
    Recording,
    Transcribing,
    Cleaning,
    Inserting,
    Inserted,
    InsertedRaw,
    Copied,
    NoSpeech,
    Failed,
};
std::string_view to_text(DictationPhase value);

// This system uses RemoteDesktopPortal, Wtype, XtestPaste and Clipboard.
enum class InjectMethod {
    SendInput,
    XtestPaste,
    RemoteDesktopPortal,
    Wtype,
    CgEvent,
    CgEventPaste,
    Clipboard
};
std::string_view to_text(InjectMethod value);

struct InjectionStatus {
    InjectMethod method = InjectMethod::Clipboard;
    bool ready = false;
    std::optional<std::string> message;
};

struct DictationHistoryEntry {
    std::string id;
    std::optional<brund::UtcTime> started_at;
    double duration_seconds = 0;
    std::string text;
};

struct DictationStatus {
    bool active = false;
    DictationPhase phase = DictationPhase::Idle;
    std::optional<brund::UtcTime> started_at;
    bool locked = false;
    bool hotkey_failed = false;
    ShortcutStatus hotkey;
    InjectionStatus injection;
    bool has_last = false;
    std::optional<std::string> message;
    std::vector<DictationHistoryEntry> history;
};

struct ShortcutsStatus {
    ShortcutStatus record_meeting;
    ShortcutStatus panel;
};

struct CalendarFeedStatus {
    std::string url;
    std::optional<brund::UtcTime> last_updated_at;
    bool last_failed = false;
};

struct Capabilities {
    std::string platform = "linux";
    std::optional<std::string> session;  // "x11" or "wayland"
    bool system_audio = false;
    bool process_loopback = false;
    bool global_shortcuts = false;
    bool tray_click = false;
    bool screenshots = false;
    bool claude_cli = false;
    bool codex_cli = false;
    bool ollama_installed = false;
};

// Which service keys the secret store holds; never the keys themselves.
struct SecretsPresence {
    bool anthropic = false;
    bool eleven_labs = false;
    bool open_ai = false;
    bool open_ai_compatible = false;
};

// The members "recording" and "recap", shared with norv://recording-live.
void write_recording_status(brund::json::Writer& writer, const RecordingStatus& recording);
void write_live_recap(brund::json::Writer& writer, const LiveRecap& recap);
void write_shortcut_status(brund::json::Writer& writer, std::string_view key, const ShortcutStatus& status);

// Field writers command results share.
void write_texts_member(brund::json::Writer& writer, std::string_view key,
                        std::span<const std::string> texts);
void write_ids_member(brund::json::Writer& writer, std::string_view key, std::span<const std::int64_t> ids);
void write_suite_app_member(brund::json::Writer& writer, brund::SuiteApp app);  // key "app"

}  // namespace norv
