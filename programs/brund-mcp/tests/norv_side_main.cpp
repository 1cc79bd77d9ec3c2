// The norv side of the suite's client test: norv's own state over the data
// folder given and the container of BRUND_CONTAINER_DIR, a processed meeting
// with a task and a decision published through the app's publish path, and
// norv's action worker taking up the queue with every in-app confirmation
// allowed. Prints "ready <meeting uuid>", then follows standard input: the
// line "refresh" reloads the meetings (publishing the task list again) and
// prints "refreshed"; the end of the input stops it.
//   brund-mcp-norv-side <data folder>
#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "brund-graph/action_worker.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-app/lifecycle/data_guard.h"
#include "norv-app/shell/suite_actions_worker.h"
#include "norv-app/state/build_state.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_transcripts.h"

namespace {

int fail(std::string_view what) {
    fmt::print(stderr, "norv side: {}\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: brund-mcp-norv-side <data folder>");
    const std::filesystem::path data_dir = argv[1];
    const brund::Env env = brund::Env::from_process();
    auto runtime = brund::Runtime::start(env);
    if (!runtime) return fail("no runtime");

    norv::AppStateOptions options;
    options.executor = (*runtime)->executor();
    options.folders = norv::AppFolders{data_dir, data_dir / "config"};
    norv::DataGuardClearance clearance;
    clearance.set(true);
    auto built = norv::build_app_state(env, std::move(options), clearance);
    if (!built) return fail("state: " + built.error().text);
    std::shared_ptr<norv::AppState> state = std::move(*built);
    if (!state->suite) return fail("the state has no suite publisher");

    norv::Meeting meeting;
    meeting.title = "Quarterly planning";
    meeting.started_at = {1'741'080'600, 0};
    meeting.created_at = meeting.started_at;
    meeting.duration_seconds = 1800;
    meeting.attendees = {"anna@acme.example", "Bo Berg"};
    auto id = norv::create_meeting(state->db, meeting);
    if (!id) return fail("meeting: " + id.error().message());
    (void)norv::set_meeting_status(state->db, *id, norv::MeetingStatus::Ready);
    norv::TranscriptSegment segment;
    segment.speaker_label = "others";
    segment.end_ms = 1000;
    segment.text = "Welcome to planning.";
    if (!norv::replace_transcript(state->db, *id, std::span(&segment, 1))) return fail("transcript");
    norv::Summary summary;
    summary.template_id = "default";
    summary.markdown = "# Planning\n\nThe budget stays.";
    summary.model = "test";
    if (!norv::save_summary(state->db, *id, summary, {})) return fail("summary");
    for (auto [kind, text] : {std::pair{norv::ActionItemKind::Task, "Send the budget to finance"},
                              std::pair{norv::ActionItemKind::Decision, "Ship the release in May"}}) {
        norv::ActionItem item;
        item.meeting_id = *id;
        item.kind = kind;
        item.text = text;
        if (kind == norv::ActionItemKind::Task) item.assignee = "Anna";
        if (!norv::insert_action_item(state->db, item)) return fail("action item");
    }

    // As the processing does once the meeting has its title, and as every
    // reload does for the task list.
    if (!norv::publish_meeting_to_suite(*state, *id, true)) return fail("the meeting was not published");
    norv::refresh_meetings(*state);
    auto uuid = norv::ensure_meeting_uuid(state->db, *id);
    if (!uuid) return fail("uuid");

    // The worker as the program runs it, its confirmations answered yes.
    const norv::SuiteActionsApp app{state, {}};
    norv::register_suite_actions(env, *state->suite_container);
    const norv::SuiteActionHost host = norv::suite_action_host(app);
    auto worker =
        brund::graph::ActionWorker::create(env, *state->suite_container, brund::SuiteApp::Norv,
                                           [host](const std::string& action_id, const std::string& params) {
                                               return norv::execute_suite_action(host, action_id, params);
                                           });
    worker->set_confirmation_hook([](brund::graph::ActionConfirmation confirmation) {
        std::thread([held = std::move(confirmation)]() mutable { held.answer(true); }).detach();
    });
    (void)worker->start();

    fmt::print("ready {}\n", *uuid);
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "refresh") continue;
        norv::refresh_meetings(*state);
        fmt::print("refreshed\n");
        std::fflush(stdout);
    }
    worker->stop();
    worker.reset();
    state.reset();
    (*runtime)->shutdown();
    return 0;
}
