// The meeting detail and the transcript editor's commands on a meeting of
// 20,000 segments. The detail: load_meeting_detail and its JSON, beside the
// same rows stepped bare on a read-only connection (sql_ms) and the same
// record written as JSON (json_ms). The edits: split_segment, merge_segments
// (merging the split back) and apply_transcript_edit (one relabel, and back)
// called through the dispatcher as the page calls them, beside the same
// repository operation alone (repo_ms), so the ratio is what the command's
// look-up, refresh and events add.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-json/json.h"
#include "brund-sqlite/sqlite.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/commands/dispatch.h"
#include "norv-app/shell/meeting_detail.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-core/command_results.h"
#include "norv-core/records_json.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"
#include "repo_read_internal.h"

namespace {

using namespace norv;
namespace sqlite = brund::sqlite;
using Clock = std::chrono::steady_clock;

// At one segment every 3 seconds this is a meeting of 60,000 seconds, over 16 hours.
constexpr int segment_count = 20000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy because it sorts, which leaves the caller's list in measured order. It needs at
// least one time; of 20 sorted times it returns entry 10, the upper middle one.
double median(std::vector<double> times) {
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// The error types differ between the libraries called here, so the message is chosen at compile
// time: message() if the error has it, then text(), and otherwise the error is converted to a
// string directly.
template <typename T, typename E>
T must(std::expected<T, E> value, const char* what) {
    if (!value) {
        if constexpr (requires { value.error().message(); })
            throw std::runtime_error(std::string(what) + ": " + value.error().message());
        else if constexpr (requires { value.error().text(); })
            throw std::runtime_error(std::string(what) + ": " + value.error().text());
        else
            throw std::runtime_error(std::string(what) + ": " + std::string(value.error()));
    }
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Accepts every event and drops it, so the commands run their event code without a page receiving
// anything.
struct NoEvents : EventSink {
    std::expected<void, std::string> emit(std::string_view, std::string_view) override { return {}; }
};

// A state over a database of one meeting with a long transcript, three
// speakers, a summary and a few tasks.
struct App {
    // The first member, so it exists when the constructor calls file(), and it is destroyed last,
    // after everything that has the database open.
    brund::test::TempDir dir;
    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 2);
    std::shared_ptr<AppState> app;
    std::int64_t meeting_id = 0;

    App() {
        auto db = must(open_database_with_backups(file()), "database");
        Meeting meeting;
        meeting.title = "Quarterly planning";
        meeting.started_at = {1767261600, 0};
        meeting.created_at = meeting.started_at;
        std::vector<TranscriptSegment> segments;
        for (int i = 0; i < segment_count; ++i) {
            TranscriptSegment s;
            // The speakers take turns: i = 4 gives "others_1", from 12,000 to 14,800 ms, speaking
            // of week 4. Every text has 14 words, so the split at token 4 falls inside it.
            s.speaker_label = i % 3 == 0 ? "me" : (i % 3 == 1 ? "others_1" : "others_2");
            s.start_ms = std::int64_t{i} * 3000;
            s.end_ms = s.start_ms + 2800;
            s.text = "We agreed to send the revised figures for week " + std::to_string(i % 52) +
                     " to finance before Friday";
            s.confidence = 0.9f;
            segments.push_back(std::move(s));
        }
        // The id assigned here is what the summary and the tasks below are attached to, so the
        // meeting has to be written first.
        meeting_id = must(insert_meeting_with_transcript(db, meeting, segments), "meeting");
        Summary summary;
        summary.template_id = "general";
        summary.markdown = "# Summary\n\nThe figures go to finance.";
        summary.model = "bench";
        must(save_summary(db, meeting_id, summary, {}), "summary");
        for (int i = 0; i < 10; ++i)
            (void)must(insert_manual_action_item(db, meeting_id, ActionItemKind::Task,
                                                 "Send the figures " + std::to_string(i), std::nullopt),
                       "task");
        AppStateOptions options;
        options.executor = runtime->executor();
        options.folders = AppFolders{dir / "data", dir / "config"};
        options.events = std::make_shared<NoEvents>();
        options.settings.has_completed_onboarding = true;
        // The connection moves into the state once all rows are in place; from here on it is
        // reached as app->db.
        app = std::make_shared<AppState>(brund::Env::for_test(), std::move(db), std::move(options));
    }
    // The order matters: the state uses the runtime's executor and goes first, then the runtime
    // stops. Integrity checks are then waited for, up to 10 seconds, before the members and with
    // them the temporary folder are destroyed.
    ~App() {
        app.reset();
        runtime->shutdown();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    std::string file() const { return (dir / "norv.sqlite").string(); }
    // Read back from the database because these segments carry the ids assigned on insertion,
    // which the commands need.
    std::vector<TranscriptSegment> segments() const {
        return must(fetch_segments(app->db, meeting_id), "segments");
    }

    // One command through the dispatcher, waited for; its answer.
    std::string call(std::string command, InvocationPayload payload) {
        // Shared with the responder's callback, so the promise lives until the answer has been
        // set, on whichever thread that happens.
        auto answered = std::make_shared<std::promise<CommandAnswer>>();
        auto answer = answered->get_future();
        // The responder is given the command's name before the invocation below moves the string
        // away.
        CommandResponder responder([answered](CommandAnswer a) { answered->set_value(std::move(a)); },
                                   command);
        CommandServices services;
        services.state = app;
        dispatch_command(services, CommandInvocation{std::move(command), std::move(payload), "main",
                                                     std::move(responder)});
        // Blocks until the command has answered. An error answer becomes an exception, so a failed
        // command cannot pass as a fast one.
        return must(answer.get(), "command");
    }
};

// The rows the detail reads, each in a read transaction of its own, every
// column stepped.
std::size_t bare_detail_reads(sqlite::Connection& db, std::int64_t meeting_id) {
    // Built once, from the storage layer's own column lists, so the bare reads select the columns
    // those lists name even when one is added.
    static const std::string statements[] = {
        "SELECT " + std::string(MEETING_COLUMNS) + " FROM meetings WHERE id = ?1",
        "SELECT " + std::string(SEGMENT_COLUMNS) +
            " FROM transcript_segments WHERE meeting_id = ?1 ORDER BY start_ms, id",
        "SELECT " + std::string(ACTION_ITEM_COLUMNS) + " FROM action_items WHERE meeting_id = ?1 ORDER BY id",
        "SELECT " + std::string(SPEAKER_COLUMNS) + " FROM speakers WHERE meeting_id = ?1 ORDER BY id",
        "SELECT " + std::string(SUMMARY_COLUMNS) +
            " FROM summaries WHERE meeting_id = ?1 ORDER BY generated_at DESC LIMIT 1",
    };
    std::size_t bytes = 0;
    for (const auto& sql : statements) {
        (void)db.execute_batch("BEGIN");
        // The statement is prepared anew on every pass, so sql_ms includes preparation as well as
        // stepping.
        auto stmt = must(db.prepare(sql), "prepare");
        (void)stmt.bind(1, meeting_id);
        while (stmt.step().value_or(false)) {
            const auto row = stmt.row();
            const int columns = row.column_count();
            for (int c = 0; c < columns; ++c) {
                if (row.column_type(c).value_or(sqlite::ValueType::Null) == sqlite::ValueType::Integer)
                    bytes += static_cast<std::size_t>(row.raw_int64(c) & 1);
                else
                    bytes += row.raw_bytes(c).size();
            }
        }
        (void)db.execute_batch("COMMIT");
    }
    return bytes;
}

void BM_MeetingDetail(benchmark::State& bench) {
    App app;
    // A second connection to the file the state has open. NoMutex drops SQLite's own locking of
    // the connection, so only one thread at a time may use it, here the benchmark's.
    auto bare =
        must(sqlite::Connection::open(
                 app.file(), {sqlite::OpenFlags::ReadOnly | sqlite::OpenFlags::NoMutex, std::nullopt}),
             "read-only connection");
    std::vector<double> detail, sql, json;
    std::size_t size = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        auto loaded = must(load_meeting_detail(*app.app, app.meeting_id), "detail");
        auto text = must(write_meeting_detail(loaded), "json");
        detail.push_back(ms_since(start));
        // The library expects seconds, hence the division. Only the detail counts as the
        // iteration's time; the two comparison measurements below are kept in their own lists.
        bench.SetIterationTime(detail.back() / 1000);
        size = text.size();

        start = Clock::now();
        benchmark::DoNotOptimize(bare_detail_reads(bare, app.meeting_id));
        sql.push_back(ms_since(start));
        start = Clock::now();
        benchmark::DoNotOptimize(write_meeting_detail(loaded));
        json.push_back(ms_since(start));
    }
    bench.counters["detail_ms"] = median(detail);
    bench.counters["sql_ms"] = median(sql);
    bench.counters["json_ms"] = median(json);
    // The detail's time over the sum of its two bare parts. With 30 ms against 18 ms of SQL and 7
    // ms of JSON it would be 1.2.
    bench.counters["ratio"] = median(detail) / (median(sql) + median(json));
    bench.counters["answer_mb"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_MeetingDetail)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_SplitAndMerge(benchmark::State& bench) {
    App app;
    const auto segments = app.segments();
    std::vector<double> split, merge, repo;
    std::size_t turn = 0;
    for (auto _ : bench) {
        // 7919 shares no factor with 20,000, so the steps land on a different segment each turn
        // and spread over the transcript: 0, 7919, 15838, then 23757 - 20000 = 3757.
        const std::int64_t id = *segments[(turn++ * 7919) % segments.size()].id;
        auto start = Clock::now();
        const std::string added =
            app.call("split_segment", brund::json::Value{{"segmentId", id}, {"beforeToken", 4}});
        split.push_back(ms_since(start));
        // The answer of split_segment is the new segment's id as plain JSON text, so it can be
        // read as a number directly.
        const std::int64_t second = std::stoll(added);
        start = Clock::now();
        app.call("merge_segments",
                 brund::json::Value{{"segmentIds", brund::json::Value::array({id, second})}});
        merge.push_back(ms_since(start));
        bench.SetIterationTime((split.back() + merge.back()) / 1000);

        start = Clock::now();
        // The same segment is split and merged again without the dispatcher. This relies on the
        // merge above having kept `id` and restored the text, so both ways start from the same
        // transcript.
        const auto again = must(split_transcript_segment(app.app->db, app.meeting_id, id, 4), "split");
        const std::int64_t pair[] = {id, again};
        must(merge_transcript_segments(app.app->db, app.meeting_id, pair), "merge");
        repo.push_back(ms_since(start));
    }
    bench.counters["split_ms"] = median(split);
    bench.counters["merge_ms"] = median(merge);
    bench.counters["repo_ms"] = median(repo);
    // repo_ms covers a split and a merge together, so the two command medians are added before
    // dividing.
    bench.counters["ratio"] = (median(split) + median(merge)) / median(repo);
}
BENCHMARK(BM_SplitAndMerge)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Written with the records' own writer and parsed back, which gives the payload the same field
// names and form as segments written elsewhere with write_segments.
brund::json::Value segments_value(const std::vector<TranscriptSegment>& segments) {
    std::string text;
    brund::json::Writer writer(text);
    write_segments(writer, segments);
    return must(brund::json::parse(text), "segments");
}

void BM_TranscriptEdit(benchmark::State& bench) {
    App app;
    auto original = app.segments();
    std::vector<double> command, repo;
    std::size_t turn = 0;
    for (auto _ : bench) {
        // One relabel, then back: the whole transcript is sent both times.
        const std::size_t at = (turn++ * 7919) % original.size();
        auto edited = original;
        // The setup uses only "me", "others_1" and "others_2", so this label is a real change for
        // every segment.
        edited[at].speaker_label = "others_3";
        brund::json::Value there{{"meetingId", app.meeting_id},
                                 {"original", segments_value(original)},
                                 {"edited", segments_value(edited)}};
        // The same two lists with their roles swapped. After both commands the transcript is as it
        // was, so `original` still describes the stored rows in the next iteration.
        brund::json::Value back{{"meetingId", app.meeting_id},
                                {"original", segments_value(edited)},
                                {"edited", segments_value(original)}};
        // The payloads are complete by now, so copying and serialising 20,000 segments is not
        // timed. The two edits are timed together and halved to give the mean of one.
        auto start = Clock::now();
        app.call("apply_transcript_edit", std::move(there));
        app.call("apply_transcript_edit", std::move(back));
        command.push_back(ms_since(start) / 2);
        bench.SetIterationTime(command.back() / 1000);

        TranscriptEditPlan plan;
        plan.relabels[*original[at].id] = "others_3";
        start = Clock::now();
        must(apply_transcript_text_edit(app.app->db, app.meeting_id, plan), "edit");
        // Assigning to the same key replaces the first relabel, so the plan again holds a single
        // change, this time back to the old label.
        plan.relabels[*original[at].id] = original[at].speaker_label;
        must(apply_transcript_text_edit(app.app->db, app.meeting_id, plan), "edit back");
        repo.push_back(ms_since(start) / 2);
    }
    bench.counters["edit_ms"] = median(command);
    bench.counters["repo_ms"] = median(repo);
    bench.counters["ratio"] = median(command) / median(repo);
}
BENCHMARK(BM_TranscriptEdit)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
