#include "norv-app/state/dictation_state.h"

#include <condition_variable>
#include <utility>

#include "norv-app/injection/clipboard.h"

namespace norv {
namespace {

struct DictationMemory {
    std::mutex mutex;
    std::optional<std::string> last_text;
    DesktopHooks hooks;
};

DictationMemory& memory() {
    static DictationMemory value;
    return value;
}

std::atomic<std::uint8_t> tray_flags{0};

std::mutex threads_mutex;
std::condition_variable threads_changed;
int threads_running = 0;

}  // namespace

DictationWindowState& dictation_window_state() {
    static DictationWindowState value;
    return value;
}

DictationThreadMark::DictationThreadMark() {
    std::lock_guard lock(threads_mutex);
    ++threads_running;
}

DictationThreadMark::~DictationThreadMark() {
    std::lock_guard lock(threads_mutex);
    --threads_running;
    threads_changed.notify_all();
}

bool wait_dictation_threads(std::chrono::milliseconds limit) {
    std::unique_lock lock(threads_mutex);
    return threads_changed.wait_for(lock, limit, [] { return threads_running == 0; });
}

std::uint8_t dictation_tray_flags() {
    return tray_flags.load();
}
void store_dictation_tray_flags(std::uint8_t flags) {
    tray_flags.store(flags);
}

std::optional<std::string> cached_last_dictation() {
    std::lock_guard lock(memory().mutex);
    return memory().last_text;
}

void store_last_dictation(std::optional<std::string> text) {
    std::lock_guard lock(memory().mutex);
    memory().last_text = std::move(text);
}

std::expected<void, std::string> MemoryClipboard::set_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    text_ = std::string(text);
    return {};
}

std::optional<std::string> MemoryClipboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void MemoryClipboard::set_failure(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
}

void install_desktop_hooks(DesktopHooks hooks) {
    std::lock_guard lock(memory().mutex);
    memory().hooks = std::move(hooks);
}

DesktopHooks desktop_hooks() {
    std::lock_guard lock(memory().mutex);
    return memory().hooks;
}

void reset_dictation_process_state() {
    {
        std::lock_guard lock(dictation_window_state().mutex);
        dictation_window_state().busy = false;
    }
    {
        std::lock_guard lock(memory().mutex);
        memory().last_text.reset();
        memory().hooks = {};
    }
    tray_flags.store(0);
}

std::expected<void, std::string> copy_text_to_clipboard(AppState&, std::string_view text) {
    const std::shared_ptr<Clipboard> clipboard = desktop_hooks().clipboard;
    if (!clipboard) return std::unexpected(std::string("no clipboard is available"));
    return clipboard->set_text(text);
}

}  // namespace norv
