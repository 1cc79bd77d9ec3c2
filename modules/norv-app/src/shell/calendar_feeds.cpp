/*
 * Finds the calendar event around a given time by fetching subscribed feeds and searching their
 * text. A fetch tries a recent copy in memory, then a download, then the file left by an earlier
 * download. Successful downloads refresh both memory and disk, while failed ones leave a time that
 * the status list compares with the file's own. Client, copies and failures each have their own
 * mutex, so reading a status doesn't wait for a running download.
 */
#include "norv-app/shell/calendar_feeds.h"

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
constexpr std::int64_t fresh_copy_seconds = 600;

// The cache key: the address's bytes and one 0xFF, so no address is a
// prefix of another's key.
std::uint64_t feed_key_hash(std::string_view bytes) {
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

std::optional<std::string> read_cache_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::string request_address(std::string_view address) {
    std::string url(address);
    if (std::size_t at = url.find("webcal://"); at != std::string::npos) url.replace(at, 9, "https://");
    return url;
}

// The body of a successful download of a calendar, or why there is none.
std::expected<std::string, std::string> download_feed(CalendarFeedService& service,
                                                      std::string_view address) {
    const std::size_t limit = service.options().max_feed_bytes;
    brund::http::Request request{.url = request_address(address)};
    request.timeout = service.options().timeout;
    request.read_timeout = std::chrono::seconds(0);
    std::string body;
    bool too_big = false;
    auto response = service.get(
        request,
        [&](const brund::http::ResponseHead& head) {
            // A declared length over the limit stops the transfer before any body arrives. A
            // response without a length passes here and is measured chunk by chunk below.
            too_big = head.content_length && *head.content_length > limit;
            return !too_big;
        },
        [&](std::string_view chunk) {
            // The body never exceeds the limit, so this subtraction can't wrap, whereas adding the
            // two sizes could. With a limit of 100 and 90 bytes held, a chunk of 10 is taken and
            // one of 11 ends the download.
            if (chunk.size() > limit - body.size()) {
                too_big = true;
                return false;
            }
            body.append(chunk);
            return true;
        });
    // Tested before the response, so that a transfer stopped by the handlers is reported by its
    // size and not by whatever the client says about the stop.
    if (too_big) return std::unexpected(fmt::format("the feed is larger than {} bytes", limit));
    if (!response) return std::unexpected(response.error().text);
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("HTTP status {}", response->status));
    // A server may answer 200 with an HTML page, such as a sign-in form; without this test that
    // page would overwrite the good cached calendar.
    if (!body.contains("BEGIN:VCALENDAR")) return std::unexpected(std::string("not a calendar"));
    return body;
}

}  // namespace

CalendarFeedService::CalendarFeedService(fs::path cache_folder, brund::Env env, CalendarFeedOptions options)
    : cache_folder_(std::move(cache_folder)), env_(std::move(env)), options_(options) {
    brund::http::ClientOptions client_options;
    client_options.user_agent = std::string(feed_user_agent);
    client_options.trusted_ca_file = options_.trusted_ca_file;
    // When the configured client can't be created, one with default options is tried, without the
    // user agent and CA file set above. If that fails too, client_ stays empty and every get
    // returns a Setup error, which fetching treats like any failed download.
    if (auto client = brund::http::Client::create(std::move(client_options))) {
        client_.emplace(std::move(*client));
    } else if (auto plain = brund::http::Client::create({})) {
        client_.emplace(std::move(*plain));
    }
}

std::map<std::string, brund::UtcTime, std::less<>> CalendarFeedService::failures() const {
    // The map is copied under the lock, so the caller can search it while other threads record
    // failures.
    brund::MutexLock lock(failures_mutex_);
    return failures_;
}

void CalendarFeedService::record_failure(std::string address, brund::UtcTime when) {
    brund::MutexLock lock(failures_mutex_);
    failures_.insert_or_assign(std::move(address), when);
}

std::optional<CalendarFeedService::FeedCopy> CalendarFeedService::copy_of(std::string_view address) const {
    brund::MutexLock lock(copies_mutex_);
    auto found = copies_.find(address);
    if (found == copies_.end()) return std::nullopt;
    // Returned by value: a pointer into the map could dangle once another thread replaces or drops
    // the entry.
    return found->second;
}

void CalendarFeedService::keep_copy(std::string address, FeedCopy copy) {
    brund::MutexLock lock(copies_mutex_);
    copies_.insert_or_assign(std::move(address), std::move(copy));
}

void CalendarFeedService::drop_copy(std::string_view address) {
    brund::MutexLock lock(copies_mutex_);
    if (auto found = copies_.find(address); found != copies_.end()) copies_.erase(found);
}

std::expected<brund::http::Response, brund::http::HttpError> CalendarFeedService::get(
    const brund::http::Request& request, const brund::http::HeadHandler& on_head,
    const brund::http::BodySink& on_body) {
    // Held for the whole transfer, handlers included, so downloads run one at a time. A handler
    // must not call get on the same service, or it would wait for itself.
    brund::MutexLock lock(client_mutex_);
    if (!client_)
        return std::unexpected(brund::http::HttpError{brund::http::HttpError::Kind::Setup, "no HTTP client"});
    return client_->get(request, on_head, on_body);
}

std::vector<CalendarFeedStatus> CalendarFeedService::feed_statuses(const std::vector<std::string>& urls) {
    return calendar_feed_statuses(*this, urls);
}

std::shared_ptr<CalendarFeedService> calendar_feed_reader_new(fs::path cache_folder, brund::Env env,
                                                              CalendarFeedOptions options) {
    return std::make_shared<CalendarFeedService>(std::move(cache_folder), std::move(env), options);
}

// The hash is padded to 16 hex digits, so 0xab gives "00000000000000ab.ics" and no character of
// the address reaches the file name. Callers pass the trimmed address; untrimmed text would name
// another file.
fs::path str_hash_name(const fs::path& folder, std::string_view address) {
    return folder / fmt::format("{:016x}.ics", feed_key_hash(address));
}

std::vector<CalendarFeedStatus> calendar_feed_statuses(const CalendarFeedService& service,
                                                       const std::vector<std::string>& addresses) {
    const auto failures = service.failures();
    std::vector<CalendarFeedStatus> statuses;
    for (const std::string& address : addresses) {
        const std::string_view trimmed = brund::trim(address);
        if (trimmed.empty()) continue;
        const auto failed_at = failures.find(trimmed);
        const bool has_failure = failed_at != failures.end();
        // The status carries the address as given, so the caller can match it to its own list,
        // while the look-ups use the trimmed form.
        CalendarFeedStatus status{address, modification_time(str_hash_name(service.cache_folder(), trimmed)),
                                  false};
        // A success doesn't erase the recorded failure; the newer file time outdates it. With a
        // file from 10:00 and a failure at 10:05 the flag is set, and a file written at 10:10
        // clears it. With no file, any recorded failure counts.
        status.last_failed =
            status.last_updated_at ? has_failure && failed_at->second > *status.last_updated_at : has_failure;
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::optional<std::string> calendar_feeds_fetch_task(CalendarFeedService& service,
                                                     std::string_view subscribed) {
    // Trimmed as the status list trims it, so both name the same cache file.
    const std::string_view address = brund::trim(subscribed);
    if (address.empty()) return std::nullopt;
    const brund::UtcTime now = service.env().now();
    if (auto copy = service.copy_of(address)) {
        // A copy stamped later than now, as after the clock is set back, counts as fresh.
        // Otherwise 599,999 ms of age still serves the copy and 600,000 ms leads to a new
        // download.
        if (copy->downloaded_at > now ||
            brund::millis_between(copy->downloaded_at, now) < fresh_copy_seconds * 1000)
            return std::move(copy->text);
    }
    const fs::path cache_file = str_hash_name(service.cache_folder(), address);
    auto downloaded = download_feed(service, address);
    if (downloaded) {
        // Errors in making the folder are dropped because the write after it would then fail as
        // well, and the downloaded text is still returned.
        std::error_code ignored;
        fs::create_directories(service.cache_folder(), ignored);
        // A write that fails leaves the copy from before in place.
        (void)brund::write_file_atomic(cache_file, *downloaded);
        // The clock is read again, so the ten minutes run from the end of the download and not
        // from its start.
        service.keep_copy(std::string(address), {*downloaded, service.env().now()});
        return std::move(*downloaded);
    }
    service.env().log({brund::LogLevel::Warn, "calendar feed unavailable, using cache if present", {}, {}});
    service.record_failure(std::string(address), service.env().now());
    // The file is served whatever its age, and nothing if it can't be read. Its text isn't kept in
    // memory, so the next call tries the network again.
    return read_cache_file(cache_file);
}

namespace {

// Adapts the service to the enricher interface. Shared ownership keeps the service alive as long
// as the enricher, and the addresses are read from the settings at each call, so edited
// subscriptions apply at once.
class FeedCalendarEnricher final : public CalendarEnricher {
public:
    explicit FeedCalendarEnricher(std::shared_ptr<CalendarFeedService> service)
        : service_(std::move(service)) {}
    std::optional<CalendarMatch> enrich(brund::UtcTime started_at, const AppSettings& settings) override {
        return find_calendar_match(*service_, settings.calendar_ics_urls, started_at);
    }

private:
    std::shared_ptr<CalendarFeedService> service_;
};

// In seconds, 12 hours to each side of the searched time.
constexpr std::int64_t event_search_reach = 43'200;

}  // namespace

std::optional<CalendarEvent> feed_event_at(CalendarFeedService& service,
                                           const std::vector<std::string>& addresses, brund::UtcTime t) {
    // If the shifted time can't be represented, that side of the window shrinks to t itself
    // instead of failing the search.
    const brund::UtcTime from = brund::add_seconds(t, -event_search_reach).value_or(t);
    const brund::UtcTime to = brund::add_seconds(t, event_search_reach).value_or(t);
    // The order of addresses decides: the first feed with a match wins and later ones aren't
    // fetched. A feed without text is passed over, so one broken subscription doesn't hide the
    // others.
    for (const auto& address : addresses) {
        const auto trimmed = brund::trim(address);
        if (trimmed.empty()) continue;
        const auto text = calendar_feeds_fetch_task(service, trimmed);
        if (!text) continue;
        if (auto found = pick_event_at(ics_parse(*text, from, to), t, std::chrono::seconds(1800)))
            return found;
    }
    return std::nullopt;
}

// A name is preferred to an email, and an attendee with neither is left out, so the list can be
// shorter than the event's.
CalendarMatch calendar_match_from_event(const CalendarEvent& event) {
    CalendarMatch match{event.title, {}};
    for (const auto& attendee : event.attendees) {
        if (attendee.name) {
            match.attendees.push_back(*attendee.name);
        } else if (attendee.email) {
            match.attendees.push_back(*attendee.email);
        }
    }
    return match;
}

std::optional<CalendarMatch> find_calendar_match(CalendarFeedService& service,
                                                 const std::vector<std::string>& addresses,
                                                 brund::UtcTime t) {
    const bool any = std::ranges::any_of(addresses, [](const auto& a) { return !brund::trim(a).empty(); });
    if (!any) return std::nullopt;
    const auto event = feed_event_at(service, addresses, t);
    if (!event) return std::nullopt;
    return calendar_match_from_event(*event);
}

std::shared_ptr<CalendarEnricher> feed_calendar_enricher(std::shared_ptr<CalendarFeedService> service) {
    return std::make_shared<FeedCalendarEnricher>(std::move(service));
}

}  // namespace norv
