// What the dictation's capture hands to its controller thread.
#pragma once

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <optional>

#include "norv-app/sessions/dictation.h"
#include "norv-app/state/app_state.h"
#include "norv-audio/live_audio.h"
#include "norv-core/dictation_store.h"
#include "norv-core/settings.h"

namespace norv {

struct DictationControllerInputs {
    std::future<DictationRecording> recording;
    LiveAudioReceiver audio;
    DictationRecord record;
    AppSettings settings;
    std::shared_ptr<DictationFolder> folder;
    std::shared_ptr<std::atomic<bool>> released;
    bool hands_free = false;
    std::shared_ptr<AppState> state;
};

// The body of "norv-dict-ctl": the controller, then the outcome shown.
void dictation_thread(DictationControllerInputs inputs);
DictationOutcome dictation_controller(DictationControllerInputs& inputs);

// After `delay`, the window's phase back to idle, unless a newer start,
// finish or paste result came in between or a dictation runs.
brund::Task<void> dictation_window_autoclose(std::shared_ptr<AppState> state, std::uint64_t generation,
                                             std::chrono::milliseconds delay);

// brund::block_on on the state's executor, from the dictation's own thread;
// a task that ended by an exception, or that the runtime dropped, gives none.
template <typename T>
std::optional<T> wait_on_runtime(AppState& state, brund::Task<T> task) {
    try {
        return brund::block_on(state.executor, std::move(task));
    } catch (const std::exception& error) {
        state.log_error(std::string("dictation: background work ended without an answer: ") + error.what());
        return std::nullopt;
    }
}

// The same for work without a result: false when it ended without finishing.
inline bool wait_on_runtime(AppState& state, brund::Task<void> task) {
    try {
        brund::block_on(state.executor, std::move(task));
        return true;
    } catch (const std::exception& error) {
        state.log_error(std::string("dictation: background work ended without an answer: ") + error.what());
        return false;
    }
}

}  // namespace norv
