// The asynchronous commands on one meeting record: its detail, its title,
// language and summary text, and its deletion.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "brund-support/text.h"
#include "brund-support/uuid.h"
#include "command_call.h"
#include "norv-app/shell/meeting_detail.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/command_results.h"
#include "norv-core/quick_note.h"
#include "norv-core/webhook_envelope.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv::commands {

namespace {

// The meeting's recap Markdown in the suite folder. Only a canonical uuid
// names a file: a stored text of another shape could point anywhere.
std::optional<std::filesystem::path> recap_file(const std::filesystem::path& container,
                                                std::string_view uuid) {
    if (!brund::is_canonical_uuid(uuid)) return std::nullopt;
    // The file name is made from the uuid in lower case, so a stored "3F2A…" leads to "3f2a….md".
    // Only A to Z are mapped, whatever the locale.
    std::string name;
    for (const char c : uuid) name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return container / "recaps" / (name + ".md");
}

// Reports a deletion that has already happened, so it returns no error: a payload that cannot be
// turned into a value is logged, and the deletion still counts.
void post_meeting_deleted(const std::shared_ptr<AppState>& state, const WebhookMeetingPayload& payload) {
    if (!state->webhooks) return;
    auto value = webhook_meeting_value(payload);
    if (!value) {
        state->log_warn("webhook payload failed: " + value.error());
        return;
    }
    // The sink queues the delivery and sends it on its own task.
    state->webhooks->emit(to_text(WebhookEventKind::MeetingDeleted), std::move(*value));
}

// Deletes one meeting with its media, its stale mark and its recap; true or
// the localized reason.
std::expected<void, std::string> delete_one_meeting(const std::shared_ptr<AppState>& state,
                                                    std::int64_t meeting_id) {
    // The payload and the uuid are read before the delete, because afterwards the meeting's row is
    // no longer there to read them from.
    const auto payload = meeting_webhook_payload(state->db, meeting_id);
    std::optional<std::string> uuid;
    // A failed read leaves the uuid empty. That skips the suite node and the recap further down
    // but does not hold up the deletion.
    if (auto read = fetch_meeting_uuid(state->db, meeting_id); read) uuid = *read;
    RepositoryContext context{state->db, state->folders.recordings_dir()};
    // This is the one step whose failure is returned. It comes before the others, so a meeting
    // that could not be deleted keeps its stale mark and recap, and no deletion event goes out for
    // it.
    if (auto deleted = delete_meeting_with_media(context, meeting_id); !deleted)
        return std::unexpected(localize_storage_error("Delete failed: %@", deleted.error()));
    clear_stale_summary(*state, meeting_id);
    if (payload) post_meeting_deleted(state, *payload);
    // From here on the meeting is gone, so failures in the suite folder are logged and not
    // returned.
    if (uuid && state->suite) {
        if (auto removed = state->suite->meeting_node_remove(*uuid); !removed)
            state->log_error(fmt::format("brund: the deleted meeting's node stays: {}", removed.error()));
    }
    if (uuid && state->suite_container) {
        if (auto file = recap_file(*state->suite_container, *uuid)) {
            std::error_code error;
            std::filesystem::remove(*file, error);
            // A meeting without a recap file is an ordinary case and is not logged.
            if (error && error != std::errc::no_such_file_or_directory)
                state->log_error(fmt::format("recap delete failed: {}", error.message()));
        }
    }
    return {};
}

}  // namespace

// Derives a note's title again from its transcript. The segments are joined with single spaces, so
// "Buy milk" and "call Ann" become "Buy milk call Ann" before quick_note_title makes the title.
// Meetings of another kind are left as they are.
void retitle_quick_note(AppState& state, std::int64_t meeting_id) {
    auto meeting = fetch_meeting(state.db, meeting_id);
    // The first test catches a failed read, the second a meeting that does not exist.
    if (!meeting || !*meeting || (*meeting)->kind != MeetingKind::Note) return;
    std::string text;
    if (auto segments = fetch_segments(state.db, meeting_id)) {
        for (const TranscriptSegment& segment : *segments) {
            if (!text.empty()) text += ' ';
            text += segment.text;
        }
    }
    const std::string title = quick_note_title(text, 48, localize("Quick note"));
    // An unchanged title is not written again. A failed write is dropped, and the old title stays.
    if (title != (*meeting)->title) (void)set_meeting_title(state.db, meeting_id, title);
}

brund::Task<CommandAnswer> get_meeting_detail(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    // The job holds the shared state and the id by value, so it needs nothing from this call while
    // it runs on the pool.
    auto read = [state = call.state, meeting_id] { return load_meeting_detail(*state, meeting_id); };
    auto loaded = co_await brund::spawn_blocking(std::move(read));
    // Two results are nested here: the outer one says whether the task delivered, the inner one
    // whether the meeting could be loaded. Both must be checked before the double dereference
    // below.
    if (!loaded) co_return std::unexpected(loaded.error().description());
    if (!*loaded) co_return std::unexpected(std::move(loaded->error()));
    co_return write_meeting_detail(**loaded);
}

brund::Task<CommandAnswer> rename_meeting(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const std::string_view title = brund::trim(call.arg<std::string>("title"));
    // A title of nothing but blanks counts as no change: the old title stays and the page gets a
    // plain success.
    if (title.empty()) co_return null_answer();
    AppState& state = *call.state;
    if (auto stored = set_meeting_title(state.db, meeting_id, title); !stored)
        co_return std::unexpected(stored.error().message());
    // The suite, the meeting list and the pages hear of the title only once it is stored, so a
    // failed write announces nothing.
    publish_meeting_to_suite(state, meeting_id, true);
    refresh_meetings(state);
    emit_meeting_changed(state, meeting_id);
    co_return null_answer();
}

brund::Task<CommandAnswer> set_meeting_language(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    std::optional<std::string> language;
    // A missing, empty or "auto" language is stored as no language at all, while "de" is stored as
    // "de".
    if (const auto* sent = call.args.find<std::string>("language"); sent && !sent->empty() && *sent != "auto")
        language = *sent;
    AppState& state = *call.state;
    if (auto stored = set_meeting_language_row(state.db, meeting_id, language); !stored)
        co_return std::unexpected(stored.error().message());
    refresh_meetings(state);
    emit_meeting_changed(state, meeting_id);
    co_return null_answer();
}

brund::Task<CommandAnswer> update_summary_markdown(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    AppState& state = *call.state;
    // A meeting without a summary row is refused by the repository, so the
    // edit is never reported saved when it was not.
    if (auto stored = set_summary_markdown(state.db, meeting_id, call.arg<std::string>("markdown")); !stored)
        co_return std::unexpected(
            localize_storage_error("Could not save the summary edit: %@", stored.error()));
    // Reached only after the text was stored, so a refused edit causes no refresh and no change
    // event.
    refresh_meetings(state);
    emit_meeting_changed(state, meeting_id);
    co_return null_answer();
}

brund::Task<CommandAnswer> delete_meeting(CommandCall call) {
    auto deleted = delete_one_meeting(call.state, call.arg<std::int64_t>("meetingId"));
    // The list is refreshed before the result is looked at, so this happens after a failed
    // deletion too.
    refresh_meetings(*call.state);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    co_return bool_answer(true);
}

// One failure does not stop the rest. With the ids 4, 5 and 6, where 5 fails, 4 and 6 are still
// deleted and the answer is the reason for 5. Later failures are not reported, and an empty list
// is a success.
brund::Task<CommandAnswer> delete_meetings(CommandCall call) {
    std::optional<std::string> first_error;
    for (const std::int64_t meeting_id : call.arg<std::vector<std::int64_t>>("meetingIds")) {
        auto deleted = delete_one_meeting(call.state, meeting_id);
        if (!deleted && !first_error) first_error = std::move(deleted.error());
    }
    // One refresh after the loop covers the whole batch.
    refresh_meetings(*call.state);
    if (first_error) co_return std::unexpected(std::move(*first_error));
    co_return null_answer();
}

}  // namespace norv::commands
