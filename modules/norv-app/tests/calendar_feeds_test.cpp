/*
 * Checks calendar subscriptions from download to displayed status: how an address becomes a cache
 * file name, when the copy in memory answers, when the server is asked again and when the file on
 * disk takes over. Most fetch tests build a FeedFixture, which joins a loopback server, a
 * hand-moved clock and a cache over its own folder, then call fetch_feed or refresh_feeds and
 * compare the answer, the file, the request count and the recorded failure. A feed's state follows
 * from two times, that of its cache file and that of its last failure, so some tests set the file
 * time themselves.
 */
#include "norv-app/calendar/calendar_feeds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/loopback_http_server.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace norv {
namespace {

constexpr std::string_view team_calendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Values computed apart from this code, with another SipHash-1-3.
TEST(CalendarFeedCacheName, IsTheSipHashOfTheAddressAndAMarkerByte) {
    const fs::path folder = "/data/calendar-cache";
    // The name is 16 hex digits and then .ics. The values are pinned because a changed hash would
    // leave files already in a cache folder unfound under their addresses.
    EXPECT_EQ(str_hash_name(folder, "https://example.org/cal.ics"), folder / "3956e0370c879f73.ics");
    EXPECT_EQ(str_hash_name(folder, "webcal://calendar.example.com/team.ics"),
              folder / "e7d1fc3ac7240b4e.ics");
    // An address outside ASCII goes in as its UTF-8 bytes, and the empty address below still gets
    // a name instead of an error.
    EXPECT_EQ(str_hash_name(folder, "http://127.0.0.1/\xc3\xbc"), folder / "57f993b183a7ee59.ics");
    EXPECT_EQ(str_hash_name(folder, ""), folder / "30406ea523c53def.ics");
}

// The wall and the steady clock, moved together by the test and shared by
// the copies of the Env.
struct FeedClock {
    // The counter sits behind a shared pointer because the clock functions in env() hold their own
    // copy of the pointer. They see each advance() and stay valid even if they outlive this
    // struct.
    std::shared_ptr<std::atomic<std::int64_t>> seconds =
        std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
    // Both clocks read one counter, so the age of a memory copy and the time of a failure move by
    // the same amount. A test that moved only one could reach states that don't occur together.
    brund::Env env(const brund::Env& base) const {
        return base.with_clock([at = seconds] {
                       return brund::UtcTime{at->load(), 0};
                   })
            .with_steady_clock([at = seconds] {
                return std::chrono::steady_clock::time_point(std::chrono::seconds(at->load()));
            });
    }
    brund::UtcTime now() const { return {seconds->load(), 0}; }
    // Const is possible because the counter behind the pointer changes, not the pointer.
    void advance(std::int64_t by) const { seconds->fetch_add(by); }
};

// Keeps the nanoseconds: {1'800'000'000, 500'000'000} becomes half a second past 1,800,000,000.
// The status test tells times one nanosecond apart, so rounding here would break it.
void set_file_time(const fs::path& file, brund::UtcTime when) {
    const auto since_epoch = std::chrono::seconds(when.seconds) + std::chrono::nanoseconds(when.nanos);
    fs::last_write_time(file,
                        std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch))));
}

// Gives one line for each status, in order, so that one string comparison covers count, order and
// content. Only whole seconds are printed, so a test that cares about the fraction has to compare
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
    auto feeds = calendar_cache_new(cache, brund::Env::for_test());
    const std::string fresh = "https://a.example/fresh.ics";      // downloaded, failed before
    const std::string broken = "https://a.example/broken.ics";    // downloaded, failed after
    const std::string missing = "https://a.example/missing.ics";  // never downloaded, failed
    const std::string unknown = "https://a.example/unknown.ics";  // never downloaded, never failed
    const brund::UtcTime file_time{1'800'000'000, 500'000'000};
    for (const auto& address : {fresh, broken}) {
        brund::test::write_file(str_hash_name(cache, address), team_calendar);
        // The time is set after the write, since writing the file would move its time again.
        set_file_time(str_hash_name(cache, address), file_time);
    }
    // One nanosecond decides: a failure at .499999999 is older than the file at .500000000 and no
    // longer counts, while the one at .500000001 below is newer and does.
    feeds->record_failure(fresh, {file_time.seconds, file_time.nanos - 1});
    feeds->record_failure(broken, {file_time.seconds, file_time.nanos + 1});
    // Without a file there is no download to outweigh a failure, so even one from second 1 counts.
    feeds->record_failure(missing, {1, 0});

    // Blank entries vanish from the result and duplicates stay. A padded address is looked up
    // trimmed but handed back as it was typed, so seven entries give five statuses.
    const std::vector<std::string> subscribed = {
        "  " + fresh + "\t", broken, missing, unknown, " \t ", fresh, ""};
    EXPECT_EQ(describe_feeds(feeds->feed_statuses(subscribed)),
              "[  https://a.example/fresh.ics\t] 1800000000 ok\n"
              "[https://a.example/broken.ics] 1800000000 failed\n"
              "[https://a.example/missing.ics] never failed\n"
              "[https://a.example/unknown.ics] never ok\n"
              "[https://a.example/fresh.ics] 1800000000 ok\n");
    // The printed form drops the fraction, so this compares the full time, nanoseconds included.
    EXPECT_EQ(feeds->feed_statuses(subscribed)[0].last_updated_at, file_time);

    // A later successful download (a newer file) clears the failure.
    set_file_time(str_hash_name(cache, broken), {file_time.seconds + 60, 0});
    EXPECT_EQ(describe_feeds(feeds->feed_statuses({broken})),
              "[https://a.example/broken.ics] 1800000060 ok\n");
}

// Member order matters: folder is built from dir, and cache comes last so that it is destroyed
// first, while the clock, the mutex and the warning list that its log sink uses still exist.
struct FeedFixture {
    brund::test::TempDir dir;
    brund::test::LoopbackHttpServer server;
    FeedClock clock;
    std::mutex log_mutex;
    std::vector<std::string> warnings;
    // Only the path is made here, not the folder, so the first download has to create it.
    fs::path folder = dir / "data" / "calendar-cache";
    std::shared_ptr<CalendarCache> cache;

    explicit FeedFixture(CalendarFeedOptions options = {}) {
        brund::Env env =
            clock.env(brund::Env::for_test()).with_log_sink([this](const brund::LogEvent& event) {
                std::lock_guard lock(log_mutex);
                if (event.level == brund::LogLevel::Warn) warnings.push_back(event.message);
            });
        cache = calendar_cache_new(folder, env, options);
    }
    // Reads the file under the name the cache would use for exactly this address, with no
    // trimming, so callers pass the address as it is keyed.
    std::string cached(std::string_view address) {
        return brund::test::read_file(str_hash_name(folder, address));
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
    ASSERT_FALSE(fs::exists(f.folder));

    EXPECT_EQ(fetch_feed(*f.cache, address), team_calendar);
    EXPECT_EQ(f.cached(address), team_calendar);
    ASSERT_EQ(f.server.request_count("/team.ics"), 1);
    // The agent string is spelled out with its version, so this line has to follow when that
    // string changes.
    EXPECT_EQ(f.server.requests().front().user_agent, "norv/0.19.5");

    // Within 600 s the kept copy answers.
    f.clock.advance(599);
    EXPECT_EQ(fetch_feed(*f.cache, address), team_calendar);
    EXPECT_EQ(f.server.request_count("/team.ics"), 1);
    // The limit is exclusive: at 599 s the memory copy still answers, at 600 s the server is
    // asked. The body is changed before that fetch so that the new text proves where the answer
    // came from.
    f.clock.advance(1);
    f.server.serve_bytes("/team.ics", std::string(team_calendar) + "X-NEXT:1\r\n");
    EXPECT_EQ(fetch_feed(*f.cache, address), std::string(team_calendar) + "X-NEXT:1\r\n");
    EXPECT_EQ(f.server.request_count("/team.ics"), 2);
    EXPECT_EQ(f.cached(address), std::string(team_calendar) + "X-NEXT:1\r\n");
    EXPECT_EQ(f.warning_count(), 0u);
    const auto statuses = f.cache->feed_statuses({address});
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].last_updated_at.has_value());
    EXPECT_FALSE(statuses[0].last_failed);
}

struct BadFeedCase {
    std::string name;
    brund::test::LoopbackHttpServer::Route route;
};
// GoogleTest finds this by its name and prints the case name instead of the raw bytes of the
// route.
void PrintTo(const BadFeedCase& c, std::ostream* out) {
    *out << c.name;
}

// Begins like a calendar, so that size is the only ground for refusing it: 300,000 bytes against
// the limit of 200,000 set in the test.
std::string huge_calendar() {
    std::string text = "BEGIN:VCALENDAR\r\n";
    text.resize(300'000, 'x');
    return text;
}

class CalendarFeedBadDownload : public testing::TestWithParam<BadFeedCase> {};

// A feed that fails keeps the cached copy, answers it and shows the failure.
TEST_P(CalendarFeedBadDownload, KeepsTheCachedCopyAndRecordsTheFailure) {
    // Both limits are tight so that the slow and the huge cases reach them quickly.
    FeedFixture f(CalendarFeedOptions{.timeout = 1000ms, .max_feed_bytes = 200'000});
    const std::string address = f.server.url("/feed.ics");
    f.server.serve_bytes("/feed.ics", std::string(team_calendar));
    ASSERT_EQ(fetch_feed(*f.cache, address), team_calendar);
    // Dates the file one second before the test clock. Otherwise the outcome would hang on the
    // machine's real time, because the failure below counts only if it is later than the file.
    set_file_time(str_hash_name(f.folder, address), {f.clock.now().seconds - 1, 0});

    // An hour is well past the 600 s for which memory answers, so the next fetch has to go to the
    // server.
    f.clock.advance(3600);
    f.server.serve("/feed.ics", GetParam().route);
    EXPECT_EQ(fetch_feed(*f.cache, address), team_calendar);
    // One request for the good download and one for the bad, so a failed download isn't tried
    // again within the same fetch.
    EXPECT_EQ(f.server.request_count("/feed.ics"), 2);
    EXPECT_EQ(f.cached(address), team_calendar);
    EXPECT_EQ(f.cache->failures().at(address), f.clock.now());
    {
        std::lock_guard lock(f.log_mutex);
        // Comparing the whole list also shows that the first, good download warned of nothing.
        EXPECT_EQ(f.warnings, std::vector<std::string>{"calendar feed unavailable, using cache if present"});
    }
    const auto statuses = f.cache->feed_statuses({address});
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].last_failed);
    EXPECT_TRUE(statuses[0].last_updated_at.has_value());
}

// The 500 and 404 cases carry a valid calendar, so only the status can refuse them. The chunked
// case gives no length in advance, so the limit has to hold while the body arrives. The slow case
// sends 88 bytes in pieces of 16, six pieces 600 ms apart: each pause is under the 1000 ms timeout
// but the whole is not, so the timeout must cover the full download. GoogleTest uses the names in
// test names, so they must be unique and free of spaces.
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
    std::string refused;
    {
        // The server lives only in this block. Once it is gone its port has no listener, and the
        // address still looks right but can't be reached.
        const brund::test::LoopbackHttpServer gone;
        refused = gone.url("/refused.ics");
    }
    // Three ways to fail: an answer that is no calendar, a server that isn't there and a text that
    // is no address. Each is recorded under the text as given.
    const std::vector<std::string> addresses = {f.server.url("/plain.txt"), refused, "not an address"};
    for (const auto& address : addresses) {
        EXPECT_EQ(fetch_feed(*f.cache, address), std::nullopt) << address;
        EXPECT_TRUE(f.cache->failures().contains(address)) << address;
    }
    EXPECT_FALSE(fs::exists(str_hash_name(f.folder, addresses[0])));
    EXPECT_EQ(describe_feeds(f.cache->feed_statuses({addresses[0]})),
              "[" + addresses[0] + "] never failed\n");
}

// Serves by path: the status is the path's first part, the body the rest
// ("/404/calendar"); "calendar" answers a calendar, anything else itself.
brund::test::LoopbackHttpsServer::Answer answer_by_path(const brund::test::LoopbackHttpsServer::Received& r) {
    const std::string path = r.path.substr(1);
    const std::size_t slash = path.find('/');
    const int status = std::stoi(path.substr(0, slash));
    // Without a second slash find gives npos, and npos + 1 wraps to 0, so "/200" answers status
    // 200 with the body "200". A path that doesn't start with a number makes stoi throw.
    const std::string body = path.substr(slash + 1);
    return brund::test::LoopbackHttpsServer::reply(status,
                                                   body == "calendar" ? std::string(team_calendar) : body);
}

TEST(CalendarFeedFetch, OnlyErrorStatusesAndTextsWithoutACalendarFail) {
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/200/calendar", true},  {"/203/calendar", true},  {"/404/calendar", false},
        {"/500/calendar", false}, {"/599/calendar", false}, {"/200/sign-in-page", false},
    };
    const brund::test::LoopbackHttpsServer server(answer_by_path);
    FeedFixture f(CalendarFeedOptions{.trusted_ca_file = server.ca_file()});
    for (const auto& c : cases) {
        const std::string address = server.url(c.path);
        // The old file isn't a calendar on purpose: it shows that a file is answered without a
        // check for calendar text, and makes it easy to tell from a download.
        brund::test::write_file(str_hash_name(f.folder, address), "kept from before");
        const auto text = fetch_feed(*f.cache, address);
        if (c.accepted) {
            EXPECT_EQ(text, team_calendar) << c.path;
            EXPECT_EQ(f.cached(address), team_calendar) << c.path;
            EXPECT_FALSE(f.cache->failure_of(address)) << c.path;
        } else {
            EXPECT_EQ(text, "kept from before") << c.path;
            EXPECT_EQ(f.cached(address), "kept from before") << c.path;
            EXPECT_EQ(f.cache->failure_of(address), f.clock.now()) << c.path;
            // A text taken from the file isn't put into memory, so the next fetch asks the server
            // again.
            EXPECT_FALSE(f.cache->cached_feed(address)) << c.path;
        }
    }
}

TEST(CalendarFeedFetch, AWebcalAddressIsAskedOverHttpsButKeyedAsSubscribed) {
    const brund::test::LoopbackHttpsServer server(answer_by_path);
    FeedFixture f(CalendarFeedOptions{.trusted_ca_file = server.ca_file()});
    const std::string webcal = fmt::format("webcal://127.0.0.1:{}/200/calendar", server.port());
    AppSettings settings;
    // The padding is trimmed before the address is asked and keyed, so the lookups below use the
    // bare webcal address.
    settings.calendar_ics_urls = {" " + webcal + " "};

    EXPECT_EQ(refresh_feeds(*f.cache, settings), 1);
    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.requests()[0].path, "/200/calendar");
    // The file is found under the webcal spelling although the request went out over https. Keying
    // by the rewritten address would break the lookups made with the subscribed one.
    EXPECT_EQ(f.cached(webcal), team_calendar);
    ASSERT_TRUE(f.cache->cached_feed(webcal));
    EXPECT_EQ(f.cache->cached_feed(webcal)->body, team_calendar);

    // In capitals the scheme is no webcal one: asked as it is, it fails, and
    // the cache file answers.
    const std::string capitals = fmt::format("WEBCAL://127.0.0.1:{}/200/calendar", server.port());
    brund::test::write_file(str_hash_name(f.folder, capitals), "from the cache file");
    EXPECT_EQ(fetch_feed(*f.cache, capitals), "from the cache file");
    EXPECT_EQ(f.cache->failure_of(capitals), f.clock.now());
    // Still the one request from the refresh, so the address in capitals never reached the server.
    EXPECT_EQ(server.request_count(), 1);
}

TEST(CalendarFeedFetch, AfterTenMinutesAFailedFetchServesTheFileNotTheOldMemoryCopy) {
    FeedFixture f;
    f.server.serve_bytes("/team.ics", std::string(team_calendar));
    const std::string address = f.server.url("/team.ics");
    ASSERT_EQ(fetch_feed(*f.cache, address), team_calendar);
    // The file now differs from the copy in memory, so the answer below tells which of the two was
    // used.
    brund::test::write_file(str_hash_name(f.folder, address), "BEGIN:VCALENDAR\r\nX-ON-DISK:1\r\n");

    f.clock.advance(600);
    f.server.serve("/team.ics", {.status = 503});
    EXPECT_EQ(fetch_feed(*f.cache, address), "BEGIN:VCALENDAR\r\nX-ON-DISK:1\r\n");
    const auto first_failure = f.cache->failure_of(address);
    EXPECT_EQ(first_failure, f.clock.now());
    // Each failure moves the failure time on.
    f.clock.advance(5);
    (void)fetch_feed(*f.cache, address);
    EXPECT_EQ(f.cache->failure_of(address), f.clock.now());
    // One good request and two failed ones: a recent failure doesn't hold back the next attempt.
    EXPECT_EQ(f.server.request_count("/team.ics"), 3);
}

TEST(CalendarFeedFetch, BytesThatAreNotUtf8AreReplacedAndACacheFileOfThemIsNone) {
    FeedFixture f;
    f.server.serve_bytes("/odd.ics", "BEGIN:VCALENDAR\r\nSUMMARY:Caf\xE9\r\n");
    const std::string odd = f.server.url("/odd.ics");
    // The lone byte E9 isn't valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The rest of the
    // download is kept.
    EXPECT_EQ(fetch_feed(*f.cache, odd), "BEGIN:VCALENDAR\r\nSUMMARY:Caf\xEF\xBF\xBD\r\n");

    f.server.serve("/down.ics", {.status = 503});
    const std::string down = f.server.url("/down.ics");
    // FF can't occur in UTF-8. Unlike a download, a file holding it isn't repaired but treated as
    // absent, so the fetch gives nothing.
    brund::test::write_file(str_hash_name(f.folder, down), "BEGIN:VCALENDAR\r\n\xFF");
    EXPECT_EQ(fetch_feed(*f.cache, down), std::nullopt);
}

TEST(CalendarFeedRefresh, CountsTheFeedsFetchedJustNowAndShowsTheOthersAsFailed) {
    FeedFixture f;
    f.server.serve_bytes("/good.ics", std::string(team_calendar));
    f.server.serve("/bad.ics", {.status = 500});
    const std::string good = f.server.url("/good.ics");
    const std::string bad = f.server.url("/bad.ics");
    AppSettings settings;
    settings.calendar_ics_urls = {good, "  ", bad, good};

    EXPECT_EQ(refresh_feeds(*f.cache, settings), 2) << "an address listed twice counts twice";
    // A refresh passes over the copy in memory even for the second listing of the same address,
    // hence two requests in one run.
    EXPECT_EQ(f.server.request_count("/good.ics"), 2);
    const auto statuses = f.cache->feed_statuses({good, bad});
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_FALSE(statuses[0].last_failed);
    EXPECT_TRUE(statuses[1].last_failed);
    // Once the memory copy is there, only a refresh asks the server again.
    (void)fetch_feed(*f.cache, good);
    EXPECT_EQ(f.server.request_count("/good.ics"), 2);
    EXPECT_EQ(refresh_feeds(*f.cache, settings), 2);
    EXPECT_EQ(f.server.request_count("/good.ics"), 4);
}

}  // namespace
}  // namespace norv
