// The snapshot the windows show, copied out of the shared state.
#pragma once

#include "norv-core/snapshot.h"

namespace norv {

class AppState;

AppSnapshot state_snapshot(AppState& state);

// Reloads meetings, action items and people into the state and emits the
// snapshot; read failures are logged ("list_meetings: {}") and not returned.
void refresh_meetings(AppState& state);

}  // namespace norv
