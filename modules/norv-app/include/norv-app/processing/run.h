// The meeting processing run: a saved meeting with its tracks made into a
// finished note (transcript, speakers, summary, tasks, AI title, webhook),
// raced against the quit, with the stage reached recorded in the meeting row
// so a failed or interrupted meeting can be retried or resumed from there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-ai/backend_selection.h"
#include "norv-app/processing/naming.h"
#include "norv-app/processing/voice_profiles.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"
#include "norv-core/templates.h"

namespace norv {

class AppState;

struct MeetingRun {
    std::int64_t meeting_id = 0;
    std::filesystem::path mic_track;  // its folder is the meeting folder
    std::optional<std::filesystem::path> system_track;
    AppSettings settings;
    Template summary_template;
    std::vector<std::string> attendees;
    bool title_is_automatic = false;
    bool summary_only = false;
};

// The stored error of a meeting whose run a quit stopped.
inline constexpr std::string_view quit_during_processing_text =
    "norv quit while this meeting was being processed. Processing continues on the next start.";

// Runs inside a processing job. Every outcome goes to the database, the
// status record, the log and the notice; nothing is returned. Once the quit
// has begun the run writes nothing more than its "stopped" record.
brund::Task<void> run_meeting_processing(std::shared_ptr<AppState> state, MeetingRun run);

// Sorted distinct names that may be spoken: people with a voiceprint, the
// meeting's attendees, and the title's words that start with an upper-case
// letter; each trimmed and at least 2 characters long.
std::vector<std::string> speaker_name_hints(const std::optional<Meeting>& meeting,
                                            std::span<const VoiceCandidate> voiceprints);

// True when the backend is the built-in model and that model cannot be used
// yet (no local folder, unknown or embedding model id, file missing or of
// another size).
bool summary_waits_for_builtin_model(const ai::AiBackendConfig& config, const brund::Env& env);

}  // namespace norv
