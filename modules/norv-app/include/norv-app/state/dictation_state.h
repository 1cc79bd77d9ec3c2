// The process-wide parts of dictation: the dictation window's generation and
// busy flag, the last dictated text, the tray flags, and the desktop hooks of
// clipboard and text injection that the desktop layer (or a test) installs.
//
// Lock order: DictationWindowState::mutex before AppState's status (lock_status).
// DictationMemory::mutex is taken alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norv-app/injection/text_injector.h"

namespace norv {

struct DictationWindowState {
    std::mutex mutex;
    // Bumped by every start, finish and shown paste result; a delayed close
    // acts only while it is unchanged. Changed under `mutex`.
    std::uint64_t generation = 0;
    // From a start until its controller finished; changed under `mutex`,
    // read anywhere.
    std::atomic<bool> busy{false};
};

DictationWindowState& dictation_window_state();

// Bit 0: dictation on ("Copy last dictation" shown); bit 1: a last dictation exists.
inline constexpr std::uint8_t kTrayDictationEnabled = 1;
inline constexpr std::uint8_t kTrayHasLastDictation = 2;
std::uint8_t dictation_tray_flags();
void store_dictation_tray_flags(std::uint8_t flags);

// The final text of the newest dictation of this run; memory only.
std::optional<std::string> cached_last_dictation();
void store_last_dictation(std::optional<std::string> text);

// The system clipboard. The desktop layer installs the real one.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
};

// Keeps the last text; can be told to refuse.
class MemoryClipboard : public Clipboard {
public:
    std::expected<void, std::string> set_text(std::string_view text) override;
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

void install_desktop_hooks(DesktopHooks hooks);
DesktopHooks desktop_hooks();

// Counts the dictation's own threads (controller, feed, paste, toggles)
// while they run, so that a quit, or a test, can wait for them to end.
class DictationThreadMark {
public:
    DictationThreadMark();
    ~DictationThreadMark();
    DictationThreadMark(const DictationThreadMark&) = delete;
    DictationThreadMark& operator=(const DictationThreadMark&) = delete;
};

// True when none runs any more, waiting at most `limit`.
bool wait_dictation_threads(std::chrono::milliseconds limit);

// Back to the state of a program that just started: no dictation busy, no
// last text, no hooks. For a fresh AppState in the same process.
void reset_dictation_process_state();

}  // namespace norv
