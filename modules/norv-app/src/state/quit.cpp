#include "norv-app/state/quit.h"

#include <mutex>

#include "norv-app/state/app_state.h"
#include "norv-asr/speech_shutdown.h"

namespace norv {

std::string to_text(const QuitReason& reason) {
    switch (reason.kind) {
        case QuitReasonKind::Menu:
            return "menu";
        case QuitReasonKind::ExitRequest:
            return "exit request";
        case QuitReasonKind::Signal:
            return "signal " + std::to_string(reason.signal);
        case QuitReasonKind::LoopExit:
            return "loop exit";
        case QuitReasonKind::Restart:
            return "restart";
    }
    return "menu";
}

void set_quit_sequence(AppState& state, QuitSequence sequence) {
    state.set_quit_sequence(std::move(sequence));
}

namespace {

void run_sequence(AppState& state, const QuitSequence& sequence) {
    if (sequence) {
        try {
            sequence(state);
        } catch (const std::exception& e) {
            state.log_error(std::string("quit sequence failed: ") + e.what());
        }
    }
}

}  // namespace

void request_quit(const std::shared_ptr<AppState>& state, QuitReason reason) {
    if (!state->quit.mark_started()) {
        state->log_info("quit: " + to_text(reason) + " ignored — already quitting");
        return;
    }
    state->log_info("quit: " + to_text(reason));
    // Running transcriptions and processing runs read this before anything else.
    state->speech_shutdown().begin();
    QuitSequence sequence = state->quit_sequence();
    auto thread = state->env.start_thread(
        "norv-quit", [held = state, sequence, finished = state->quit.finisher()]() mutable {
            run_sequence(*held, sequence);
            // Let go first: a waiter may end the state once it is marked.
            sequence = nullptr;
            held.reset();
            finished();
        });
    if (!thread) {
        state->log_error("quit: could not start the quit thread: " + thread.error().message());
        run_sequence(*state, sequence);
        state->quit.mark_finished();
        return;
    }
    thread->detach();
}

}  // namespace norv
