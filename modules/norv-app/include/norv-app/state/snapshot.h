// The snapshot the windows show, copied out of the shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "norv-core/records.h"
#include "norv-core/snapshot.h"

namespace norv {

class AppState;
struct KeptSnapshot;
struct StatusRecord;

// Takes the settings, capabilities and secret store one after the other,
// then the status mutex alone; the cached lists are shared, not copied.
AppSnapshot state_snapshot(AppState& state);
// The same snapshot assigned over `kept.snapshot` (whose texts keep their
// capacity) and written into `kept.text` with no lock held. Fails as
// write_app_snapshot does.
std::expected<void, std::string> write_state_snapshot(AppState& state, KeptSnapshot& kept);

// The model download's text ("Downloading model… 42%", "Preparing model…"),
// localized; none while no model is being prepared.
std::optional<std::string> model_status_text(const StatusRecord& status);

// Reloads meetings, people, custom templates, the open-task count and,
// with a suite publisher, the catalogue into the state, publishes the task
// rows, and emits the snapshot. A read that fails leaves its list empty
// (the meetings' failure is logged "list_meetings: {}"); the five fields
// are always replaced together. Takes the status mutex itself: the caller
// must not hold it. Blocking.
void refresh_meetings(AppState& state);

// A meeting's status, stage and error as a job ended it.
struct ShownOutcome {
    MeetingStatus status = MeetingStatus::Failed;
    std::optional<ProcessingStage> stage;
    std::optional<std::string> error;
};

// For an outcome whose write failed: the loaded meeting list shows it as if
// stored (until the next reload), and the snapshot is emitted.
void show_unstored_outcome(AppState& state, std::int64_t meeting_id, const ShownOutcome& outcome);

}  // namespace norv
