// The application snapshot: the whole state the front end shows, written as
// one compact JSON text for get_snapshot and for norv://snapshot alike. The
// shell copies the values out of the shared state; the writer only reads
// them, holds no lock and keeps no state.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norv-core/records.h"
#include "norv-core/settings.h"
#include "norv-core/status_records.h"

namespace norv {

// A list the state replaces whole and never changes in place, so a snapshot
// takes a reference to it instead of a copy. Empty counts as an empty list.
template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

template <class T>
SharedList<T> share_list(std::vector<T> items) {
    return std::make_shared<const std::vector<T>>(std::move(items));
}

struct AppSnapshot {
    SharedList<Meeting> meetings;
    SharedList<Person> people;
    std::int64_t open_task_count = 0;
    std::shared_ptr<const ProjectTree> project_tree;  // empty: no firms, empty inbox
    SharedList<Template> custom_templates;
    AppSettings settings;
    RecordingStatus recording;
    LiveRecap recap;
    std::optional<std::int64_t> processing_meeting_id;
    std::optional<std::string> processing_stage;
    std::optional<double> processing_progress;
    std::uint64_t graph_revision = 0;
    std::vector<std::int64_t> stale_summary_meeting_ids;
    ModelStatus model;
    QuickNoteStatus quick_note;
    DictationStatus dictation;
    ShortcutsStatus shortcuts;
    std::vector<CalendarFeedStatus> calendar_feeds;
    std::optional<MeetingAppRef> pending_app;
    std::string status_text;
    bool needs_onboarding = false;
    bool is_capture_blocked_by_onboarding = false;
    Capabilities capabilities;
    std::vector<std::string> available_ollama_models;
    SecretsPresence secrets;
    std::optional<std::string> last_error;
    std::string app_version;
    bool store_build = false;  // always false on this system
};

// The compact snapshot text. Fails only when the buffer cannot grow; the
// caller decides what follows (the emitter logs it, get_snapshot answers
// with it).
std::expected<std::string, std::string> write_app_snapshot(const AppSnapshot& snapshot);

// The same text into `buffer`, which is emptied first and keeps its
// capacity. For the snapshot emitter, which keeps one buffer for all its
// snapshots: after the first, writing neither allocates nor touches fresh
// memory unless the state has grown. On failure `buffer` is left empty.
std::expected<void, std::string> write_app_snapshot(const AppSnapshot& snapshot, std::string& buffer);

}  // namespace norv
