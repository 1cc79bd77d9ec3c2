/*
 * Builds small MP4 box trees as byte strings, writes them to a temporary file and runs the path
 * and content checks on them. The helpers compute each box's size from its payload, so a case that
 * needs a wrong size writes the header by hand. One table pairs files with the reason for refusal,
 * the other with whether audio data is found. The walk must accept harmless oddities, such as
 * trailing bytes, as well as refuse bad structure.
 */
#include "norv-asr/m4a.h"

#include <gtest/gtest.h>

#include <string>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {

using brund::test::TempDir;
using brund::test::write_file;

// Big-endian: each cast keeps the low eight bits of its shifted value. The result is always four
// characters, so zero gives four NUL bytes, not an empty string.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The size counts the 8-byte header too, so an empty box has size 8.
std::string box(std::string_view type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + std::string(type) + payload;
}

// A 32-bit size of 1 says that a 64-bit size follows the type. The header is then 16 bytes, so the
// payload "abcd" gives size 20; the upper half is always zero here.
std::string large_box(std::string_view type, const std::string& payload) {
    return be32(1) + std::string(type) + be32(0) + be32(static_cast<std::uint32_t>(payload.size() + 16)) +
           payload;
}

const std::string ftyp_box = box("ftyp", "M4A " + be32(0) + "M4A isom");

// Wraps from the inside out, so the innermost box ends up at level `levels` + 1.
std::string nested(int levels, const std::string& innermost) {
    std::string inside = innermost;
    for (int i = 0; i < levels; ++i) inside = box("moov", inside);
    return inside;
}

TEST(IsM4aPath, NeedsAThreeLetterM4aExtensionOnANormalName) {
    for (const char* yes : {"x.M4A", "a/b.m4a", "x.m4A"}) EXPECT_TRUE(is_m4a_path(yes)) << yes;
    for (const char* no : {".m4a", "x.m4a.bak", "x.mp4", "..", "", "dir/", "x.m4aa", "m4a"}) {
        EXPECT_FALSE(is_m4a_path(no)) << no;
    }
    // The display name is the last path component, with an invalid UTF-8 byte replaced by U+FFFD
    // and a fallback for an empty path.
    EXPECT_EQ(path_display_string("/a/me.m4a"), "me.m4a");
    EXPECT_EQ(path_display_string("/a/\xff.m4a"), "\xEF\xBF\xBD.m4a");
    EXPECT_EQ(path_display_string(""), "the track");
}

TEST(M4aCheck, WalksTheBoxesAndRefusesWhatCouldMisleadADemuxer) {
    // The timescale is the fourth word in version 0. Version 1 has 16 bytes of times before it,
    // which moves it from offset 12 to 20; reading it at 12 would find 0 and refuse the file.
    const std::string mdhd0 = box("mdhd", be32(0) + be32(0) + be32(0) + be32(0) + be32(0) + be32(0));
    const std::string mdhd1 = box("mdhd", be32(0x01000000) + std::string(16, '\0') + be32(44100) + be32(0));
    struct Case {
        const char* name;
        std::string file;
        std::string error;  // empty: passes
    };
    // Sizes are judged against the whole file: the constant-size stsz case is 52 bytes long, so a
    // sample of 1000 cannot fit. In the stco case the count says 3 but only one entry follows. A
    // moof hidden under ilst or mp4a proves that the walk skips the fixed fields, such as the 28
    // bytes in mp4a, and reaches the children.
    const Case cases[] = {
        {"a top-level 64-bit mdat", ftyp_box + large_box("mdat", "abcd"), ""},
        {"a 64-bit box in moov", ftyp_box + box("moov", large_box("free", "")),
         "64-bit box size inside the header"},
        {"moof anywhere", ftyp_box + box("moov", box("trak", box("moof", ""))),
         "fragmented MP4 is not supported"},
        {"mvex", ftyp_box + box("moov", box("mvex", "")), "fragmented MP4 is not supported"},
        {"stco beyond its box", ftyp_box + box("moov", box("stbl", box("stco", be32(0) + be32(3) + be32(1)))),
         "stco claims more entries than it holds"},
        {"stsz constant size", ftyp_box + box("moov", box("stsz", be32(0) + be32(1000) + be32(1000))),
         "stsz sample size larger than the file"},
        {"stsz entry",
         ftyp_box + box("moov", box("stsz", be32(0) + be32(0) + be32(2) + be32(10) + be32(100000))),
         "stsz entry larger than the file"},
        {"stsz entries fit",
         ftyp_box + box("moov", box("stsz", be32(0) + be32(0) + be32(2) + be32(10) + be32(20))), ""},
        {"17 levels", nested(16, box("free", "")), ""},
        {"children at depth 17", nested(17, ""), "boxes nested too deep"},
        {"trailing bytes in a container", ftyp_box + box("moov", box("free", "") + "abc"), ""},
        {"overrun", ftyp_box + be32(100) + "moov", "box moov overruns its parent"},
        {"child overruns", ftyp_box + box("moov", be32(50) + "trak"), "box trak overruns its parent"},
        {"size below its header", ftyp_box + be32(4) + "free", "box free overruns its parent"},
        {"mdhd short", ftyp_box + box("moov", box("mdhd", std::string(20, '\0'))), "mdhd too short"},
        {"mdhd timescale 0", ftyp_box + box("moov", mdhd0), "timescale 0"},
        {"mdhd version 1", ftyp_box + box("moov", mdhd1), ""},
        {"size 0 runs to the end", ftyp_box + be32(0) + "mdat" + "xyz", ""},
        {"ilst children are containers",
         ftyp_box +
             box("moov", box("udta", box("meta", be32(0) + box("ilst", box("\xa9nam", box("moof", "")))))),
         "fragmented MP4 is not supported"},
        {"an mp4a entry's children",
         ftyp_box + box("stsd", be32(0) + be32(1) + box("mp4a", std::string(28, '\0') + box("moof", ""))),
         "fragmented MP4 is not supported"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / "t.m4a", c.file);
        auto checked = m4a_check(dir / "t.m4a");
        if (c.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(checked) << c.name << ": " << checked.error().message();
        } else {
            // This must stop the test on an unexpected pass, because the next line reads the
            // error.
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().message(),
                      "Audio could not be read: t.m4a could not be decoded as AAC audio (" + c.error + ")")
                << c.name;
        }
    }
    EXPECT_EQ(
        m4a_check(dir / "none.m4a").error().message(),
        "Audio could not be read: none.m4a could not be decoded as AAC audio (No such file or directory)");
}

TEST(M4aHasAudioData, LooksForABytesWorthOfMdatAfterFtyp) {
    struct Case {
        const char* name;
        std::string file;
        bool expected;
    };
    std::string many;
    // Together with ftyp these fill the first 64 places, which puts the mdat at 65, past where the
    // search stops.
    for (int i = 0; i < 63; ++i) many += box("free", "");
    // A cut mdat counts because one byte of its claimed 1000 is present, while an empty one has
    // only its header. The file must also start with ftyp, even if one comes later.
    const Case cases[] = {
        {"media data", ftyp_box + box("moov", "") + box("mdat", "x"), true},
        {"64-bit mdat", ftyp_box + large_box("mdat", "x"), true},
        {"empty mdat", ftyp_box + box("mdat", ""), false},
        {"cut mdat", ftyp_box + be32(1000) + "mdat" + "x", true},
        {"no ftyp first", box("moov", "") + ftyp_box + box("mdat", "x"), false},
        {"mdat as the 65th box", ftyp_box + many + box("mdat", "x"), false},
        {"no mdat", ftyp_box + box("moov", ""), false},
        {"short", "ftyp", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / "t.m4a", c.file);
        EXPECT_EQ(m4a_has_audio_data(dir / "t.m4a"), c.expected) << c.name;
    }
    // A file that cannot be opened gives a plain false, where m4a_check returns an error.
    EXPECT_FALSE(m4a_has_audio_data(dir / "none.m4a"));
}

}  // namespace
}  // namespace norv
