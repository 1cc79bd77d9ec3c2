// The subscribed calendar feeds (ICS or webcal addresses): each is
// downloaded into a cache file of its own, and a failed download falls back
// to the cached copy, so a feed that is down, slow, huge or not a calendar
// never costs the copy kept from before. The snapshot shows per feed when its
// copy was last updated and whether the last download failed.
#pragma once

#include <chrono>
#include <cstddef>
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

// One per process, owned by the application state. Any thread.
class CalendarFeedService : public CalendarFeedStatuses {
public:
    // The text last downloaded for an address, with the time of that download.
    struct FeedCopy {
        std::string text;
        brund::UtcTime downloaded_at;
    };

    CalendarFeedService(std::filesystem::path cache_folder, brund::Env env, CalendarFeedOptions options);

    const std::filesystem::path& cache_folder() const { return cache_folder_; }
    const brund::Env& env() const { return env_; }
    const CalendarFeedOptions& options() const { return options_; }

    // The time of the last failed download of each address.
    std::map<std::string, brund::UtcTime, std::less<>> failures() const BRUND_EXCLUDES(failures_mutex_);
    void record_failure(std::string address, brund::UtcTime when) BRUND_EXCLUDES(failures_mutex_);

    std::optional<FeedCopy> copy_of(std::string_view address) const BRUND_EXCLUDES(copies_mutex_);
    void keep_copy(std::string address, FeedCopy copy) BRUND_EXCLUDES(copies_mutex_);
    // Forgets the address's copy, so the next fetch downloads.
    void drop_copy(std::string_view address) BRUND_EXCLUDES(copies_mutex_);

    // Runs one request on the service's client; downloads of several feeds
    // take turns on it.
    std::expected<brund::http::Response, brund::http::HttpError> get(const brund::http::Request& request,
                                                                     const brund::http::HeadHandler& on_head,
                                                                     const brund::http::BodySink& on_body)
        BRUND_EXCLUDES(client_mutex_);

    std::vector<CalendarFeedStatus> feed_statuses(const std::vector<std::string>& urls) override;

private:
    const std::filesystem::path cache_folder_;
    const brund::Env env_;
    const CalendarFeedOptions options_;
    brund::Mutex client_mutex_;
    std::optional<brund::http::Client> client_ BRUND_GUARDED_BY(client_mutex_);
    mutable brund::Mutex failures_mutex_;
    std::map<std::string, brund::UtcTime, std::less<>> failures_ BRUND_GUARDED_BY(failures_mutex_);
    mutable brund::Mutex copies_mutex_;
    std::map<std::string, FeedCopy, std::less<>> copies_ BRUND_GUARDED_BY(copies_mutex_);
};

// The service for `cache_folder` ("calendar-cache" in the data folder), with
// an HTTP client that sends the user agent "norv/0.19.5". The folder is made
// only when a feed is first cached.
std::shared_ptr<CalendarFeedService> calendar_feed_reader_new(std::filesystem::path cache_folder,
                                                              brund::Env env,
                                                              CalendarFeedOptions options = {});

// The cache file of a feed address in `folder`: the SipHash-1-3 (zero keys)
// of the address's bytes and one 0xFF byte, as 16 lower-case hex digits,
// with ".ics". Stable across runs and versions.
std::filesystem::path str_hash_name(const std::filesystem::path& folder, std::string_view address);

// One status per address that is not blank, in order: `url` as subscribed,
// the cache file's time and whether a failure came after it. Touches the
// file system without holding the service's locks.
std::vector<CalendarFeedStatus> calendar_feed_statuses(const CalendarFeedService& service,
                                                       const std::vector<std::string>& addresses);

// The text of one feed (the address trimmed of white space): the copy downloaded in the last 600 seconds,
// else a fresh download ("webcal://" asked as "https://") that holds a calendar, which then replaces the
// cache file; else, with the failure recorded, the cache file's text, or nothing without one. Never fails;
// blocks for up to the download's time limit, so never call it on the window shell's thread.
std::optional<std::string> calendar_feeds_fetch_task(CalendarFeedService& service,
                                                     std::string_view subscribed);

// The feed event of the moment `t`: for each subscribed address in order
// (trimmed, blank ones skipped), the feed's occurrences within twelve hours
// of `t` and the one pick_event_at chooses with a tolerance of 1800 s; the
// first feed that has one answers, later ones are not fetched. Never fails;
// blocks like calendar_feeds_fetch_task.
std::optional<CalendarEvent> feed_event_at(CalendarFeedService& service,
                                           const std::vector<std::string>& addresses, brund::UtcTime t);

// The event's title and, per attendee in order, the name or else the address.
CalendarMatch calendar_match_from_event(const CalendarEvent& event);

// The match of the moment `t` over the addresses; none at once when every
// address is blank.
std::optional<CalendarMatch> find_calendar_match(CalendarFeedService& service,
                                                 const std::vector<std::string>& addresses, brund::UtcTime t);

// The pipeline's calendar enrichment over the feeds of the settings it is given.
std::shared_ptr<CalendarEnricher> feed_calendar_enricher(std::shared_ptr<CalendarFeedService> service);

}  // namespace norv
