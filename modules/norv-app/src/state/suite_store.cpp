/*
 * Puts the SuitePublisher interface on top of free functions that work on a brund environment and
 * a suite folder. Rows and meetings are turned into the projections and references those functions
 * take, and their errors come back as text or as an empty result. The recap functions at the end
 * work on the app state instead and need its suite folder to be set.
 */
#include "norv-app/state/suite_store.h"

#include <utility>
#include <vector>

#include "norv-app/processing/package_export.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-brund/suite_catalog.h"
#include "norv-brund/suite_publish.h"
#include "norv-brund/suite_recaps.h"
#include "norv-export/markdown.h"
#include "norv-storage/repo_meetings.h"

namespace norv {
namespace {

namespace graph = brund::graph;

// Every kind other than Decision is published as a plain task. The values are matched by position,
// so their order must follow TaskProjection; swapping the neighbouring done and archived would
// still compile.
TaskProjection task_projection(const TaskPublishRow& row) {
    return TaskProjection{row.id,
                          row.kind == ActionItemKind::Decision ? TaskKind::Decision : TaskKind::Task,
                          row.text,
                          row.done,
                          row.archived,
                          row.assignee,
                          row.source_quote,
                          row.meeting_uuid,
                          row.transcript_offset_ms,
                          row.timestamp};
}

class StoreSuitePublisher : public SuitePublisher {
public:
    StoreSuitePublisher(brund::Env env, std::filesystem::path container)
        : env_(std::move(env)), context_(std::move(container)) {}

    std::expected<void, std::string> publish_meeting(const Meeting& meeting, bool completed,
                                                     const std::optional<std::string>& recap) override {
        (void)completed;  // the store itself tells a new node from a known one
        // The uuid is dereferenced for the projection below, so a meeting without one is turned
        // away before anything is published.
        if (!meeting.uuid) return std::unexpected(std::string("the meeting has no uuid"));
        const MeetingProjection projection =
            meeting_projection_build(*meeting.uuid, meeting.title, meeting.started_at, meeting.ended_at,
                                     meeting.duration_seconds, meeting.attendees);
        // The norv:: qualifier is needed: inside the class the plain name finds this member
        // function, which hides the free one. The other forwarding methods that share a name with
        // their free function rely on it too.
        auto published = norv::publish_meeting(env_, context_, projection, recap);
        if (!published) return std::unexpected(graph::graph_error_display(published.error()));
        return {};
    }

    // The interface returns nothing here, so the outcome of the store call is dropped and a caller
    // cannot tell from this method whether the tasks arrived.
    void publish_meeting_tasks(std::span<const TaskPublishRow> rows) override {
        std::vector<TaskProjection> tasks;
        tasks.reserve(rows.size());
        for (const TaskPublishRow& row : rows) tasks.push_back(task_projection(row));
        (void)norv::publish_meeting_tasks(env_, context_, tasks);
    }

    ProjectTree suite_catalog_load(std::span<const MeetingPublishRow> rows) override {
        std::vector<MeetingRef> meetings;
        meetings.reserve(rows.size());
        // The two types order their fields differently: a publish row is built title first, a
        // MeetingRef id first. Naming the fields keeps the id and the title in their places.
        for (const MeetingPublishRow& row : rows)
            meetings.push_back(MeetingRef{row.id, row.uuid, row.title, row.started_at});
        return norv::suite_catalog_load(env_, context_.container, meetings);
    }

    bool meeting_node_read(std::string_view meeting_uuid) override {
        return norv::meeting_node_read(env_, context_.container, meeting_uuid);
    }

    std::expected<std::size_t, std::string> meeting_node_retract(const std::set<std::string>& live) override {
        auto removed = norv::meeting_node_retract(env_, context_.container, live);
        if (!removed) return std::unexpected(graph::graph_error_display(removed.error()));
        return *removed;
    }

    std::expected<void, std::string> meeting_node_remove(std::string_view meeting_uuid) override {
        auto removed = norv::meeting_node_remove(env_, context_.container, meeting_uuid);
        if (!removed) return std::unexpected(graph::graph_error_display(removed.error()));
        return {};
    }

    std::optional<MeetingSuiteContext> meeting_suite_context(std::string_view meeting_uuid) override {
        auto engagement = meeting_engagement_get(env_, context_.container, meeting_uuid);
        // The result has two layers, a failed read and a read that found nothing. Both become an
        // empty context, so the caller cannot tell them apart.
        if (!engagement || !*engagement) return std::nullopt;
        return MeetingSuiteContext{(*engagement)->project_name, (*engagement)->firm_name};
    }

    std::optional<MeetingSuiteLink> meeting_suite_link(std::string_view meeting_uuid) override {
        auto link = meeting_project_context(env_, context_.container, meeting_uuid);
        if (!link || !*link) return std::nullopt;
        // An entry that cannot be read only leaves its id out.
        if (auto entry = package_tracked_entry_lookup(env_, context_.container, meeting_uuid))
            (*link)->tracked_entry_id = std::move(*entry);
        return std::move(*link);
    }

private:
    const brund::Env env_;
    // The two publishing calls take the whole context, the other calls just its container path.
    SuiteContext context_;
};

}  // namespace

std::shared_ptr<SuitePublisher> make_suite_publisher(const brund::Env& env, std::filesystem::path container) {
    return std::make_shared<StoreSuitePublisher>(env, std::move(container));
}

bool suite_recap_exists(const AppState& state, std::string_view meeting_uuid) {
    // Without a suite folder the answer is false, and the short circuit keeps the empty optional
    // from being dereferenced.
    return state.suite_container && recap_markdown_exists(*state.suite_container, meeting_uuid);
}

// The folder is checked first, so without one the database is not touched. The uuid names the
// recap to the writer, and any step that fails returns its error before the file is written.
std::expected<void, std::string> suite_recap_write(AppState& state, std::int64_t meeting_id) {
    if (!state.suite_container) return std::unexpected(std::string("no suite folder"));
    auto uuid = ensure_meeting_uuid(state.db, meeting_id);
    if (!uuid) return std::unexpected(uuid.error().message());
    auto full = load_meeting_full(state.db, meeting_id);
    if (!full) return std::unexpected(full.error().message);
    const std::string recap =
        render_meeting_markdown(*full, ExportDateStyle{std::nullopt, ui_language_is_german()});
    auto written = recap_markdown_write(*state.suite_container, *uuid, recap);
    if (!written) return std::unexpected(written.error().log_text());
    return {};
}

}  // namespace norv
