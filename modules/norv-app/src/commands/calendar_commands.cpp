// The subscribed calendar feeds: downloading them all anew, and the next
// few meetings of the coming day for the today view. A feed that cannot be
// read only lowers the count or adds no events; neither command fails.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/text.h"
#include "command_call.h"
#include "norv-app/shell/calendar_feeds.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/app_results.h"
#include "norv-detect/calendar_events.h"

namespace norv::commands {

// Not anonymous: unity batches join this file with others of the library.
namespace calendar_detail {

constexpr std::uint64_t default_limit = 2;
constexpr std::uint64_t most_events = 5;
constexpr std::chrono::hours look_back{12};
constexpr std::chrono::hours look_ahead{24};

// The subscribed addresses, trimmed, blank ones left out.
std::vector<std::string> feed_addresses(const AppState& state) {
    std::vector<std::string> addresses;
    for (const auto& url : state.current_settings().calendar_ics_urls) {
        const auto trimmed = brund::trim(url);
        if (!trimmed.empty()) addresses.emplace_back(trimmed);
    }
    return addresses;
}

std::shared_ptr<CalendarFeedService> feeds_of(const AppState& state) {
    return std::dynamic_pointer_cast<CalendarFeedService>(state.calendar_feeds);
}

std::optional<brund::UtcTime> last_failure(const CalendarFeedService& feeds, std::string_view address) {
    const auto failures = feeds.failures();
    const auto found = failures.find(address);
    if (found == failures.end()) return std::nullopt;
    return found->second;
}

}  // namespace calendar_detail

brund::Task<CommandAnswer> refresh_calendar_feeds(CommandCall call) {
    const auto feeds = calendar_detail::feeds_of(*call.state);
    std::int64_t loaded = 0;
    if (feeds) {
        for (const auto& address : calendar_detail::feed_addresses(*call.state)) {
            feeds->drop_copy(address);
            const auto before = calendar_detail::last_failure(*feeds, address);
            auto fetch = [feeds, address] { return calendar_feeds_fetch_task(*feeds, address); };
            auto text = co_await brund::spawn_blocking(std::move(fetch));
            // A feed answered from the cache after a failed download has a
            // new failure time, and no copy: only a download that worked just
            // now counts. The copy tells even when the clock has not moved
            // since the feed failed before.
            if (text && *text && feeds->copy_of(address) &&
                calendar_detail::last_failure(*feeds, address) == before)
                ++loaded;
        }
    }
    emit_snapshot(*call.state);
    co_return std::to_string(loaded);
}

brund::Task<CommandAnswer> upcoming_events(CommandCall call) {
    std::uint64_t limit = calendar_detail::default_limit;
    if (const auto* given = call.args.find<std::uint64_t>("limit"))
        limit = std::min(*given, calendar_detail::most_events);
    const brund::UtcTime now = call.state->env.now();
    const brund::UtcTime from{now.seconds - std::chrono::seconds(calendar_detail::look_back).count(),
                              now.nanos};
    const brund::UtcTime to{now.seconds + std::chrono::seconds(calendar_detail::look_ahead).count(),
                            now.nanos};
    std::vector<CalendarEvent> events;
    if (const auto feeds = calendar_detail::feeds_of(*call.state)) {
        for (const auto& address : calendar_detail::feed_addresses(*call.state)) {
            auto read = [feeds, address, from, to] {
                auto text = calendar_feeds_fetch_task(*feeds, address);
                return text ? ics_parse(*text, from, to) : std::vector<CalendarEvent>{};
            };
            auto parsed = co_await brund::spawn_blocking(std::move(read));
            if (parsed) events.insert(events.end(), parsed->begin(), parsed->end());
        }
    }
    co_return write_upcoming_events(select_upcoming_events(
        std::move(events), now, calendar_detail::look_ahead, static_cast<std::size_t>(limit)));
}

}  // namespace norv::commands
