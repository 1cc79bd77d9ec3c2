/*
 * Drives the download and installation of an update through scripted callbacks, on a real runtime
 * and a clock that the test moves. A test sets fields of the shared fake, builds the object under
 * test from parts(), then runs its tasks to the end or spawns them side by side. What happened is
 * read from the returned value, the state text, the recorded events, the log and the counters of
 * the fake. Gates hold a download or an installation at a known point, so that overlapping calls
 * meet in a fixed order. The last test feeds the progress rule directly with time points of its
 * own.
 */
#include "norv-app/lifecycle/update_downloads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/runtime.h"
#include "brund-test/stepped_clock.h"
#include "brund-test/wait.h"
#include "install_fixture.h"

namespace norv::updater {
namespace {

using namespace std::chrono_literals;
using Kind = UpdaterError::Kind;

// Something to wait for on the blocking pool, opened by the test.
struct Gate {
    std::promise<void> promise;
    // Declared after the promise because its initializer uses it, and members are initialized in
    // order of declaration. A shared future lets several threads wait on one gate.
    std::shared_future<void> future = promise.get_future().share();
    // May be called once per gate: a second set_value on the same promise throws.
    void open() { promise.set_value(); }
};

// A scripted updater: what the check offers, the chunks and result of each
// download, and what the installation does.
struct FakeUpdater {
    // Covers installed_bytes alone. The other plain fields are written by the test thread at
    // moments when no running step reads them.
    std::mutex mutex;
    std::optional<std::string> offered = "1.4.0";
    std::optional<UpdaterError> check_error;
    std::vector<std::uint64_t> chunks = {400, 600};
    std::optional<std::uint64_t> total = 1000;
    std::optional<UpdaterError> download_error;
    std::shared_ptr<Gate> download_gate;  // a download waits for it when set
    // Counts downloads that were begun, including those that end in an error.
    std::atomic<int> downloads{0};
    std::atomic<int> checks{0};
    std::vector<std::string> installed_bytes;  // guarded by mutex
    std::optional<UpdaterError> install_error;
    std::shared_ptr<Gate> install_gate;
    std::atomic<int> installing{0};
    // The highest number of installations that were inside the callback at the same moment.
    std::atomic<int> most_installing{0};
    std::atomic<int> pending_cleared{0};
    // When set, the clock moves on by 60 ms after each chunk; when null, no time passes between
    // chunks.
    brund::test::SteppedClock* clock = nullptr;
};

class UpdateDownloadsTest : public testing::Test {
protected:
    // The callbacks share ownership of the fake instead of copying its fields, so a field that a
    // test changes after make() takes effect at the next call.
    UpdateDownloadParts parts(bool supported = true, std::optional<std::string> refusal = std::nullopt) {
        auto fake = fake_;
        UpdateDownloadParts out;
        out.guard = [refusal] { return refusal; };
        out.self_update_supported = [supported] { return supported; };
        // An error wins over an offer. No offer is still a success, with an empty optional inside,
        // and so differs from a failed check.
        out.check = [fake]() -> brund::Task<std::expected<std::optional<OfferedUpdate>, std::string>> {
            ++fake->checks;
            if (fake->check_error) co_return std::unexpected(fake->check_error->message());
            if (!fake->offered) co_return std::optional<OfferedUpdate>();
            co_return std::optional<OfferedUpdate>(
                OfferedUpdate{std::make_shared<const Update>(
                                  Update{.env = brund::Env::for_test(), .version = *fake->offered}),
                              *fake->offered});
        };
        out.download =
            [fake, env = env_](
                std::shared_ptr<const Update>, ChunkCallback on_chunk,
                FinishCallback on_finish) -> brund::Task<std::expected<UpdatePackage, UpdaterError>> {
            ++fake->downloads;
            if (fake->download_gate) {
                // The gate is waited for on the blocking pool, and the coroutine is suspended
                // meanwhile. Waiting right here would hold a runtime thread that the other tasks
                // of the test need.
                auto wait = [gate = fake->download_gate] { gate->future.wait(); };
                co_await brund::spawn_blocking(std::move(wait));
            }
            std::string bytes;
            for (const auto length : fake->chunks) {
                // The chunk is reported before the clock moves, so the first one arrives at 0 ms
                // and the next at 60 ms.
                on_chunk(length, fake->total);
                bytes += std::string(length, 'x');
                if (fake->clock) fake->clock->step(60ms);
            }
            // Comes before the scripted error on purpose of order: a download that fails, as with
            // a bad signature, has by then reported its chunks and its finish.
            on_finish();
            if (fake->download_error) co_return std::unexpected(*fake->download_error);
            auto package = UpdatePackage::from_bytes(env, bytes);
            if (!package)
                co_return std::unexpected(UpdaterError::of(Kind::FileSystem, package.error().message()));
            co_return std::move(*package);
        };
        out.install = [fake](std::shared_ptr<const Update>,
                             std::string_view bytes) -> std::expected<void, UpdaterError> {
            const int now = ++fake->installing;
            // Raises the maximum without a lock. A failed exchange reloads `most`, so the loop
            // ends either when this count is stored or when another thread has stored one at least
            // as high.
            for (int most = fake->most_installing;
                 now > most && !fake->most_installing.compare_exchange_weak(most, now);) {
            }
            // This callback is a plain function, so the wait holds the thread that it was called
            // on until the gate opens.
            if (fake->install_gate) fake->install_gate->future.wait();
            {
                std::lock_guard lock(fake->mutex);
                // The view is copied into a string of its own. The bytes are recorded before the
                // scripted error is returned, so failed installations are listed too.
                fake->installed_bytes.emplace_back(bytes);
            }
            --fake->installing;
            if (fake->install_error) return std::unexpected(*fake->install_error);
            return {};
        };
        out.clear_pending_update = [fake] { ++fake->pending_cleared; };
        out.events = events_;
        return out;
    }

    std::unique_ptr<UpdateDownloads> make(UpdateDownloadParts p) {
        return std::make_unique<UpdateDownloads>(env_, std::move(p));
    }

    std::expected<std::string, std::string> download(UpdateDownloads& downloads) {
        return runtime_->block_on(downloads.download_update());
    }
    std::expected<void, std::string> install(UpdateDownloads& downloads) {
        return runtime_->block_on(downloads.install_update_body());
    }

    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 4);
    std::shared_ptr<test::LogLines> log_ = std::make_shared<test::LogLines>();
    brund::test::SteppedClock clock_;
    // Needs clock_ and log_ to be built already, so it has to stay below both.
    brund::Env env_ = clock_.env(test::logging_env({{"TMPDIR", "/tmp"}}, log_));
    std::shared_ptr<FakeUpdater> fake_ = std::make_shared<FakeUpdater>();
    std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
};

// The guard and the support question both come before the check, which the untouched check counter
// shows at the end.
TEST_F(UpdateDownloadsTest, RefusedOrUnsupportedRunsNeverCheck) {
    auto refused = make(parts(true, "norv is running under a test harness"));
    EXPECT_EQ(download(*refused).error(), "norv is running under a test harness");
    auto unsupported = make(parts(false));
    EXPECT_EQ(download(*unsupported).error(),
              "norv does not update itself on this system. New versions come as an installer or through your "
              "package manager.");
    EXPECT_EQ(fake_->checks, 0);
}

TEST_F(UpdateDownloadsTest, ADownloadIsKeptAndReportedUpToItsLastByte) {
    fake_->clock = &clock_;
    fake_->chunks = {100, 100, 100, 700};  // 60 ms apart
    auto downloads = make(parts());
    ASSERT_EQ(download(*downloads), "1.4.0");
    EXPECT_EQ(downloads->state_text(), "Downloaded 1.4.0");
    // The chunks arrive at 0, 60, 120 and 180 ms. The first is reported at once; the second is too
    // soon; the third comes 120 ms after the last report and carries the sum of 300. The fourth
    // comes only 60 ms later but reaches the total, so it is reported as well. The finish then
    // sends the closing event, which repeats 1000.
    EXPECT_EQ(events_->payloads("brund://update-progress"),
              (std::vector<std::string>{R"({"downloaded":100,"total":1000,"installing":false})",
                                        R"({"downloaded":300,"total":1000,"installing":false})",
                                        R"({"downloaded":1000,"total":1000,"installing":false})",
                                        R"({"downloaded":1000,"total":1000,"installing":false})"}));
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"update 1.4.0 downloaded"});

    // The same version offered again is not fetched again.
    ASSERT_EQ(download(*downloads), "1.4.0");
    // The second call asks the check again, hence two checks, but finds the offered version
    // already kept and fetches nothing.
    EXPECT_EQ(fake_->downloads, 1);
    EXPECT_EQ(fake_->checks, 2);

    ASSERT_TRUE(install(*downloads));
    EXPECT_EQ(fake_->installed_bytes,
              std::vector<std::string>{std::string(100, 'x') + std::string(100, 'x') + std::string(100, 'x') +
                                       std::string(700, 'x')});
    EXPECT_EQ(log_->messages().back(), "update 1.4.0 installed");
    // A successful installation does not use up the kept package.
    EXPECT_EQ(downloads->state_text(), "Downloaded 1.4.0");
}

TEST_F(UpdateDownloadsTest, WithoutAnnouncedLengthOnlyTheLastEventHasATotal) {
    fake_->total = std::nullopt;
    fake_->chunks = {10, 20};
    auto downloads = make(parts());
    ASSERT_EQ(download(*downloads), "1.4.0");
    // No time passes between the two chunks, so the second is not reported by itself. The finish
    // sends the sum, 10 + 20 = 30, and uses it as the total as well.
    EXPECT_EQ(events_->payloads("brund://update-progress"),
              (std::vector<std::string>{R"({"downloaded":10,"total":null,"installing":false})",
                                        R"({"downloaded":30,"total":30,"installing":false})"}));
}

// The steps run on one object and build on each other: what an earlier step kept or dropped is the
// starting point of the next, so they cannot be reordered freely.
TEST_F(UpdateDownloadsTest, FailuresAndTheirStates) {
    auto downloads = make(parts());
    fake_->check_error = UpdaterError::of(Kind::NoRelease);
    EXPECT_EQ(download(*downloads).error(),
              "Could not check for updates: Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(log_->messages().back(),
              "update download: check failed: Could not fetch a valid release JSON from the remote");
    fake_->check_error.reset();

    fake_->download_error = UpdaterError::of(Kind::SignatureInvalid, "The signature verification failed");
    EXPECT_EQ(download(*downloads).error(),
              "Could not download the update: The signature verification failed");
    // After a failed download nothing is kept, so the state goes back to Idle and an installation
    // is refused.
    EXPECT_EQ(downloads->state_text(), "Idle");
    EXPECT_EQ(log_->messages().back(),
              "update 1.4.0 could not be downloaded: The signature verification failed");
    EXPECT_EQ(install(*downloads).error(), "Download the update first.");

    fake_->download_error.reset();
    ASSERT_EQ(download(*downloads), "1.4.0");
    // A failed installation keeps the package. The next attempt succeeds with the same bytes and
    // without another download.
    fake_->install_error = UpdaterError::of(Kind::PackageNotInstalled);
    EXPECT_EQ(install(*downloads).error(), "Could not install the update: Failed to install package");
    EXPECT_EQ(log_->messages().back(), "update 1.4.0 could not be installed: Failed to install package");
    fake_->install_error.reset();
    ASSERT_TRUE(install(*downloads));
    EXPECT_EQ(fake_->installed_bytes.size(), 2u);
    EXPECT_EQ(fake_->installed_bytes[0], fake_->installed_bytes[1]);

    // A newer release replaces the kept one; then none at all forgets it.
    fake_->offered = "1.5.0";
    ASSERT_EQ(download(*downloads), "1.5.0");
    // The failed download counts too: one failed, one for 1.4.0 and one for 1.5.0.
    EXPECT_EQ(fake_->downloads, 3);
    fake_->offered.reset();
    EXPECT_EQ(download(*downloads).error(), "No update available.");
    EXPECT_EQ(downloads->state_text(), "Idle");
    // Only the answer that there is no release cleared the pending update; the failed check,
    // download and installation before it did not.
    EXPECT_EQ(fake_->pending_cleared, 1);
    EXPECT_EQ(install(*downloads).error(), "Download the update first.");
}

TEST_F(UpdateDownloadsTest, OneDownloadAtATime) {
    fake_->download_gate = std::make_shared<Gate>();
    auto downloads = make(parts());
    auto first = runtime_->spawn(downloads->download_update());
    // The second call may start only once the first has claimed the download. Otherwise it could
    // win the claim itself and wait at the closed gate for good.
    ASSERT_TRUE(brund::test::wait_until([&] { return downloads->state_text() == "Downloading"; }));
    EXPECT_EQ(download(*downloads).error(), "The update is already downloading.");
    fake_->download_gate->open();
    EXPECT_EQ(first.get(), "1.4.0");
    EXPECT_EQ(fake_->downloads, 1);
}

// An installation holds no lock that others wait for: a new release can be
// claimed and downloaded meanwhile, while a second installation waits its
// turn without holding a thread.
TEST_F(UpdateDownloadsTest, ARunningInstallationBlocksNoClaim) {
    fake_->install_gate = std::make_shared<Gate>();
    auto downloads = make(parts());
    ASSERT_EQ(download(*downloads), "1.4.0");
    auto first = runtime_->spawn(downloads->install_update_body());
    // Makes sure the first installation is inside the callback before the second is spawned, so
    // that it is certain which of them has to wait.
    ASSERT_TRUE(brund::test::wait_until([&] { return fake_->installing == 1; }));
    auto second = runtime_->spawn(downloads->install_update_body());

    fake_->offered = "1.5.0";
    auto claimed = runtime_->spawn(downloads->download_update());
    const bool in_time = claimed.wait_for(brund::test::generous_deadline) == std::future_status::ready;
    // A failed ASSERT leaves the test at once. The gate is opened before that, or the thread of
    // the installation would wait on it forever.
    if (!in_time) fake_->install_gate->open();
    ASSERT_TRUE(in_time) << "the claim waited for the installation";
    EXPECT_EQ(claimed.get(), "1.5.0");
    EXPECT_EQ(downloads->state_text(), "Downloaded 1.5.0");
    // Drops the kept 1.5.0. The second installation was spawned while 1.4.0 was kept, but it looks
    // for a package only when its turn comes, and then there is none.
    downloads->reset_update_download();
    EXPECT_EQ(downloads->state_text(), "Idle");

    fake_->install_gate->open();
    EXPECT_TRUE(first.get());
    // The second found nothing kept once its turn came.
    EXPECT_EQ(second.get(), std::unexpected(std::string("Download the update first.")));
    EXPECT_EQ(fake_->most_installing, 1);
    // One entry, from the first installation: 400 + 600 bytes of 1.4.0, unaffected by the newer
    // download and the reset made while it ran.
    EXPECT_EQ(fake_->installed_bytes, std::vector<std::string>{std::string(1000, 'x')});
}

TEST(RecordUpdateChunk, ProgressIsDueFirstEvery100msAndAtTheTotal) {
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    struct Step {
        std::uint64_t length;
        std::optional<std::uint64_t> total;
        std::chrono::milliseconds at;
        std::optional<std::uint64_t> sent;  // downloaded when due
    };
    // The rows share one tracker, so lengths add up even where nothing is sent. The fourth row
    // sends 4 x 10 = 40. The fifth lies before the last report and sends nothing, but its 10 bytes
    // still count, so the sixth gives 50 + 50 = 100. That is due only 1 ms after the last report
    // because it reaches the total.
    const std::vector<Step> steps = {
        {10, 100, 0ms, 10},     // the first
        {10, 100, 50ms, {}},    // too soon
        {10, 100, 99ms, {}},    // still too soon
        {10, 100, 100ms, 40},   // 100 ms after the last sent
        {10, 100, 90ms, {}},    // the clock went back
        {50, 100, 101ms, 100},  // the total reached
        {5, 100, 102ms, 105},   // and beyond it
    };
    UpdateProgressTracker tracker;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        const auto progress = record_update_chunk(tracker, step.length, step.total, t0 + step.at);
        // An ASSERT, because the values are dereferenced below and must either both be there or
        // both be missing.
        ASSERT_EQ(progress.has_value(), step.sent.has_value());
        if (progress) {
            EXPECT_EQ(progress->downloaded, *step.sent);
            EXPECT_EQ(progress->total, step.total);
            EXPECT_FALSE(progress->installing);
        }
    }
}

}  // namespace
}  // namespace norv::updater
