// What dictation and quick notes keep beside one AppState (`AppState::dictation`):
// the start locks and stop counters, the last dictated text, the tray flags, the desktop hooks of
// clipboard and text injection that the desktop layer (or a test) installs,
// the count of the dictation's own threads and the one worker thread that
// takes the shortcuts and toggles in the order they came.
//
// Lock order: the memory mutex and the thread count's are taken alone; the
// worker's mutex only before its queue's. The dictation window's generation
// and busy flag live in the status record (DictationWindow).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "brund-support/env.h"
#include "norv-app/injection/text_injector.h"

namespace norv {

class AppState;

// Bit 0: dictation on ("Copy last dictation" shown); bit 1: a last dictation exists.
inline constexpr std::uint8_t tray_dictation_enabled = 1;
inline constexpr std::uint8_t tray_has_last_dictation = 2;
std::uint8_t dictation_tray_flags(const AppState& state);
void store_dictation_tray_flags(AppState& state, std::uint8_t flags);

// The final text of the newest dictation of this run; memory only.
std::optional<std::string> cached_last_dictation(const AppState& state);
void store_last_dictation(AppState& state, std::optional<std::string> text);

// The system clipboard. The desktop layer installs the real one.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
    // The clipboard's plain text; the reason when it holds none or cannot
    // be read.
    virtual std::expected<std::string, std::string> get_text() {
        return std::unexpected(std::string("the clipboard cannot be read"));
    }
};

// Keeps the last text; can be told to refuse.
class MemoryClipboard : public Clipboard {
public:
    std::expected<void, std::string> set_text(std::string_view text) override;
    std::expected<std::string, std::string> get_text() override;
    std::optional<std::string> text() const;
    void set_failure(std::optional<std::string> reason);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::optional<std::string> failure_;
};

struct DesktopHooks {
    std::shared_ptr<Clipboard> clipboard;  // none: every copy fails
    InjectorFactory injector;              // empty: the clipboard backend
};

void install_desktop_hooks(AppState& state, DesktopHooks hooks);
DesktopHooks desktop_hooks(const AppState& state);

// How many of the dictation's own threads and queued jobs (controller, feed,
// paste, shortcuts, toggles) are still running.
struct DictationThreadCount {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;  // guarded by mutex
};

// Counts one of them while it lives, so that a quit, or a test, can wait
// for them to end. Holds the count, not the state, so a mark may outlive it.
class DictationThreadMark {
public:
    explicit DictationThreadMark(const AppState& state);
    ~DictationThreadMark();
    DictationThreadMark(const DictationThreadMark&) = delete;
    DictationThreadMark& operator=(const DictationThreadMark&) = delete;

private:
    std::shared_ptr<DictationThreadCount> count_;
};

// True when none runs any more, waiting at most `limit`.
bool wait_dictation_threads(const AppState& state, std::chrono::milliseconds limit);

// One thread, "norv-dictation", that runs the jobs posted to it one after
// another in the order they were posted. It starts with the first job and
// ends with its owner: the destructor lets the queued jobs finish and joins
// it (or lets it go when the last job ended the owner on the worker itself).
class DictationWorker {
public:
    using Job = std::function<void()>;

    DictationWorker() = default;
    ~DictationWorker();
    DictationWorker(const DictationWorker&) = delete;
    DictationWorker& operator=(const DictationWorker&) = delete;

    // Queues `job`; the first one starts the thread through `env`. The
    // thread starter's reason when it could not, and then `job` is dropped.
    std::expected<void, std::error_code> post(const brund::Env& env, Job job);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Job> jobs;  // guarded by mutex
        bool closed = false;   // guarded by mutex
    };
    static void run(const std::shared_ptr<Queue>& queue);

    std::mutex mutex_;
    std::shared_ptr<Queue> queue_;  // set once the thread runs; guarded by mutex_
    std::thread thread_;            // guarded by mutex_
};

class DictationState {
public:
    DictationState();
    ~DictationState();
    DictationState(const DictationState&) = delete;
    DictationState& operator=(const DictationState&) = delete;

    // Held across a whole dictation start, so two starts at once cannot
    // both capture.
    std::mutex start_mutex;
    // Bumped by every stop; a start that finds it changed once its session is
    // stored was overtaken by a stop and stops at once.
    std::atomic<std::uint64_t> stop_requests{0};
    // Presses and releases of the hold shortcut, counted where they arrive: a
    // release stops the hold dictation of every press up to it, also one whose
    // start was still opening the microphone when the key came up.
    std::atomic<std::uint64_t> hold_presses{0};
    std::atomic<std::uint64_t> hold_released{0};
    // The same lock for quick-note starts.
    std::mutex quick_note_start_mutex;

    std::atomic<std::uint8_t> tray_flags{0};
    const std::shared_ptr<DictationThreadCount> threads;

    std::optional<std::string> last_text() const;
    void store_last_text(std::optional<std::string> text);
    DesktopHooks hooks() const;
    // New hooks forget the cached backend: it came from the old factory.
    void install_hooks(DesktopHooks hooks);
    // The backend the last choice made; held only to copy or replace it.
    std::shared_ptr<TextInjector> active_injector() const;
    void set_active_injector(std::shared_ptr<TextInjector> injector);

private:
    mutable std::mutex memory_mutex_;
    std::optional<std::string> last_text_;  // guarded by memory_mutex_
    DesktopHooks hooks_;                    // guarded by memory_mutex_
    mutable std::mutex injector_mutex_;
    std::shared_ptr<TextInjector> active_injector_;  // guarded by injector_mutex_

public:
    // Last, so that it ends first, while the rest is still there for its jobs.
    DictationWorker worker;
};

}  // namespace norv
