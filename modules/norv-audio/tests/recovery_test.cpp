/*
 * Exercises crash recovery of recordings from the bottom up: repairing the sizes in one WAV track,
 * estimating when a recording ended, finding folders with a readable record, and recovering them
 * under their lock. The tests build folders from a sidecar record and tracks with stale headers,
 * run the recovery, then compare the returned recordings, the log lines and the bytes on disk. Two
 * child processes play a recorder that dies: one writes a track, the other holds a folder's lock.
 * Each reports over a pipe, so that the parent kills it at a known point.
 */
#include "norv-audio/recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/fd_io.h"
#include "brund-test/case_name.h"
#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "file_tree.h"
#include "norv-audio/journal.h"
#include "norv-audio/recording_lock.h"
#include "norv-audio/wav.h"
#include "wav_bytes.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::UtcTime;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using norv::test::le32;
using norv::test::u32_at;
using Lines = std::vector<std::string>;

// A text that does not parse fails the expectation and yields a default time, so callers get a
// plain value and need not unwrap it.
UtcTime recovery_utc(std::string_view text) {
    auto time = brund::parse_rfc3339(text);
    EXPECT_TRUE(time) << text;
    return time.value_or(UtcTime{});
}

// The result is dereferenced unchecked, so the sum has to stay within the range that add_nanos can
// represent.
UtcTime plus_ms(UtcTime time, std::int64_t ms) {
    return *brund::add_nanos(time, ms * 1'000'000);
}

// The half second makes sure that fractions survive: it shows up as 53.500 in the expected log
// lines.
const UtcTime start_time = recovery_utc("2026-03-14T09:26:53.5Z");

JournalEntry record(UtcTime started, double offset = 0.0) {
    return JournalEntry{started, "us.zoom.xos", "Weekly", offset};
}

// Writing the sidecar record is what makes the folder count as recorded; tracks are added by the
// caller. Missing parents are created too, so the recordings folder itself needs no setup.
fs::path recorded_folder(const fs::path& parent, const std::string& name, const JournalEntry& entry) {
    const fs::path folder = parent / name;
    fs::create_directories(folder);
    EXPECT_TRUE(recording_sidecar_write(entry, folder));
    return folder;
}

// A 16 kHz mono track whose header still says `declared` data bytes while the
// file holds `bytes` of samples after it.
void stale_track(const fs::path& path, std::uint32_t bytes, std::uint32_t declared = 0) {
    // At 16 kHz with two bytes a sample, 32,000 bytes are one second and 16,000 half a second; the
    // expected end times further down rest on this.
    norv::test::sparse_track(path, bytes, declared);
}

// The first `count` bytes of a file, however large it is.
std::string head(const fs::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // A file shorter than count ends the read early, so the string is cut to what arrived instead
    // of keeping padding zeros.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Collects each log event as one line of text. The sink captures this, so an object of this type
// must stay where it was built: a copy's env would still write into the original.
struct RecoveryEnv {
    Lines lines;
    // Runs inside the log call, after the line is stored, which lets a test act in the middle of a
    // recovery.
    std::function<void(const brund::LogEvent&)> also;
    brund::Env env = brund::Env::for_test().with_log_sink([this](const brund::LogEvent& e) {
        // Indexed by the numeric value of the level, so the order here has to match the order of
        // the enum.
        static constexpr const char* names[] = {"debug", "info", "warn", "error"};
        lines.push_back(std::string("[") + names[static_cast<int>(e.level)] + "] " + e.message);
        if (also) also(e);
    });
};

// Flattens a recording into one line so that a failed comparison prints something readable. The
// folder appears by its last component, the tracks by their whole path, and notes are added at the
// end if there are any.
std::string describe(const RecoveredRecording& r) {
    std::string out = r.folder.filename().string() + ": me " + r.me_path.string() + ", others " +
                      (r.others_path ? r.others_path->string() : "none") + ", app " +
                      r.app_bundle_id.value_or("none") + ", title " + r.title.value_or("none") + ", offset " +
                      std::to_string(r.inter_track_offset_ms) + " ms, " +
                      brund::format_rfc3339(r.started_at) + " to " + brund::format_rfc3339(r.ended_at);
    for (const std::string& note : r.notes) out += "; note " + note;
    return out;
}

Lines describe(const std::vector<RecoveredRecording>& recovered) {
    Lines out;
    for (const auto& r : recovered) out.push_back(describe(r));
    return out;
}

// ---- repair_wav_track ------------------------------------------------------------

const std::string fmt_bytes = norv::test::fmt_chunk({});

// The header built here is 12 bytes long, so the first chunk of the body starts at offset 12. The
// size defaults to 0, the value a crash leaves behind.
std::string riff(const std::string& body_after_wave, std::uint32_t riff_size = 0) {
    return "RIFF" + le32(riff_size) + "WAVE" + body_after_wave;
}

// One input file and its outcome: a set data_chunk_at means that the repair must succeed, an empty
// one that it must fail with the given error text.
struct RepairCase {
    const char* what;
    std::string file;
    // Where the data chunk's header starts, when the repair succeeds.
    std::optional<std::size_t> data_chunk_at;
    std::string error;  // the error's text when it fails
};

// GoogleTest picks this up to show a parameter by its description instead of dumping the file's
// bytes.
void PrintTo(const RepairCase& c, std::ostream* out) {
    *out << c.what;
}

class RepairWavTrack : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairWavTrack, SetsBothSizesToTheFileLengthOrRefusesAndLeavesTheFile) {
    const RepairCase& c = GetParam();
    TempDir dir;
    const fs::path track = dir / "me.wav";
    write_file(track, c.file);

    auto repaired = repair_wav_track(track);

    const std::string after = read_file(track);
    // The repair may neither grow nor cut the file. Checking this first also keeps the fixed
    // offsets used below within the string.
    ASSERT_EQ(after.size(), c.file.size());
    if (!c.data_chunk_at) {
        ASSERT_FALSE(repaired);
        EXPECT_EQ(repaired.error().message(), c.error);
        EXPECT_EQ(after, c.file);
        return;
    }
    ASSERT_TRUE(repaired) << repaired.error().message();
    const std::size_t at = *c.data_chunk_at;
    // Each size leaves out the 8 bytes of id and size before it. With the data chunk at 36 and
    // 32,000 bytes of samples the file has 32,044 bytes, so the RIFF size becomes 32,036 and the
    // data size 32,000.
    EXPECT_EQ(u32_at(after, 4), c.file.size() - 8);
    EXPECT_EQ(u32_at(after, at + 4), c.file.size() - at - 8);
    // Nothing but the two size fields changes.
    std::string expected = c.file;
    // The two repaired fields are copied into the original bytes, so a change anywhere else still
    // makes the comparison fail.
    expected.replace(4, 4, after.substr(4, 4));
    expected.replace(at + 4, 4, after.substr(at + 4, 4));
    EXPECT_EQ(after, expected);
}

// A run of 32,000 equal bytes that serves as sample data. They are not zero, so a stray zero
// written into the samples would be noticed.
const std::string sample_count(32'000, '\x11');

// The offsets add up from the chunks: 12 bytes of RIFF header and 24 of fmt put the data chunk at
// 36; a LIST chunk of 8 + 3 bytes and its pad byte moves it to 48; without fmt it is at 12. The
// data may be empty or of odd length, but its 8-byte header must be whole: the nineteen-byte file
// has 7 of them. Ten bytes count as too small, while twelve get as far as being malformed. An
// empty chunk before the data is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairWavTrack,
    ::testing::Values(
        RepairCase{"sizes of 0 as a crash leaves them", riff(fmt_bytes + "data" + le32(0) + sample_count), 36,
                   ""},
        RepairCase{"sizes beyond the end of the file",
                   riff(fmt_bytes + "data" + le32(99'999) + "abcd", 99'999), 36, ""},
        RepairCase{
            "an odd chunk and its pad byte before the data",
            riff(fmt_bytes + "LIST" + le32(3) + "abc" + std::string(1, '\0') + "data" + le32(0) + "wxyz"), 48,
            ""},
        RepairCase{"data that is no whole number of frames", riff(fmt_bytes + "data" + le32(0) + "abc"), 36,
                   ""},
        RepairCase{"data without a fmt chunk", riff("data" + le32(0) + "abcd"), 12, ""},
        RepairCase{"an empty data chunk at the end", riff(fmt_bytes + "data" + le32(7)), 36, ""},
        RepairCase{"an empty file", "", std::nullopt, "WAV file is too small to repair"},
        RepairCase{"ten bytes", riff("").substr(0, 10), std::nullopt, "WAV file is too small to repair"},
        RepairCase{"twelve bytes of a RIFF header", riff(""), std::nullopt, "WAV file is malformed"},
        RepairCase{"nineteen bytes", riff("data" + std::string(3, '\0')), std::nullopt,
                   "WAV file is malformed"},
        RepairCase{"not RIFF", "RIFX" + le32(0) + "WAVE" + fmt_bytes + "data" + le32(0), std::nullopt,
                   "WAV file is malformed"},
        RepairCase{"not WAVE", "RIFF" + le32(0) + "AVI " + fmt_bytes + "data" + le32(0), std::nullopt,
                   "WAV file is malformed"},
        RepairCase{"a chunk of length 0 before the data",
                   riff(fmt_bytes + "junk" + le32(0) + "data" + le32(0) + "abcd"), std::nullopt,
                   "WAV file is malformed"},
        RepairCase{"no data chunk", riff(fmt_bytes + "LIST" + le32(4) + "abcd"), std::nullopt,
                   "WAV file is malformed"},
        RepairCase{"a chunk running past the end", riff(fmt_bytes + "LIST" + le32(1000) + "abcd"),
                   std::nullopt, "WAV file is malformed"},
        RepairCase{"a data chunk header cut short", riff(fmt_bytes + "dat"), std::nullopt,
                   "WAV file is malformed"}),
    brund::test::CaseName{});

TEST(RepairWavTrackErrors, AFileThatCannotBeOpenedForWritingIsAnIoError) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    EXPECT_EQ(repair_wav_track(dir / "missing.wav").error().message(),
              "I/O error while repairing WAV: No such file or directory (os error 2)");
    // Opening a track for repair must not create it, or a failed recovery would leave an empty
    // file behind.
    EXPECT_FALSE(fs::exists(dir / "missing.wav"));
    EXPECT_EQ(repair_wav_track(dir / "folder").error().message(),
              "I/O error while repairing WAV: Is a directory (os error 21)");
}

TEST(RepairWavTrackErrors, TheRiffSizeMustFitThirtyTwoBits) {
    TempDir dir;
    const fs::path track = dir / "me.wav";
    // The RIFF size is the file length less 8, so 2^32 + 7 bytes give the largest value that fits
    // the field. The track is sparse and is checked through head, so that the test neither stores
    // nor reads 4 GiB.
    constexpr std::uint64_t fits = (std::uint64_t{1} << 32) + 7;  // RIFF size 2^32 - 1
    norv::test::sparse_track(track, fits - wav_header_bytes, 0);

    ASSERT_TRUE(repair_wav_track(track));
    const std::string fixed = head(track, wav_header_bytes);
    EXPECT_EQ(u32_at(fixed, 4), 0xFFFF'FFFFu);
    // The data size is 36 below the RIFF size, because the 44-byte header counts in full towards
    // the first subtraction and less 8 towards the second.
    EXPECT_EQ(u32_at(fixed, 40), 0xFFFF'FFFFu - 36);

    // One byte more would need a RIFF size of 2^32. The refusal has to come before any write, so
    // the header is compared with the one the first repair left.
    ASSERT_EQ(::truncate(track.c_str(), static_cast<off_t>(fits + 1)), 0);
    auto refused = repair_wav_track(track);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "WAV file is too large to repair (> 4 GiB)");
    EXPECT_EQ(head(track, wav_header_bytes), fixed);
}

// Writes a track in 20 ms chunks until it is killed; says "ready" once the
// first second is written.
NORV_TEST_CHILD_MODE(track_written_until_killed) {
    auto writer = WavTrackWriter::create(arguments.at(0), 16'000);
    if (!writer) return 1;
    std::vector<float> chunk(320);
    // Stops after 300 seconds of audio, or 15,000 chunks, so the file stays bounded if the kill
    // comes late; the process then waits in pause.
    for (std::size_t done = 0; done < 16'000 * 300; done += chunk.size()) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // A ramp from -1000 to 999 that starts over every 2000 samples. Dividing by 32768 maps
            // each step to one 16-bit value, so the parent can work out what every sample must be
            // from its index.
            chunk[i] = static_cast<float>(static_cast<int>((done + i) % 2000) - 1000) / 32768.0f;
        }
        if (!writer->write(chunk)) return 1;
        // Equality is enough because 16,000 is a multiple of 320. The chunk starting there is
        // already written at this point, so more than a second has gone to the writer.
        if (done == 16'000 && ::write(STDOUT_FILENO, "ready\n", 6) != 6) return 1;
        ::usleep(200);
    }
    for (;;) ::pause();
}

TEST(RepairWavTrackErrors, ATrackKilledMidWriteGetsAValidHeaderForAllItsSamples) {
    TempDir dir;
    const fs::path track = dir / "me.wav";
    brund::SpawnOptions options;
    options.output = brund::Stdio::pipe();
    options.death_signal = SIGKILL;
    auto child = brund::test::start_child("track_written_until_killed", {track.string()}, options);
    ASSERT_TRUE(child) << child.error().message();
    char ready[6] = {};
    // Waits for the child's report; killing it earlier could leave a track shorter than the second
    // that is asserted below.
    ASSERT_EQ(brund::read_some(child->output().get(), ready, sizeof ready), 6);
    // SIGKILL cannot be caught, so the writer gets no chance to finish its header.
    ASSERT_TRUE(child->kill(SIGKILL));
    // The child must be gone before the repair, or it could still append samples after the length
    // was taken.
    auto status = child->wait();
    ASSERT_TRUE(status);
    ASSERT_EQ(*status, brund::ExitStatus::killed_by(SIGKILL));

    ASSERT_TRUE(repair_wav_track(track));

    const std::string file = read_file(track);
    ASSERT_GE(file.size(), wav_header_bytes + 32'000);
    EXPECT_EQ(u32_at(file, 4), file.size() - 8);
    EXPECT_EQ(u32_at(file, 40), file.size() - wav_header_bytes);
    auto reader = WavReader::open(track);
    ASSERT_TRUE(reader) << reader.error().message();
    // A mono 16-bit frame takes two bytes, so this also shows that no odd byte is left at the end.
    EXPECT_EQ(reader->frames() * 2, file.size() - wav_header_bytes);
    std::vector<std::int32_t> samples(reader->frames());
    auto read = reader->read(samples);
    ASSERT_TRUE(read);
    ASSERT_EQ(*read, samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The same ramp as in the child: index 0 gives -1000, 1999 gives 999 and 2000 is back at
        // -1000.
        ASSERT_EQ(samples[i], static_cast<int>(i % 2000) - 1000) << i;
    }
}

// ---- estimate_recording_end --------------------------------------------------------

// A track file: with a duration, or (without one) a file the reader refuses;
// none at all when neither a duration nor a modification time is given.
struct TrackSpec {
    std::optional<double> seconds;
    std::optional<std::int64_t> modified_s;  // after start_time
};

// One call of estimate_recording_end with its expected result; all times count from start_time. A
// positive offset means that the others track began that many seconds after the me track, a
// negative one that the me track began later.
struct EstimateCase {
    const char* what;
    double offset;
    TrackSpec me;
    TrackSpec others;
    std::optional<std::int64_t> fallback_ms;  // after start_time
    std::int64_t expected_ms;                 // after start_time
};

void PrintTo(const EstimateCase& c, std::ostream* out) {
    *out << c.what;
}

class EstimateRecordingEnd : public ::testing::TestWithParam<EstimateCase> {};

void make_track(const fs::path& path, const TrackSpec& spec) {
    // At 1,000 samples a second and two bytes each, a 60-second track takes 120,000 bytes.
    constexpr std::uint32_t rate = 1'000;  // small files for long tracks
    if (spec.seconds) {
        // The declared size equals the real one, so the reader accepts the track without a repair.
        const auto bytes = static_cast<std::uint32_t>(*spec.seconds * rate * 2);
        norv::test::sparse_track(path, bytes, bytes, rate);
    } else if (spec.modified_s) {
        write_file(path, "not a WAV file");
    }
    // Set after the content, since writing the file would replace the modification time.
    if (spec.modified_s) {
        norv::test::set_modified(path, *brund::add_seconds(start_time, *spec.modified_s));
    }
}

TEST_P(EstimateRecordingEnd, LaysTheTracksOnOneTimeLineOrFallsBack) {
    const EstimateCase& c = GetParam();
    TempDir dir;
    make_track(dir / "me.wav", c.me);
    make_track(dir / "others.wav", c.others);
    std::optional<UtcTime> fallback;
    if (c.fallback_ms) fallback = plus_ms(start_time, *c.fallback_ms);

    const UtcTime end =
        estimate_recording_end(start_time, dir / "me.wav", dir / "others.wav", c.offset, fallback);

    // Compared as text so that a failure shows two readable times.
    EXPECT_EQ(brund::format_rfc3339(end), brund::format_rfc3339(plus_ms(start_time, c.expected_ms)));
}

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// The later track end wins: with an offset of 1.5 the others track ends at 1.5 + 59 = 60.5 s, past
// the 60 s of the me track; with -2 the me track ends at 2 + 60 = 62 s. If there is no usable
// duration, and 0 seconds is none, the fallback counts unless it lies before the start, then the
// newest modification after the start (150 s rather than 100), and last the start itself. An end
// past the year 9999 is dropped and the same chain follows, giving 40 s with a fallback and 30 s
// without.
INSTANTIATE_TEST_SUITE_P(
    Cases, EstimateRecordingEnd,
    ::testing::Values(
        EstimateCase{"others started 1.5 s later", 1.5, {60, 10}, {59, 10}, 5'000, 60'500},
        EstimateCase{"me started 2 s later", -2.0, {60, {}}, {59, {}}, {}, 62'000},
        EstimateCase{"an offset that is not a number counts as 0", nan_value, {60, {}}, {59, {}}, {}, 60'000},
        EstimateCase{"an infinite offset counts as 0", inf_value, {59, {}}, {60, {}}, {}, 60'000},
        EstimateCase{"only the others track", 1.5, {}, {59, {}}, {}, 60'500},
        EstimateCase{"only a late me track", -0.25, {2, {}}, {}, {}, 2'250},
        EstimateCase{"no duration: the fallback", 0.0, {{}, 100}, {0, 150}, 200'000, 200'000},
        EstimateCase{
            "a fallback before the start: the newest modification", 0.0, {{}, 100}, {0, 150}, -5, 150'000},
        EstimateCase{"modifications before the start do not count", 0.0, {{}, 100}, {{}, -50}, {}, 100'000},
        EstimateCase{"nothing to go by: the start", 0.0, {{}, -10}, {{}, -20}, {}, 0},
        EstimateCase{"no tracks at all: the start", 0.0, {}, {}, {}, 0},
        EstimateCase{"an end past the year 9999: the fallback", 1e12, {60, 30}, {60, 20}, 40'000, 40'000},
        EstimateCase{"an end past the year 9999 without fallback", -1e12, {60, 30}, {60, 20}, {}, 30'000}),
    brund::test::CaseName{});

// ---- finding interrupted recordings ------------------------------------------------

TEST(ListRecordedFolders, TakesSubFoldersWithAReadableRecordOldestFirst) {
    TempDir dir;
    const fs::path recordings = dir / "recordings";
    recorded_folder(recordings, "a", record(recovery_utc("2026-03-14T10:00:00Z")));
    recorded_folder(recordings, "b", record(recovery_utc("2026-03-14T09:00:00Z")));
    // The folders d and c share a start time and are made in reverse order; the expected list has
    // c first, so ties go by name.
    recorded_folder(recordings, "d", record(recovery_utc("2026-03-14T11:00:00Z")));
    recorded_folder(recordings, "c", record(recovery_utc("2026-03-14T11:00:00Z")));
    // Left out: a record that does not read, a start that does not parse, no
    // record, a link to a recorded folder, a file.
    write_file(recordings / "garbled" / "recording.json", "{\"startedAt\":");
    write_file(recordings / "bad-start" / "recording.json", R"({"startedAt":"yesterday"})");
    write_file(recordings / "no-record" / "me.wav", "x");
    // If links were followed, the recording in a would be listed, and later recovered, twice.
    fs::create_directory_symlink(recordings / "a", recordings / "link");
    write_file(recordings / "file", "x");

    Lines names;
    for (const RecordedFolder& found : list_recorded_folders(recordings)) {
        names.push_back(found.folder.filename().string() + " " +
                        brund::format_rfc3339(found.record.started_at));
        EXPECT_EQ(found.folder, recordings / found.folder.filename());
    }
    EXPECT_EQ(names, (Lines{"b 2026-03-14T09:00:00Z", "a 2026-03-14T10:00:00Z", "c 2026-03-14T11:00:00Z",
                            "d 2026-03-14T11:00:00Z"}));

    // A recordings folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list_recorded_folders(dir / "missing").empty());
}

TEST(RecoverOrphans, RecoversInStartOrderAndLeavesFoldersWithoutARecordAlone) {
    TempDir dir;
    const fs::path recordings = dir / "recordings";
    // Here the folder named a starts an hour after b, so sorting by name would give the wrong
    // order.
    const fs::path late = recorded_folder(recordings, "a", record(recovery_utc("2026-03-14T10:00:00Z")));
    const fs::path early =
        recorded_folder(recordings, "b", record(recovery_utc("2026-03-14T09:00:00Z"), 0.5));
    stale_track(late / "me.wav", 32'000);
    // Half a second of samples plus the offset of 0.5 s gives the end one second after the start.
    // With no me.wav in this folder, the end comes from the others track alone.
    stale_track(early / "others.wav", 16'000);
    // A record that does not read: the folder and its stale track stay as they are.
    const fs::path garbled = recordings / "garbled";
    write_file(garbled / "recording.json", "");
    stale_track(garbled / "me.wav", 32'000);
    const std::string garbled_track = read_file(garbled / "me.wav");
    RecoveryEnv log;

    const auto recovered = recover_orphans(log.env, recordings);

    // The me path is filled in even for b, which has no such file, while a missing others track is
    // reported as none.
    EXPECT_EQ(describe(recovered),
              (Lines{"b: me " + (early / "me.wav").string() + ", others " + (early / "others.wav").string() +
                         ", app us.zoom.xos, title Weekly, offset 500 ms, 2026-03-14T09:00:00Z to "
                         "2026-03-14T09:00:01Z",
                     "a: me " + (late / "me.wav").string() +
                         ", others none, app us.zoom.xos, title Weekly, offset 0 ms, 2026-03-14T10:00:00Z to "
                         "2026-03-14T10:00:01Z"}));
    // The count covers the two folders whose record reads; the garbled one is neither counted nor
    // mentioned.
    EXPECT_EQ(log.lines,
              (Lines{"[info] Found 2 orphaned recording(s) — attempting recovery",
                     "[info] Recovered " + early.string() + " (startedAt: 2026-03-14 09:00:00 UTC)",
                     "[info] Recovered " + late.string() + " (startedAt: 2026-03-14 10:00:00 UTC)"}));
    EXPECT_EQ(u32_at(read_file(late / "me.wav"), 40), 32'000u);
    EXPECT_EQ(read_file(garbled / "me.wav"), garbled_track);
    EXPECT_EQ(read_file(garbled / "recording.json"), "");
    // The records stay: saving the meeting removes them.
    EXPECT_TRUE(journal_entry_read(late));
    EXPECT_TRUE(journal_entry_read(early));
}

TEST(RecoverOrphans, NothingToRecoverLogsNothing) {
    TempDir dir;
    fs::create_directories(dir / "recordings" / "empty");
    RecoveryEnv log;
    EXPECT_TRUE(recover_orphans(log.env, dir / "recordings").empty());
    EXPECT_TRUE(recover_orphans(log.env, dir / "missing").empty());
    // Not even the line with the count is written when there is nothing to recover.
    EXPECT_EQ(log.lines, Lines{});
}

// ---- recover_recording ---------------------------------------------------------------

TEST(RecoverRecording, AFolderWithoutTracksEndsWhereItStarted) {
    TempDir dir;
    const fs::path folder = recorded_folder(dir.path(), "rec", record(start_time));
    RecoveryEnv log;

    const auto recovered = recover_recording(log.env, folder, record(start_time));

    ASSERT_TRUE(recovered);
    // Fields not set here keep their defaults: no others track, an offset of 0 and no notes.
    RecoveredRecording expected;
    expected.folder = folder;
    expected.me_path = folder / "me.wav";
    expected.app_bundle_id = "us.zoom.xos";
    expected.title = "Weekly";
    expected.started_at = start_time;
    expected.ended_at = start_time;
    // The text comparison comes first because it reads well on failure; the comparison of the
    // whole structs covers what the text leaves out.
    EXPECT_EQ(describe(*recovered), describe(expected));
    EXPECT_EQ(*recovered, expected);
    EXPECT_EQ(log.lines,
              Lines{"[info] Recovered " + folder.string() + " (startedAt: 2026-03-14 09:26:53.500 UTC)"});
    // Recovery must not create a track that was missing, and it leaves the record in place.
    EXPECT_EQ(
        norv::test::file_tree(folder),
        Lines{"recording.json (" + std::to_string(fs::file_size(folder / "recording.json")) + " bytes)"});
}

TEST(RecoverRecording, AFailedRepairBecomesANoteAndTheOtherTrackIsStillRepaired) {
    TempDir dir;
    const fs::path folder = recorded_folder(dir.path(), "rec", record(start_time));
    write_file(folder / "me.wav", "0123456789");
    stale_track(folder / "others.wav", 32'000);
    RecoveryEnv log;

    const auto recovered = recover_recording(log.env, folder, record(start_time));

    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->notes, Lines{"me.wav: WAV file is too small to repair"});
    EXPECT_EQ(recovered->others_path, folder / "others.wav");
    // The broken me.wav has no duration to offer, so the end is that of the others track: 32,000
    // bytes, one second.
    EXPECT_EQ(recovered->ended_at, plus_ms(start_time, 1'000));
    EXPECT_EQ(log.lines,
              (Lines{"[error] WAV repair failed for me.wav: WAV file is too small to repair",
                     "[info] Recovered " + folder.string() + " (startedAt: 2026-03-14 09:26:53.500 UTC)"}));
    EXPECT_EQ(read_file(folder / "me.wav"), "0123456789");
    const std::string others = read_file(folder / "others.wav");
    EXPECT_EQ(u32_at(others, 40), 32'000u);
    EXPECT_EQ(u32_at(others, 4), 32'036u);
    EXPECT_EQ(wav_duration_seconds(folder / "others.wav"), 1.0);
}

TEST(RecoverRecording, TheEndFallsBackOnWhenTheTracksBrokeOffNotOnTheRepair) {
    TempDir dir;
    const UtcTime started = recovery_utc("2020-01-01T00:00:00Z");
    const fs::path folder = recorded_folder(dir.path(), "rec", record(started));
    // A track with no samples: the repair writes it, which makes it look
    // modified now.
    stale_track(folder / "me.wav", 0);
    // Recovery has to take this time before it repairs the track. With a start in 2020, a time
    // taken afterwards would put the end at the moment of the test run, not 30 seconds after the
    // start.
    norv::test::set_modified(folder / "me.wav", *brund::add_seconds(started, 30));
    RecoveryEnv log;

    const auto recovered = recover_recording(log.env, folder, record(started));

    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->notes, Lines{});
    EXPECT_EQ(brund::format_rfc3339(recovered->ended_at), "2020-01-01T00:00:30Z");
}

TEST(RecoverRecording, TheOffsetInMillisecondsRoundsHalvesAwayFromZeroAndSaturates) {
    struct Case {
        double seconds;
        std::int64_t ms;
    };
    // 0.0125 s is 12.5 ms and must give 13, where rounding halves to even would give 12. Values
    // that are not finite count as 0, while finite ones beyond the 64-bit range stop at its ends,
    // since converting them directly would be undefined.
    const std::vector<Case> cases = {
        {0.0125, 13},
        {-0.0125, -13},
        {1.5, 1'500},
        {nan_value, 0},
        {inf_value, 0},
        {-inf_value, 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
    };
    TempDir dir;
    const fs::path folder = recorded_folder(dir.path(), "rec", record(start_time));
    RecoveryEnv log;
    // The folder holds no tracks and its record stays, so the cases can share it.
    for (const Case& c : cases) {
        const auto recovered = recover_recording(log.env, folder, record(start_time, c.seconds));
        ASSERT_TRUE(recovered);
        EXPECT_EQ(recovered->inter_track_offset_ms, c.ms) << c.seconds;
    }
}

// ---- recordings still being written ----------------------------------------------------

struct LiveFolder {
    // The members are initialised in this order and each path builds on the one before, so they
    // must not be rearranged.
    TempDir dir;
    fs::path recordings = dir / "recordings";
    fs::path folder = recorded_folder(recordings, "rec", record(start_time));
    std::string track;

    LiveFolder() {
        stale_track(folder / "me.wav", 32'000);
        // Keeps the bytes from before any recovery, to show later that a locked folder was left
        // untouched.
        track = read_file(folder / "me.wav");
    }
};

TEST(RecoverOrphans, LeavesAFolderAloneWhileAnotherHolderHasItsLock) {
    LiveFolder live;
    auto recording = RecordingLock::acquire(live.folder);
    ASSERT_TRUE(recording);
    RecoveryEnv log;

    // The folder is still found and counted, then skipped because of its lock. The direct call
    // below meets the same lock, hence the skip line appears twice in the log.
    EXPECT_TRUE(recover_orphans(log.env, live.recordings).empty());
    EXPECT_FALSE(recover_recording(log.env, live.folder, record(start_time)));

    EXPECT_EQ(read_file(live.folder / "me.wav"), live.track);
    const std::string skipped = "[info] Recording " + live.folder.string() +
                                " is still being written; it is not "
                                "recovered";
    EXPECT_EQ(log.lines,
              (Lines{"[info] Found 1 orphaned recording(s) — attempting recovery", skipped, skipped}));

    // Being skipped is not final: the next run recovers the folder once the lock is free.
    recording->release();
    EXPECT_EQ(recover_orphans(log.env, live.recordings).size(), 1u);
    EXPECT_EQ(u32_at(read_file(live.folder / "me.wav"), 40), 32'000u);
}

// Holds the recording lock of a folder until it is killed.
NORV_TEST_CHILD_MODE(recording_lock_holder) {
    // The lock lives as long as this function, which does not return once it has reported.
    auto lock = RecordingLock::acquire(arguments.at(0));
    // Leaving without a report means that the parent does not get the five bytes it expects, and
    // its test fails.
    if (!lock) return 1;
    if (::write(STDOUT_FILENO, "held\n", 5) != 5) return 1;
    for (;;) ::pause();
}

TEST(RecoverOrphans, RecoversAFolderOnceTheProcessRecordingInItWasKilled) {
    LiveFolder live;
    brund::SpawnOptions options;
    options.output = brund::Stdio::pipe();
    options.death_signal = SIGKILL;
    auto recorder = brund::test::start_child("recording_lock_holder", {live.folder.string()}, options);
    ASSERT_TRUE(recorder) << recorder.error().message();
    char held[5] = {};
    // Without this wait the first recovery could run before the child has the lock, and would then
    // repair the track.
    ASSERT_EQ(brund::read_some(recorder->output().get(), held, sizeof held), 5);
    RecoveryEnv log;

    EXPECT_TRUE(recover_orphans(log.env, live.recordings).empty());
    EXPECT_EQ(read_file(live.folder / "me.wav"), live.track);

    ASSERT_TRUE(recorder->kill(SIGKILL));
    // The kill just sends the signal; after the wait the process has ended and the system has
    // dropped its lock.
    ASSERT_TRUE(recorder->wait());
    const auto recovered = recover_orphans(log.env, live.recordings);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].ended_at, plus_ms(start_time, 1'000));
    EXPECT_EQ(u32_at(read_file(live.folder / "me.wav"), 40), 32'000u);
}

TEST(RecoverRecording, NoRecordingStartsInAFolderUnderRepair) {
    LiveFolder live;
    RecoveryEnv log;
    std::optional<int> refused;
    // The message that a folder was recovered is logged while recover_recording still runs, so
    // this tries the lock at that very moment. A result of 0 would mean that the lock was granted,
    // and an empty one that the message never came.
    log.also = [&](const brund::LogEvent& e) {
        if (!e.message.starts_with("Recovered ")) return;
        auto lock = RecordingLock::acquire(live.folder);
        refused = lock ? 0 : lock.error().code;
    };

    ASSERT_TRUE(recover_recording(log.env, live.folder, record(start_time)));

    EXPECT_EQ(refused, EWOULDBLOCK);
    // Once the call has returned, the folder can be locked for a recording again.
    EXPECT_TRUE(RecordingLock::acquire(live.folder));
}

}  // namespace
}  // namespace norv
