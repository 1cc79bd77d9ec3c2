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

AppSnapshot state_snapshot(AppState& state);
// The same snapshot written into `kept.text`, assigned over `kept.snapshot`
// (whose texts keep their capacity); the lists are written in place while
// the lists mutex is held, not copied. Fails as write_app_snapshot does.
std::expected<void, std::string> write_state_snapshot(AppState& state, KeptSnapshot& kept);

// Reloads meetings, action items and people into the state and emits the
// snapshot; read failures are logged ("list_meetings: {}") and not returned.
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
