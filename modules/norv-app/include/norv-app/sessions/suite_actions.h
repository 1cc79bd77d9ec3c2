// What the suite's actions may ask of dictations and notes: start a
// dictation, store a note, and the quit step that ends the actions worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/time.h"
#include "norv-app/sessions/dictation.h"
#include "norv-storage/database.h"

namespace norv {

class AppState;

struct SuiteDictationFlags {
    bool dictation_enabled = false;
    bool dictation_running = false;
    bool recording_active = false;
    bool self_test_running = false;
    bool quick_note_running = false;
    // 0 granted, 1 denied, 2 not decided; anything else counts as granted.
    std::uint8_t microphone_permission = 255;
};

struct SuiteReply {
    bool success = false;
    // Success: the JSON text {"dialog":…} (with "asking"); failure: the message.
    std::string text;
};

// Checks in the order users expect, then starts the dictation through
// `start`, which waits for what the toggle did: the reply says that, not what
// was hoped for.
SuiteReply suite_start_dictation(const SuiteDictationFlags& flags,
                                 const std::function<DictationToggleResult()>& start,
                                 const std::function<void()>& show_main_window);

// The flags as the state has them now.
SuiteDictationFlags suite_dictation_flags(AppState& state);
// suite_start_dictation over the state: the toggle, waited for at most
// `limit` (the microphone may take a while to open).
SuiteReply suite_start_dictation(const std::shared_ptr<AppState>& state,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

// A ready note with one "me" segment holding the text, all in one
// transaction. The new id or "Could not save the note: %@".
std::expected<std::int64_t, std::string> suite_save_note(const Database& db, std::string_view text,
                                                         std::string_view template_id,
                                                         const std::optional<std::string>& language,
                                                         brund::UtcTime time, brund::UtcTime now);

// The running worker's stop, kept while it runs.
void install_suite_actions_worker(AppState& state, std::function<void()> stop);
// Stops and forgets the worker; a second call does nothing.
void stop_suite_actions_worker(AppState& state);

}  // namespace norv
