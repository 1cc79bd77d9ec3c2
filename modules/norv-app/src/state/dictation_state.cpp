/*
 * Keeps what dictation holds between runs and runs its jobs. The last text and the desktop hooks
 * share one mutex, and the active injector has its own. Marks count the running dictation threads,
 * so that a caller can wait for the count to reach zero. The worker starts one thread on the first
 * posted job and runs the jobs in the order they were posted. The free functions mostly forward
 * from the app state to its dictation state.
 */
#include "norv-app/state/dictation_state.h"

#include <utility>

#include "norv-app/injection/clipboard.h"
#include "norv-app/state/app_state.h"

namespace norv {

DictationState::DictationState() : threads(std::make_shared<DictationThreadCount>()) {}

DictationState::~DictationState() = default;

std::optional<std::string> DictationState::last_text() const {
    std::lock_guard lock(memory_mutex_);
    return last_text_;
}

void DictationState::store_last_text(std::optional<std::string> text) {
    std::lock_guard lock(memory_mutex_);
    last_text_ = std::move(text);
}

DesktopHooks DictationState::hooks() const {
    std::lock_guard lock(memory_mutex_);
    return hooks_;
}

// Also clears the active injector, so none set under the old hooks stays in place. The two mutexes
// are taken one after the other, not nested, so there is no lock order to keep.
void DictationState::install_hooks(DesktopHooks hooks) {
    {
        std::lock_guard lock(memory_mutex_);
        hooks_ = std::move(hooks);
    }
    set_active_injector(nullptr);
}

std::shared_ptr<TextInjector> DictationState::active_injector() const {
    std::lock_guard lock(injector_mutex_);
    return active_injector_;
}

// Null clears the injector. Callers that already took a copy through active_injector keep theirs
// alive.
void DictationState::set_active_injector(std::shared_ptr<TextInjector> injector) {
    std::shared_ptr<TextInjector> dropped;
    {
        std::lock_guard lock(injector_mutex_);
        dropped = std::exchange(active_injector_, std::move(injector));
    }
    // The last reference may go here: its backend's teardown runs unlocked.
}

DictationThreadMark::DictationThreadMark(const AppState& state) : count_(state.dictation().threads) {
    std::lock_guard lock(count_->mutex);
    ++count_->running;
}

// Notifies with the mutex still held, so a waiter can act on the lowered count only once this
// destructor has let go of it.
DictationThreadMark::~DictationThreadMark() {
    std::lock_guard lock(count_->mutex);
    --count_->running;
    count_->changed.notify_all();
}

// True as soon as no mark is alive, at once if there is none; false if some are left when the
// limit runs out.
bool wait_dictation_threads(const AppState& state, std::chrono::milliseconds limit) {
    DictationThreadCount& count = *state.dictation().threads;
    std::unique_lock lock(count.mutex);
    return count.changed.wait_for(lock, limit, [&count] { return count.running == 0; });
}

// ---- the worker ---------------------------------------------------------------

std::expected<void, std::error_code> DictationWorker::post(const brund::Env& env, Job job) {
    std::lock_guard lock(mutex_);
    // The members are set only once the thread has started. After a failed start queue_ is still
    // null: this job is not queued, and the next post tries again.
    if (!queue_) {
        auto queue = std::make_shared<Queue>();
        // The thread holds its own share of the queue, so the loop can outlive the worker.
        auto thread = env.start_thread("norv-dictation", [queue] { run(queue); });
        if (!thread) return std::unexpected(thread.error());
        queue_ = std::move(queue);
        thread_ = std::move(*thread);
    }
    {
        // The lock order is mutex_ first, then the queue's mutex.
        std::lock_guard queue_lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->changed.notify_one();
    return {};
}

void DictationWorker::run(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queue->mutex);
            queue->changed.wait(lock, [&queue] { return queue->closed || !queue->jobs.empty(); });
            // Closing does not drop waiting jobs: with two queued at that moment, both still run,
            // and only the pass that finds the queue empty returns.
            if (queue->jobs.empty()) return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        // Runs with no lock held, so a job may itself post another one.
        job();
        // Here, not at the next wait: the job may hold the last reference to
        // the state that owns this worker.
        job = nullptr;
    }
}

DictationWorker::~DictationWorker() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!queue_) return;
        {
            std::lock_guard queue_lock(queue_->mutex);
            queue_->closed = true;
        }
        queue_->changed.notify_all();
        // Moved out so that the join below happens without mutex_.
        thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    // When a job drops the last reference to the worker's owner, this destructor runs on the
    // worker's own thread. A thread cannot join itself, so it is detached and leaves the loop by
    // its share of the closed queue.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

// ---- memory -----------------------------------------------------------------

std::uint8_t dictation_tray_flags(const AppState& state) {
    return state.dictation().tray_flags.load();
}
void store_dictation_tray_flags(AppState& state, std::uint8_t flags) {
    state.dictation().tray_flags.store(flags);
}

std::optional<std::string> cached_last_dictation(const AppState& state) {
    return state.dictation().last_text();
}

void store_last_dictation(AppState& state, std::optional<std::string> text) {
    state.dictation().store_last_text(std::move(text));
}

std::expected<void, std::string> MemoryClipboard::set_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    // A set failure leaves the stored text as it was.
    if (failure_) return std::unexpected(*failure_);
    text_ = std::string(text);
    return {};
}

std::expected<std::string, std::string> MemoryClipboard::get_text() {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    if (!text_) return std::unexpected(std::string("the clipboard holds no text"));
    return *text_;
}

std::optional<std::string> MemoryClipboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void MemoryClipboard::set_failure(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
}

void install_desktop_hooks(AppState& state, DesktopHooks hooks) {
    state.dictation().install_hooks(std::move(hooks));
}

DesktopHooks desktop_hooks(const AppState& state) {
    return state.dictation().hooks();
}

std::expected<void, std::string> copy_text_to_clipboard(AppState& state, std::string_view text) {
    // This copy keeps the clipboard alive even if the hooks are replaced during the call.
    const std::shared_ptr<Clipboard> clipboard = desktop_hooks(state).clipboard;
    if (!clipboard) return std::unexpected(std::string("no clipboard is available"));
    return clipboard->set_text(text);
}

}  // namespace norv
