/*
 * Fetches subscribed iCalendar feeds over HTTP and turns them into upcoming events and into the
 * title and attendees matched to a recording's start. The event lookups and the refresh go through
 * fetch_feed, which tries a recent memory copy, then the network, then the file of an earlier
 * download. Memory copies, failure times and files are all keyed by the trimmed address, so
 * callers trim before they fetch or look up. Failure times are compared with file times to tell
 * whether a feed's last attempt failed. Client, bodies and failures each have their own mutex, so
 * a slow download does not hold up status reads.
 */
#include "norv-app/calendar/calendar_feeds.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "brund-support/digest.h"
#include "brund-support/text.h"
#include "norv-detect/calendar_events.h"

namespace fs = std::filesystem;

namespace norv {
namespace {

constexpr std::string_view feed_user_agent = "norv/0.19.5";
// Below this age fetch_feed answers from memory without a request: a copy 599 s old is served, one
// of 600 s is downloaded again.
constexpr std::chrono::seconds fresh_copy_age{600};
// 12 hours, in seconds: how far back both lookups search, and how far ahead feed_event_at does.
constexpr std::int64_t event_search_reach = 43'200;
constexpr std::int64_t upcoming_reach = 86'400;
constexpr std::uint64_t default_upcoming_limit = 2;
constexpr std::uint64_t most_upcoming_events = 5;

// The cache key: the address's bytes and one 0xFF, so no address is a
// prefix of another's key.
std::uint64_t feed_key_hash(std::string_view bytes) {
    // The hash names the file on disk, so another suffix or hash function would leave the copies
    // already stored unread.
    std::string keyed(bytes);
    keyed.push_back('\xFF');
    return brund::siphash_1_3(keyed);
}

std::optional<brund::UtcTime> modification_time(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return brund::UtcTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                          static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
}

// An empty file gives an empty text, not none; a file that cannot be opened or is not UTF-8 gives
// none.
std::optional<std::string> read_cache_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !brund::is_utf8(text)) return std::nullopt;
    return text;
}

std::string request_address(std::string_view address) {
    std::string url(address);
    if (std::size_t at = url.find("webcal://"); at != std::string::npos) url.replace(at, 9, "https://");
    return url;
}

// The body of an accepted fetch of a calendar, or why there is none.
std::expected<std::string, std::string> download_feed(CalendarCache& cache, std::string_view address) {
    const std::size_t limit = cache.options().max_feed_bytes;
    brund::http::Request request{.url = request_address(address)};
    request.timeout = cache.options().timeout;
    request.read_timeout = std::chrono::seconds(0);
    std::string body;
    bool too_big = false;
    auto response = cache.get(
        request,
        [&](const brund::http::ResponseHead& head) {
            // A declared length over the limit ends the transfer before any body is read; without
            // a declared length only the count per chunk below applies.
            too_big = head.content_length && *head.content_length > limit;
            return !too_big;
        },
        [&](std::string_view chunk) {
            // The body never exceeds the limit, so the subtraction cannot wrap, as adding the
            // sizes could. With a limit of 100 and 80 bytes held, a chunk of 20 is taken and one
            // of 21 refused.
            if (chunk.size() > limit - body.size()) {
                too_big = true;
                return false;
            }
            body.append(chunk);
            return true;
        });
    // Checked before the response, so that a transfer stopped by the handlers above is reported by
    // its size and not by whatever error the stop produced.
    if (too_big) return std::unexpected(fmt::format("the feed is larger than {} bytes", limit));
    if (!response) return std::unexpected(response.error().text);
    // Only error statuses fail: a redirect the client did not follow may
    // still carry the calendar.
    if (response->status >= 400 && response->status <= 599)
        return std::unexpected(fmt::format("HTTP status {}", response->status));
    // Repaired before it is kept, because read_cache_file refuses a file that is not UTF-8.
    std::string text = brund::to_valid_utf8(body);
    // Catches pages sent with a success status, such as a login form, which would otherwise
    // replace the good copy on disk.
    if (!text.contains("BEGIN:VCALENDAR")) return std::unexpected(std::string("not a calendar"));
    return text;
}

}  // namespace

CalendarCache::CalendarCache(fs::path folder, brund::Env env, CalendarFeedOptions options)
    : folder_(std::move(folder)), env_(std::move(env)), options_(options) {
    brund::http::ClientOptions client_options;
    client_options.user_agent = std::string(feed_user_agent);
    client_options.max_redirects = 10;
    client_options.trusted_ca_file = options_.trusted_ca_file;
    // When the configured client cannot be created, one with default options takes its place,
    // without the user agent, redirect limit and CA file set above. If that fails too, client_
    // stays empty and get answers a Setup error.
    if (auto client = brund::http::Client::create(std::move(client_options))) {
        client_.emplace(std::move(*client));
    } else if (auto plain = brund::http::Client::create({})) {
        client_.emplace(std::move(*plain));
    }
}

std::map<std::string, brund::UtcTime, std::less<>> CalendarCache::failures() const {
    brund::MutexLock lock(failures_mutex_);
    return failures_;
}

std::optional<brund::UtcTime> CalendarCache::failure_of(std::string_view url) const {
    brund::MutexLock lock(failures_mutex_);
    const auto found = failures_.find(url);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
}

// Keeps only the latest failure of an address. A later success does not remove it;
// calendar_feed_statuses outdates it by the newer file time instead.
void CalendarCache::record_failure(std::string url, brund::UtcTime when) {
    brund::MutexLock lock(failures_mutex_);
    failures_.insert_or_assign(std::move(url), when);
}

std::optional<CachedFeed> CalendarCache::cached_feed(std::string_view url) const {
    brund::MutexLock lock(bodies_mutex_);
    auto found = bodies_.find(url);
    if (found == bodies_.end()) return std::nullopt;
    // A copy, so the caller may use it or move from it after the lock is released.
    return found->second;
}

void CalendarCache::store_feed(std::string url, CachedFeed feed) {
    brund::MutexLock lock(bodies_mutex_);
    bodies_.insert_or_assign(std::move(url), std::move(feed));
}

// Forgets the memory copy only; the file stays as the fallback for a failed download.
void CalendarCache::drop_feed(std::string_view url) {
    brund::MutexLock lock(bodies_mutex_);
    if (auto found = bodies_.find(url); found != bodies_.end()) bodies_.erase(found);
}

std::expected<brund::http::Response, brund::http::HttpError> CalendarCache::get(
    const brund::http::Request& request, const brund::http::HeadHandler& on_head,
    const brund::http::BodySink& on_body) {
    // Held for the whole transfer, handlers included, so downloads through one cache run one after
    // the other.
    brund::MutexLock lock(client_mutex_);
    if (!client_)
        return std::unexpected(brund::http::HttpError{brund::http::HttpError::Kind::Setup, "no HTTP client"});
    return client_->get(request, on_head, on_body);
}

std::vector<CalendarFeedStatus> CalendarCache::feed_statuses(const std::vector<std::string>& urls) {
    return calendar_feed_statuses(*this, urls);
}

std::shared_ptr<CalendarCache> calendar_cache_new(fs::path folder, brund::Env env,
                                                  CalendarFeedOptions options) {
    return std::make_shared<CalendarCache>(std::move(folder), std::move(env), options);
}

fs::path str_hash_name(const fs::path& folder, std::string_view address) {
    // Padded to 16 hex digits: a hash of 0x2a gives "000000000000002a.ics".
    return folder / fmt::format("{:016x}.ics", feed_key_hash(address));
}

// Reads only file times and recorded failures, without a request. Blank addresses get no entry, so
// the result can be shorter than the list; the others keep their untrimmed spelling in the status.
std::vector<CalendarFeedStatus> calendar_feed_statuses(const CalendarCache& cache,
                                                       const std::vector<std::string>& addresses) {
    const auto failures = cache.failures();
    std::vector<CalendarFeedStatus> statuses;
    for (const std::string& address : addresses) {
        const std::string_view trimmed = brund::trim(address);
        if (trimmed.empty()) continue;
        const auto failed_at = failures.find(trimmed);
        const bool has_failure = failed_at != failures.end();
        CalendarFeedStatus status{address, modification_time(str_hash_name(cache.folder(), trimmed)), false};
        // With a file, a failure counts only if it is later: for a file of 10:00, one at 10:05
        // shows as failed and one at 9:50 does not. Without a file any recorded failure counts.
        status.last_failed =
            status.last_updated_at ? has_failure && failed_at->second > *status.last_updated_at : has_failure;
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::optional<std::string> fetch_feed(CalendarCache& cache, std::string_view url) {
    if (auto copy = cache.cached_feed(url)) {
        // Age is measured on the steady clock, so setting the system time neither expires nor
        // prolongs a copy.
        if (cache.env().steady_now() - copy->fetched_at < fresh_copy_age) return std::move(copy->body);
    }
    const fs::path cache_file = str_hash_name(cache.folder(), url);
    auto downloaded = download_feed(cache, url);
    if (downloaded) {
        std::error_code ignored;
        fs::create_directories(cache.folder(), ignored);
        // A write that fails leaves the file from before in place.
        (void)brund::write_file_atomic(cache_file, *downloaded);
        // Stored even when the file could not be written, so the download still serves the next
        // ten minutes.
        cache.store_feed(std::string(url), {cache.env().steady_now(), *downloaded});
        return std::move(*downloaded);
    }
    cache.env().log({brund::LogLevel::Warn, "calendar feed unavailable, using cache if present", {}, {}});
    // Wall-clock time, since it is compared with the file's modification time.
    cache.record_failure(std::string(url), cache.env().now());
    // This older text is not put into memory, so the next call tries the network again.
    return read_cache_file(cache_file);
}

namespace {

// The subscribed addresses, trimmed, blank ones left out, as they are now.
std::vector<std::string> feed_addresses(const std::vector<std::string>& subscribed) {
    std::vector<std::string> addresses;
    for (const auto& url : subscribed) {
        const auto trimmed = brund::trim(url);
        if (!trimmed.empty()) addresses.emplace_back(trimmed);
    }
    return addresses;
}

}  // namespace

std::vector<UpcomingEvent> upcoming_calendar_events(CalendarCache& cache, const AppSettings& settings,
                                                    std::optional<std::uint64_t> limit) {
    // No limit gives 2, a limit of 9 gives 5, and 0 stays 0.
    const std::uint64_t count = limit ? std::min(*limit, most_upcoming_events) : default_upcoming_limit;
    const brund::UtcTime now = cache.env().now();
    // Starts 12 hours back so that events already under way are parsed too; at the edge of the
    // time range the bound falls back to now.
    const brund::UtcTime from = brund::add_seconds(now, -event_search_reach).value_or(now);
    const brund::UtcTime to = brund::add_seconds(now, upcoming_reach).value_or(now);
    std::vector<CalendarEvent> events;
    for (const auto& address : feed_addresses(settings.calendar_ics_urls)) {
        const auto text = fetch_feed(cache, address);
        // A feed without text is skipped and the others still count. Selection waits until all are
        // merged, so the limit applies across feeds, not to each.
        if (!text) continue;
        auto parsed = ics_parse(*text, from, to);
        events.insert(events.end(), std::make_move_iterator(parsed.begin()),
                      std::make_move_iterator(parsed.end()));
    }
    return select_upcoming_events(std::move(events), now, std::chrono::seconds(upcoming_reach),
                                  static_cast<std::size_t>(count));
}

// Counts the feeds downloaded now; one answered from its file after a failed download is not
// counted.
std::int64_t refresh_feeds(CalendarCache& cache, const AppSettings& settings) {
    std::int64_t refreshed = 0;
    for (const auto& address : feed_addresses(settings.calendar_ics_urls)) {
        // Without this, a copy younger than ten minutes would be returned and counted without a
        // download.
        cache.drop_feed(address);
        const auto before = cache.failure_of(address);
        (void)fetch_feed(cache, address);
        // A failed fetch stores a new failure time and no memory copy; the
        // copy tells even on a clock that has not moved since the last
        // failure.
        if (cache.failure_of(address) == before && cache.cached_feed(address)) ++refreshed;
    }
    return refreshed;
}

namespace {

// Shares ownership of the cache and takes the addresses from the settings of each call, so a
// changed subscription applies at the next match.
class FeedCalendarEnricher final : public CalendarEnricher {
public:
    explicit FeedCalendarEnricher(std::shared_ptr<CalendarCache> cache) : cache_(std::move(cache)) {}
    std::optional<CalendarMatch> enrich(brund::UtcTime started_at, const AppSettings& settings) override {
        return find_calendar_match(*cache_, settings.calendar_ics_urls, started_at);
    }

private:
    std::shared_ptr<CalendarCache> cache_;
};

}  // namespace

// Feeds are tried in list order and the first with a match ends the search: later ones are not
// fetched, even if they hold a closer event. The 1800 s passed to pick_event_at are 30 minutes.
std::optional<CalendarEvent> feed_event_at(CalendarCache& cache, const std::vector<std::string>& addresses,
                                           brund::UtcTime t) {
    const brund::UtcTime from = brund::add_seconds(t, -event_search_reach).value_or(t);
    const brund::UtcTime to = brund::add_seconds(t, event_search_reach).value_or(t);
    for (const auto& address : addresses) {
        const auto trimmed = brund::trim(address);
        if (trimmed.empty()) continue;
        const auto text = fetch_feed(cache, trimmed);
        if (!text) continue;
        if (auto found = pick_event_at(ics_parse(*text, from, to), t, std::chrono::seconds(1800)))
            return found;
    }
    return std::nullopt;
}

CalendarMatch calendar_match_from_event(const CalendarEvent& event) {
    CalendarMatch match{event.title, {}};
    // The name is preferred, then the email; an attendee with neither is left out, so the list can
    // be shorter than the event's.
    for (const auto& attendee : event.attendees) {
        if (attendee.name) {
            match.attendees.push_back(*attendee.name);
        } else if (attendee.email) {
            match.attendees.push_back(*attendee.email);
        }
    }
    return match;
}

// None stands alike for no subscribed address, no readable feed and no matching event.
std::optional<CalendarMatch> find_calendar_match(CalendarCache& cache,
                                                 const std::vector<std::string>& addresses,
                                                 brund::UtcTime t) {
    const bool any = std::ranges::any_of(addresses, [](const auto& a) { return !brund::trim(a).empty(); });
    if (!any) return std::nullopt;
    const auto event = feed_event_at(cache, addresses, t);
    if (!event) return std::nullopt;
    return calendar_match_from_event(*event);
}

std::shared_ptr<CalendarEnricher> feed_calendar_enricher(std::shared_ptr<CalendarCache> cache) {
    return std::make_shared<FeedCalendarEnricher>(std::move(cache));
}

}  // namespace norv
