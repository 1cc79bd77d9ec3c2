// The program's own two update steps: download_update fetches the package of
// the newest release (checking again first) and keeps it, verified, in the
// process; install_update_body hands the kept package to the installer. One
// UpdateDownloads per process; nothing of it is written to disk or survives
// a restart.
//
// Lock order: the state's mutex and a tracker's mutex are never held
// together, and neither is held while a download, a check or an
// installation runs. Installations are serialised by an asynchronous lock
// that no thread blocks on, so a claim, a reset or a completion never waits
// for a running installation: the installation works on its own reference
// to the package it took.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brund-support/async_mutex.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-support/thread_annotations.h"
#include "norv-app/lifecycle/update_download.h"
#include "norv-app/lifecycle/update_package.h"
#include "norv-app/lifecycle/update_service.h"
#include "norv-app/lifecycle/updater_error.h"
#include "norv-app/state/events.h"
#include "norv-core/events.h"

namespace norv::updater {

// The progress record of one download.
struct UpdateProgressTracker {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::chrono::steady_clock::time_point> last_sent;
};

// Adds a chunk; the progress to send when one is due: on the first chunk,
// 100 ms or more after the last one sent, and once the announced total is
// reached. A clock that went back makes none due.
std::optional<UpdateProgress> record_update_chunk(UpdateProgressTracker& tracker, std::uint64_t length,
                                                  std::optional<std::uint64_t> total,
                                                  std::chrono::steady_clock::time_point now);

// A release the check offered: the update record and its version text.
struct OfferedUpdate {
    std::shared_ptr<const Update> update;
    std::string version;
};

// What the two steps use of the rest of the program (tests give their own).
struct UpdateDownloadParts {
    // The run-environment guard: its refusal text, or none when it allows.
    std::function<std::optional<std::string>()> guard;
    // True when self-update is supported (an AppImage run with an updater
    // configured).
    std::function<bool()> self_update_supported;
    // Builds an updater from the application's configuration and checks;
    // none when no newer release is offered, else the check's error text.
    std::function<brund::Task<std::expected<std::optional<OfferedUpdate>, std::string>>()> check;
    // The download with signature check; empty: update_download.
    std::function<brund::Task<std::expected<UpdatePackage, UpdaterError>>(std::shared_ptr<const Update>,
                                                                          ChunkCallback, FinishCallback)>
        download;
    // The installation, run on the blocking pool; empty: updater_install.
    std::function<std::expected<void, UpdaterError>(std::shared_ptr<const Update>, std::string_view bytes)>
        install;
    // Forgets the pending update the schedule announced.
    std::function<void()> clear_pending_update;
    // The windows, for "brund://update-progress".
    std::shared_ptr<EventSink> events;
};

// The parts of the program's own update service: its guard, support, check
// and pending update, the updater's download and installation.
UpdateDownloadParts update_download_parts(std::shared_ptr<const UpdateApp> app,
                                          std::shared_ptr<EventSink> events);

class UpdateDownloads {
public:
    enum class ClaimResult { Claimed, AlreadyDownloading, AlreadyDownloaded };

    // Held by the one download_update that may download; dropped unfinished
    // it puts the state back to Idle.
    class DownloadClaim {
    public:
        DownloadClaim(DownloadClaim&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        DownloadClaim& operator=(DownloadClaim&&) = delete;
        ~DownloadClaim() {
            if (owner_ != nullptr) owner_->release_update_download(*this);
        }
        bool finished() const { return owner_ == nullptr; }

    private:
        friend class UpdateDownloads;
        explicit DownloadClaim(UpdateDownloads* owner) : owner_(owner) {}
        UpdateDownloads* owner_;
    };

    struct Claim {
        ClaimResult result = ClaimResult::AlreadyDownloading;
        std::optional<DownloadClaim> claim;  // with Claimed
    };

    UpdateDownloads(brund::Env env, UpdateDownloadParts parts);
    UpdateDownloads(const UpdateDownloads&) = delete;
    UpdateDownloads& operator=(const UpdateDownloads&) = delete;

    // The version whose package is now kept, or the user's error text.
    brund::Task<std::expected<std::string, std::string>> download_update();
    // Installs the kept package; it stays kept either way.
    brund::Task<std::expected<void, std::string>> install_update_body();

    Claim claim_update_download(std::string_view version) BRUND_EXCLUDES(mutex_);
    void complete_update_download(DownloadClaim& claim, std::string version,
                                  std::shared_ptr<const Update> update,
                                  std::shared_ptr<const UpdatePackage> bytes) BRUND_EXCLUDES(mutex_);
    void release_update_download(DownloadClaim& claim) BRUND_EXCLUDES(mutex_);
    void reset_update_download() BRUND_EXCLUDES(mutex_);

    // For tests and the status: "Idle", "Downloading" or "Downloaded <version>".
    std::string state_text() const BRUND_EXCLUDES(mutex_);

private:
    struct Idle {};
    struct Downloading {};
    struct Downloaded {
        std::shared_ptr<const Update> update;
        std::shared_ptr<const UpdatePackage> bytes;
        std::string version;
    };
    using State = std::variant<Idle, Downloading, Downloaded>;

    void log(brund::LogLevel level, std::string message) const;

    const brund::Env env_;
    const UpdateDownloadParts parts_;
    mutable brund::Mutex mutex_;
    State state_ BRUND_GUARDED_BY(mutex_) = Idle{};
    brund::AsyncMutex install_lock_;
};

}  // namespace norv::updater
