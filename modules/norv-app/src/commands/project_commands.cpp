// The project picker's commands: the suite's projects and clients, the
// client suggested for a meeting's attendees, a new project with the
// meeting filed under it, and meetings filed under a project or taken out.
// The store work blocks, so each body runs on the blocking pool.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/text.h"
#include "command_call.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-brund/suite_catalog.h"
#include "norv-core/command_results.h"
#include "norv-storage/repo_read.h"
#include "project_assignment.h"

namespace norv::commands {

namespace {

std::string project_store_unavailable() {
    return localize("The shared project store is not available.");
}

// Keeps "not given" apart from "given but empty": a missing key yields no value, while an empty
// string is returned as it is.
std::optional<std::string> optional_text_arg(const CommandCall& call, std::string_view key) {
    if (const auto* text = call.args.find<std::string>(key)) return *text;
    return std::nullopt;
}

// The commands below are plain functions that read their arguments while building the closure, so
// the work carries its own copies and does not touch the call from the pool thread. An error
// inside the work's answer passes through; only a job that did not end normally is answered with
// the pool's text.
template <class Work>
brund::Task<CommandAnswer> on_project_pool(Work work) {
    auto answered = co_await brund::spawn_blocking(std::move(work));
    if (!answered) co_return std::unexpected(answered.error().description());
    co_return std::move(*answered);
}

Organization organization_of_firm(const FirmSummary& firm) {
    // Filled by position, so the values must follow the member order of Organization; the archived
    // flag comes first.
    return Organization{firm.is_archived, firm.id, firm.name, firm.color};
}

}  // namespace

brund::Task<CommandAnswer> list_projects(CommandCall call) {
    return on_project_pool([state = call.state]() -> CommandAnswer {
        if (!state->suite_container) return std::unexpected(project_store_unavailable());
        return write_project_list(suite_projects_list(state->env, *state->suite_container));
    });
}

brund::Task<CommandAnswer> suggested_organization(CommandCall call) {
    return on_project_pool(
        [state = call.state, attendees = call.arg<std::vector<std::string>>("attendees")]() -> CommandAnswer {
            if (!state->suite_container) return std::unexpected(project_store_unavailable());
            std::optional<Organization> suggested;
            // No matching firm is a normal result and is answered as an empty organization, not as
            // an error.
            if (auto firm = firm_suggestion_lookup(state->env, *state->suite_container, attendees))
                suggested = organization_of_firm(*firm);
            return write_optional_organization(suggested);
        });
}

// Saves the project first, because the assignment needs the id the store returns. The two steps
// are not undone together: if the assignment fails, the new project remains and the caller still
// gets the error.
brund::Task<CommandAnswer> create_project_and_assign(CommandCall call) {
    NewProject project;
    project.name = std::string(brund::trim(call.arg<std::string>("name")));
    project.firm_id = optional_text_arg(call, "firmId");
    if (auto firm_name = optional_text_arg(call, "firmName")) {
        const std::string_view trimmed = brund::trim(*firm_name);
        // A firm name of blanks only, such as "   ", is treated as not given, so the project is
        // saved without one.
        if (!trimmed.empty()) project.firm_name = std::string(trimmed);
    }
    if (const auto* rate = call.args.find<double>("hourlyRate")) project.hourly_rate = *rate;
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    // The closure is mutable because the attendees are filled into its own project copy once it
    // runs on the pool.
    return on_project_pool(
        [state = call.state, meeting_id, project = std::move(project)]() mutable -> CommandAnswer {
            // A meeting that cannot be read only means no attendees for the
            // new client's mail domain.
            if (auto meeting = fetch_meeting(state->db, meeting_id); meeting && *meeting)
                project.attendees = (*meeting)->attendees;
            if (!state->suite_container) return std::unexpected(project_store_unavailable());
            auto saved = project_save(state->env, *state->suite_container, project);
            if (!saved) {
                state->log_error(fmt::format("brund createProject failed: {}", saved.error().message()));
                return std::unexpected(localize("Could not create the project."));
            }
            auto assigned = assign_meeting_to_project(*state, meeting_id, saved->project_id);
            // Reload and event come before the error check, since a failed assignment can already
            // have stored a uuid for the meeting.
            refresh_meetings(*state);
            emit_meeting_changed(*state, meeting_id);
            if (!assigned) return std::unexpected(std::move(assigned.error()));
            return null_answer();
        });
}

brund::Task<CommandAnswer> set_meeting_project(CommandCall call) {
    return on_project_pool([state = call.state, meeting_id = call.arg<std::int64_t>("meetingId"),
                            engagement = optional_text_arg(call, "engagementId")]() -> CommandAnswer {
        // A missing engagementId arrives here as no value, which takes the meeting out of its
        // project.
        auto assigned = assign_meeting_to_project(*state, meeting_id, engagement);
        refresh_meetings(*state);
        emit_meeting_changed(*state, meeting_id);
        if (!assigned) return std::unexpected(std::move(assigned.error()));
        return null_answer();
    });
}

// Files a whole selection under one project, or out of one when engagementId is missing. With ids
// 4, 5 and 6 where 5 fails, 4 and 6 are still assigned and the answer is the error of 5, so an
// error does not mean that nothing changed.
brund::Task<CommandAnswer> assign_meetings(CommandCall call) {
    return on_project_pool([state = call.state, ids = call.arg<std::vector<std::int64_t>>("meetingIds"),
                            engagement = optional_text_arg(call, "engagementId")]() -> CommandAnswer {
        // One after another: a failure keeps the meetings before it assigned
        // and does not stop the ones after it.
        std::optional<std::string> first_failure;
        for (const std::int64_t id : ids) {
            auto assigned = assign_meeting_to_project(*state, id, engagement);
            // Only the first message is kept; later failures are not part of the answer.
            if (!assigned && !first_failure) first_failure = std::move(assigned.error());
        }
        // One reload serves the whole batch, and the events follow it for each id in the list,
        // including those whose assignment failed.
        refresh_meetings(*state);
        for (const std::int64_t id : ids) emit_meeting_changed(*state, id);
        if (first_failure) return std::unexpected(std::move(*first_failure));
        return null_answer();
    });
}

}  // namespace norv::commands
