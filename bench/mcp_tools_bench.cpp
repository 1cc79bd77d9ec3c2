// Tool calls of the brund-mcp program through its real standard input and
// output, against a graph of 100,000 nodes and a meeting database of
// 1,000,000 transcript segments, beside the bare SQL the tools run. Each
// benchmark reports the median and the 95th percentile of one call in ms.
// The stores are written once per run with the suite's and norv's own
// writers in a temporary folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "brund-graph/ai_sharing.h"
#include "brund-graph/nodes.h"
#include "brund-graph/search.h"
#include "brund-graph/store.h"
#include "brund-json/json.h"
#include "brund-sqlite/sqlite.h"
#include "brund-support/atomic_file.h"
#include "brund-support/fd_io.h"
#include "brund-support/spawn.h"
#include "brund-test/temp_dir.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_transcripts.h"

namespace {

namespace fs = std::filesystem;
using namespace brund;
using Clock = std::chrono::steady_clock;

constexpr int node_count = 100'000;
// With segments_per_meeting this gives 1,000 x 1,000 = 1,000,000 segments.
constexpr int meeting_count = 1'000;
constexpr int segments_per_meeting = 1'000;
const char* const words[] = {"budget", "roadmap", "hiring",  "launch",
                             "review", "design",  "invoice", "travel"};

// Unwraps a result or throws `what`, so a failed setup step stops the run instead of giving
// figures for an incomplete store. For a void result there is nothing to return, hence the
// constexpr branch.
template <class T, class E>
T must(std::expected<T, E> value, const char* what) {
    if (!value) throw std::runtime_error(what);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

struct Fixture {
    // The folder comes first because the two paths below are initialised from it, and members are
    // destroyed in reverse order.
    test::TempDir dir;
    fs::path container = dir / "container";
    fs::path data = dir / "data";
    std::string meeting_uuid;

    Fixture() {
        const Env env = Env::for_test();
        must(graph::CoreStore::open(env, container), "core store");
        must(graph::ai_sharing_switch_write(env, container, SuiteApp::Norv, true), "sharing switch");
        auto store = must(graph::ProjectionStore::open(env, container, SuiteApp::Wesk), "projection store");
        const UtcTime at{1'750'000'000, 0};
        for (int i = 0; i < node_count; ++i) {
            // The two words run through all 64 ordered pairs, so each pair heads 1,562 or 1,563 of
            // the 100,000 titles. For i = 10 the title is "hiring roadmap session 10": 10 % 8 = 2
            // and 10 / 8 = 1.
            auto title = fmt::format("{} {} session {}", words[i % 8], words[(i / 8) % 8], i);
            graph::GraphNode node{Urn::make(SuiteApp::Wesk, "timeentry", fmt::format("t{}", i)),
                                  "timeentry",
                                  SuiteApp::Wesk,
                                  title,
                                  std::nullopt,
                                  at,
                                  R"({"durationMinutes":30})",
                                  title,
                                  at};
            must(graph::nodes_publish_checked(store, node), "node");
        }

        fs::create_directories(data);
        auto db =
            must(norv::open_database((data / "norv.sqlite").string(),
                                     norv::BackupSettings{data / "backups", norv::pre_migration_stem, 2},
                                     "segments_fts"),
                 "meeting database");
        // The result of the integrity check is awaited here, ahead of the bulk writes.
        db.wait_integrity_result();
        // One vector serves all meetings. The inner loop overwrites the four fields it uses for
        // every segment, so nothing of the previous meeting's text remains.
        std::vector<norv::TranscriptSegment> segments(segments_per_meeting);
        for (int m = 0; m < meeting_count; ++m) {
            norv::Meeting meeting;
            meeting.title = fmt::format("Meeting {}", m);
            meeting.started_at =
                *norv::parse_db_timestamp(fmt::format("2025-06-{:02} 09:00:00.000", 1 + m % 28));
            meeting.created_at = meeting.started_at;
            meeting.template_id = "general";
            meeting.attendees = {"Ana", "Ben"};
            const auto id = must(norv::insert_meeting(db, meeting), "meeting");
            for (int s = 0; s < segments_per_meeting; ++s) {
                segments[s].speaker_label = s % 2 ? "S1" : "S2";
                // Segments start every 3 seconds and last 2.5, so they are in order and do not
                // overlap: s = 2 runs from 6,000 to 8,500 ms.
                segments[s].start_ms = s * 3000;
                segments[s].end_ms = s * 3000 + 2500;
                segments[s].text = fmt::format("Segment {} of meeting {} about the {}.", s, m, words[s % 8]);
            }
            if (!norv::replace_transcript(db, id, segments)) throw std::runtime_error("transcript");
            // The meeting in the middle, m = 500, is the one both meeting benchmarks look up, so
            // rows of other meetings lie on both sides of it.
            if (m == meeting_count / 2) meeting_uuid = must(norv::ensure_meeting_uuid(db, id), "uuid");
        }
    }
};

// Built by the first benchmark that asks and shared by the others, so the stores are written once.
// Callers only read from it.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// One brund-mcp process, asked one line at a time.
class Server {
public:
    explicit Server(const Fixture& f) {
        SpawnOptions options;
        options.program = BRUND_MCP_PROGRAM;
        // These variables point the process at the fixture's two stores and put its home inside
        // the temporary folder.
        options.environment = {"BRUND_CONTAINER_DIR=" + f.container.string(),
                               "NORV_DATA_DIR=" + f.data.string(), "HOME=" + f.dir.path().string()};
        options.input = Stdio::pipe();
        options.output = Stdio::pipe();
        // Nobody reads the error output, so it is discarded; a pipe left undrained could fill up
        // and block the process.
        options.error_output = Stdio::null();
        child_ = std::make_unique<Child>(must(spawn(options), "brund-mcp"));
        // The handshake is completed here and its reply consumed. Start-up thus stays out of the
        // timed loops, and the next ask() receives its own reply rather than this one.
        ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})");
    }
    // Closing the input gives the process an end of file. It happens in the destructor body,
    // before child_ itself is destroyed.
    ~Server() { child_->input().reset(); }

    // Sends one line and blocks until one line comes back. Replies are matched by order alone, so
    // `line` must hold no line break of its own and must be a request that is answered with
    // exactly one line.
    std::string ask(const std::string& line) {
        if (!write_all(child_->input().get(), line + "\n")) throw std::runtime_error("write");
        for (;;) {
            // The buffer is searched before reading, since an earlier read may have brought more
            // than one line. With "abc\nde" buffered, "abc" is returned and "de" stays for the
            // next call.
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                auto reply = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return reply;
            }
            char chunk[65536];
            auto got = ::read(child_->output().get(), chunk, sizeof chunk);
            // Zero is the end of the output and a negative value a read error; either way no reply
            // can follow, so waiting on would be pointless.
            if (got <= 0) throw std::runtime_error("brund-mcp ended");
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The CPU time the server has used so far (its scheduler's count), to
    // tell its own work apart from the time a reply spends in the pipe.
    double cpu_ms() const {
        const auto text = read_file(fs::path("/proc") / std::to_string(child_->pid()) / "schedstat", 4096);
        // The first number in schedstat is time on the CPU in nanoseconds, and strtod stops at the
        // blank after it: 2,500,000 becomes 2.5 ms. An unreadable file gives 0.
        return text ? std::strtod(text->c_str(), nullptr) / 1e6 : 0.0;
    }

private:
    std::unique_ptr<Child> child_;
    std::string buffer_;
};

// Times `call` once per iteration and reports the median and 95th percentile.
template <class Call>
void timed(benchmark::State& state, Call&& call) {
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(call());
        // Only `call` lies between the two clock readings; storing the sample comes after the
        // second one.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    // For 200 samples these are the sorted entries 100 and 190, for 100 samples 50 and 95. With an
    // even count the median is the upper of the two middle values, not their mean.
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// The id can stay 1 for every call because Server::ask has at most one request outstanding.
std::string tool_call(const std::string& name, const json::Value& arguments) {
    return json::dump({{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", arguments}}}});
}

// The server's mean CPU time per call, beside the wall-clock figures.
void server_cpu(benchmark::State& state, const Server& server, double before) {
    if (state.iterations() > 0)
        state.counters["server_cpu_ms"] =
            (server.cpu_ms() - before) / static_cast<double>(state.iterations());
}

void BM_SearchToolCall(benchmark::State& state) {
    auto& f = fixture();
    Server server(f);
    const double before = server.cpu_ms();
    int i = 0;
    timed(state, [&] {
        // The second word is shifted by 3 so that the pairs vary: i = 10 asks for "hiring review".
        // The queries repeat after 64 calls, so 200 iterations ask each of them at least three
        // times.
        auto query = fmt::format("{} {}", words[i % 8], words[(i / 8 + 3) % 8]);
        ++i;
        return server.ask(tool_call("search", {{"query", query}, {"limit", 30}})).size();
    });
    server_cpu(state, server, before);
}
BENCHMARK(BM_SearchToolCall)->Iterations(200)->Unit(benchmark::kMillisecond);

// The tool's own statements: the ranking on the full-text index, then the
// kept rows, every column.
void BM_SearchBareSql(benchmark::State& state) {
    auto& f = fixture();
    auto db = must(sqlite::Connection::open((f.container / "wesk.projection.sqlite").string(),
                                            {sqlite::OpenFlags::ReadOnly, std::nullopt}),
                   "projection store");
    int i = 0;
    timed(state, [&] {
        auto query = fmt::format("{} {}", words[i % 8], words[(i / 8 + 3) % 8]);
        ++i;
        // Both statements are prepared inside the timed call, so preparation is part of the
        // figure. bm25 gives better matches lower values, which is why ascending order puts the
        // best first. The fixture holds only "timeentry" nodes, so the type exclusion removes no
        // row but its subquery still runs.
        auto ranked = must(db.prepare("SELECT rowid, bm25(nodes_fts) AS score FROM nodes_fts WHERE nodes_fts "
                                      "MATCH ?1 AND rowid NOT IN (SELECT rowid FROM nodes WHERE type IN "
                                      "(SELECT value FROM json_each(?3))) ORDER BY score ASC LIMIT ?2"),
                           "prepare");
        auto lookup = must(db.prepare("SELECT urn, title, subtitle, timestamp, propsJSON, searchText, "
                                      "updatedAt FROM nodes WHERE rowid = ?1"),
                           "prepare");
        (void)ranked.bind_all(*graph::search_match_expression(query), 30,
                              std::string(R"(["task","decision"])"));
        std::size_t bytes = 0;
        while (ranked.step().value_or(false)) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset has to precede the bind for each ranked row.
            lookup.reset();
            (void)lookup.bind_all(ranked.row().get_int64(0).value_or(0));
            if (!lookup.step().value_or(false)) continue;
            // Seven is the number of columns selected by `lookup`. Summing their sizes makes the
            // loop fetch each value and gives the benchmark a result to keep.
            for (int column = 0; column < 7; ++column) bytes += lookup.row().raw_bytes(column).size();
        }
        return bytes;
    });
}
BENCHMARK(BM_SearchBareSql)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_MeetingToolCall(benchmark::State& state) {
    auto& f = fixture();
    Server server(f);
    // The request is the same every time and is built once, so the timing covers the exchange with
    // the server and not the writing of the JSON.
    const auto line =
        tool_call("get_meeting_transcript", {{"uuid", f.meeting_uuid}, {"sensitive_data_confirmed", true}});
    const double before = server.cpu_ms();
    timed(state, [&] { return server.ask(line).size(); });
    server_cpu(state, server, before);
}
BENCHMARK(BM_MeetingToolCall)->Iterations(100)->Unit(benchmark::kMillisecond);

// Every statement the tool runs, each column it reads read here too: the
// schema check, the meeting, the count, the page of segments, the summary
// and the action items, in one transaction.
void BM_MeetingBareSql(benchmark::State& state) {
    auto& f = fixture();
    auto db = must(sqlite::Connection::open((f.data / "norv.sqlite").string(),
                                            {sqlite::OpenFlags::ReadOnly, std::nullopt}),
                   "meeting database");
    // Numbers as numbers and texts as bytes, as the tool reads them.
    auto column = [](const sqlite::Row& row, int c) -> std::size_t {
        if (row.column_type(c).value_or(sqlite::ValueType::Null) == sqlite::ValueType::Integer)
            return static_cast<std::size_t>(row.raw_int64(c) & 1);
        return row.raw_bytes(c).size();
    };
    // `columns` must match the statement's select list. A step that fails ends the loop just as
    // the last row does.
    auto read_all = [&](sqlite::Statement& stmt, int columns) {
        std::size_t bytes = 0;
        while (stmt.step().value_or(false)) {
            for (int c = 0; c < columns; ++c) bytes += column(stmt.row(), c);
        }
        return bytes;
    };
    timed(state, [&] {
        std::size_t bytes = 0;
        (void)db.execute_batch("BEGIN");
        auto exists = must(db.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                      "name = 'grdb_migrations')"),
                           "prepare");
        bytes += read_all(exists, 1);
        auto migrations =
            must(db.prepare("SELECT identifier FROM grdb_migrations ORDER BY identifier"), "prepare");
        bytes += read_all(migrations, 1);
        auto meeting =
            must(db.prepare("SELECT id, uuid, title, started_at, ended_at, duration_seconds, attendees "
                            "FROM meetings WHERE uuid = ?1"),
                 "prepare");
        (void)meeting.bind_all(f.meeting_uuid);
        (void)meeting.step();
        // The row id found through the uuid is the key for the four statements below. Column 0 is
        // consumed here, so the loop after it starts at 1.
        auto id = meeting.row().get_int64(0).value_or(0);
        for (int c = 1; c < 7; ++c) bytes += column(meeting.row(), c);
        // Each statement is paired with its column count for read_all. The limit of 2,000 exceeds
        // the 1,000 segments of a meeting, so one page holds the whole transcript. The fixture
        // writes no summaries or action items; those two statements run but return no rows.
        const std::pair<const char*, int> statements[] = {
            {"SELECT count(*) FROM transcript_segments WHERE meeting_id = ?1", 1},
            {"SELECT speaker_label, start_ms, end_ms, text FROM transcript_segments WHERE "
             "meeting_id = ?1 ORDER BY start_ms LIMIT 2000 OFFSET 0",
             4},
            {"SELECT markdown, model, generated_at FROM summaries WHERE meeting_id = ?1 ORDER BY "
             "generated_at "
             "DESC LIMIT 1",
             3},
            {"SELECT kind, text, assignee, done FROM action_items WHERE meeting_id = ?1", 4}};
        for (const auto& [sql, columns] : statements) {
            auto stmt = must(db.prepare(sql), "prepare");
            (void)stmt.bind_all(id);
            bytes += read_all(stmt, columns);
        }
        (void)db.execute_batch("COMMIT");
        return bytes;
    });
}
BENCHMARK(BM_MeetingBareSql)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
