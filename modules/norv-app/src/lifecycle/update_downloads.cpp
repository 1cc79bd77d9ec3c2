/*
 * Carries one update from check through download to installation and keeps the package in
 * memory-side state between the two calls. Under mutex_ the state goes from Idle to Downloading to
 * Downloaded; a claim gives one caller the right to download, and releasing it unfinished leads
 * back to Idle. download_update checks, claims, downloads and then publishes the package, and
 * install_update_body takes shared references to it and installs on a blocking thread. Progress
 * events are thinned out on the way to the event sink.
 */
#include "norv-app/lifecycle/update_downloads.h"

#include <fmt/format.h>

#include "norv-app/lifecycle/update_install.h"
#include "norv-app/state/localize.h"
#include "norv-core/system_effects_guard.h"

namespace norv::updater {

namespace {

constexpr std::string_view unsupported_text =
    "norv does not update itself on this system. New versions come as an installer or through your package "
    "manager.";
constexpr std::string_view check_failed_text = "Could not check for updates: %@";
constexpr std::string_view no_update_text = "No update available.";
constexpr std::string_view already_downloading_text = "The update is already downloading.";
constexpr std::string_view download_failed_text = "Could not download the update: %@";
constexpr std::string_view download_first_text = "Download the update first.";
constexpr std::string_view install_failed_text = "Could not install the update: %@";

constexpr std::string_view progress_event = "brund://update-progress";

// One download's tracker behind its own mutex.
struct SharedTracker {
    // The chunk and finish callbacks share this tracker while a transfer runs, without taking the
    // mutex that guards the download state.
    brund::Mutex mutex;
    UpdateProgressTracker tracker BRUND_GUARDED_BY(mutex);
};

void send_progress(const std::shared_ptr<EventSink>& events, const UpdateProgress& progress) {
    // A window that cannot be reached does not stop the download.
    if (events) (void)events->emit(progress_event, write_update_progress(progress));
}

}  // namespace

// Adds the piece and returns a progress value only when one is due: for the first piece, after 100
// ms, or once the total is reached. With pieces at 0, 40 and 100 ms the first and third are
// reported, and the third includes the bytes of the second.
std::optional<UpdateProgress> record_update_chunk(UpdateProgressTracker& tracker, std::uint64_t length,
                                                  std::optional<std::uint64_t> total,
                                                  std::chrono::steady_clock::time_point now) {
    tracker.downloaded += length;
    // A piece without a total leaves the one already known in place.
    if (total) tracker.total = total;
    const bool reached = tracker.total && tracker.downloaded >= *tracker.total;
    const bool due =
        reached || !tracker.last_sent ||
        (now >= *tracker.last_sent && now - *tracker.last_sent >= std::chrono::milliseconds(100));
    if (!due) return std::nullopt;
    tracker.last_sent = now;
    return UpdateProgress{.downloaded = tracker.downloaded, .total = tracker.total, .installing = false};
}

// The callbacks that need the application hold it by shared pointer, so it lives as long as they
// do. The download and install parts are not set here; where they are empty, update_download and
// updater_install are used.
UpdateDownloadParts update_download_parts(std::shared_ptr<const UpdateApp> app,
                                          std::shared_ptr<EventSink> events) {
    UpdateDownloadParts parts;
    parts.guard = [app]() -> std::optional<std::string> {
        if (auto allowed = system_effects_guard(app->env); !allowed)
            return std::string(message(allowed.error()));
        return std::nullopt;
    };
    parts.self_update_supported = [app] {
        return self_update_supported(*app).kind == SelfUpdateSupport::Kind::Supported;
    };
    parts.check = [app]() -> brund::Task<std::expected<std::optional<OfferedUpdate>, std::string>> {
        auto job = [app] { return run_update_check(*app); };
        auto done = co_await brund::spawn_blocking(std::move(job));
        if (!done) co_return std::unexpected(done.error().description());
        if (done->kind == UpdateCheckResult::Kind::Failed) co_return std::unexpected(std::move(done->error));
        // An up-to-date result and a result without an update both mean that nothing is offered,
        // which callers can tell from a failed check.
        if (done->kind == UpdateCheckResult::Kind::UpToDate || !done->update)
            co_return std::optional<OfferedUpdate>();
        // Copied first, because the next statement moves the update away.
        std::string version = done->update->version;
        co_return std::optional<OfferedUpdate>(
            OfferedUpdate{std::make_shared<const Update>(std::move(*done->update)), std::move(version)});
    };
    parts.clear_pending_update = [] { set_pending_update(std::nullopt); };
    parts.events = std::move(events);
    return parts;
}

UpdateDownloads::UpdateDownloads(brund::Env env, UpdateDownloadParts parts)
    : env_(std::move(env)), parts_(std::move(parts)) {}

void UpdateDownloads::log(brund::LogLevel level, std::string message) const {
    brund::LogEvent event;
    event.level = level;
    event.message = std::move(message);
    env_.log(event);
}

// Returns the version that is ready to install, whether it was downloaded now or before. The guard
// and the support test come first, so a refused call sends no request.
brund::Task<std::expected<std::string, std::string>> UpdateDownloads::download_update() {
    if (auto refusal = parts_.guard ? parts_.guard() : std::nullopt)
        co_return std::unexpected(std::move(*refusal));
    // A missing support test counts as unsupported.
    if (!parts_.self_update_supported || !parts_.self_update_supported())
        co_return std::unexpected(localize(unsupported_text));

    // Always a fresh check: the release may have changed since the last one.
    auto checked = co_await parts_.check();
    if (!checked) {
        const std::string text = checked.error();
        log(brund::LogLevel::Warn, fmt::format("update download: check failed: {}", text));
        co_return std::unexpected(localize(check_failed_text, {text}));
    }
    if (!*checked) {
        // A kept package is no longer on offer, so it is dropped. A download in progress is not
        // disturbed, since reset_update_download acts only on Downloaded.
        reset_update_download();
        if (parts_.clear_pending_update) parts_.clear_pending_update();
        co_return std::unexpected(localize(no_update_text));
    }
    OfferedUpdate offered = std::move(**checked);

    // Claimed after the check because the version is needed for it. Two callers may check at the
    // same time, but only one gets the claim.
    Claim claim = claim_update_download(offered.version);
    if (claim.result == ClaimResult::AlreadyDownloading)
        co_return std::unexpected(localize(already_downloading_text));
    if (claim.result == ClaimResult::AlreadyDownloaded) co_return offered.version;

    auto tracker = std::make_shared<SharedTracker>();
    const auto events = parts_.events;
    const brund::Env env = env_;
    // Captures shared pointers and copies instead of `this`, because the transfer calls it from
    // another thread and may still be running when this coroutine is gone.
    ChunkCallback on_chunk = [tracker, events, env](std::uint64_t length,
                                                    std::optional<std::uint64_t> total) {
        // Kept outside the locked block so that the event is sent after the tracker's mutex is
        // released.
        std::optional<UpdateProgress> due;
        {
            brund::MutexLock lock(tracker->mutex);
            due = record_update_chunk(tracker->tracker, length, total, env.steady_now());
        }
        if (due) send_progress(events, *due);
    };
    FinishCallback on_finish = [tracker, events] {
        brund::MutexLock lock(tracker->mutex);
        const std::uint64_t downloaded = tracker->tracker.downloaded;
        // The last event always has a number as its total.
        send_progress(events, {.downloaded = downloaded,
                               .total = tracker->tracker.total.value_or(downloaded),
                               .installing = false});
    };
    auto download = parts_.download
                        ? parts_.download(offered.update, std::move(on_chunk), std::move(on_finish))
                        : update_download(*offered.update, std::move(on_chunk), std::move(on_finish));
    auto package = co_await std::move(download);
    if (!package) {
        const std::string text = package.error().message();
        log(brund::LogLevel::Warn,
            fmt::format("update {} could not be downloaded: {}", offered.version, text));
        // Given up before returning, so a caller who tries again at once is not told that the
        // update is still downloading.
        claim.claim.reset();
        co_return std::unexpected(localize(download_failed_text, {text}));
    }
    log(brund::LogLevel::Info, fmt::format("update {} downloaded", offered.version));
    complete_update_download(*claim.claim, offered.version, offered.update,
                             std::make_shared<const UpdatePackage>(std::move(*package)));
    co_return offered.version;
}

brund::Task<std::expected<void, std::string>> UpdateDownloads::install_update_body() {
    // One installation at a time, waited for without holding a thread.
    auto installing = co_await install_lock_.lock();
    // Read only after the installation lock is held, so a call that had to wait sees the package
    // kept at that time. The state is not changed here, so a failed installation can be repeated
    // without a new download.
    std::shared_ptr<const Update> update;
    std::shared_ptr<const UpdatePackage> bytes;
    std::string version;
    {
        // The block ends before the co_await below, as a mutex must not be held while a coroutine
        // is suspended.
        brund::MutexLock lock(mutex_);
        const auto* kept = std::get_if<Downloaded>(&state_);
        if (kept == nullptr) co_return std::unexpected(localize(download_first_text));
        update = kept->update;
        bytes = kept->bytes;
        version = kept->version;
    }
    // The job owns references to the update and the package, so both stay valid even if a new
    // claim replaces the state meanwhile.
    auto job = [install = parts_.install, update, bytes]() -> std::expected<void, UpdaterError> {
        return install ? install(update, bytes->bytes()) : updater_install(*update, bytes->bytes());
    };
    auto done = co_await brund::spawn_blocking(std::move(job));
    // A job that could not be run is turned into an UpdaterError, so both kinds of failure take
    // the same path below.
    std::expected<void, UpdaterError> result =
        done ? std::move(*done)
             : std::expected<void, UpdaterError>(std::unexpected(
                   UpdaterError::of(UpdaterError::Kind::FileSystem, done.error().description())));
    if (!result) {
        const std::string text = result.error().message();
        log(brund::LogLevel::Warn, fmt::format("update {} could not be installed: {}", version, text));
        co_return std::unexpected(localize(install_failed_text, {text}));
    }
    log(brund::LogLevel::Info, fmt::format("update {} installed", version));
    co_return std::expected<void, std::string>{};
}

// If 1.2.0 is kept, claiming 1.2.0 gives AlreadyDownloaded, while 1.3.0 drops that package and
// gives a new claim. A running download blocks claims for other versions too.
UpdateDownloads::Claim UpdateDownloads::claim_update_download(std::string_view version) {
    brund::MutexLock lock(mutex_);
    if (std::holds_alternative<Downloading>(state_)) return {ClaimResult::AlreadyDownloading, std::nullopt};
    if (const auto* kept = std::get_if<Downloaded>(&state_); kept != nullptr && kept->version == version)
        return {ClaimResult::AlreadyDownloaded, std::nullopt};
    // A package of another version is dropped here; an installation of it
    // that is still running keeps its own reference.
    state_ = Downloading{};
    return {ClaimResult::Claimed, DownloadClaim(this)};
}

void UpdateDownloads::complete_update_download(DownloadClaim& claim, std::string version,
                                               std::shared_ptr<const Update> update,
                                               std::shared_ptr<const UpdatePackage> bytes) {
    {
        brund::MutexLock lock(mutex_);
        state_ = Downloaded{std::move(update), std::move(bytes), std::move(version)};
    }
    // Detaches the claim once the package is stored. Releasing it later would otherwise set the
    // state to Idle and drop the package.
    claim.owner_ = nullptr;
}

void UpdateDownloads::release_update_download(DownloadClaim& claim) {
    // A completed or already released claim has no owner, so a second release does nothing and
    // cannot reset a download that someone else has claimed since.
    if (claim.owner_ == nullptr) return;
    claim.owner_ = nullptr;
    brund::MutexLock lock(mutex_);
    state_ = Idle{};
}

void UpdateDownloads::reset_update_download() {
    brund::MutexLock lock(mutex_);
    // Downloading is left alone, because the holder of the claim will still complete or release
    // it.
    if (std::holds_alternative<Downloaded>(state_)) state_ = Idle{};
}

std::string UpdateDownloads::state_text() const {
    brund::MutexLock lock(mutex_);
    if (std::holds_alternative<Idle>(state_)) return "Idle";
    if (std::holds_alternative<Downloading>(state_)) return "Downloading";
    // std::get would throw for another alternative; the two tests above have ruled out Idle and
    // Downloading.
    return "Downloaded " + std::get<Downloaded>(state_).version;
}

}  // namespace norv::updater
