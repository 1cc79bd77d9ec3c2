// A one-hour meeting carried as a package: its export (zipped straight
// from the meeting's files with the audio and images stored, synced and
// renamed) beside `zip` of the same folder, with and without a `sync`
// of the archive, and its import into a fresh
// recordings folder (unpacked to a temporary folder, checked, copied in)
// beside `unzip` of the same archive. The counters give the sizes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "norv-export/package_export.h"
#include "norv-export/package_import.h"
#include "norv-export/package_read.h"

namespace {

namespace fs = std::filesystem;

// Encoded audio and images hardly compress: random bytes of their sizes.
// An hour of each track at 64 kbit/s, a voice clip of five seconds for each
// speaker, a screenshot every two minutes and one attached document.
constexpr std::size_t track_bytes = 28'800'000;
// Five seconds at 32,000 bytes a second, the rate of 16-bit mono samples at 16 kHz.
constexpr std::size_t clip_bytes = 160'000;
constexpr std::size_t screenshot_bytes = 150'000;
constexpr int speaker_count = 3;
constexpr int screenshot_count = 30;
// 900 segments placed 4 s apart fill the 3600 s given as the meeting's duration; change the count,
// the spacing and the duration together.
constexpr int segment_count = 900;

// The meeting on disk together with the record that describes it. `dir` has to stay declared
// before `folder`, whose initializer uses it.
struct HourMeeting {
    brund::test::TempDir dir;
    fs::path folder = dir / "rec-1";
    norv::MeetingExport meeting;

    // Writes each file and enters the matching record beside it. Paths in the records are relative
    // to `folder`, so a name changed in one place must change in the other.
    HourMeeting() {
        fs::create_directories(folder / "clips");
        fs::create_directories(folder / "screenshots");
        fs::create_directories(folder / "context");
        // The second argument of random_bytes differs for every file: 1 and 2 for the tracks, 10
        // to 12 for the clips, 100 to 129 for the screenshots. More than 90 speakers would run
        // into the screenshots' numbers.
        brund::test::write_file(folder / "me.m4a", brund::test::random_bytes(track_bytes, 1));
        brund::test::write_file(folder / "others.m4a", brund::test::random_bytes(track_bytes, 2));
        norv::Meeting& m = meeting.meeting;
        m.id = 7;
        m.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
        m.title = "Quartalsplanung – Größe und Übersicht";
        m.started_at = {1741180020, 0};
        m.created_at = {1741180020, 0};
        m.duration_seconds = 3600;
        m.template_id = "standard";
        m.recording_path = folder.string();
        for (int i = 0; i < speaker_count; ++i) {
            const std::string clip = fmt::format("clips/speaker-{}.wav", i);
            brund::test::write_file(folder / clip, brund::test::random_bytes(clip_bytes, 10 + i));
            norv::Speaker speaker;
            speaker.label = i == 0 ? "me" : fmt::format("others_{}", i);
            speaker.display_name = fmt::format("Person {}", i);
            speaker.clip_path = clip;
            meeting.speakers.push_back(std::move(speaker));
        }
        for (int i = 0; i < segment_count; ++i) {
            norv::TranscriptSegment s;
            // Speakers take turns, so the speakers must be filled in before this loop. Segment 4
            // gets index 4 % 3 = 1, the label "others_1", and runs from 16,000 to 19,800 ms; the
            // last one, 899, ends at 3,599,800 ms, just inside the hour.
            s.speaker_label = meeting.speakers[static_cast<std::size_t>(i % speaker_count)].label;
            s.start_ms = std::int64_t{i} * 4'000;
            s.end_ms = s.start_ms + 3'800;
            s.text = fmt::format("Satz {} über die Maßnahmen des nächsten Quartals, Öl, Äpfel und Grüße.", i);
            meeting.segments.push_back(std::move(s));
        }
        for (int i = 0; i < screenshot_count; ++i) {
            const std::string shot = fmt::format("screenshots/shot-{:02}.png", i);
            brund::test::write_file(folder / shot, brund::test::random_bytes(screenshot_bytes, 100 + i));
            norv::MeetingScreenshot screenshot;
            // The last screenshot, 29, falls at 3,480,000 ms, which is minute 58.
            screenshot.timestamp_ms = std::int64_t{i} * 120'000;
            screenshot.relative_path = shot;
            meeting.screenshots.push_back(std::move(screenshot));
        }
        // Unlike the random files, this text shrinks to almost nothing, and `.txt` is not among
        // the suffixes `zip` is told to store.
        brund::test::write_file(folder / "context" / "agenda.txt", std::string(20'000, 'a'));
        norv::MeetingContextItem file;
        file.kind = norv::ContextItemKind::File;
        file.source = "user";
        file.external_id = "f1";
        file.relative_path = "context/agenda.txt";
        meeting.context_items.push_back(std::move(file));
        norv::ActionItem task;
        task.text = "Straße prüfen";
        meeting.action_items.push_back(std::move(task));
    }
};

// Built on the first call and shared by all the benchmarks here. Writing some 62 MB takes time, so
// callers fetch it before their timed loop. Archives and unpacked copies go beside `folder`, not
// into it, or later archives would include them.
HourMeeting& hour_meeting() {
    static HourMeeting meeting;
    return meeting;
}

// The same choice of stored entries as the package's.
const std::vector<std::string> zip_command = {"zip",     "-q",   "-r", "-X", "-n", ".m4a:.png:.mp4",
                                              "out.zip", "rec-1"};

void BM_PackageExport(benchmark::State& state) {
    HourMeeting& source = hour_meeting();
    const fs::path destination = source.dir / "meeting.norv";
    for (auto _ : state) {
        // Each pass starts without a destination file; on the first pass there is nothing to
        // remove, which is no error.
        fs::remove(destination);
        auto written = norv::package_export_to_path(source.meeting, source.folder, destination);
        if (!written) {
            state.SkipWithError(norv::package_error_message(written.error()).c_str());
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(destination));
}
// Wall time is reported because waiting for the disk, or for a child process in the `zip` and
// `unzip` benchmarks, does not show in this thread's CPU time.
BENCHMARK(BM_PackageExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipOfTheSameFiles(benchmark::State& state) {
    HourMeeting& source = hour_meeting();
    const fs::path archive = source.dir / "out.zip";
    for (auto _ : state) {
        // `zip` updates an archive that already exists, so without this the later passes would
        // measure an update instead of a fresh archive.
        fs::remove(archive);
        // The command names `out.zip` and `rec-1` relatively, so it must run in the folder that
        // holds both.
        auto ran = brund::test::run_program(zip_command, {.working_folder = source.dir.path()});
        if (!ran) {
            state.SkipWithError(ran.error().c_str());
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(archive));
}
BENCHMARK(BM_ZipOfTheSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The package's archive is synced before it is renamed into place; `sync`
// of the written file gives the reference the same durability.
void BM_ZipAndSyncOfTheSameFiles(benchmark::State& state) {
    HourMeeting& source = hour_meeting();
    const fs::path archive = source.dir / "out.zip";
    for (auto _ : state) {
        fs::remove(archive);
        auto ran = brund::test::run_program(zip_command, {.working_folder = source.dir.path()});
        // Runs only after a successful `zip`; the check below then reports the failure of either
        // command.
        if (ran) ran = brund::test::run_program({"sync", archive.string()});
        if (!ran) {
            state.SkipWithError(ran.error().c_str());
            return;
        }
    }
}
BENCHMARK(BM_ZipAndSyncOfTheSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The package the import benchmarks read, written once.
const fs::path& exported_package() {
    // The export runs once, on the first call. A failure leaves an empty path that is kept for the
    // whole process, so both benchmarks that read the package test for it and skip.
    static const fs::path package = [] {
        HourMeeting& source = hour_meeting();
        // A name of its own, because BM_PackageExport removes and rewrites `meeting.norv`.
        fs::path file = source.dir / "import.norv";
        if (!norv::package_export_to_path(source.meeting, source.folder, file)) file.clear();
        return file;
    }();
    return package;
}

void BM_PackageImport(benchmark::State& state) {
    // Fetched before the loop so that the first call's export is not counted as import time.
    const fs::path& package = exported_package();
    if (package.empty()) {
        state.SkipWithError("the package was not written");
        return;
    }
    const fs::path recordings = hour_meeting().dir / "recordings";
    const fs::path temp = hour_meeting().dir / "import-tmp";
    fs::create_directories(temp);
    for (auto _ : state) {
        // Opening the package and reading its manifest is part of the timed work, as the import
        // needs the result.
        auto opened = norv::package_read_manifest(package);
        if (!opened) {
            state.SkipWithError(norv::package_error_message(opened.error()).c_str());
            return;
        }
        auto bundle = norv::package_import(*opened, recordings, temp);
        if (!bundle) {
            state.SkipWithError(norv::package_error_message(bundle.error()).c_str());
            return;
        }
        state.PauseTiming();
        // Each import has to start without the previous one's recordings; deleting them is left
        // out of the timing.
        fs::remove_all(recordings);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(package));
}
BENCHMARK(BM_PackageImport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipOfTheSameArchive(benchmark::State& state) {
    const fs::path& package = exported_package();
    if (package.empty()) {
        state.SkipWithError("the package was not written");
        return;
    }
    const fs::path target = hour_meeting().dir / "unzipped";
    for (auto _ : state) {
        auto ran = brund::test::run_program({"unzip", "-q", package.string(), "-d", target.string()});
        if (!ran) {
            state.SkipWithError(ran.error().c_str());
            return;
        }
        state.PauseTiming();
        // `unzip` asks before it overwrites a file, so the folder must be gone before the next
        // pass.
        fs::remove_all(target);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UnzipOfTheSameArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
