// The summary templates: the built-in ones and the user's own, listed, saved
// and deleted.
#include "command_call.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/command_results.h"
#include "norv-storage/repo_templates.h"

namespace norv::commands {

brund::Task<CommandAnswer> list_templates(CommandCall call) {
    const auto templates = all_templates(*call.state);
    co_return write_templates_result(templates);
}

// Stored as given: the editor chooses the id and saves while the user types.
brund::Task<CommandAnswer> save_custom_template(CommandCall call) {
    AppState& state = *call.state;
    if (auto stored = store_custom_template(state.db, call.arg<Template>("template"), state.env.now());
        !stored)
        co_return std::unexpected(localize_storage_error("Could not save template: %@", stored.error()));
    refresh_meetings(state);
    co_return null_answer();
}

brund::Task<CommandAnswer> delete_custom_template(CommandCall call) {
    AppState& state = *call.state;
    if (auto deleted = delete_custom_template_row(state.db, call.arg<std::string>("id")); !deleted)
        co_return std::unexpected(localize_storage_error("Could not delete template: %@", deleted.error()));
    refresh_meetings(state);
    co_return null_answer();
}

}  // namespace norv::commands
