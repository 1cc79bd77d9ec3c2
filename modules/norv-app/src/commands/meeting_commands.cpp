// The asynchronous commands on one meeting record.
#include <utility>

#include "command_call.h"
#include "norv-app/shell/meeting_detail.h"
#include "norv-app/state/app_state.h"
#include "norv-core/command_results.h"

namespace norv::commands {

brund::Task<CommandAnswer> get_meeting_detail(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    auto read = [state = call.state, meeting_id] { return load_meeting_detail(*state, meeting_id); };
    auto loaded = co_await brund::spawn_blocking(std::move(read));
    if (!loaded) co_return std::unexpected(loaded.error().description());
    if (!*loaded) co_return std::unexpected(std::move(loaded->error()));
    co_return write_meeting_detail(**loaded);
}

}  // namespace norv::commands
