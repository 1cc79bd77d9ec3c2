/*
 * Tests clip_extract, which cuts one short WAV per speaker label out of two recorded tracks and
 * returns a map from label to clip path. The source tracks are numbered sample by sample, so a
 * clip's first sample shows which track and position it came from, and the cases can state their
 * results as short lines of text. Table tests cover the choice of segment, offsets and limits,
 * then the mixing of other sample formats; the last tests cover repeated runs and failures. Each
 * test works in its own temporary folder, and LoggedEnv collects the log lines to compare.
 */
#include "norv-audio/clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"
#include "file_tree.h"
#include "norv-audio/wav.h"
#include "wav_bytes.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using Lines = std::vector<std::string>;

// 20 s at 16 kHz. Sample i of the me track holds i % 32000, of the others
// track -(i % 32000) - 1, so a clip tells which track and frame it starts at.
constexpr std::size_t track_frames = 320'000;

// The ASSERT macros return from this helper only, so after a failure the calling test still goes
// on with an incomplete track.
void write_track(const fs::path& path, int sign) {
    auto writer = WavTrackWriter::create(path, 16'000);
    ASSERT_TRUE(writer);
    std::vector<float> samples(track_frames);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The extra -1 keeps the others track below zero even at frame 0, so the sign alone tells
        // the tracks apart. Frame 33000 holds 1000 in the me track and -1001 in the others.
        const int value = sign > 0 ? static_cast<int>(i % 32'000) : -static_cast<int>(i % 32'000) - 1;
        // Dividing by 32768, a power of two, is exact in a float, so the same integers can be read
        // back from the 16-bit file.
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    ASSERT_TRUE(writer->write(samples));
    ASSERT_TRUE(writer->finalize());
}

struct Clip {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::vector<std::int32_t> samples;
};

Clip read_clip(const fs::path& path) {
    Clip clip;
    auto reader = WavReader::open(path);
    // ADD_FAILURE is used because the ASSERT macros need a function that returns void. The empty
    // clip returned then shows up as "empty" in the description.
    if (!reader) {
        ADD_FAILURE() << path << ": " << reader.error().message();
        return clip;
    }
    clip.rate = reader->sample_rate();
    clip.channels = reader->channels();
    // The reader fills the space it is given, so the vector gets its full size first, and a short
    // read counts as a failure.
    clip.samples.resize(reader->total_samples());
    auto read = reader->read(clip.samples);
    EXPECT_TRUE(read && *read == clip.samples.size()) << path;
    return clip;
}

// "me: 48000 samples of me from 16000": the track and frame (mod 32000) a
// clip cut from the test tracks starts at, once every sample is checked to
// follow on from the one before.
std::string describe_track_clip(const std::string& label, const fs::path& path) {
    const Clip clip = read_clip(path);
    if (clip.samples.empty()) return label + ": empty";
    const bool me = clip.samples[0] >= 0;
    // Undoes the numbering of write_track: -16001 gives -(-16001) - 1 = 16000.
    const std::int32_t from = me ? clip.samples[0] : -clip.samples[0] - 1;
    for (std::size_t k = 0; k < clip.samples.size(); ++k) {
        // The numbering starts again at 32000, and a clip of 80000 samples passes that point more
        // than once, so the expected value wraps too.
        const std::int32_t frame = static_cast<std::int32_t>((from + k) % 32'000);
        if (clip.samples[k] != (me ? frame : -frame - 1))
            return label + ": not one cut at sample " + std::to_string(k);
    }
    return label + ": " + std::to_string(clip.samples.size()) + " samples of " + (me ? "me" : "others") +
           " from " + std::to_string(from) +
           (clip.rate == 16'000 && clip.channels == 1 ? "" : ", wrong format");
}

// The sink keeps a pointer to this object, so use it where it was made: a copy's env would still
// log into the original's lines.
struct LoggedEnv {
    Lines lines;
    brund::Env env = brund::Env::for_test().with_log_sink([this](const brund::LogEvent& e) {
        lines.push_back((e.level == brund::LogLevel::Warn ? "[warn] " : "[other] ") + e.message);
    });
};

TranscriptSegment segment(std::string label, std::int64_t start_ms, std::int64_t end_ms) {
    TranscriptSegment s;
    s.speaker_label = std::move(label);
    s.start_ms = start_ms;
    s.end_ms = end_ms;
    s.text = "words";
    return s;
}

struct ClipCase {
    const char* what;
    std::vector<TranscriptSegment> segments;
    ClipOptions options;
    // The expected descriptions in the order of the returned map, sorted by label and not by
    // segment.
    Lines clips;
};

// googletest calls this to print a failing case, which would otherwise appear as raw bytes.
void PrintTo(const ClipCase& c, std::ostream* out) {
    *out << c.what;
}

class ClipExtract : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipExtract, CutsTheStartOfEachLabelsLongestSegmentFromItsTrack) {
    const ClipCase& c = GetParam();
    TempDir dir;
    write_track(dir / "me.wav", +1);
    write_track(dir / "others.wav", -1);
    LoggedEnv log;

    const auto clips = clip_extract(log.env, c.segments, dir / "me.wav", dir / "others.wav",
                                    dir / "meeting" / "clips", c.options);

    Lines described;
    // A source track is 320000 samples of 2 bytes plus a 44-byte header, 640044 bytes. The clips
    // folder and its parent are expected even when no clip is cut.
    Lines tree{"me.wav (640044 bytes)", "meeting/", "meeting/clips/", "others.wav (640044 bytes)"};
    for (const auto& [label, path] : clips) {
        EXPECT_EQ(path, dir / "meeting" / "clips" / (label + ".wav"));
        described.push_back(describe_track_clip(label, path));
        tree.push_back("meeting/clips/" + label + ".wav (" + std::to_string(fs::file_size(path)) + " bytes)");
    }
    EXPECT_EQ(described, c.clips);
    std::sort(tree.begin(), tree.end());
    // Comparing the whole tree also catches stray files, such as one written outside the folder
    // through a label with a slash.
    EXPECT_EQ(norv::test::file_tree(dir.path()), tree);
    // Labels that are skipped or too short are passed over without a log line; warnings are for
    // clips that were tried and failed.
    EXPECT_EQ(log.lines, Lines{});
}

// Clips of at most 5 s, from segments of at least 3 s, with no offset between the tracks.
const ClipOptions pipeline{5.0, 3.0, 0};

// A positive offset moves the reading of the others track, a negative one that of the me track.
// With 250, a segment at 1000 ms is read from 750 ms, frame 12000, and Bob's start of 100 - 250 ms
// is held at 0 without shortening his clip.
ClipOptions with_offset(std::int64_t ms) {
    ClipOptions o = pipeline;
    o.track_offset_ms = ms;
    return o;
}

// Positions are milliseconds * 16, modulo 32000. The tail case starts at 18500 ms, frame 296000,
// shown as 8000, and gets the 24000 samples left; that is 1.5 s, so the 3 s minimum applies to the
// segment and not to what the track still holds. In the last case y starts far past the end and
// gives no clip, while x is held to frame 0 and 5 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipExtract,
    ::testing::Values(
        ClipCase{"2999 ms is too short, 3000 ms gives 3 s",
                 {segment("me", 0, 2'999), segment("others", 1'000, 4'000)},
                 pipeline,
                 {"others: 48000 samples of others from 16000"}},
        ClipCase{"12 s give the first 5 s",
                 {segment("me", 1'500, 13'500)},
                 pipeline,
                 {"me: 80000 samples of me from 24000"}},
        ClipCase{"a positive offset reads the others track earlier",
                 {segment("me", 1'000, 5'000), segment("Alice", 1'000, 5'000), segment("Bob", 100, 4'000)},
                 with_offset(250),
                 {"Alice: 64000 samples of others from 12000", "Bob: 62400 samples of others from 0",
                  "me: 64000 samples of me from 16000"}},
        ClipCase{"a negative offset reads the me track earlier",
                 {segment("me", 1'000, 5'000), segment("Alice", 1'000, 5'000)},
                 with_offset(-250),
                 {"Alice: 64000 samples of others from 16000", "me: 64000 samples of me from 12000"}},
        ClipCase{"only the exact label me is read from the me track",
                 {segment("Me", 1'000, 4'000), segment("me ", 1'000, 4'000)},
                 pipeline,
                 {"Me: 48000 samples of others from 16000", "me : 48000 samples of others from 16000"}},
        ClipCase{"past the end of the track: none, or what is left",
                 {segment("late", 25'000, 30'000), segment("tail", 18'500, 24'000)},
                 pipeline,
                 {"tail: 24000 samples of others from 8000"}},
        ClipCase{"of equally long segments the first",
                 {segment("x", 1'000, 4'000), segment("x", 5'500, 8'500)},
                 pipeline,
                 {"x: 48000 samples of others from 16000"}},
        ClipCase{"a longer later segment wins",
                 {segment("x", 1'000, 4'000), segment("x", 5'500, 9'000), segment("x", 0, 100)},
                 pipeline,
                 {"x: 56000 samples of others from 24000"}},
        ClipCase{"labels with a slash are skipped",
                 {segment("../escape", 1'000, 5'000), segment("/tmp/absolute", 1'000, 5'000),
                  segment("a/b", 1'000, 5'000)},
                 pipeline,
                 {}},
        ClipCase{"the options bound the clip",
                 {segment("x", 1'000, 2'000), segment("y", 1'000, 9'000)},
                 ClipOptions{2.5, 1.0, 0},
                 {"x: 16000 samples of others from 16000", "y: 40000 samples of others from 16000"}},
        ClipCase{"no longest clip: none",
                 {segment("x", 1'000, 9'000)},
                 ClipOptions{std::numeric_limits<double>::quiet_NaN(), 3.0, 0},
                 {}},
        ClipCase{
            "absurd times saturate",
            {segment("x", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
             segment("y", std::numeric_limits<std::int64_t>::max() - 4'000,
                     std::numeric_limits<std::int64_t>::max())},
            with_offset(std::numeric_limits<std::int64_t>::min()),
            {"x: 80000 samples of others from 0"}}),
    brund::test::CaseName{});

// ---- other source formats ----------------------------------------------------------

struct FormatCase {
    const char* what;
    norv::test::PcmFormat format;
    // frame_bytes gives one source frame with its channels interleaved; clip_sample gives the
    // 16-bit value the clip must hold for that same source frame.
    std::function<std::string(std::size_t frame)> frame_bytes;
    std::function<std::int32_t(std::size_t frame)> clip_sample;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.what;
}

class ClipExtractFormats : public ::testing::TestWithParam<FormatCase> {};

// Only the others track is written, since no segment is labelled me. The clip keeps the source's 8
// kHz, so this also shows that it is not resampled.
TEST_P(ClipExtractFormats, MixesEveryFrameDownToItsMeanAtTheTracksRate) {
    const FormatCase& c = GetParam();
    TempDir dir;
    constexpr std::size_t frames = 8'000 * 4;  // 4 s at 8 kHz
    std::string data;
    for (std::size_t f = 0; f < frames; ++f) data += c.frame_bytes(f);
    write_file(dir / "others.wav",
               norv::test::wav_file(c.format, data, static_cast<std::uint32_t>(data.size())));
    LoggedEnv log;

    const std::vector<TranscriptSegment> segments{segment("others", 500, 3'500)};
    const auto clips =
        clip_extract(log.env, segments, dir / "me.wav", dir / "others.wav", dir / "clips", pipeline);

    ASSERT_EQ(clips.size(), 1u);
    const Clip clip = read_clip(clips.at("others"));
    EXPECT_EQ(clip.rate, 8'000u);
    EXPECT_EQ(clip.channels, 1u);
    // The segment runs from 500 to 3500 ms, which is 3 s * 8000 = 24000 samples starting at source
    // frame 4000.
    ASSERT_EQ(clip.samples.size(), 24'000u);
    for (std::size_t k = 0; k < clip.samples.size(); ++k) {
        // ASSERT stops at the first wrong sample, where EXPECT could report thousands.
        ASSERT_EQ(clip.samples[k], c.clip_sample(4'000 + k)) << k;
    }
}

// Going through int16_t gives negative values their two's complement bytes.
std::string s16(int v) {
    return norv::test::le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
}

// Copies the float's bytes in the machine's own order, which matches the WAV format on a
// little-endian machine.
std::string f32(float v) {
    char b[4];
    std::memcpy(b, &v, 4);
    return std::string(b, 4);
}

// The samples are chosen so that the mean is easy to state: v and v + 2000 give v + 1000, and 300
// - 600 + 3n over three channels gives n - 100. Bytes of 8-bit audio are unsigned around 128, so 0
// becomes -32768. The float pair averages 0.125, which is 4096 / 32768.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipExtractFormats,
    ::testing::Values(
        FormatCase{"16-bit stereo",
                   {1, 2, 8'000, 16},
                   [](std::size_t f) {
                       return s16(static_cast<int>(f % 1000)) + s16(static_cast<int>(f % 1000) + 2000);
                   },
                   [](std::size_t f) { return static_cast<std::int32_t>(f % 1000) + 1000; }},
        FormatCase{"8-bit mono",
                   {1, 1, 8'000, 8},
                   [](std::size_t f) { return std::string(1, static_cast<char>(f % 256)); },
                   [](std::size_t f) { return (static_cast<std::int32_t>(f % 256) - 128) * 256; }},
        FormatCase{"24-bit mono",
                   {1, 1, 8'000, 24},
                   [](std::size_t f) {
                       // Divided by 256 this is f % 1000 - 390.625. Frame 0 must give -391, so
                       // cutting the fraction off towards zero, to -390, would fail.
                       const std::int32_t v = static_cast<std::int32_t>(f % 1000) * 256 - 100'000;
                       // The low three bytes of the little-endian 32-bit value are the 24-bit
                       // sample, sign included, because the value fits in 24 bits.
                       return norv::test::le32(static_cast<std::uint32_t>(v)).substr(0, 3);
                   },
                   [](std::size_t f) { return static_cast<std::int32_t>(f % 1000) - 391; }},
        FormatCase{"float stereo",
                   {3, 2, 8'000, 32},
                   [](std::size_t) { return f32(0.5f) + f32(-0.25f); },
                   [](std::size_t) { return 4096; }},
        FormatCase{"three channels",
                   {1, 3, 8'000, 16},
                   [](std::size_t f) { return s16(300) + s16(-600) + s16(static_cast<int>(f % 100) * 3); },
                   [](std::size_t f) { return static_cast<std::int32_t>(f % 100) - 100; }}),
    brund::test::CaseName{});

// ---- runs and failures ----------------------------------------------------------------

TEST(ClipExtractRuns, ASecondRunReplacesTheClips) {
    TempDir dir;
    write_track(dir / "me.wav", +1);
    write_track(dir / "others.wav", -1);
    LoggedEnv log;
    const std::vector<TranscriptSegment> segments{segment("me", 1'000, 4'000),
                                                  segment("Alice", 2'000, 6'000)};

    const auto first =
        clip_extract(log.env, segments, dir / "me.wav", dir / "others.wav", dir / "clips", pipeline);
    ASSERT_EQ(first.size(), 2u);
    const std::string me_clip = read_file(first.at("me"));
    const std::string alice_clip = read_file(first.at("Alice"));
    // The junk is longer than the real clip of 96044 bytes for me and shorter for Alice, so both a
    // leftover tail and a file kept as it was would show.
    write_file(first.at("me"), std::string(100'000, 'x'));
    write_file(first.at("Alice"), "junk");

    const auto second =
        clip_extract(log.env, segments, dir / "me.wav", dir / "others.wav", dir / "clips", pipeline);

    EXPECT_EQ(second, first);
    EXPECT_EQ(read_file(second.at("me")), me_clip);
    EXPECT_EQ(read_file(second.at("Alice")), alice_clip);
    EXPECT_EQ(log.lines, Lines{});
}

TEST(ClipExtractRuns, AFailedSpeakerIsLoggedAndTheNextOneFollows) {
    TempDir dir;
    write_file(dir / "me.wav", "this is not a WAV file");
    write_track(dir / "others.wav", -1);
    // A folder in the place of Alice's clip makes creating that file fail, while her source track
    // can still be read.
    fs::create_directories(dir / "clips" / "Alice.wav");
    LoggedEnv log;
    const std::vector<TranscriptSegment> segments{segment("me", 1'000, 4'000), segment("Alice", 1'000, 4'000),
                                                  segment("Bob", 1'000, 4'000)};

    const auto clips =
        clip_extract(log.env, segments, dir / "me.wav", dir / "others.wav", dir / "clips", pipeline);

    EXPECT_EQ(clips, (std::map<std::string, fs::path>{{"Bob", dir / "clips" / "Bob.wav"}}));
    // Alice is logged before me although her segment comes later: speakers are handled in label
    // order. Bob sits between the two failures and still gets his clip.
    EXPECT_EQ(log.lines,
              (Lines{"[warn] speaker clip for Alice failed: I/O error: Is a directory (os error 21)",
                     "[warn] speaker clip for me failed: WAV error: not a RIFF/WAVE file"}));

    // A missing track is an I/O error.
    LoggedEnv second;
    const std::vector<TranscriptSegment> others{segment("Carol", 1'000, 4'000)};
    EXPECT_TRUE(
        clip_extract(second.env, others, dir / "me.wav", dir / "gone.wav", dir / "clips", pipeline).empty());
    EXPECT_EQ(
        second.lines,
        Lines{"[warn] speaker clip for Carol failed: I/O error: No such file or directory (os error 2)"});
}

TEST(ClipExtractRuns, ALabelWithANulByteNeitherWritesNorDeletesAnotherClip) {
    TempDir dir;
    write_track(dir / "me.wav", +1);
    write_track(dir / "others.wav", -1);
    LoggedEnv log;
    // Cut at the NUL, this label's clip would be the file of the label "me".
    const std::string label = "me.wav\0"s;
    const std::vector<TranscriptSegment> segments{segment("me", 1'000, 4'000), segment(label, 1'000, 4'000)};

    const auto clips =
        clip_extract(log.env, segments, dir / "me.wav", dir / "others.wav", dir / "clips", pipeline);

    // "me" sorts first, so its clip already exists when the other label fails, and it must survive
    // both the attempt and any cleanup.
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(describe_track_clip("me", clips.at("me")), "me: 48000 samples of me from 16000");
    EXPECT_EQ(log.lines, Lines{"[warn] speaker clip for " + label +
                               " failed: I/O error: file name contained an unexpected NUL byte"});
}

TEST(ClipExtractRuns, NoClipsFolderNoClips) {
    TempDir dir;
    write_track(dir / "me.wav", +1);
    // A plain file stands where the folder should be. The result is an empty map with no log line,
    // and the file is left as it was.
    write_file(dir / "clips", "a file");
    LoggedEnv log;
    const std::vector<TranscriptSegment> segments{segment("me", 1'000, 4'000)};

    EXPECT_TRUE(
        clip_extract(log.env, segments, dir / "me.wav", dir / "others.wav", dir / "clips", pipeline).empty());
    EXPECT_EQ(read_file(dir / "clips"), "a file");
    EXPECT_EQ(log.lines, Lines{});
}

}  // namespace
}  // namespace norv
