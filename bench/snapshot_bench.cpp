// Writing the application snapshot, which is rebuilt and resent on every
// change of shown state: the app's own emit_snapshot on a state of 2,000
// meetings (with a copy of the bytes it sent as its reference), the
// streaming writer into a fresh and into a kept buffer, a plain copy of the
// same bytes as the floor, and building an ordered JSON tree and dumping it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "brund-support/runtime.h"
#include "brund-support/time.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-core/records_json.h"
#include "norv-core/settings.h"
#include "norv-core/snapshot.h"
#include "norv-storage/open.h"
#include "sample_meetings.h"

namespace {

using namespace norv;

using bench::meeting_count;
using bench::sample_meeting;

// What the shell copies out of its state for one snapshot.
struct State {
    std::vector<Meeting> meetings;
    AppSettings settings = default_settings();
};

const State& state() {
    static const State s = [] {
        State st;
        for (int i = 0; i < meeting_count; ++i) st.meetings.push_back(sample_meeting(i));
        return st;
    }();
    return s;
}

AppSnapshot build_snapshot(const State& st) {
    AppSnapshot s;
    s.meetings = share_list(st.meetings);
    s.settings = st.settings;
    s.open_task_count = 12;
    s.status_text = "Ready";
    s.app_version = "0.19.5";
    return s;
}

// Keeps only the size of what it is given, as the shell hands the text on.
struct SizeSink : EventSink {
    std::expected<void, std::string> emit(std::string_view, std::string_view payload) override {
        last = payload;
        return {};
    }
    std::string_view last;
};

// An application state holding the meetings, its events going to a SizeSink.
struct App {
    brund::test::TempDir dir;
    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(1, 1);
    std::shared_ptr<SizeSink> sink = std::make_shared<SizeSink>();
    std::shared_ptr<AppState> app;

    App() {
        auto db = open_database_with_backups((dir / "norv.sqlite").string());
        if (!db) throw std::runtime_error("database: " + db.error().message());
        AppStateOptions options;
        options.executor = runtime->executor();
        options.folders = AppFolders{dir / "data", dir / "config"};
        options.events = sink;
        options.settings = state().settings;
        options.settings.has_completed_onboarding = true;
        app = std::make_shared<AppState>(brund::Env::for_test(), std::move(*db), std::move(options));
        app->lock_status()->meetings = share_list(state().meetings);
        app->lock_status()->last_error = "Ready";
    }
    ~App() {
        app.reset();
        runtime->shutdown();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }
};

// The app's real path: copying the shown state out under its locks, writing
// it into the kept text and handing that to the sink. Its reference,
// memcpy_us, is a copy of the same bytes timed in the same run.
void BM_EmitSnapshot(benchmark::State& bench) {
    App app;
    emit_snapshot(*app.app);
    for (auto _ : bench) {
        emit_snapshot(*app.app);
        benchmark::DoNotOptimize(app.sink->last.data());
        benchmark::ClobberMemory();
    }
    const std::string sent(app.sink->last);
    std::string copy(sent.size(), '\0');
    constexpr int copies = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
        std::memcpy(copy.data(), sent.data(), sent.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    bench.counters["memcpy_us"] =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / copies;
    bench.counters["bytes"] = static_cast<double>(sent.size());
}
BENCHMARK(BM_EmitSnapshot)->Unit(benchmark::kMicrosecond);

void BM_BuildAndWriteSnapshot(benchmark::State& bench) {
    std::size_t bytes = 0;
    for (auto _ : bench) {
        auto text = write_app_snapshot(build_snapshot(state()));
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * bytes));
    bench.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndWriteSnapshot)->Unit(benchmark::kMicrosecond);

void BM_WriteSnapshotOnly(benchmark::State& bench) {
    const AppSnapshot snapshot = build_snapshot(state());
    for (auto _ : bench) {
        auto text = write_app_snapshot(snapshot);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteSnapshotOnly)->Unit(benchmark::kMicrosecond);

// As the snapshot emitter writes: into the buffer it keeps between snapshots.
void BM_WriteSnapshotIntoKeptBuffer(benchmark::State& bench) {
    const AppSnapshot snapshot = build_snapshot(state());
    std::string buffer;
    for (auto _ : bench) {
        if (!write_app_snapshot(snapshot, buffer)) std::abort();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * buffer.size()));
}
BENCHMARK(BM_WriteSnapshotIntoKeptBuffer)->Unit(benchmark::kMicrosecond);

// The floor for any writer: copying the finished text into a kept buffer.
void BM_MemcpySnapshotBytes(benchmark::State& bench) {
    const std::string text = *write_app_snapshot(build_snapshot(state()));
    std::string buffer(text.size(), '\0');
    for (auto _ : bench) {
        std::memcpy(buffer.data(), text.data(), text.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_MemcpySnapshotBytes)->Unit(benchmark::kMicrosecond);

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The tree holds only the meetings, which are nearly all of the snapshot's
// bytes; leaving the other members out favours the tree.
void BM_OrderedJsonTreeOfMeetings(benchmark::State& bench) {
    const AppSnapshot snapshot = build_snapshot(state());
    for (auto _ : bench) {
        nlohmann::ordered_json root;
        auto& list = root["meetings"] = nlohmann::ordered_json::array();
        for (const auto& m : *snapshot.meetings) {
            nlohmann::ordered_json o;
            o["id"] = *m.id;
            o["uuid"] = optional_text(m.uuid);
            o["title"] = m.title;
            o["appSource"] = optional_text(m.app_source);
            o["startedAt"] = brund::format_rfc3339(m.started_at);
            o["endedAt"] = m.ended_at ? nlohmann::ordered_json(brund::format_rfc3339(*m.ended_at)) : nullptr;
            o["durationSeconds"] = *m.duration_seconds;
            o["template"] = m.template_id;
            o["language"] = optional_text(m.language);
            o["summaryModel"] = optional_text(m.summary_model);
            o["createdAt"] = brund::format_rfc3339(m.created_at);
            o["status"] = std::string(to_text(m.status));
            o["recordingPath"] = optional_text(m.recording_path);
            o["attendees"] = m.attendees;
            o["interTrackOffsetMs"] = m.inter_track_offset_ms;
            o["seededSpeakerNames"] = m.seeded_speaker_names;
            o["kind"] = std::string(to_text(m.kind));
            o["processingStage"] = nullptr;
            o["processingError"] = optional_text(m.processing_error);
            o["attemptedTranscriptionEngine"] = optional_text(m.attempted_transcription_engine);
            list.push_back(std::move(o));
        }
        auto text = root.dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_OrderedJsonTreeOfMeetings)->Unit(benchmark::kMicrosecond);

}  // namespace
