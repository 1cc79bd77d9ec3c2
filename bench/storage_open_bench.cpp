// Opening the meeting database: a new file through all migrations, and a
// large file whose quick check must run off the opening thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "brund-support/try.h"
#include "names_internal.h"
#include "norv-storage/open.h"

namespace {

namespace fs = std::filesystem;
using norv::Connection;
using norv::StorageResult;

// The directory name is the same on every run, so files left by an earlier one are deleted first.
// A failed removal is ignored through `ec`, while a failed creation throws.
fs::path scratch(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("norv-bench-" + name);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

void BM_OpenAndMigrateNewDatabase(benchmark::State& state) {
    const auto dir = scratch("new");
    int n = 0;
    for (auto _ : state) {
        // A fresh name per pass (norv-0.sqlite, norv-1.sqlite and so on) makes each open run the
        // migrations; a reused path would already be migrated.
        const auto path = dir / ("norv-" + std::to_string(n++) + ".sqlite");
        auto db = norv::open_database_with_backups(path.string());
        if (!db) state.SkipWithError(db.error().message().c_str());
        // Waiting here keeps the check out of the measured time and stops it from overlapping the
        // next pass's open. `db` is destroyed after timing resumes, so its destruction is counted.
        state.PauseTiming();
        db->wait_integrity_result();
        state.ResumeTiming();
    }
    std::error_code ec;  // the check thread may still be closing its files
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_OpenAndMigrateNewDatabase)->Unit(benchmark::kMillisecond);

const fs::path& large_database() {
    // Built once, on the first call; later calls return the same path.
    static const fs::path path = [] {
        const auto dir = scratch("large");
        const auto p = dir / "norv.sqlite";
        auto db = norv::open_database_with_backups(p.string());
        db->wait_integrity_result();
        // One transaction per meeting: 2,000 times 500 segments gives 1,000,000 rows in 2,000
        // commits.
        for (int m = 0; m < 2000; ++m) {
            (void)db->write_transaction([&](Connection& c) -> StorageResult<void> {
                BRUND_TRY(
                    c.execute("INSERT INTO meetings (title, started_at, template, created_at) VALUES "
                              "(?, '2025-01-01 00:00:00.000', 'general', '2025-01-01 00:00:00.000')",
                              "meeting " + std::to_string(m)));
                // Read before the segment inserts, since each of those changes the last rowid.
                const auto id = c.last_insert_rowid();
                auto stmt = BRUND_TRY(
                    c.prepare("INSERT INTO transcript_segments (meeting_id, speaker_label, start_ms, "
                              "end_ms, text) VALUES (?, 'others', ?, ?, ?)"));
                for (int s = 0; s < 500; ++s) {
                    // The statement is prepared once per meeting, and SQLite needs a reset before
                    // a stepped statement can be bound again.
                    stmt.reset();
                    // Segment 2 spans 2000 to 2900 ms, leaving 100 ms before the next.
                    BRUND_TRY(
                        stmt.bind_all(id, s * 1000, s * 1000 + 900,
                                      "we agreed to ship the quarterly report on time " + std::to_string(s)));
                    BRUND_TRY(stmt.execute());
                }
                return {};
            });
        }
        return p;
    }();
    return path;
}

void BM_OpenLargeDatabase(benchmark::State& state) {
    // Fetched before the loop so that building the file is not timed.
    const auto& path = large_database();
    double check_ms = 0;
    for (auto _ : state) {
        auto db = norv::open_database_with_backups(path.string());
        if (!db) state.SkipWithError(db.error().message().c_str());
        state.PauseTiming();
        // The open has returned; the check still runs on its own thread.
        const bool running = db->integrity_status().kind == norv::IntegrityStatus::Kind::Running;
        const auto start = std::chrono::steady_clock::now();
        db->wait_integrity_result();
        check_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Both counters are overwritten on each pass, so the report shows the last one.
        state.counters["check_running_at_return"] = running ? 1 : 0;
        state.counters["check_ms_after_return"] = check_ms;
        state.ResumeTiming();
    }
    state.counters["file_mib"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_OpenLargeDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
