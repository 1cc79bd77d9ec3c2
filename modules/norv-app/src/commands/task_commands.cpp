// The task lists' commands: tasks and decisions of meetings and the user's
// own tasks, listed, added, edited, completed, archived, moved and deleted.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/text.h"
#include "command_call.h"
#include "norv-app/sessions/own_tasks.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/command_results.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_read.h"

namespace norv::commands {

namespace {

// Used through task_failed for failed adds, deletes, archiving and moves as well as for edits.
constexpr std::string_view update_failed = "Could not update task: %@";

CommandAnswer task_failed(const StorageError& error) {
    return std::unexpected(localize_storage_error(update_failed, error));
}

// A missing assignee and one of blanks alone both come back as none, while " Ana " becomes "Ana".
// The trimmed view points into the call's arguments, so the result is copied into a string of its
// own.
std::optional<std::string> trimmed_assignee(const CommandCall& call) {
    const auto* sent = call.args.find<std::string>("assignee");
    if (!sent) return std::nullopt;
    const std::string_view trimmed = brund::trim(*sent);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// What an edit of one item needs to know first: whether the row is there,
// and its meeting. A look-up that fails counts as a row of unknown meeting.
struct ItemOwner {
    // False means the look-up worked and found no such row. It is not the same as a known row
    // without a meeting, which is how an own task looks.
    bool known = false;
    std::optional<std::int64_t> meeting_id;
};

// A failed look-up gives known without a meeting, so the edit is still tried and the lists are
// still refreshed; just the meeting's event is left out.
ItemOwner item_owner(const AppState& state, std::int64_t item_id) {
    auto item = fetch_action_item(state.db, item_id);
    if (!item) return {true, std::nullopt};
    if (!*item) return {false, std::nullopt};
    return {true, (*item)->meeting_id};
}

// Own tasks are shown in the lists and published as task nodes too, so
// every change of an existing row refreshes them, not only a meeting's.
void show_item_change(AppState& state, const ItemOwner& owner) {
    // With no row there was nothing to change, so neither a refresh nor an event follows.
    if (!owner.known) return;
    refresh_meetings(state);
    if (owner.meeting_id) emit_meeting_changed(state, *owner.meeting_id);
}

}  // namespace

brund::Task<CommandAnswer> set_tasks_archived(CommandCall call) {
    // The reference points into the call, which the coroutine's frame holds until the end, so the
    // ids can be used again for the announcement.
    const auto& ids = call.arg<std::vector<std::int64_t>>("ids");
    AppState& state = *call.state;
    if (auto stored = set_task_rows_archived(state.db, ids, call.arg<bool>("archived")); !stored)
        co_return task_failed(stored.error());
    // Comes after the store has accepted the change; a failure returns above and announces
    // nothing.
    announce_task_changes(state, ids);
    co_return null_answer();
}

brund::Task<CommandAnswer> set_tasks_project(CommandCall call) {
    const auto& ids = call.arg<std::vector<std::int64_t>>("ids");
    std::optional<std::string> project;
    // An empty id counts as no project, the same as one that was not sent.
    if (const auto* sent = call.args.find<std::string>("projectId"); sent && !sent->empty()) project = *sent;
    AppState& state = *call.state;
    if (auto stored = set_task_rows_project(state.db, ids, project); !stored)
        co_return task_failed(stored.error());
    announce_task_changes(state, ids);
    co_return null_answer();
}

brund::Task<CommandAnswer> add_own_task(CommandCall call) {
    std::optional<std::string> project;
    // Passed on as sent: unlike in set_tasks_project, an empty id is not turned into none here,
    // and the assignee below is not trimmed.
    if (const auto* sent = call.args.find<std::string>("projectId")) project = *sent;
    std::optional<std::string> assignee;
    if (const auto* sent = call.args.find<std::string>("assignee")) assignee = *sent;
    auto created = create_own_task(*call.state, call.arg<std::string>("text"), assignee,
                                   ActionItemSource::Self, project);
    // The error is already a text for the user, so it does not go through task_failed.
    if (!created) co_return std::unexpected(std::move(created.error()));
    // The new row's id is the answer, written as a bare JSON number: 42 becomes "42" without
    // quotes inside.
    co_return std::to_string(*created);
}

brund::Task<CommandAnswer> add_action_item(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    AppState& state = *call.state;
    auto created = insert_manual_action_item(state.db, meeting_id, call.arg<ActionItemKind>("kind"),
                                             call.arg<std::string>("text"), trimmed_assignee(call));
    if (!created) co_return task_failed(created.error());
    refresh_meetings(state);
    // The caller named the meeting, so no owner look-up is needed.
    emit_meeting_changed(state, meeting_id);
    co_return std::to_string(*created);
}

brund::Task<CommandAnswer> delete_action_item(CommandCall call) {
    const std::int64_t id = call.arg<std::int64_t>("id");
    AppState& state = *call.state;
    // Must come before the delete. Afterwards the row is gone, the look-up would report it as
    // unknown, and show_item_change would refresh nothing.
    const ItemOwner owner = item_owner(state, id);
    if (auto deleted = delete_action_item_row(state.db, owner.meeting_id, id); !deleted)
        co_return task_failed(deleted.error());
    show_item_change(state, owner);
    co_return null_answer();
}

brund::Task<CommandAnswer> update_action_item(CommandCall call) {
    const std::int64_t id = call.arg<std::int64_t>("id");
    AppState& state = *call.state;
    // The meeting found here is used twice: it goes along with the edit, and it receives the event
    // afterwards.
    const ItemOwner owner = item_owner(state, id);
    if (auto edited = edit_action_item_row(state.db, owner.meeting_id, id, call.arg<std::string>("text"),
                                           trimmed_assignee(call));
        !edited)
        co_return task_failed(edited.error());
    show_item_change(state, owner);
    co_return null_answer();
}

brund::Task<CommandAnswer> toggle_action_item(CommandCall call) {
    const std::int64_t id = call.arg<std::int64_t>("id");
    const bool done = call.arg<bool>("done");
    AppState& state = *call.state;
    const ItemOwner owner = item_owner(state, id);
    if (auto stored = set_action_item_done(state.db, owner.meeting_id, id, done); !stored)
        co_return task_failed(stored.error());
    refresh_meetings(state);
    if (owner.meeting_id) emit_meeting_changed(state, *owner.meeting_id);
    // Completing a task announces it; reopening one refreshes the lists but sends no such event.
    if (done) announce_task_event(state, TaskEvent::Completed, id);
    co_return null_answer();
}

brund::Task<CommandAnswer> all_action_items(CommandCall call) {
    auto items = fetch_all_action_items(call.state->db);
    // A failed read answers with the storage error's own message, since the update text would not
    // fit.
    if (!items) co_return std::unexpected(items.error().message());
    co_return write_action_items_result(*items);
}

}  // namespace norv::commands
