/*
 * Names the reasons for quitting and tracks the progress of a quit. One thread begins it, another
 * can wait until it is marked done, and a single mutex guards both flags and the stored signal
 * list.
 */
#include "norv-app/state/quit.h"

#include <utility>

namespace norv {

std::string to_text(const QuitReason& reason) {
    switch (reason.kind) {
        case QuitReasonKind::Menu:
            return "Menu";
        case QuitReasonKind::ExitRequest:
            return "ExitRequest";
        case QuitReasonKind::Signal:
            return "Signal(\"" + reason.signal_name + "\")";
        case QuitReasonKind::LoopExit:
            return "LoopExit";
        case QuitReasonKind::Restart:
            return "Restart";
    }
    return "Menu";
}

// True for the first caller only, so just one of several competing requests carries out the quit.
bool QuitState::begin_quitting() {
    std::lock_guard lock(mutex_);
    return !std::exchange(quitting_, true);
}

bool QuitState::quitting() const {
    std::lock_guard lock(mutex_);
    return quitting_;
}

bool QuitState::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void QuitState::mark_done() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

bool QuitState::wait_done(std::chrono::nanoseconds limit) const {
    std::unique_lock lock(mutex_);
    // With no quit begun there is nothing to wait for, so this counts as done.
    if (!quitting_) return true;
    // wait_until recomputes what is left after every wake-up.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    changed_.wait_until(lock, deadline, [this] { return done_; });
    return done_;
}

void QuitState::store_ignored_at_start(std::vector<int> signals) {
    std::lock_guard lock(mutex_);
    // The first list stored is kept, even an empty one; later calls change nothing.
    if (!ignored_at_start_) ignored_at_start_ = std::move(signals);
}

std::optional<std::vector<int>> QuitState::ignored_at_start() const {
    std::lock_guard lock(mutex_);
    return ignored_at_start_;
}

}  // namespace norv
