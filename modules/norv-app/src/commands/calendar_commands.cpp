// The subscribed calendar feeds: fetching them all anew, and the next few
// meetings of the coming day for the today view, each on the blocking pool
// over a copy of the settings taken at the start. A feed that cannot be read
// only lowers the count or adds no events; neither command fails.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/text.h"
#include "command_call.h"
#include "norv-app/calendar/calendar_feeds.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/app_results.h"
#include "norv-detect/calendar_events.h"

namespace norv::commands {

// Not anonymous: unity batches join this file with others of the library.
namespace calendar_detail {

std::shared_ptr<CalendarCache> cache_of(const AppState& state) {
    return std::dynamic_pointer_cast<CalendarCache>(state.calendar_feeds);
}

}  // namespace calendar_detail

brund::Task<CommandAnswer> refresh_calendar_feeds(CommandCall call) {
    std::int64_t refreshed = 0;
    if (const auto cache = calendar_detail::cache_of(*call.state)) {
        auto refresh = [cache, settings = call.state->current_settings()] {
            return refresh_feeds(*cache, settings);
        };
        const auto done = co_await brund::spawn_blocking(std::move(refresh));
        if (done) refreshed = *done;
    }
    emit_snapshot(*call.state);
    co_return std::to_string(refreshed);
}

brund::Task<CommandAnswer> upcoming_events(CommandCall call) {
    std::optional<std::uint64_t> limit;
    if (const auto* given = call.args.find<std::uint64_t>("limit")) limit = *given;
    std::vector<UpcomingEvent> events;
    if (const auto cache = calendar_detail::cache_of(*call.state)) {
        auto list = [cache, settings = call.state->current_settings(), limit] {
            return upcoming_calendar_events(*cache, settings, limit);
        };
        auto listed = co_await brund::spawn_blocking(std::move(list));
        if (listed) events = std::move(*listed);
    }
    co_return write_upcoming_events(events);
}

}  // namespace norv::commands
