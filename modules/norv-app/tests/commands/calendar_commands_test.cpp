// The calendar commands over feeds served by a loopback HTTP server of the
// test's, with the clock standing still on Monday 2026-06-01 08:00 UTC.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brund-test/loopback_http_server.h"
#include "brund-test/loopback_https_server.h"
#include "dispatch_fixture.h"
#include "norv-app/calendar/calendar_feeds.h"
#include "norv-detect/calendar_events.h"

namespace norv {
namespace {

using test::json;

constexpr brund::UtcTime monday_8am{1'780'300'800, 0};

// One event as feed text. An empty end leaves out the DTEND line. The extra text goes in unchanged
// before END:VEVENT, so it must consist of whole lines that each end in CRLF.
std::string event(std::string_view title, std::string_view start, std::string_view end,
                  std::string_view extra = "") {
    return fmt::format("BEGIN:VEVENT\r\nSUMMARY:{}\r\nDTSTART:{}\r\n{}{}END:VEVENT\r\n", title, start,
                       end.empty() ? std::string() : fmt::format("DTEND:{}\r\n", end), extra);
}

// Wraps events into a calendar; with an empty list it is a valid feed without events.
std::string calendar(std::initializer_list<std::string> events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (const auto& e : events) text += e;
    return text + "END:VCALENDAR\r\n";
}

// One server and one cache folder for all tests of a suite. Request counts and cached files carry
// over from test to test, so tests compare counts with the value at their start.
struct FeedServer {
    brund::test::LoopbackHttpServer server;
    brund::test::TempDir cache;
};

class Calendar : public test::Dispatch {
protected:
    static test::AppTestOptions options(FeedServer& feeds, std::vector<std::string> urls) {
        test::AppTestOptions options;
        // The list of coming events depends on the time, so the clock stands still and the fixed
        // dates in the feeds keep their meaning.
        options.env = brund::Env::for_test().with_clock([] { return monday_8am; });
        options.settings.calendar_ics_urls = std::move(urls);
        // Each test gets a new cache object over the shared folder, with the same standing clock
        // as the state.
        options.calendar_feeds = calendar_cache_new(feeds.cache.path() / "calendar-cache", options.env);
        return options;
    }
    explicit Calendar(std::vector<std::string> urls) : Dispatch(options(*shared, std::move(urls))) {}
    // The second address has spaces around it and the third is blank: the first must still be read
    // once trimmed, the other skipped. A full refresh therefore counts two feeds.
    Calendar() : Calendar({shared->server.url("/a.ics"), " " + shared->server.url("/b.ics") + " ", "  "}) {}

    // Runs once for each suite, so every fixture derived from this one gets a server and a cache
    // folder of its own.
    static void SetUpTestSuite() { shared = new FeedServer; }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    static FeedServer* shared;

    // Reads the list through the command, as the pages do; the default payload names no limit.
    brund::json::Value upcoming(const char* payload = "{}") {
        return value_of("upcoming_events", json(payload));
    }
    static std::vector<std::string> titles(const brund::json::Value& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e["title"]);
        return out;
    }
};
FeedServer* Calendar::shared = nullptr;

TEST_F(Calendar, OnlyShortMeetingsOfTheComingDayAreListedOnceEach) {
    // With the clock at Monday 08:00, "Over" ended a second ago, "Holiday" has dates without
    // times, "Twenty hours" lasts exactly 20 hours and "Tomorrow late" starts a minute beyond the
    // next 24, so all four stay out. "Almost twenty" lasts 19 hours 59 minutes and stays in.
    shared->server.serve_bytes(
        "/a.ics", calendar({
                      event("Workday", "20260601T070000Z", "20260601T150000Z"),  // still running
                      event("Over", "20260601T060000Z", "20260601T075959Z"),
                      event("Holiday", "20260601", "20260602"),
                      event("Twenty hours", "20260601T090000Z", "20260602T050000Z"),
                      event("Almost twenty", "20260601T090000Z", "20260602T045900Z"),
                      event("Tomorrow late", "20260602T080100Z", "20260602T083000Z"),
                      event("Standup", "20260601T093000Z", "20260601T094500Z",
                            "ATTENDEE;CN=Ana:mailto:ana@example.com\r\nATTENDEE:mailto:bo@example.com\r\n"
                            "LOCATION:Join https://acme.zoom.us/j/123?pwd=x.\r\n"),
                  }));
    // The standup has the same title, start and end as in the first feed and must be listed once.
    shared->server.serve_bytes("/b.ics", calendar({
                                             event("Standup", "20260601T093000Z", "20260601T094500Z"),
                                             event("Retro", "20260601T093000Z", "20260601T100000Z"),
                                             event("No end", "20260601T120000Z", ""),
                                         }));
    // Nine is more than the five events expected, so the limit hides nothing.
    const auto events = upcoming(R"({"limit":9})");
    // Ordered by start, across both feeds. Retro and Standup start together, and Retro comes first
    // although its feed is the second.
    EXPECT_EQ(titles(events),
              (std::vector<std::string>{"Workday", "Almost twenty", "Retro", "Standup", "No end"}));
    // The merged entry has the details of the first feed's copy; the second feed's has neither
    // attendees nor a location.
    const auto& standup = events[3];
    EXPECT_EQ(standup["start"], "2026-06-01T09:30:00Z");
    EXPECT_EQ(standup["end"], "2026-06-01T09:45:00Z");
    EXPECT_EQ(standup["attendeeCount"], 2);
    // Found from the link in the location, which stands after other text and is followed by a full
    // stop.
    EXPECT_EQ(standup["provider"], "Zoom");
    EXPECT_EQ(events[0]["provider"], nullptr);
    EXPECT_EQ(events[4]["end"], "2026-06-01T13:00:00Z") << "an event without an end lasts an hour";

    // Without a limit, or with null, two events are listed; zero is a valid limit and gives an
    // empty list, while a negative one is refused.
    EXPECT_EQ(titles(upcoming()), (std::vector<std::string>{"Workday", "Almost twenty"}));
    EXPECT_EQ(titles(upcoming(R"({"limit":null})")).size(), 2u);
    EXPECT_EQ(upcoming(R"({"limit":0})"), brund::json::Value::array());
    EXPECT_NE(test::error_of(call("upcoming_events", json(R"({"limit":-1})")).answer()).find("limit"),
              std::string::npos);
}

TEST_F(Calendar, ADownloadedFeedIsReusedUntilARefreshFetchesItAgain) {
    shared->server.serve_bytes("/a.ics", calendar({event("One", "20260601T090000Z", "20260601T100000Z")}));
    shared->server.serve_bytes("/b.ics", calendar({}));
    // The server is shared by the suite, so earlier requests are taken as the base.
    const int a = shared->server.request_count("/a.ics");
    const int b = shared->server.request_count("/b.ics");
    EXPECT_EQ(titles(upcoming()), std::vector<std::string>{"One"});
    EXPECT_EQ(titles(upcoming()), std::vector<std::string>{"One"});
    // Two listings, one download: the second was answered from the cache.
    EXPECT_EQ(shared->server.request_count("/a.ics"), a + 1);

    shared->server.serve_bytes("/a.ics", calendar({event("Two", "20260601T090000Z", "20260601T100000Z")}));
    // Drops earlier events, so that the count below covers the refresh alone.
    app.events->clear();
    // The number of feeds downloaded; the blank third address is not among them.
    EXPECT_EQ(value_of("refresh_calendar_feeds"), 2);
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);
    // One request from the first listing and one from the refresh, which asks again although a
    // copy was at hand.
    EXPECT_EQ(shared->server.request_count("/a.ics"), a + 2);
    EXPECT_EQ(shared->server.request_count("/b.ics"), b + 2);
    EXPECT_EQ(titles(upcoming()), std::vector<std::string>{"Two"});
    // The listing after the refresh used the new copy and asked for nothing.
    EXPECT_EQ(shared->server.request_count("/a.ics"), a + 2);
}

class ThreeCalendars : public Calendar {
protected:
    // The failing address stands in the middle, so the counts also show that the feed after it is
    // still read.
    ThreeCalendars()
        : Calendar({shared->server.url("/a.ics"), shared->server.url("/down.ics"),
                    shared->server.url("/b.ics")}) {}
};

TEST_F(ThreeCalendars, AFeedThatFailsDoesNotCountEvenWithACachedCopy) {
    shared->server.serve_bytes("/a.ics", calendar({}));
    shared->server.serve_bytes("/b.ics", calendar({}));
    shared->server.serve("/down.ics", {.status = 503});
    EXPECT_EQ(value_of("refresh_calendar_feeds"), 2);
    // Once it was downloaded, its copy is in the cache folder; failing again still does not count.
    shared->server.serve_bytes("/down.ics",
                               calendar({event("Cached", "20260601T090000Z", "20260601T100000Z")}));
    // All three feeds answer now, and the copy of the third is stored for the failure that
    // follows.
    EXPECT_EQ(value_of("refresh_calendar_feeds"), 3);
    shared->server.serve("/down.ics", {.status = 503});
    EXPECT_EQ(value_of("refresh_calendar_feeds"), 2);
    // The cached copy still shows its events.
    EXPECT_EQ(titles(upcoming()), std::vector<std::string>{"Cached"});
}

class NoCalendars : public Calendar {
protected:
    NoCalendars() : Calendar({"", "   "}) {}
};

TEST_F(NoCalendars, BlankAddressesReadNothing) {
    const int before = shared->server.total_requests();
    app.events->clear();
    EXPECT_EQ(value_of("refresh_calendar_feeds"), 0);
    // The pages get a snapshot even when there was no feed to read.
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);
    EXPECT_EQ(upcoming(), brund::json::Value::array());
    EXPECT_EQ(shared->server.total_requests(), before);
}

// The server and cache exist before the fixture's state is built over them.
struct WebcalParts {
    // Any other path gets a 404, so a wrongly rewritten address would bring no event.
    brund::test::LoopbackHttpsServer server{[](const brund::test::LoopbackHttpsServer::Received& received) {
        if (received.path != "/team.ics") return brund::test::LoopbackHttpsServer::reply(404, "");
        return brund::test::LoopbackHttpsServer::reply(
            200, calendar({event("Secure", "20260601T090000Z", "20260601T093000Z")}));
    }};
    brund::test::TempDir cache;

    test::AppTestOptions options() const {
        test::AppTestOptions options;
        options.env = brund::Env::for_test().with_clock([] { return monday_8am; });
        // The address is put together by hand because it needs the webcal scheme with the server's
        // own port.
        options.settings.calendar_ics_urls = {fmt::format("webcal://127.0.0.1:{}/team.ics", server.port())};
        CalendarFeedOptions feeds;
        // The certificate of a loopback server is not signed by an authority the system knows, so
        // the cache is given the server's own.
        feeds.trusted_ca_file = server.ca_file();
        options.calendar_feeds = calendar_cache_new(cache.path() / "calendar-cache", options.env, feeds);
        return options;
    }
};

// A webcal:// address is asked over https.
class WebcalCalendar : protected WebcalParts, public test::Dispatch {
protected:
    // Only the WebcalParts base exists at this point, and options() reads nothing but its server
    // and cache.
    WebcalCalendar() : Dispatch(WebcalParts::options()) {}
};

TEST_F(WebcalCalendar, TheFeedIsDownloadedOverHttps) {
    EXPECT_EQ(value_of("refresh_calendar_feeds"), 1);
    const auto events = value_of("upcoming_events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["title"], "Secure");
    // The refresh downloaded the feed and the listing reused that copy.
    EXPECT_EQ(server.request_count(), 1);
}

TEST_F(Calendar, AMeetingTakesTheEventAtItsStartFromTheFirstFeedThatHasOne) {
    // The search works on the concrete cache, while the state holds it by a base type.
    auto feeds = std::dynamic_pointer_cast<CalendarCache>(app.state->calendar_feeds);
    ASSERT_TRUE(feeds);
    const brund::UtcTime meeting_start{monday_8am.seconds + 2 * 3600 + 5 * 60, 0};  // 10:05
    // Serves each feed under a path of its own, so a cached copy from one case cannot answer
    // another.
    const auto serve = [](const std::string& path, std::initializer_list<std::string> events) {
        shared->server.serve_bytes(path, calendar(events));
        return shared->server.url(path);
    };
    // The meeting starts at 10:05. An event at 10:30 still matches and one at 10:40 does not, so
    // the limit lies somewhere between 25 and 35 minutes after the start.
    const struct {
        const char* name;
        std::string start;
        bool matched;
    } starts[] = {
        {"running since 10:00", "20260601T100000Z", true},
        {"starts 25 minutes later", "20260601T103000Z", true},
        {"starts 35 minutes later", "20260601T104000Z", false},
    };
    int n = 0;
    for (const auto& c : starts) {
        const auto url = serve("/enrich-" + std::to_string(n++) + ".ics",
                               {event("Planning", c.start, "20260601T110000Z")});
        const auto match = find_calendar_match(*feeds, {url}, meeting_start);
        EXPECT_EQ(match.has_value(), c.matched) << c.name;
    }

    // Starts almost two hours after the meeting, too far off to match.
    const auto none_near = serve("/enrich-far.ics", {event("Lunch", "20260601T120000Z", "20260601T130000Z")});
    const auto planning =
        serve("/enrich-planning.ics", {event("Planning", "20260601T100000Z", "20260601T110000Z",
                                             "ORGANIZER;CN=Olaf Brenn:mailto:olaf@example.com\r\n"
                                             "ATTENDEE:mailto:clara@example.com\r\n"
                                             "ATTENDEE;CN=Olaf Brenn:mailto:olaf@example.com\r\n"
                                             "ATTENDEE;CN=Olaf Brenn:mailto:other@example.com\r\n")});
    // Starts at exactly 10:05, nearer to the meeting than the 10:00 event of the feed above.
    const auto closer =
        serve("/enrich-closer.ics", {event("Closer", "20260601T100500Z", "20260601T110000Z")});
    // The second feed's event when the first has none near the start; the first's when both have one.
    auto match = find_calendar_match(*feeds, {"  ", none_near, planning}, meeting_start);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title, "Planning");
    // Names where given, else the address; a name given twice stays twice.
    EXPECT_EQ(match->attendees, (std::vector<std::string>{"Olaf Brenn", "clara@example.com", "Olaf Brenn"}));
    // The order of the feeds decides: the first one's event is taken although the second has one
    // nearer to the start.
    match = find_calendar_match(*feeds, {planning, closer}, meeting_start);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title, "Planning");

    // An event without title or attendees empties both.
    const auto bare =
        serve("/enrich-bare.ics", {"BEGIN:VEVENT\r\nDTSTART:20260601T100000Z\r\nEND:VEVENT\r\n"});
    match = find_calendar_match(*feeds, {bare}, meeting_start);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title, "");
    EXPECT_TRUE(match->attendees.empty());

    // Only blank addresses: nothing is asked.
    EXPECT_FALSE(find_calendar_match(*feeds, {"", "   "}, meeting_start));
    // The state's enrichment reads the addresses of the settings it is handed.
    AppSettings settings;
    settings.calendar_ics_urls = {planning};
    // Only the address in these settings is used; the state's own settings name other feeds.
    const auto enriched = feed_calendar_enricher(feeds)->enrich(meeting_start, settings);
    ASSERT_TRUE(enriched);
    EXPECT_EQ(enriched->title, "Planning");
}

}  // namespace
}  // namespace norv
