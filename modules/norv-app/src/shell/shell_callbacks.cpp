/*
 * Connects shell events to the sessions and the database: shortcut presses and releases, the
 * accessibility poll, shortcut results, and the companion's notices and imports. Callbacks that
 * may outlast the application take a weak pointer to the state and do nothing once it is gone.
 * Session slots are locked only long enough to read them, and the lock is dropped before a session
 * function is called.
 */
#include "norv-app/shell/shell_callbacks.h"

#include <fmt/format.h>

#include <thread>

#include "norv-app/injection/text_injector.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-core/events.h"
#include "norv-storage/repo_context.h"

namespace norv {
namespace {

std::string_view shortcut_name(ShortcutKind kind) {
    switch (kind) {
        case ShortcutKind::QuickNote:
            return "quick note";
        case ShortcutKind::Dictation:
            return "dictation";
        case ShortcutKind::RecordMeeting:
            return "record meeting";
        case ShortcutKind::Panel:
            return "panel";
    }
    return "unknown";
}

// A second press stops the running dictation whichever way it was started; `hands_free` matters
// only for a new one.
void toggle_dictation_with(const std::shared_ptr<AppState>& state, bool hands_free) {
    if (dictation_is_running(*state)) {
        stop_dictation_capture(*state);
        return;
    }
    (void)start_dictation_capture(state, hands_free);
}

void toggle_quick_note_with(const std::shared_ptr<AppState>& state, bool hands_free) {
    // While onboarding blocks capture the toggle does nothing at all, so it does not finish a
    // running note either.
    if (state->lock_status()->onboarding_blocks_capture) return;
    if (quick_note_is_running(*state)) {
        finish_quick_note(state);
        return;
    }
    (void)start_quick_note(state, hands_free);
}

}  // namespace

// Waits in steps of one second and checks the generation after each, so a newer poll ends this one
// within about a second. The state is locked only after the last wait; until then the thread does
// not keep the application alive.
void accessibility_poll_thread(std::weak_ptr<AppState> state, AccessibilityPolls& polls,
                               std::uint64_t generation,
                               const std::function<void(std::chrono::milliseconds)>& wait) {
    for (int waited = 0; waited < accessibility_poll_waits; ++waited) {
        wait(std::chrono::seconds(1));
        if (polls.current() != generation) return;
    }
    auto held = state.lock();
    if (!held) return;
    refresh_injection_status(*held);
    (void)emit_event(*held, event_name::permissions, write_permissions_status(PermissionsStatus{}));
}

bool start_accessibility_poll(const std::shared_ptr<AppState>& state,
                              std::shared_ptr<AccessibilityPolls> polls) {
    // Taken before the thread exists, so an older poll gives way even if the new thread cannot be
    // started.
    const std::uint64_t generation = polls->begin();
    auto started =
        state->env.start_thread("norv-accessibility-poll", [weak = std::weak_ptr(state), polls, generation] {
            // sleep_for sleeps on after an interruption, for the rest of the second.
            accessibility_poll_thread(weak, *polls, generation, [](std::chrono::milliseconds length) {
                std::this_thread::sleep_for(length);
            });
        });
    if (!started) {
        state->log_warn(fmt::format("could not start the accessibility poll: {}", started.error().message()));
        return false;
    }
    // Nobody joins the thread, which is why its closure shares ownership of `polls`.
    started->detach();
    return true;
}

void toggle_dictation(const std::shared_ptr<AppState>& state) {
    toggle_dictation_with(state, false);
}

void toggle_hands_free_dictation(const std::shared_ptr<AppState>& state) {
    toggle_dictation_with(state, true);
}

// Ends push-to-talk only: a hands-free dictation goes on after the key is released, and an empty
// slot is ignored.
void release_dictation_key(const std::shared_ptr<AppState>& state) {
    bool held = false;
    {
        auto slot = state->lock_dictation_slot();
        held = *slot && !(*slot)->hands_free;
    }
    if (held) stop_dictation_capture(*state);
}

void toggle_quick_note(const std::shared_ptr<AppState>& state) {
    toggle_quick_note_with(state, false);
}

void toggle_hands_free_quick_note(const std::shared_ptr<AppState>& state) {
    toggle_quick_note_with(state, true);
}

// A locked note survives the release of the key and must be finished by another toggle.
void release_quick_note_key(const std::shared_ptr<AppState>& state) {
    bool held = false;
    {
        auto slot = state->lock_quick_note_slot();
        held = *slot && !(*slot)->locked;
    }
    if (held) finish_quick_note(state);
}

// An outcome with the same results and summary as the last one keeps its attempt number and logs
// nothing, but the new handle still replaces the old. Outcomes A, A, B therefore get attempts 1, 1
// and 2. Failures are not part of the comparison.
void ShortcutOutcomes::record(const AppState& state, ShortcutOutcome outcome, std::shared_ptr<void> handle) {
    std::lock_guard lock(mutex_);
    if (last_ && last_->results == outcome.results && last_->summary == outcome.summary) {
        handle_ = std::move(handle);
        return;
    }
    attempt_ = ++attempts_;
    for (const ShortcutResult& result : outcome.results) {
        state.log_info(
            fmt::format("shortcut attempt {}: {}: {}", attempt_, shortcut_name(result.kind), result.text));
    }
    for (const std::string& failure : outcome.failures) {
        state.log_warn(fmt::format("shortcut attempt {}: {}", attempt_, failure));
    }
    last_ = std::move(outcome);
    handle_ = std::move(handle);
}

std::uint64_t ShortcutOutcomes::attempt() const {
    std::lock_guard lock(mutex_);
    return attempt_;
}

std::shared_ptr<void> ShortcutOutcomes::handle() const {
    std::lock_guard lock(mutex_);
    return handle_;
}

void emit_companion_changed(const std::weak_ptr<AppState>& state) {
    if (auto held = state.lock()) {
        (void)emit_event(*held, event_name::companion, std::string(companion_changed_payload));
    }
}

// Returns the whole import context, not just a folder, or nullopt once the state is gone.
std::optional<RecordingImportContext> companion_recordings_dir(const std::weak_ptr<AppState>& state) {
    auto held = state.lock();
    if (!held) return std::nullopt;
    return recording_import_context(*held);
}

StorageResult<ImportedMeeting> store_package_meeting(const AppState& state, const PackageMeeting& package) {
    auto stored = import_meeting_bundle(state.db, package.bundle);
    if (!stored) return stored;
    // A meeting that was already there keeps its context items as they are; the package's items
    // are not merged in.
    if (stored->already_present || package.context_items.empty()) return stored;
    std::vector<MeetingContextItem> items = package.context_items;
    for (MeetingContextItem& item : items) {
        // The id and meeting id in the package do not belong to this database, so the item gets no
        // id and the id of the meeting just stored.
        item.id.reset();
        item.meeting_id = stored->meeting_id;
    }
    // A failure here is only logged: the meeting itself is stored by now, and the caller gets it
    // as a success.
    if (auto context = upsert_context_items(state.db, stored->meeting_id, items); !context) {
        state.log_error(fmt::format("importing package context failed: {}", context.error().message()));
    }
    return stored;
}

}  // namespace norv
