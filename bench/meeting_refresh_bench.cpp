// The meeting list refresh that follows every edit: refresh_meetings on an
// application state over a meeting database of 1,000 and 10,000 meetings
// (one action item each, a few people and custom templates), after a title
// edit made outside the timing. Beside it, in the same run and on the same
// database: the repository fetches it makes run directly (reads_ms), the
// same statements stepped bare on a read-only connection, every column read
// as stored (sql_ms), and the snapshot emit it ends with, alone (emit_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-sqlite/sqlite.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/templates.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_templates.h"
#include "repo_read_internal.h"
#include "sample_meetings.h"

namespace {

using namespace norv;
namespace sqlite = brund::sqlite;
using Clock = std::chrono::steady_clock;

constexpr int people_count = 40;
constexpr int template_count = 5;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T, typename E>
T must(std::expected<T, E> value, const char* what) {
    if (!value) {
        if constexpr (requires { value.error().text(); })
            throw std::runtime_error(std::string(what) + ": " + value.error().text());
        else
            throw std::runtime_error(std::string(what) + ": " + value.error().message());
    }
    return std::move(*value);
}

// Keeps only a view of the last text, as the shell hands it on.
struct ViewSink : EventSink {
    std::expected<void, std::string> emit(std::string_view, std::string_view payload) override {
        last = payload;
        return {};
    }
    std::string_view last;
};

// An application state over a database of `meetings` sample meetings, each
// with one open task, some assigned to the user.
struct App {
    brund::test::TempDir dir;
    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(1, 1);
    std::shared_ptr<ViewSink> sink = std::make_shared<ViewSink>();
    std::shared_ptr<AppState> app;
    std::vector<std::int64_t> ids;

    explicit App(int meetings) {
        auto db = must(open_database_with_backups(file()), "database");
        for (int i = 0; i < meetings; ++i) {
            Meeting m = bench::sample_meeting(i);
            m.id.reset();
            const auto id = must(insert_meeting(db, m), "meeting");
            ids.push_back(id);
            ActionItem item;
            item.meeting_id = id;
            item.text = "Send the figures of week " + std::to_string(i) + " to \"finance\"";
            item.assignee = i % 3 == 0 ? "me" : "Ana Lima";
            item.source_quote = "I'll send the figures after the call";
            (void)must(insert_action_item(db, item), "action item");
        }
        for (int i = 0; i < people_count; ++i)
            (void)must(insert_person(db, "Person " + std::to_string(i)), "person");
        for (int i = 0; i < template_count; ++i) {
            Template t = general_template();
            t.id = "custom-" + std::to_string(i);
            t.name = "Custom " + std::to_string(i);
            if (auto stored = store_custom_template(db, t, brund::UtcTime{1767261600 + i, 0}); !stored)
                throw std::runtime_error("template: " + stored.error().message());
        }
        AppStateOptions options;
        options.executor = runtime->executor();
        options.folders = AppFolders{dir / "data", dir / "config"};
        options.events = sink;
        options.settings.has_completed_onboarding = true;
        app = std::make_shared<AppState>(brund::Env::for_test(), std::move(db), std::move(options));
    }
    ~App() {
        app.reset();
        runtime->shutdown();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    std::string file() const { return (dir / "norv.sqlite").string(); }
};

// The four reads of a refresh through the repository, as it makes them.
std::size_t repository_reads(const Database& db) {
    std::size_t rows = must(fetch_meetings(db), "meetings").size();
    rows += must(fetch_all_action_items(db), "action items").size();
    rows += must(fetch_people(db), "people").size();
    rows += must(fetch_custom_templates(db), "templates").size();
    return rows;
}

// The same statements, each in a read transaction of its own as the
// repository runs them, every column stepped: numbers as numbers, texts as
// their bytes.
std::size_t bare_reads(sqlite::Connection& db) {
    static const std::string statements[] = {
        "SELECT " + std::string(MEETING_COLUMNS) + " FROM meetings ORDER BY started_at DESC",
        "SELECT " + std::string(ACTION_ITEM_COLUMNS) + " FROM action_items ORDER BY id",
        "SELECT " + std::string(PERSON_COLUMNS) + " FROM people ORDER BY name",
        "SELECT json FROM custom_templates ORDER BY updated_at DESC",
    };
    std::size_t bytes = 0;
    for (const auto& sql : statements) {
        (void)db.execute_batch("BEGIN");
        auto stmt = must(db.prepare(sql), "prepare");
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

// The median of `times`.
double median(std::vector<double> times) {
    std::ranges::sort(times);
    return times[times.size() / 2];
}

void BM_RefreshAfterEdit(benchmark::State& bench) {
    App app(static_cast<int>(bench.range(0)));
    auto bare =
        must(sqlite::Connection::open(
                 app.file(), {sqlite::OpenFlags::ReadOnly | sqlite::OpenFlags::NoMutex, std::nullopt}),
             "read-only connection");
    refresh_meetings(*app.app);
    std::vector<double> refresh;
    std::vector<double> reads;
    std::vector<double> sql;
    std::vector<double> emit;
    std::size_t edit = 0;
    for (auto _ : bench) {
        const auto id = app.ids[edit % app.ids.size()];
        (void)set_meeting_title(app.app->db, id, "Renamed " + std::to_string(edit++));
        auto start = Clock::now();
        refresh_meetings(*app.app);
        refresh.push_back(ms_since(start));
        bench.SetIterationTime(refresh.back() / 1000);

        start = Clock::now();
        benchmark::DoNotOptimize(repository_reads(app.app->db));
        reads.push_back(ms_since(start));
        start = Clock::now();
        benchmark::DoNotOptimize(bare_reads(bare));
        sql.push_back(ms_since(start));
        start = Clock::now();
        emit_snapshot(*app.app);
        emit.push_back(ms_since(start));
    }
    bench.counters["refresh_ms"] = median(refresh);
    bench.counters["reads_ms"] = median(reads);
    bench.counters["sql_ms"] = median(sql);
    bench.counters["emit_ms"] = median(emit);
    bench.counters["ratio_reads"] = median(refresh) / median(reads);
    bench.counters["ratio_sql"] = median(refresh) / median(sql);
    bench.counters["snapshot_mb"] = static_cast<double>(app.sink->last.size()) / 1e6;
    bench.counters["meetings"] = static_cast<double>(app.app->lock_status()->meetings->size());
}
BENCHMARK(BM_RefreshAfterEdit)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
