/*
 * Checks how audio and screenshots are laid out in a meeting folder: telling whether a WAV file
 * holds at least one frame, choosing the file for a track, measuring and deleting audio, and
 * building asset and screenshot paths. Small builders put WAV files together byte by byte, so that
 * declared sizes can disagree with the real ones. The file system tests work in temporary folders,
 * and those that depend on denied access go through a helper for running unprivileged.
 */
#include "norv-core/media_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"
#include "brund-test/unprivileged.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using brund::test::write_file;

// RIFF numbers are little-endian, so the low byte goes first; writing by shifts gives the same
// bytes on any host.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The declared size is passed separately from the body so that a test can make them differ. No
// padding is added either: a body of odd length needs its pad byte from the caller.
std::string chunk(std::string_view id, std::uint32_t declared_size, const std::string& body) {
    std::string out(id);
    put32(out, declared_size);
    out += body;
    return out;
}

std::string fmt_body(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t align,
                     std::uint16_t bits) {
    std::string body;
    put16(body, code);
    put16(body, channels);
    put32(body, rate);
    // The byte rate is derived from the rate and the frame size: 16000 * 2 = 32000 for 16-bit
    // mono.
    put32(body, rate * align);
    put16(body, align);
    put16(body, bits);
    return body;
}

std::string extensible_fmt_body(std::uint16_t sub_code, std::uint16_t channels, std::uint32_t rate,
                                std::uint16_t align, std::uint16_t bits) {
    // 0xFFFE marks the extensible format, where the real format code is the start of the
    // sub-format field further down.
    std::string body = fmt_body(0xFFFE, channels, rate, align, bits);
    // The 22 bytes are 2 for the valid bits, 4 for the channel mask and 16 for the sub-format.
    // With the 16 bytes of the plain body and the 2 of this size field that makes 40.
    put16(body, 22);    // extension size
    put16(body, bits);  // valid bits
    put32(body, 0);     // channel mask
    put16(body, sub_code);
    // The length is given because the literal contains zero bytes; without it the string would end
    // at the first one and be empty.
    body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return body;  // 40 bytes
}

std::string riff(const std::string& chunks) {
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8-byte header but covers the four letters "WAVE", hence the
    // 4.
    put32(out, static_cast<std::uint32_t>(4 + chunks.size()));
    return out + "WAVE" + chunks;
}

// One frame is 2 bytes here, so an actual size of 1 is half a frame and 2 is the least that
// counts.
std::string pcm16_mono(std::uint32_t declared_data, std::size_t actual_data) {
    std::string fmt = fmt_body(1, 1, 16000, 2, 16);
    return riff(chunk("fmt ", 16, fmt) + chunk("data", declared_data, std::string(actual_data, '\x01')));
}

struct WavCase {
    const char* name;
    std::string bytes;
    bool expected;
};
void PrintTo(const WavCase& c, std::ostream* os) {
    *os << c.name;
}

class WavHasFramesTest : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavHasFramesTest, JudgesTheHeaders) {
    TempDir dir;
    // The case is written to a real file because the function takes a path and can compare
    // declared sizes with the file's end.
    write_file(dir / "t.wav", GetParam().bytes);
    EXPECT_EQ(wav_has_frames(dir / "t.wav"), GetParam().expected);
}

// A declared data size of 0 or beyond the file's end means that the rest of the file counts: 0
// with 3200 bytes present is true, while 1000 with 1 byte present is less than a frame and false.
// PCM and 32-bit or 64-bit float pass, and the extensible form is judged by its sub-format code.
// If there are two format chunks, the later one decides. An odd chunk is followed by a pad byte,
// which must be skipped to find the next header.
INSTANTIATE_TEST_SUITE_P(
    Files, WavHasFramesTest,
    ::testing::Values(
        WavCase{"header_only_size_zero", pcm16_mono(0, 0), false},
        WavCase{"size_zero_with_samples", pcm16_mono(0, 3200), true},
        WavCase{"size_unknown_marker", pcm16_mono(0xFFFFFFFFu, 4), true},
        WavCase{"size_beyond_file_uses_rest", pcm16_mono(1000, 1), false},
        WavCase{"exactly_one_frame", pcm16_mono(2, 2), true},
        WavCase{"half_a_frame", pcm16_mono(1, 1), false},
        WavCase{"extensible_float32",
                riff(chunk("fmt ", 40, extensible_fmt_body(3, 1, 48000, 4, 32)) +
                     chunk("data", 4, std::string(4, '\0'))),
                true},
        WavCase{"extensible_unknown_sub_format",
                riff(chunk("fmt ", 40, extensible_fmt_body(2, 1, 48000, 4, 32)) +
                     chunk("data", 4, std::string(4, '\0'))),
                false},
        WavCase{
            "pcm24_stereo",
            riff(chunk("fmt ", 16, fmt_body(1, 2, 48000, 6, 24)) + chunk("data", 6, std::string(6, '\0'))),
            true},
        WavCase{
            "pcm_five_bytes_per_sample",
            riff(chunk("fmt ", 16, fmt_body(1, 1, 48000, 5, 40)) + chunk("data", 5, std::string(5, '\0'))),
            false},
        WavCase{
            "float16_refused",
            riff(chunk("fmt ", 16, fmt_body(3, 1, 48000, 2, 16)) + chunk("data", 2, std::string(2, '\0'))),
            false},
        WavCase{
            "float64_stereo",
            riff(chunk("fmt ", 16, fmt_body(3, 2, 48000, 16, 64)) + chunk("data", 16, std::string(16, '\0'))),
            true},
        WavCase{"data_before_fmt",
                riff(chunk("data", 2, "\0\0") + chunk("fmt ", 16, fmt_body(1, 1, 16000, 2, 16))), false},
        WavCase{"zero_channels",
                riff(chunk("fmt ", 16, fmt_body(1, 0, 16000, 2, 16)) + chunk("data", 2, "xx")), false},
        WavCase{"zero_sample_rate",
                riff(chunk("fmt ", 16, fmt_body(1, 1, 0, 2, 16)) + chunk("data", 2, "xx")), false},
        WavCase{"short_fmt_chunk",
                riff(chunk("fmt ", 14, fmt_body(1, 1, 16000, 2, 16).substr(0, 14)) + chunk("data", 2, "xx")),
                false},
        WavCase{"odd_chunk_is_padded",
                riff(chunk("LIST", 3, std::string("abc") + '\0') +
                     chunk("fmt ", 16, fmt_body(1, 1, 8000, 1, 8)) + chunk("data", 1, "x")),
                true},
        WavCase{"later_fmt_decides",
                riff(chunk("fmt ", 16, fmt_body(1, 1, 16000, 2, 16)) +
                     chunk("fmt ", 16, fmt_body(7, 1, 8000, 1, 8)) + chunk("data", 2, "xx")),
                false},
        WavCase{"no_data_chunk", riff(chunk("fmt ", 16, fmt_body(1, 1, 16000, 2, 16))), false},
        WavCase{"truncated_chunk_header", riff(chunk("fmt ", 16, fmt_body(1, 1, 16000, 2, 16)) + "dat"),
                false},
        WavCase{"not_riff", std::string("RIFX") + std::string(8, '\0'), false},
        WavCase{"empty_file", std::string(), false}),
    brund::test::CaseName());

TEST(WavHasFrames, MissingFileIsFalse) {
    TempDir dir;
    EXPECT_FALSE(wav_has_frames(dir / "none.wav"));
    // A directory exists but holds no WAV header, and it must give false rather than an error.
    EXPECT_FALSE(wav_has_frames(dir.path()));
}

TEST(ResolveTrackPath, PrefersAWavWithFramesOverTheM4a) {
    TempDir dir;
    EXPECT_EQ(resolve_track_path(dir.path(), MeetingTrack::Me), std::nullopt);

    write_file(dir / "me.m4a", "m4a");
    // With both files present, a WAV of headers alone loses to the M4A. Once samples follow the
    // same headers, the WAV is preferred, although its declared size is still 0.
    write_file(dir / "me.wav", pcm16_mono(0, 0));
    EXPECT_EQ(resolve_track_path(dir.path(), MeetingTrack::Me), dir / "me.m4a");

    write_file(dir / "me.wav", pcm16_mono(0, 3200));
    EXPECT_EQ(resolve_track_path(dir.path(), MeetingTrack::Me), dir / "me.wav");
}

// The frame check matters just for choosing between two files. A track with one file gets that
// file, even if it is empty or no WAV at all.
TEST(ResolveTrackPath, ALoneFileIsTakenUnchecked) {
    TempDir dir;
    write_file(dir / "others.m4a", "");
    EXPECT_EQ(resolve_track_path(dir.path(), MeetingTrack::Others), dir / "others.m4a");
    write_file(dir / "me.wav", "not a wav");
    EXPECT_EQ(resolve_track_path(dir.path(), MeetingTrack::Me), dir / "me.wav");
    // The new file for the other track must not influence this one.
    EXPECT_EQ(resolve_track_path(dir.path(), MeetingTrack::Others).value().filename(), "others.m4a");
}

// The link itself exists but its target doesn't. If it counted as present, the caller would be
// handed a path that can't be opened.
TEST(ResolveTrackPath, DanglingLinkCountsAsAbsent) {
    TempDir dir;
    fs::create_symlink(dir / "gone.wav", dir / "me.wav");
    write_file(dir / "me.m4a", "");
    EXPECT_EQ(resolve_track_path(dir.path(), MeetingTrack::Me), dir / "me.m4a");
}

// Presence of a name is enough, whatever the content. An "audio" folder counts even while empty,
// whereas clips, screenshots and the recording's JSON file don't.
TEST(HasMeetingAudio, AnyTrackOrAudioFolderCounts) {
    for (std::string_view name :
         {"me.wav", "me.m4a", "others.wav", "others.m4a", "note.wav", "source.audio"}) {
        TempDir dir;
        write_file(dir / name, "x");
        EXPECT_TRUE(has_meeting_audio(dir.path())) << name;
    }
    TempDir dir;
    write_file(dir / "recording.json", "{}");
    fs::create_directories(dir / "clips");
    fs::create_directories(dir / "screenshots");
    EXPECT_FALSE(has_meeting_audio(dir.path()));
    fs::create_directories(dir / "audio");
    EXPECT_TRUE(has_meeting_audio(dir.path()));
    EXPECT_FALSE(has_meeting_audio(dir / "missing"));
}

// The two folder names are left out only directly below the meeting folder, so
// "audio/screenshots/deep.png" adds its 20 bytes. The sum is 100 + 7 + 20 + 6 = 133, and the two
// files of 1000 bytes are missing from it.
TEST(MeetingAudioBytes, SkipsOnlyTopLevelScreenshotsAndContext) {
    TempDir dir;
    write_file(dir / "me.wav", std::string(100, 'a'));
    write_file(dir / ".context-items.json", std::string(7, 'c'));
    write_file(dir / "audio" / "screenshots" / "deep.png", std::string(20, 'd'));
    write_file(dir / "screenshots" / "s.png", std::string(1000, 's'));
    write_file(dir / "context" / "user" / "f", std::string(1000, 'f'));
    fs::create_symlink("me.wav", dir / "link");  // the link's own size: 6 bytes
    EXPECT_EQ(meeting_audio_bytes(dir.path()), 100u + 7u + 20u + 6u);
    EXPECT_EQ(meeting_audio_bytes(dir / "missing"), 0u);
}

// Root may list a folder whatever its mode, so the body has to run without privileges for the
// locked folder to be unreadable.
TEST(MeetingAudioBytes, UnlistableSubfolderAddsNothing) {
    TempDir dir;
    brund::test::as_unprivileged(dir.path(), [&] {
        write_file(dir / "me.wav", std::string(10, 'a'));
        write_file(dir / "locked" / "x", std::string(50, 'x'));
        fs::permissions(dir / "locked", fs::perms::none);
        EXPECT_EQ(meeting_audio_bytes(dir.path()), 10u);
        // The permissions are given back so that the temporary folder can be deleted afterwards.
        fs::permissions(dir / "locked", fs::perms::owner_all);
    });
}

// What the user added, the context folder and its list, survives. The screenshots folder holds no
// PNG here and goes with the audio. The result is true when the meeting folder itself remains.
TEST(RemoveMeetingAudio, KeepsContextAndReportsTheKeptFolder) {
    TempDir dir;
    fs::path meeting = dir / "m";
    for (std::string_view name :
         {"me.wav", "me.m4a", "others.wav", "others.m4a", "note.wav", "source.audio"}) {
        write_file(meeting / name, "x");
    }
    write_file(meeting / "audio" / "call.wav", "x");
    write_file(meeting / "clips" / "c.wav", "x");
    write_file(meeting / "context" / "user" / "id" / "a.txt", "keep");
    write_file(meeting / ".context-items.json", "[]");
    write_file(meeting / "screenshots" / "notes.txt", "x");

    auto result = remove_meeting_audio(meeting);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE(*result);
    EXPECT_EQ(brund::test::names_in(meeting), (std::vector<std::string>{".context-items.json", "context"}));
}

TEST(RemoveMeetingAudio, RemovesTheEmptiedFolder) {
    TempDir dir;
    fs::path meeting = dir / "m";
    write_file(meeting / "me.wav", "x");
    // A name that consists of ".png" alone has no extension by the rules of std::filesystem, so it
    // doesn't count as an image and can't keep the folder.
    write_file(meeting / "screenshots" / ".png", "hidden, no extension");
    write_file(meeting / "screenshots" / "a.txt", "x");
    auto result = remove_meeting_audio(meeting);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // False means that nothing was left to keep and the meeting folder was removed as well.
    EXPECT_FALSE(*result);
    EXPECT_FALSE(fs::exists(meeting));
}

// The extension is matched without regard to case, and a single image keeps the folder as it is,
// other files included.
TEST(RemoveMeetingAudio, AnyPngKeepsTheScreenshotsWhole) {
    TempDir dir;
    fs::path meeting = dir / "m";
    write_file(meeting / "screenshots" / "shot.PNG", "x");
    write_file(meeting / "screenshots" / "stray.txt", "x");
    ASSERT_EQ(remove_meeting_audio(meeting), true);
    EXPECT_TRUE(fs::exists(meeting / "screenshots" / "stray.txt"));
}

// Deleting must remove the link and not follow it, or files outside the meeting folder would be
// lost.
TEST(RemoveMeetingAudio, LinkedAudioFolderIsUnlinkedNotEmptied) {
    TempDir dir;
    write_file(dir / "elsewhere" / "precious.wav", "x");
    fs::path meeting = dir / "m";
    fs::create_directories(meeting);
    fs::create_directory_symlink(dir / "elsewhere", meeting / "audio");
    ASSERT_EQ(remove_meeting_audio(meeting), false);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "precious.wav"));
}

// A missing meeting folder is an error with code ENOENT and is not treated as already removed.
TEST(RemoveMeetingAudio, MissingFolderIsNotFound) {
    TempDir dir;
    auto result = remove_meeting_audio(dir / "gone");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ENOENT);
}

// The audio folder is handled before clips, so a failure in the first leaves the second untouched.
TEST(RemoveMeetingAudio, FirstFailureStopsTheRest) {
    TempDir dir;
    brund::test::as_unprivileged(dir.path(), [&] {
        fs::path meeting = dir / "m";
        write_file(meeting / "audio" / "locked" / "t.wav", "x");
        write_file(meeting / "clips" / "c.wav", "x");
        // Without write permission on the folder its file can be listed but not unlinked, which
        // makes the deletion fail midway.
        fs::permissions(meeting / "audio" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        auto result = remove_meeting_audio(meeting);
        // Permissions are restored before the assertions, as a failing ASSERT returns at once and
        // would leave a folder that can't be cleaned up.
        fs::permissions(meeting / "audio" / "locked", fs::perms::owner_all);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(fs::exists(meeting / "clips" / "c.wav"));
    });
}

struct AssetCase {
    const char* relative;
    // Holds just the fixed start of the message; the test appends the refused path to it.
    const char* error;  // nullptr: accepted
};
void PrintTo(const AssetCase& c, std::ostream* os) {
    *os << '"' << c.relative << '"';
}

class JoinAssetPathTest : public ::testing::TestWithParam<AssetCase> {};

// Joining and validating must agree on each path, with the same message, so that a path accepted
// by one isn't refused by the other.
TEST_P(JoinAssetPathTest, RefusesPathsThatLeaveTheBase) {
    const AssetCase& c = GetParam();
    auto joined = join_asset_path("/base", c.relative);
    auto validated = validate_asset_path(c.relative);
    if (c.error == nullptr) {
        ASSERT_TRUE(joined.has_value()) << joined.error();
        // The path is appended as it stands, without normalizing: "a//b/" becomes "/base/a//b/".
        EXPECT_EQ(joined->native(), std::string("/base/") + c.relative);
        EXPECT_TRUE(validated.has_value());
    } else {
        ASSERT_FALSE(joined.has_value());
        EXPECT_EQ(joined.error(), std::string(c.error) + c.relative);
        ASSERT_FALSE(validated.has_value());
        EXPECT_EQ(validated.error(), joined.error());
    }
}

constexpr const char* absolute_prefix = "absolute or empty asset path: ";
constexpr const char* unsafe_prefix = "unsafe asset path: ";

// A ".." component is refused anywhere, even in "a/../b", which would stay inside the base. A "."
// is refused at the start but accepted later on. Only "/" separates components, so "a\..\b" is one
// odd file name and passes, though a leading backslash counts as absolute. Dots within a longer
// name, as in "..a", are harmless.
INSTANTIATE_TEST_SUITE_P(
    Paths, JoinAssetPathTest,
    ::testing::Values(AssetCase{"screenshots/a.png", nullptr}, AssetCase{"a/./b", nullptr},
                      AssetCase{"a//b/", nullptr}, AssetCase{"a\\..\\b", nullptr}, AssetCase{"a/.", nullptr},
                      AssetCase{"..a/b..", nullptr}, AssetCase{"", absolute_prefix},
                      AssetCase{"/tmp/a.png", absolute_prefix}, AssetCase{"\\x.png", absolute_prefix},
                      AssetCase{"../x", unsafe_prefix}, AssetCase{"a/../b", unsafe_prefix},
                      AssetCase{"./a", unsafe_prefix}, AssetCase{".", unsafe_prefix},
                      AssetCase{"a/..", unsafe_prefix}, AssetCase{"a//../", unsafe_prefix}),
    brund::test::CaseName());

TEST(ScreenshotFilePath, PadsTheOffsetAndAddsAFreshUuid) {
    // Matches a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    struct {
        std::int64_t offset;
        std::string prefix;
    } cases[] = {{61250, "screenshot-000000061250-"},
                 {-5, "screenshot-000000000000-"},
                 {0, "screenshot-000000000000-"},
                 {1'000'000'000'000, "screenshot-1000000000000-"},
                 {INT64_MAX, "screenshot-9223372036854775807-"}};
    for (const auto& c : cases) {
        fs::path path = screenshot_file_path("/m", c.offset);
        EXPECT_EQ(path.parent_path(), fs::path("/m/screenshots"));
        std::string name = path.filename();
        ASSERT_EQ(name.substr(0, c.prefix.size()), c.prefix) << name;
        // After the prefix come 36 characters of UUID and 4 of ".png". Checking the length first
        // keeps the substr calls below in range.
        ASSERT_EQ(name.size(), c.prefix.size() + 36 + 4) << name;
        EXPECT_TRUE(std::regex_match(name.substr(c.prefix.size(), 36), uuid)) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".png");
    }
    // The UUID keeps two screenshots with the same offset from overwriting each other.
    EXPECT_NE(screenshot_file_path("/m", 1), screenshot_file_path("/m", 1));
    // The function only builds a path; creating the folder is left to the caller.
    EXPECT_FALSE(fs::exists("/m/screenshots"));
}

}  // namespace
}  // namespace norv
