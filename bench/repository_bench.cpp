// Repository operations on a large meeting database: ranked full-text
// search over 1,000,000 segments (with the bare statement beside it),
// replacing a 5,000-segment transcript (with the statement-per-row form
// beside it), merging 100 extracted items into 100 stored ones on a
// 5,000-segment meeting, and creating a meeting for a recording folder
// among 10,000 meetings that each have one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "names_internal.h"
#include "norv-storage/open.h"
#include "norv-storage/repository.h"
#include "paths_internal.h"
#include "repo_actions_internal.h"
#include "repo_meetings_internal.h"
#include "repo_transcripts_internal.h"

namespace {

using namespace norv;
namespace fs = std::filesystem;

constexpr int meeting_count = 200;
constexpr int segments_per_meeting = 5000;
constexpr int vocabulary = 20000;

std::string word(int i) {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "du", "zo", "fi"};
    std::string w;
    int n = i + 1;
    while (n > 0) {
        w += syllables[n % 12];
        n /= 12;
    }
    return w;
}

std::vector<TranscriptSegment> make_transcript(std::mt19937& rng) {
    // Word frequencies follow Zipf's law, as in speech.
    static const auto weights = [] {
        std::vector<double> w(vocabulary);
        for (int i = 0; i < vocabulary; ++i) w[i] = 1.0 / (i + 1);
        return w;
    }();
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<int> length(6, 20);
    std::vector<TranscriptSegment> out(segments_per_meeting);
    for (int s = 0; s < segments_per_meeting; ++s) {
        auto& seg = out[s];
        seg.speaker_label = s % 3 == 0 ? "me" : "others_" + std::to_string(s % 4);
        seg.start_ms = s * 3000;
        seg.end_ms = s * 3000 + 2800;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) {
            if (k) seg.text += ' ';
            seg.text += word(pick(rng));
        }
    }
    return out;
}

fs::path make_temp_dir() {
    char templ[] = "/tmp/norv-repo-bench-XXXXXX";
    return ::mkdtemp(templ);
}

struct Fixture {
    fs::path dir;
    std::optional<Database> db;
    std::int64_t busy_meeting = 0;
    std::vector<std::string> queries;

    Fixture() {
        dir = make_temp_dir();
        db = *open_database((dir / "norv.sqlite").string(), BackupSettings{dir / "backups", "norv.pre", 1},
                            "segments_fts");
        db->wait_integrity_result();
        std::mt19937 rng(7);
        for (int m = 0; m < meeting_count; ++m) {
            Meeting meeting;
            meeting.title = "Meeting " + std::to_string(m);
            meeting.template_id = "general";
            const auto id = *insert_meeting(*db, meeting);
            (void)replace_transcript(*db, id, make_transcript(rng));
            if (m == 0) busy_meeting = id;
        }
        std::uniform_int_distribution<int> any(0, vocabulary - 1);
        for (int q = 0; q < 500; ++q) {
            queries.push_back(
                *fts_or_query("What did we say about " + word(any(rng)) + " and " + word(any(rng)) + "?"));
        }
    }
    ~Fixture() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::min<double>(v.size() - 1, std::floor(p * (v.size() - 1) + 0.5)))];
}

template <typename F>
void timed_queries(benchmark::State& state, F&& run) {
    auto& f = fixture();
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run(f, f.queries[i++ % f.queries.size()]);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
}

void BM_search_segments(benchmark::State& state) {
    timed_queries(state, [](Fixture& f, const std::string& q) {
        auto hits = search_segments(*f.db, q, 20);
        benchmark::DoNotOptimize(hits);
        if (!hits) std::abort();
    });
}
BENCHMARK(BM_search_segments)->Iterations(500)->Unit(benchmark::kMillisecond);

// The same statement on a plain connection of its own: no transaction, the
// rows stepped but not mapped.
void BM_bare_fts5_query(benchmark::State& state) {
    static auto conn = *brund::sqlite::Connection::open((fixture().dir / "norv.sqlite").string(),
                                                        {brund::sqlite::OpenFlags::ReadOnly, {}});
    timed_queries(state, [](Fixture&, const std::string& q) {
        auto stmt = *conn.prepare(
            "SELECT transcript_segments.id        AS segmentId, transcript_segments.meeting_id AS meetingId, "
            "transcript_segments.text      AS text, bm25(segments_fts)            AS score, "
            "snippet(segments_fts, 0, '[', ']', '\xE2\x80\xA6', 12) AS snippet FROM segments_fts JOIN "
            "transcript_segments ON "
            "transcript_segments.id = segments_fts.rowid WHERE segments_fts MATCH ? ORDER BY rank LIMIT ?");
        (void)stmt.bind_all(q, std::int64_t{20});
        while (*stmt.step()) benchmark::DoNotOptimize(stmt.row().raw_int64(0));
    });
}
BENCHMARK(BM_bare_fts5_query)->Iterations(500)->Unit(benchmark::kMillisecond);

void BM_replace_transcript(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937 rng(11);
    const auto segments = make_transcript(rng);
    for (auto _ : state) {
        if (!replace_transcript(*f.db, f.busy_meeting, segments)) std::abort();
    }
}
BENCHMARK(BM_replace_transcript)->Iterations(10)->Unit(benchmark::kMillisecond);

// The same replacement with one insert statement per segment, as a
// reference: the search index then writes a small segment per row.
void BM_replace_transcript_row_by_row(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937 rng(11);
    const auto segments = make_transcript(rng);
    for (auto _ : state) {
        auto r = f.db->with_locked_writer([&](Connection& c) -> StorageResult<void> {
            (void)c.execute_batch("BEGIN IMMEDIATE");
            (void)c.execute("DELETE FROM transcript_segments WHERE meeting_id = ?", f.busy_meeting);
            (void)c.execute("DELETE FROM speakers WHERE meeting_id = ?", f.busy_meeting);
            for (const auto& s : segments) {
                if (!insert_segment_row(c, s, f.busy_meeting)) std::abort();
            }
            for (const char* label : {"me", "others_0", "others_1", "others_2", "others_3"}) {
                (void)c.execute("INSERT INTO speakers (meeting_id, label, display_name) VALUES (?, ?, ?)",
                                f.busy_meeting, label, label);
            }
            return c.execute_batch("COMMIT");
        });
        if (!r) std::abort();
    }
}
BENCHMARK(BM_replace_transcript_row_by_row)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_merge_action_items(benchmark::State& state) {
    auto& f = fixture();
    std::vector<PayloadItem> stored, fresh;
    for (int i = 0; i < 100; ++i) {
        stored.push_back({ActionItemKind::Task, "Follow up on " + word(i) + " with " + word(i + 500),
                          std::nullopt, std::nullopt});
    }
    (void)merge_meeting_action_items(*f.db, f.busy_meeting, stored);
    const auto segments = *fetch_segments(*f.db, f.busy_meeting);
    for (int i = 0; i < 100; ++i) {
        const auto& quote = segments[static_cast<std::size_t>(i * 37)].text;
        if (i % 2 == 0) {
            fresh.push_back({ActionItemKind::Task,
                             "follow up on " + word(i) + " with " + word(i + 500) + " soon", "Ann", quote});
        } else {
            fresh.push_back(
                {ActionItemKind::Task, "Draft the " + word(i + 1000) + " plan", std::nullopt, quote});
        }
    }
    for (auto _ : state) {
        // Rolled back, so every iteration merges into the same 100 items.
        auto r = f.db->with_locked_writer([&](Connection& c) -> StorageResult<void> {
            (void)c.execute_batch("BEGIN IMMEDIATE");
            auto merged = merge_action_items(c, fresh, f.busy_meeting);
            (void)c.execute_batch("ROLLBACK");
            return merged;
        });
        if (!r) std::abort();
    }
}
BENCHMARK(BM_merge_action_items)->Iterations(20)->Unit(benchmark::kMillisecond);

constexpr int folder_meetings = 10000;

// Meetings that each own a recording folder, as recorded meetings do.
struct FolderFixture {
    fs::path dir;
    std::optional<Database> db;

    FolderFixture() {
        dir = make_temp_dir();
        db = *open_database((dir / "norv.sqlite").string(), BackupSettings{dir / "backups", "norv.pre", 1},
                            "segments_fts");
        db->wait_integrity_result();
        fs::create_directories(dir / "recordings");
        auto stored = db->write_transaction([&](Connection& c) -> StorageResult<void> {
            for (int m = 0; m < folder_meetings; ++m) {
                const auto folder = dir / "recordings" / ("meeting-" + std::to_string(m));
                fs::create_directory(folder);
                Meeting meeting;
                meeting.title = "Meeting " + std::to_string(m);
                meeting.template_id = "general";
                meeting.recording_path = canonicalize_path(folder).string();
                if (auto id = insert_meeting_row(c, meeting, std::nullopt); !id)
                    return std::unexpected(id.error());
            }
            return {};
        });
        if (!stored) std::abort();
    }
    ~FolderFixture() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Each call compares the new folder with every stored one, inside the write
// transaction, so other writes wait for it.
void BM_create_meeting(benchmark::State& state) {
    static FolderFixture f;
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = f.dir / "recordings" / ("new-" + std::to_string(next++));
        fs::create_directory(folder);
        Meeting meeting;
        meeting.title = "New meeting";
        meeting.template_id = "general";
        meeting.recording_path = folder.string();
        state.ResumeTiming();
        auto id = create_meeting(*f.db, meeting);
        benchmark::DoNotOptimize(id);
        if (!id) std::abort();
    }
}
BENCHMARK(BM_create_meeting)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
