// The live session of a meeting recording: the live transcript with speaker
// labels in the recorder window, and the live recap an AI provider refreshes
// every half minute while the recap panel is open.
#pragma once

#include <cstdint>
#include <memory>

#include "brund-support/runtime.h"
#include "norv-ai/live_recap.h"

namespace norv {

class AppState;

// Starts the speech engine of the focus setting and its two workers, hands
// their inputs to the recording of `generation` and runs the transcript
// loop on a thread of its own ("norv-live-loop": receiving results blocks)
// until the workers have ended. Spawned by start_live_session only.
brund::Task<void> live_recording_session(std::shared_ptr<AppState> state, std::uint64_t generation);

// Flips the recap panel; opening it starts the live session when it does
// not run yet.
void toggle_live_recap(const std::shared_ptr<AppState>& state);

// The recap's content with age 0, and the recording-live event.
void store_live_recap(AppState& state, const ai::RecapPayload& recap);

// The quick note's level event: its own field, the others 0 (the dictation's
// is `emit_dictation_level` in dictation.h).
void emit_quick_note_level(AppState& state, float level);

}  // namespace norv
