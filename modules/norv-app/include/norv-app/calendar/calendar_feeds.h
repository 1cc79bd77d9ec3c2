// The subscribed calendar feeds (ICS or webcal addresses): each is
// fetched into a cache file of its own and kept in memory for ten minutes,
// and a failed fetch falls back to the cache file, so a feed that is down,
// slow, huge or not a calendar never costs the copy kept from before. The
// snapshot shows per feed when its copy was last updated and whether the
// last fetch failed; the today view lists the coming meetings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-http/client.h"
#include "brund-support/env.h"
#include "brund-support/thread_annotations.h"
#include "brund-support/time.h"
#include "norv-app/state/services.h"
#include "norv-core/app_results.h"
#include "norv-core/settings.h"
#include "norv-core/status_records.h"

namespace norv {

struct CalendarEvent;  // norv-detect/calendar_events.h

struct CalendarFeedOptions {
    // The longest one download may take, from sending the request to the
    // end of the body.
    std::chrono::milliseconds timeout{15000};
    // A body beyond this many bytes counts as a failed download: a feed
    // that keeps sending would otherwise fill the memory.
    std::size_t max_feed_bytes = 64u << 20;
    // Empty: the system's certificate authorities (tests serve with their own).
    std::filesystem::path trusted_ca_file{};
};

// The last accepted body of a feed, kept in memory.
struct CachedFeed {
    std::chrono::steady_clock::time_point fetched_at;  // the Env's steady clock
    std::string body;
};

// The calendar state of the process, owned by the application state and
// shared by every caller. Feed addresses are keys as subscribed, trimmed of
// white space and otherwise unchanged. Any thread; each lock is held for one
// map access only.
class CalendarCache : public CalendarFeedStatuses {
public:
    CalendarCache(std::filesystem::path folder, brund::Env env, CalendarFeedOptions options);

    // "calendar-cache" in the data folder; made by the first accepted fetch.
    const std::filesystem::path& folder() const { return folder_; }
    const brund::Env& env() const { return env_; }
    const CalendarFeedOptions& options() const { return options_; }

    // The time of the last failed fetch of each address; never removed.
    std::map<std::string, brund::UtcTime, std::less<>> failures() const BRUND_EXCLUDES(failures_mutex_);
    std::optional<brund::UtcTime> failure_of(std::string_view url) const BRUND_EXCLUDES(failures_mutex_);
    void record_failure(std::string url, brund::UtcTime when) BRUND_EXCLUDES(failures_mutex_);

    std::optional<CachedFeed> cached_feed(std::string_view url) const BRUND_EXCLUDES(bodies_mutex_);
    void store_feed(std::string url, CachedFeed feed) BRUND_EXCLUDES(bodies_mutex_);
    // Forgets the address's memory copy, so the next fetch asks the server.
    void drop_feed(std::string_view url) BRUND_EXCLUDES(bodies_mutex_);

    // Runs one request on the cache's client; fetches of several feeds take
    // turns on it.
    std::expected<brund::http::Response, brund::http::HttpError> get(const brund::http::Request& request,
                                                                     const brund::http::HeadHandler& on_head,
                                                                     const brund::http::BodySink& on_body)
        BRUND_EXCLUDES(client_mutex_);

    std::vector<CalendarFeedStatus> feed_statuses(const std::vector<std::string>& urls) override;

private:
    const std::filesystem::path folder_;
    const brund::Env env_;
    const CalendarFeedOptions options_;
    brund::Mutex client_mutex_;
    std::optional<brund::http::Client> client_ BRUND_GUARDED_BY(client_mutex_);
    mutable brund::Mutex bodies_mutex_;
    std::map<std::string, CachedFeed, std::less<>> bodies_ BRUND_GUARDED_BY(bodies_mutex_);
    mutable brund::Mutex failures_mutex_;
    std::map<std::string, brund::UtcTime, std::less<>> failures_ BRUND_GUARDED_BY(failures_mutex_);
};

// The cache for `folder` ("calendar-cache" in the data folder), with an HTTP
// client that sends the user agent "norv/0.19.5" and follows up to 10
// redirects (a client with default settings when that one cannot be made).
// The folder is made only when a feed is first cached.
std::shared_ptr<CalendarCache> calendar_cache_new(std::filesystem::path folder, brund::Env env,
                                                  CalendarFeedOptions options = {});

// The cache file of a feed address in `folder`: the SipHash-1-3 (zero keys)
// of the address's bytes and one 0xFF byte, as 16 lower-case hex digits,
// with ".ics". Stable across runs and versions.
std::filesystem::path str_hash_name(const std::filesystem::path& folder, std::string_view address);

// One status per address that is not blank, in order: `url` as subscribed,
// the cache file's time and whether a failure came after it. Touches the
// file system without holding the cache's locks.
std::vector<CalendarFeedStatus> calendar_feed_statuses(const CalendarCache& cache,
                                                       const std::vector<std::string>& addresses);

// The text of one feed (`url` trimmed already): the memory copy accepted
// less than 600 s ago on the steady clock; else a fresh fetch ("webcal://"
// asked as "https://"), accepted unless its status is 400 to 599 or its text
// lacks "BEGIN:VCALENDAR", which then replaces the cache file and the memory
// copy; else, with the failure recorded, the cache file's text, or nothing
// without one. Never fails; blocks for up to the fetch's time limit, so
// never call it on the window shell's thread.
std::optional<std::string> fetch_feed(CalendarCache& cache, std::string_view url);

// The feed event of the moment `t`: for each subscribed address in order
// (trimmed, blank ones skipped), the feed's occurrences within twelve hours
// of `t` and the one pick_event_at chooses with a tolerance of 1800 s; the
// first feed that has one answers, later ones are not fetched. Never fails;
// blocks like fetch_feed.
std::optional<CalendarEvent> feed_event_at(CalendarCache& cache, const std::vector<std::string>& addresses,
                                           brund::UtcTime t);

// The body of the upcoming_events command: the events of every subscribed
// feed, in order, from twelve hours back to a day ahead, as
// select_upcoming_events keeps them for a day ahead; at most `limit` (2 when
// absent, never more than 5). Blocks like fetch_feed, one feed after the
// other.
std::vector<UpcomingEvent> upcoming_calendar_events(CalendarCache& cache, const AppSettings& settings,
                                                    std::optional<std::uint64_t> limit);

// The body of the refresh_calendar_feeds command: drops each subscribed
// feed's memory copy and fetches it again, one after the other; the number
// of fetches that were accepted just now (an address listed twice counts
// twice; one served from the cache file after a failure does not). Blocks
// like fetch_feed.
std::int64_t refresh_feeds(CalendarCache& cache, const AppSettings& settings);

// The event's title and, per attendee in order, the name or else the address.
CalendarMatch calendar_match_from_event(const CalendarEvent& event);

// The match of the moment `t` over the addresses; none at once when every
// address is blank.
std::optional<CalendarMatch> find_calendar_match(CalendarCache& cache,
                                                 const std::vector<std::string>& addresses, brund::UtcTime t);

// The pipeline's calendar enrichment over the feeds of the settings it is given.
std::shared_ptr<CalendarEnricher> feed_calendar_enricher(std::shared_ptr<CalendarCache> cache);

}  // namespace norv
