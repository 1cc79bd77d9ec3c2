// The lock that marks a recording folder as being written: the recorder
// holds it for the whole recording, and recovery takes it before it repairs
// anything in the folder, so neither ever works on a folder the other one has.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "brund-support/io_error.h"
#include "brund-support/unique_fd.h"

namespace norv {

// An exclusive advisory lock (flock) on the recording folder's own directory
// descriptor, so no lock file is added to the folder. Locks exclude each
// other per open, so two RecordingLocks in one process exclude each other as
// two processes do. The kernel drops the lock when the descriptor is closed
// or its holder dies, also by SIGKILL; the descriptor is close-on-exec, so a
// child process never inherits it. Move-only; it may move between threads
// but is not for use from two threads at once.
class RecordingLock {
public:
    // For a recorder: takes the lock of `folder` (which must exist) without
    // waiting. Take it before the folder's "recording.json" is written and
    // keep it until the tracks are finalised. While another holder has it
    // (recovery repairing the folder, or another recording): EWOULDBLOCK.
    static std::expected<RecordingLock, brund::IoError> acquire(const std::filesystem::path& folder);

    // One attempt that never blocks: the held lock, nullopt while another
    // holder has it, or the error of opening or locking the folder.
    static std::expected<std::optional<RecordingLock>, brund::IoError> try_acquire(
        const std::filesystem::path& folder);

    // Unlocks and closes; nothing once released or moved from.
    void release();
    bool held() const { return static_cast<bool>(fd_); }

    RecordingLock(RecordingLock&&) noexcept = default;
    RecordingLock& operator=(RecordingLock&&) noexcept = default;
    ~RecordingLock() { release(); }

private:
    explicit RecordingLock(brund::UniqueFd fd) : fd_(std::move(fd)) {}
    brund::UniqueFd fd_;
};

}  // namespace norv
