// Small pieces of the shell that threads, triggers and services are handed
// as callbacks: the accessibility poll, the dictation and quick-note
// triggers, the logging of shortcut registration outcomes and the phone
// companion's hooks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norv-app/shell/run_variant.h"
#include "norv-core/records.h"
#include "norv-core/status_records.h"
#include "norv-storage/repo_meetings.h"

namespace norv {

class AppState;

// ---- the accessibility poll ----------------------------------------------

// The poll generation: every new poll takes the next one, so an older poll
// ends without a word.
class AccessibilityPolls {
public:
    std::uint64_t begin() { return ++generation_; }
    std::uint64_t current() const { return generation_.load(); }

private:
    std::atomic<std::uint64_t> generation_{0};
};

inline constexpr int accessibility_poll_waits = 120;

// The body of the poll's thread: up to 120 waits of a second each (`wait`
// gets the length); it ends silently as soon as `polls` moved past
// `generation`, else refreshes the text-injection status and emits
// norv://permissions. The state is held weakly: a state that has gone gets
// the event no more.
void accessibility_poll_thread(std::weak_ptr<AppState> state, AccessibilityPolls& polls,
                               std::uint64_t generation,
                               const std::function<void(std::chrono::milliseconds)>& wait);

// Starts a poll on the thread "norv-accessibility-poll" (the Env's); false
// when the thread could not start.
bool start_accessibility_poll(const std::shared_ptr<AppState>& state,
                              std::shared_ptr<AccessibilityPolls> polls);

// ---- dictation and quick-note triggers --------------------------------------

// Stops the running dictation, else starts one (hands-free or held).
void toggle_dictation(const std::shared_ptr<AppState>& state);
void toggle_hands_free_dictation(const std::shared_ptr<AppState>& state);
// The held trigger was let go: stops a dictation that is not hands-free.
void release_dictation_key(const std::shared_ptr<AppState>& state);
// Nothing while captures are blocked (onboarding); else finishes the running
// quick note or starts one.
void toggle_quick_note(const std::shared_ptr<AppState>& state);
void toggle_hands_free_quick_note(const std::shared_ptr<AppState>& state);
void release_quick_note_key(const std::shared_ptr<AppState>& state);

// ---- shortcut registration outcomes -----------------------------------------

struct ShortcutResult {
    ShortcutKind kind = ShortcutKind::QuickNote;
    std::string text;
    friend bool operator==(const ShortcutResult&, const ShortcutResult&) = default;
};

struct ShortcutOutcome {
    std::vector<ShortcutResult> results;
    std::string summary;
    std::vector<std::string> failures;
};

// Logs a registration attempt's outcome once: an outcome equal to the last
// (results in order, summary) only replaces the handle kept with it;
// another is logged with the next attempt number.
class ShortcutOutcomes {
public:
    void record(const AppState& state, ShortcutOutcome outcome, std::shared_ptr<void> handle);
    // The attempt the stored outcome was logged with; 0 before any.
    std::uint64_t attempt() const;
    std::shared_ptr<void> handle() const;

private:
    mutable std::mutex mutex_;
    std::optional<ShortcutOutcome> last_;
    std::shared_ptr<void> handle_;
    std::uint64_t attempt_ = 0;
    std::uint64_t attempts_ = 0;
};

// ---- the phone companion's hooks ---------------------------------------------

// norv://companion with a null payload to all windows; nothing once the
// state has gone.
void emit_companion_changed(const std::weak_ptr<AppState>& state);
// What an import of a phone recording takes from the state (recordings
// folder, template, database, language); none once the state has gone.
std::optional<RecordingImportContext> companion_recordings_dir(const std::weak_ptr<AppState>& state);

// ---- meeting packages ------------------------------------------------------

// An imported package's records as the repository takes them.
struct PackageMeeting {
    MeetingBundle bundle;
    std::vector<MeetingContextItem> context_items;
};

// The bundle in one repository write; for a meeting that was not there
// before, its context items too. Context that cannot be stored is logged
// ("importing package context failed: {}") and the import still counts.
StorageResult<ImportedMeeting> store_package_meeting(const AppState& state, const PackageMeeting& package);

}  // namespace norv
