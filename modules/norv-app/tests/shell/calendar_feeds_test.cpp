/*
 * Exercises the calendar feed service from cache file name to reported status. A fetch asks a
 * loopback server, keeps a good calendar in a file named by a hash of the address, and on failure
 * answers from that file while recording when the failure happened. The status of a feed comes
 * from comparing that moment with the file's modification time, so the tests set both. FeedClock
 * drives the service's clock; file times on disk are set separately through set_file_time.
 */
#include "norv-app/shell/calendar_feeds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/loopback_http_server.h"
#include "brund-test/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace norv {
namespace {

constexpr std::string_view team_calendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Values computed apart from this code, with another SipHash-1-3.
TEST(CalendarFeedCacheName, IsTheSipHashOfTheAddressAndAMarkerByte) {
    // The name is 16 hex digits, a 64-bit hash, plus ".ics". Fixed values matter because a changed
    // hash would no longer find calendars that are already cached.
    const fs::path folder = "/data/calendar-cache";
    EXPECT_EQ(str_hash_name(folder, "https://example.org/cal.ics"), folder / "3956e0370c879f73.ics");
    EXPECT_EQ(str_hash_name(folder, "webcal://calendar.example.com/team.ics"),
              folder / "e7d1fc3ac7240b4e.ics");
    EXPECT_EQ(str_hash_name(folder, "http://127.0.0.1/\xc3\xbc"), folder / "57f993b183a7ee59.ics");
    EXPECT_EQ(str_hash_name(folder, ""), folder / "30406ea523c53def.ics");
}

// A wall clock the test sets, shared by the copies of the Env.
struct FeedClock {
    // The closure given to the Env copies this pointer, so the counter outlives the FeedClock if
    // need be, and advance() reaches an Env made earlier. The atomic lets another thread read it
    // meanwhile.
    std::shared_ptr<std::atomic<std::int64_t>> seconds =
        std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
    brund::Env env(const brund::Env& base) const {
        return base.with_clock([at = seconds] { return brund::UtcTime{at->load(), 0}; });
    }
    brund::UtcTime now() const { return {seconds->load(), 0}; }
    void advance(std::int64_t by) const { seconds->fetch_add(by); }
};

// Goes through file_clock because its epoch need not be that of the system clock. Keeps
// nanoseconds, which the status test needs to place a failure just before or after a file.
void set_file_time(const fs::path& file, brund::UtcTime when) {
    const auto since_epoch = std::chrono::seconds(when.seconds) + std::chrono::nanoseconds(when.nanos);
    fs::last_write_time(file,
                        std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch))));
}

// Prints whole seconds only, so a test that cares about the nanoseconds has to compare
// last_updated_at itself.
std::string describe_feeds(const std::vector<CalendarFeedStatus>& statuses) {
    std::string out;
    for (const auto& status : statuses) {
        out += "[" + status.url + "] ";
        out += status.last_updated_at ? std::to_string(status.last_updated_at->seconds) : "never";
        out += status.last_failed ? " failed\n" : " ok\n";
    }
    return out;
}

TEST(CalendarFeedStatusesTest, FileTimesAndFailuresGiveEachFeedsState) {
    brund::test::TempDir dir;
    const fs::path cache = dir / "calendar-cache";
    fs::create_directories(cache);
    auto service = calendar_feed_reader_new(cache, brund::Env::for_test());
    const std::string fresh = "https://a.example/fresh.ics";      // downloaded, failed before
    const std::string broken = "https://a.example/broken.ics";    // downloaded, failed after
    const std::string missing = "https://a.example/missing.ics";  // never downloaded, failed
    const std::string unknown = "https://a.example/unknown.ics";  // never downloaded, never failed
    // The half second leaves room to step one nanosecond either way without leaving the same
    // second.
    const brund::UtcTime file_time{1'800'000'000, 500'000'000};
    for (const auto& address : {fresh, broken}) {
        brund::test::write_file(str_hash_name(cache, address), team_calendar);
        set_file_time(str_hash_name(cache, address), file_time);
    }
    // A failure one nanosecond older than the file is overtaken by it and reads "ok"; one
    // nanosecond newer reads "failed". With no file at all, even a failure at second 1 counts.
    service->record_failure(fresh, {file_time.seconds, file_time.nanos - 1});
    service->record_failure(broken, {file_time.seconds, file_time.nanos + 1});
    service->record_failure(missing, {1, 0});

    // Seven entries give five statuses: the blank and empty ones are skipped, the repeated address
    // is kept. Blanks around an address are ignored for the lookup but reported back as given.
    const std::vector<std::string> subscribed = {
        "  " + fresh + "\t", broken, missing, unknown, " \t ", fresh, ""};
    EXPECT_EQ(describe_feeds(service->feed_statuses(subscribed)),
              "[  https://a.example/fresh.ics\t] 1800000000 ok\n"
              "[https://a.example/broken.ics] 1800000000 failed\n"
              "[https://a.example/missing.ics] never failed\n"
              "[https://a.example/unknown.ics] never ok\n"
              "[https://a.example/fresh.ics] 1800000000 ok\n");
    EXPECT_EQ(service->feed_statuses(subscribed)[0].last_updated_at, file_time);

    // A later successful download (a newer file) clears the failure.
    set_file_time(str_hash_name(cache, broken), {file_time.seconds + 60, 0});
    // The recorded failure was not touched; the file is now 60 seconds newer, and the comparison
    // alone turns the state to "ok".
    EXPECT_EQ(describe_feeds(service->feed_statuses({broken})),
              "[https://a.example/broken.ics] 1800000060 ok\n");
}

// Member order matters. The cache path is built from dir, and the service comes last so that the
// fixture lets go of it before the log list, mutex and server it works with.
struct FeedFixture {
    brund::test::TempDir dir;
    brund::test::LoopbackHttpServer server;
    FeedClock clock;
    std::mutex log_mutex;
    std::vector<std::string> warnings;
    fs::path cache = dir / "data" / "calendar-cache";
    std::shared_ptr<CalendarFeedService> service;

    explicit FeedFixture(CalendarFeedOptions options = {}) {
        // The sink captures this, so the fixture must stay where it was built. It keeps warnings
        // alone, under a lock because an event may arrive from another thread.
        brund::Env env =
            clock.env(brund::Env::for_test()).with_log_sink([this](const brund::LogEvent& event) {
                std::lock_guard lock(log_mutex);
                if (event.level == brund::LogLevel::Warn) warnings.push_back(event.message);
            });
        service = calendar_feed_reader_new(cache, env, options);
    }
    std::string cached(std::string_view address) {
        return brund::test::read_file(str_hash_name(cache, address));
    }
    std::size_t warning_count() {
        std::lock_guard lock(log_mutex);
        return warnings.size();
    }
};

TEST(CalendarFeedFetch, ADownloadedCalendarIsCachedAndReusedForTenMinutes) {
    FeedFixture f;
    f.server.serve_bytes("/team.ics", std::string(team_calendar));
    const std::string address = f.server.url("/team.ics");
    // The folder does not exist yet, so the first download has to create it.
    ASSERT_FALSE(fs::exists(f.cache));

    EXPECT_EQ(calendar_feeds_fetch_task(*f.service, address), team_calendar);
    EXPECT_EQ(f.cached(address), team_calendar);
    // Stops here on a wrong count, since front() below needs at least one request.
    ASSERT_EQ(f.server.request_count("/team.ics"), 1);
    EXPECT_EQ(f.server.requests().front().user_agent, "norv/0.19.5");

    // Within 600 s the kept copy answers, blanks around the address or not.
    f.clock.advance(599);
    EXPECT_EQ(calendar_feeds_fetch_task(*f.service, " " + address + " "), team_calendar);
    EXPECT_EQ(f.server.request_count("/team.ics"), 1);
    // 599 + 1 = 600 seconds: the kept copy is used below that age and fetched again on reaching
    // it. The body changes before the fetch, so the answer shows which copy was used.
    f.clock.advance(1);
    f.server.serve_bytes("/team.ics", std::string(team_calendar) + "X-NEXT:1\r\n");
    EXPECT_EQ(calendar_feeds_fetch_task(*f.service, address), std::string(team_calendar) + "X-NEXT:1\r\n");
    EXPECT_EQ(f.server.request_count("/team.ics"), 2);
    EXPECT_EQ(f.cached(address), std::string(team_calendar) + "X-NEXT:1\r\n");
    EXPECT_EQ(f.warning_count(), 0u);
    const auto statuses = f.service->feed_statuses({address});
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].last_updated_at.has_value());
    EXPECT_FALSE(statuses[0].last_failed);
}

struct BadFeedCase {
    std::string name;
    brund::test::LoopbackHttpServer::Route route;
};
void PrintTo(const BadFeedCase& c, std::ostream* out) {
    *out << c.name;
}

// Starts like a real calendar and is padded to 300,000 bytes, above the 200,000 the test allows,
// so its size is what must get it refused.
std::string huge_calendar() {
    std::string text = "BEGIN:VCALENDAR\r\n";
    text.resize(300'000, 'x');
    return text;
}

class CalendarFeedBadDownload : public testing::TestWithParam<BadFeedCase> {};

// A feed that fails keeps the cached copy, answers it and shows the failure.
TEST_P(CalendarFeedBadDownload, KeepsTheCachedCopyAndRecordsTheFailure) {
    // A short timeout and a low limit keep the slow and huge cases quick to run.
    FeedFixture f(CalendarFeedOptions{.timeout = 1000ms, .max_feed_bytes = 200'000});
    const std::string address = f.server.url("/feed.ics");
    f.server.serve_bytes("/feed.ics", std::string(team_calendar));
    ASSERT_EQ(calendar_feeds_fetch_task(*f.service, address), team_calendar);
    // Puts the file one second before the test clock, so the later failure is newer whatever time
    // the disk write received.
    set_file_time(str_hash_name(f.cache, address), {f.clock.now().seconds - 1, 0});

    // An hour is past the 600 seconds of reuse, so the next call has to ask the server again.
    f.clock.advance(3600);
    f.server.serve("/feed.ics", GetParam().route);
    EXPECT_EQ(calendar_feeds_fetch_task(*f.service, address), team_calendar);
    EXPECT_EQ(f.server.request_count("/feed.ics"), 2);
    EXPECT_EQ(f.cached(address), team_calendar);
    EXPECT_EQ(f.service->failures().at(address), f.clock.now());
    {
        // The block ends the lock before feed_statuses runs; a warning logged there would
        // otherwise wait on the same mutex.
        std::lock_guard lock(f.log_mutex);
        EXPECT_EQ(f.warnings, std::vector<std::string>{"calendar feed unavailable, using cache if present"});
    }
    const auto statuses = f.service->feed_statuses({address});
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].last_failed);
    EXPECT_TRUE(statuses[0].last_updated_at.has_value());
}

// The error statuses carry a good calendar, so the status code itself must cause the refusal. The
// chunked body announces no length, which means the limit has to hold while reading. In the slow
// case 88 bytes go out in pieces of 16, six in all; one delay of 600 ms fits the 1000 ms timeout
// but the whole transfer does not.
INSTANTIATE_TEST_SUITE_P(
    Feeds, CalendarFeedBadDownload,
    testing::Values(BadFeedCase{"NotACalendar", {.body = "<html>Sign in</html>"}},
                    BadFeedCase{"ServerError", {.body = std::string(team_calendar), .status = 500}},
                    BadFeedCase{"NotFound", {.body = std::string(team_calendar), .status = 404}},
                    BadFeedCase{"HugeDeclared", {.body = huge_calendar()}},
                    BadFeedCase{"HugeChunked", {.body = huge_calendar(), .chunked = true}},
                    BadFeedCase{"Slow",
                                {.body = std::string(team_calendar), .piece_delay = 600ms, .piece_size = 16}},
                    BadFeedCase{"CutShort", {.body = std::string(team_calendar), .close_after = 20}}),
    [](const auto& info) { return info.param.name; });

TEST(CalendarFeedFetch, AFailureWithoutACacheGivesNothing) {
    FeedFixture f;
    f.server.serve_bytes("/plain.txt", "no calendar here");
    // Three kinds of failure: a reply that is not a calendar, a host in a range reserved for
    // documentation, and text that is no address.
    const std::vector<std::string> addresses = {f.server.url("/plain.txt"), "http://192.0.2.1/refused.ics",
                                                "not an address"};
    for (const auto& address : addresses) {
        EXPECT_EQ(calendar_feeds_fetch_task(*f.service, address), std::nullopt) << address;
        // Failures are kept under the text as given, even when it could not be a request.
        EXPECT_TRUE(f.service->failures().contains(address)) << address;
    }
    // The reply arrived but was no calendar, so it must not reach the cache, where it would count
    // as a last good copy.
    EXPECT_FALSE(fs::exists(str_hash_name(f.cache, addresses[0])));
    EXPECT_EQ(describe_feeds(f.service->feed_statuses({addresses[0]})),
              "[" + addresses[0] + "] never failed\n");
}

}  // namespace
}  // namespace norv
