// The package download over loopback HTTPS (and, for answers that only raw
// bytes can give, plain HTTP on loopback), with packages and signatures made
// by the minisign program.
#include "norv-app/lifecycle/update_download.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../minisign_fixture.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace norv::updater {
namespace {

using namespace std::chrono_literals;
using Kind = UpdaterError::Kind;
using brund::test::LoopbackHttpsServer;
using brund::test::ScriptedHttpServer;

// What the callbacks saw, in order.
struct Seen {
    // The callbacks write the fields below from the runtime while a test may still be polling
    // bytes(), so both sides take this mutex.
    std::mutex mutex;
    // One entry per chunk: its length, then the total passed with it, which is nullopt when no
    // usable length was announced.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
    int finished = 0;
    // Takes the mutex itself. A caller that already holds it would lock a non-recursive mutex
    // twice, so tests that walk the chunks under the lock must not call this inside it.
    std::uint64_t bytes() {
        std::lock_guard lock(mutex);
        std::uint64_t sum = 0;
        for (const auto& [length, total] : chunks) sum += length;
        return sum;
    }
};

// co_spawn needs a result it can make empty.
brund::Task<std::optional<std::expected<UpdatePackage, UpdaterError>>> as_optional(
    brund::Task<std::expected<UpdatePackage, UpdaterError>> download) {
    auto result = co_await std::move(download);
    co_return std::optional(std::move(result));
}

// Turns the result into text inside the coroutine, so the completion handler of co_spawn receives
// a plain string. If the coroutine ends with an exception, asio passes an empty string, which also
// differs from "ok".
brund::Task<std::string> outcome_of(brund::Task<std::expected<UpdatePackage, UpdaterError>> download) {
    auto result = co_await std::move(download);
    co_return result ? std::string("ok") : result.error().message();
}

class UpdateDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        // Several tests depend on this size: the limit test expects "600000 bytes" in its message,
        // and the raw header test announces +600000 and splits the body at 300'000.
        package_ = brund::test::random_bytes(600'000, 11);
        brund::test::write_file(folder_ / "norv.AppImage", package_);
        // The version in the signed comment has to match the one in spec(), because spec() also
        // sets require_signed_version.
        signature_ = key_.sign(folder_ / "norv.AppImage", "timestamp:1\tfile:norv.AppImage\tversion:1.4.0");
    }

    // A spec that succeeds against a trusted server sending package_. Tests change single fields
    // of it, so a failure comes from that one change.
    DownloadSpec spec(std::string url) {
        return {.download_url = std::move(url),
                .signature = signature_,
                .version = "1.4.0",
                .pubkey = key_.public_key(),
                .require_signed_version = true};
    }
    // TMPDIR points into folder_, so a temporary file left behind shows up when a test counts the
    // names there. The CA file belongs to certificates_, so only servers started with those
    // certificates are meant to be accepted.
    DownloadSetup setup(brund::Env::Variables variables = {}) {
        variables.emplace("TMPDIR", folder_.path().string());
        return {.env = brund::Env::for_test(std::move(variables)),
                .trusted_ca_file = certificates_->ca_file()};
    }

    std::expected<UpdatePackage, UpdaterError> download(DownloadSpec s, DownloadSetup d) {
        // The callbacks own a copy of the pointer. A test that puts a new Seen into seen_ for its
        // next case therefore doesn't redirect callbacks that belong to an earlier download.
        auto seen = seen_;
        ChunkCallback on_chunk = [seen](std::uint64_t length, std::optional<std::uint64_t> total) {
            std::lock_guard lock(seen->mutex);
            seen->chunks.emplace_back(length, total);
        };
        FinishCallback on_finish = [seen] {
            std::lock_guard lock(seen->mutex);
            ++seen->finished;
        };
        auto task = as_optional(
            update_download(std::move(s), std::move(d), std::move(on_chunk), std::move(on_finish)));
        // The star unwraps the optional added by as_optional, which is filled whenever the
        // download returns, with a package or with an error.
        return std::move(*runtime_->block_on(std::move(task)));
    }

    static std::string text(const std::expected<UpdatePackage, UpdaterError>& result) {
        return result ? std::string("ok") : result.error().message();
    }

    brund::test::TempDir folder_;
    // The key is created inside folder_, so folder_ has to be declared before it. Members are
    // built in this order and destroyed in reverse.
    test::MinisignKey key_{folder_.path(), "release"};
    std::string package_;
    std::string signature_;
    std::shared_ptr<const brund::test::TestCertificates> certificates_ =
        std::make_shared<const brund::test::TestCertificates>();
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST_F(UpdateDownloadTest, AVerifiedPackageArrivesPieceByPiece) {
    LoopbackHttpsServer server([&](const auto&) { return LoopbackHttpsServer::reply(200, package_); },
                               certificates_);
    auto result = download(spec(server.url("/norv.AppImage")), setup());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->bytes(), package_);
    // More than one chunk shows that the body was handed over while it arrived, not in one piece
    // at the end.
    EXPECT_GT(seen_->chunks.size(), 1u);
    EXPECT_EQ(seen_->bytes(), package_.size());
    for (const auto& [length, total] : seen_->chunks) EXPECT_EQ(total, package_.size());
    EXPECT_EQ(seen_->finished, 1);
    // The package's file is nowhere to be seen.
    EXPECT_EQ(brund::test::names_in(folder_.path()).size(), 4u);  // the two keys, the package, its signature

    const auto request = server.requests().at(0);
    // With no headers in the spec, the download adds this Accept value itself. Comparing the whole
    // list also rules out a second one.
    EXPECT_EQ(request.header_values("accept"), std::vector<std::string>{"application/octet-stream"});
    EXPECT_EQ(request.header("user-agent"), "vessa-plugin-updater/2.13.2");
}

TEST_F(UpdateDownloadTest, TheCallersHeadersGoOutAsGiven) {
    LoopbackHttpsServer server([&](const auto&) { return LoopbackHttpsServer::reply(200, package_); },
                               certificates_);
    DownloadSpec s = spec(server.url("/p"));
    // ACCEPT in capitals must replace the default Accept, since header names ignore case. X-Token
    // and x-token are the same name too, yet both values go out, in the order given.
    s.headers = {{"ACCEPT", "application/x-appimage"}, {"X-Token", "a"}, {"x-token", "b"}};
    ASSERT_TRUE(download(s, setup()));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header_values("accept"), std::vector<std::string>{"application/x-appimage"});
    EXPECT_EQ(request.header_values("x-token"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(UpdateDownloadTest, RefusedAnswersAndPackages) {
    std::string tampered = package_;
    // Flipping one bit keeps the length at 600000, so nothing but the signature can tell this
    // package from the real one.
    tampered[1234] ^= 0x20;
    struct Case {
        std::string name;
        LoopbackHttpsServer::Answer answer;
        std::string text;
        int finished;
    };
    // The finish callback reports the end of the transfer, not a good package: the 404 gives 0,
    // while both packages with a bad signature arrive completely and give 1. The short body is a
    // complete answer of 1000 bytes, so it fails at verification too.
    const std::vector<Case> cases = {
        {"not found", LoopbackHttpsServer::reply(404, "nothing here"),
         "`Download request failed with status: 404 Not Found`", 0},
        {"one byte changed", LoopbackHttpsServer::reply(200, tampered), "The signature verification failed",
         1},
        {"cut short", LoopbackHttpsServer::reply(200, package_.substr(0, 1000)),
         "The signature verification failed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with an empty record, otherwise the finished count of one case would
        // add to the next. It has to be replaced before download(), which copies the pointer.
        seen_ = std::make_shared<Seen>();
        LoopbackHttpsServer server([&](const auto&) { return c.answer; }, certificates_);
        EXPECT_EQ(text(download(spec(server.url("/p")), setup())), c.text);
        EXPECT_EQ(seen_->finished, c.finished);
    }
}

TEST_F(UpdateDownloadTest, AServerTheClientDoesNotTrustIsRefused) {
    // No certificates_ are passed here, so the server's certificate doesn't come from the CA that
    // setup() names.
    LoopbackHttpsServer server([&](const auto&) { return LoopbackHttpsServer::reply(200, package_); });
    const auto result = download(spec(server.url("/p")), setup());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::HttpClient);
    EXPECT_TRUE(seen_->chunks.empty());
}

// Neither memory nor disk fill up: an announced length beyond the limit is
// refused before the body, a body without one stops at the limit.
TEST_F(UpdateDownloadTest, PackagesBeyondTheLimitAreRefused) {
    DownloadSetup limited = setup();
    // Below the 600'000 bytes of package_, so the announced length alone is enough to refuse the
    // first download.
    limited.max_bytes = 100'000;
    LoopbackHttpsServer announced([&](const auto&) { return LoopbackHttpsServer::reply(200, package_); },
                                  certificates_);
    EXPECT_EQ(text(download(spec(announced.url("/p")), limited)),
              "the update of 600000 bytes is larger than the 100000 bytes an update may have");
    EXPECT_TRUE(seen_->chunks.empty());

    LoopbackHttpsServer endless(
        [&](const auto&) {
            return LoopbackHttpsServer::Answer{.status = 200, .endless = std::string(4096, 'e')};
        },
        certificates_);
    EXPECT_EQ(text(download(spec(endless.url("/p")), limited)),
              "the update is larger than the 100000 bytes an update may have");
    // The piece that would cross the limit must not be reported. Counted in whole pieces of 4096
    // bytes, 24 make 98304 and the 25th would make 102400.
    EXPECT_LE(seen_->bytes(), 100'000u);
    EXPECT_EQ(seen_->finished, 0);
}

TEST_F(UpdateDownloadTest, TheAnnouncedLengthIsReadFromTheRawHeader) {
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    struct Case {
        std::string name;
        ScriptedHttpServer::Answer answer;
        std::optional<std::uint64_t> total;
        std::string text;
    };
    // In the last case the chunk size 14 is hexadecimal, so 20 bytes follow where Content-Length
    // announced 10. The total passed to the callback still comes from that header, though the body
    // is framed by the chunks.
    const std::vector<Case> cases = {
        {"no length",
         ScriptedHttpServer::streamed(200, {package_.substr(0, 300'000), package_.substr(300'000)}),
         std::nullopt, "ok"},
        {"plus sign", {{{head + "Content-Length: +600000\r\n\r\n" + package_}}}, 600'000, "ok"},
        // A chunked body under a declared length runs past it.
        {"more than announced",
         {{{head + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n" + "14\r\n" +
            std::string(20, 'z') + "\r\n0\r\n\r\n"}}},
         10,
         "the server sent more than the 10 bytes it announced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen_ = std::make_shared<Seen>();
        ScriptedHttpServer server([&](const auto&) { return c.answer; });
        EXPECT_EQ(text(download(spec(server.url("/p")), setup())), c.text);
        std::lock_guard lock(seen_->mutex);
        // This checks the chunks that were reported and doesn't require any, so it also holds if a
        // refused body produced none.
        for (const auto& [length, total] : seen_->chunks) EXPECT_EQ(total, c.total);
    }
}

TEST_F(UpdateDownloadTest, NoProxyMeansNoneEvenFromTheEnvironment) {
    LoopbackHttpsServer server([&](const auto&) { return LoopbackHttpsServer::reply(200, package_); },
                               certificates_);
    // Nothing listens on port 9 of loopback.
    const brund::Env::Variables dead_proxy = {{"HTTPS_PROXY", "http://127.0.0.1:9"}};
    const auto through_proxy = download(spec(server.url("/p")), setup(dead_proxy));
    ASSERT_FALSE(through_proxy);
    EXPECT_EQ(through_proxy.error().kind, Kind::HttpClient);

    DownloadSpec direct = spec(server.url("/p"));
    // The environment still names the dead proxy, so success here means the request went straight
    // to the server.
    direct.no_proxy = true;
    EXPECT_EQ(text(download(direct, setup(dead_proxy))), "ok");
}

TEST(AnnouncedTotal, VisibleAsciiDigitsWithAnOptionalPlus) {
    // 18446744073709551615 is the largest 64-bit value, and one more must give no total instead of
    // wrapping to 0. One leading plus is allowed, but it needs digits after it. A tab isn't
    // visible ASCII, so it spoils an otherwise good number.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
        {"1024", 1024},
        {"+1024", 1024},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"10 24", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"0x10", std::nullopt},
        {"1024\t", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, total] : cases) {
        SCOPED_TRACE(value.value_or("(none)"));
        EXPECT_EQ(announced_total(value ? std::optional<std::string_view>(*value) : std::nullopt), total);
    }
}

// A download whose task is cancelled stops: its transfer ends and lets go
// of the callbacks, though the server would send forever.
TEST_F(UpdateDownloadTest, ACancelledDownloadEndsItsTransfer) {
    LoopbackHttpsServer endless(
        [&](const auto&) {
            return LoopbackHttpsServer::Answer{.status = 200, .endless = std::string(4096, 'e')};
        },
        certificates_);
    auto alive = std::make_shared<int>(0);
    // Watches the callback's lifetime: it expires once the last copy of the callback's captures is
    // destroyed.
    const std::weak_ptr<int> watch = alive;
    auto seen = seen_;
    ChunkCallback on_chunk = [seen, alive](std::uint64_t length, std::optional<std::uint64_t>) {
        std::lock_guard lock(seen->mutex);
        seen->chunks.emplace_back(length, std::nullopt);
    };
    // Drops the test's own reference. From here on only the callback keeps the object alive, and
    // without this line watch could not expire.
    alive.reset();
    // The signal and the promise are used by the running download through a slot and a reference,
    // so both must outlive it. The get() at the end waits for the handler.
    asio::cancellation_signal cancel;
    std::promise<std::string> ended;
    auto task = outcome_of(update_download(spec(endless.url("/p")), setup(), std::move(on_chunk), {}));
    asio::co_spawn(
        runtime_->executor(), std::move(task),
        asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr, std::string result) {
            ended.set_value(std::move(result));
        }));
    // Waiting for more than 100'000 bytes makes sure the cancellation hits a transfer in full
    // flow, not one that is still connecting.
    ASSERT_TRUE(brund::test::wait_until([&] { return seen_->bytes() > 100'000; }));
    // Posted so that emit runs on the runtime's executor instead of the test thread. The type all
    // includes terminal, the kind a coroutine started by co_spawn reacts to by default.
    asio::post(runtime_->executor(), [&cancel] { cancel.emit(asio::cancellation_type::all); });
    EXPECT_TRUE(brund::test::wait_until([&] { return watch.expired(); }));
    // get() blocks until the handler has run. An error message and the empty string left by an
    // exception both count as ended.
    EXPECT_NE(ended.get_future().get(), "ok");
}

}  // namespace
}  // namespace norv::updater
