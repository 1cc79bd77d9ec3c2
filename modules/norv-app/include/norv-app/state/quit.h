// Quitting: why a quit started, and the process's quit state that every
// subsystem consults (a recording or quick note is refused while quitting).
// The quit sequence itself lives in lifecycle/quit.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norv {

class AppState;

enum class QuitReasonKind { Menu, ExitRequest, Signal, LoopExit, Restart };

struct QuitReason {
    QuitReasonKind kind = QuitReasonKind::Menu;
    std::string signal_name = {};  // Signal only: "SIGTERM", "SIGHUP" or "SIGINT"
};
// The form log lines use: `Menu`, `ExitRequest`, `LoopExit`, `Restart`, and
// `Signal("SIGTERM")`.
std::string to_text(const QuitReason& reason);

// One per process, created empty before anything else (also before the
// application state, so a quit works when the state never came up), and
// shared by whatever quits. Two flags under one lock: `quitting`, set once by
// the first request, and `done`, set when the steps have finished. A lock
// that a holder left by an exception is still usable: nothing here throws
// while holding it.
class QuitState {
public:
    QuitState() = default;
    QuitState(const QuitState&) = delete;
    QuitState& operator=(const QuitState&) = delete;

    // Sets `quitting`; true for the first caller only.
    bool begin_quitting();
    bool quitting() const;
    bool done() const;
    // Sets `done` and wakes every waiter.
    void mark_done();
    // True at once when no quit runs; otherwise waits up to `limit` for
    // `done` and returns it.
    bool wait_done(std::chrono::nanoseconds limit) const;

    // Set only by the restart request, right after it began the quit; read
    // without the lock once `done` was seen under it.
    std::atomic<bool> restart_requested{false};

    // The quit signals whose disposition was "ignore" at the program's start;
    // the first list stored stays. Absent until stored.
    void store_ignored_at_start(std::vector<int> signals);
    std::optional<std::vector<int>> ignored_at_start() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool quitting_ = false;                             // guarded by mutex_
    bool done_ = false;                                 // guarded by mutex_
    std::optional<std::vector<int>> ignored_at_start_;  // guarded by mutex_
};

// The quit entry for code that holds the application state: the request of
// lifecycle/quit.h on the quit the state is wired to (the program's, or one
// of the state's own that has no window shell). Starts the quit once; a later
// request only logs "quit: {} ignored — already quitting".
void request_quit(const std::shared_ptr<AppState>& state, QuitReason reason);

}  // namespace norv
