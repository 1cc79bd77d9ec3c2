/*
 * Checks how a call's hand-off folder is read through its manifest.json, which may describe either
 * an audio call with WAV tracks or a finished recap with transcript segments. The helpers build
 * small WAV and MP4 files byte by byte and manifests as JSON text, so a test can spoil one detail
 * and expect the matching refusal. AudioHandoff holds the folder; its read method writes a
 * manifest there and hands the folder to recap_manifest_read. Track headers are also tested
 * directly through handoff_track_check.
 */
#include "norv-brund/call_handoff_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace norv {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// CallHandoffError; inside the unnamed namespace below it would not be found.
void PrintTo(const CallHandoffError& error, std::ostream* os) {
    *os << error.message();
}

namespace {
namespace fs = std::filesystem;

// Lowest byte first, as RIFF stores numbers: 16000 is 0x3E80, so four bytes come out as 80 3E 00
// 00.
std::string little_endian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The defaults describe one good second of sound: 32000 bytes at 2 bytes a sample are 16000
// samples at 16 kHz. The size the header claims and the bytes that follow are separate fields, so
// a test can make them disagree.
struct WavShape {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    std::uint32_t fmt_size = 16;
    std::uint32_t data_size = 32000;
    std::size_t data_bytes = 32000;  // what actually follows the data header
    bool data_first = false;
    int list_chunks = 0;  // LIST chunks between "fmt " and "data"
};

std::string wav_bytes(const WavShape& s) {
    // The byte rate and the block size of 2 always assume 16-bit mono, whatever channels and bits
    // say. A stereo or 24-bit shape therefore differs from a good file in that one field and no
    // other.
    std::string fmt = little_endian(s.tag, 2) + little_endian(s.channels, 2) + little_endian(s.rate, 4) +
                      little_endian(s.rate * 2, 4) + little_endian(2, 2) + little_endian(s.bits, 2);
    // The extensible form adds 24 bytes to the basic 16: the extension size, valid bits, channel
    // mask, and a sub-format whose first two bytes hold the real format, 1 for PCM. The shape must
    // set fmt_size to 40, or the resize below cuts this off again.
    if (s.tag == 0xFFFE)
        fmt += little_endian(22, 2) + little_endian(16, 2) + little_endian(4, 4) + little_endian(1, 2) +
               std::string(14, 'g');
    // Makes the chunk as long as its header claims. With 14 the last two bytes go, and they are
    // the bits per sample.
    fmt.resize(s.fmt_size, '\0');
    const std::string fmt_chunk = "fmt " + little_endian(s.fmt_size, 4) + fmt;
    std::string lists;
    for (int i = 0; i < s.list_chunks; ++i) lists += "LIST" + little_endian(4, 4) + "INFO";
    const std::string data_chunk = "data" + little_endian(s.data_size, 4) + std::string(s.data_bytes, '\0');
    const std::string body = s.data_first ? data_chunk + fmt_chunk : fmt_chunk + lists + data_chunk;
    // The RIFF size covers "WAVE" and the chunks but not its own 8-byte header. It is counted from
    // the real bytes, so it stays right even when data_size is false.
    return "RIFF" + little_endian(4 + body.size(), 4) + "WAVE" + body;
}

// MP4 sizes are big-endian, hence the shift from the top byte down. The default box of 24 bytes
// fits in the 28 bytes written, while a size of 4 is less than the box's own 8-byte header.
std::string mp4_bytes(std::uint32_t box_size = 24) {
    std::string head;
    for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>((box_size >> shift) & 0xFF);
    return head + "ftypisom" + std::string(16, '\0');
}

// An audio hand-off folder named like its call, with one good track, one
// screen recording and one chat attachment.
struct AudioHandoff {
    brund::test::TempDir dir;
    // The folder name matters: an audio manifest must carry the same callUuid, compared without
    // regard to case or outer spaces.
    fs::path folder = dir / "call-1";
    AudioHandoff() {
        fs::create_directories(folder / "audio");
        fs::create_directories(folder / "video");
        fs::create_directories(folder / "context");
        brund::test::write_file(folder / "audio" / "a.wav", wav_bytes({}));
        brund::test::write_file(folder / "audio" / "b.WAV", wav_bytes({}));
        brund::test::write_file(folder / "video" / "screen.mp4", mp4_bytes());
        brund::test::write_file(folder / "context" / "notes.txt", "n");
    }
    // The manifest stays on disk afterwards, so a test can change other files and call
    // recap_manifest_read again on the same text.
    std::expected<CallHandoff, CallHandoffError> read(const std::string& manifest) const {
        brund::test::write_file(folder / "manifest.json", manifest);
        return recap_manifest_read(folder);
    }
};

// The arguments go into the JSON unescaped, so callers pass text that is already valid inside a
// JSON string. "A\\tB" in C++ reaches the parser as the escape \t and becomes a real tab.
std::string track_json(std::string file, bool local = true, std::string name = "Ada") {
    return R"({"file":")" + file + R"(","speakerId":" s ","displayName":")" + name + R"(","local":)" +
           (local ? "true" : "false") + "}";
}

// The extra text is placed after the closed track list and must begin with its own comma.
std::string handoff_manifest_json(const std::string& tracks, const std::string& extra = "",
                                  const std::string& call = " CALL-1 ") {
    return R"({"formatVersion":4,"callUuid":")" + call +
           R"(","startedAt":"2026-03-01T10:00:00+01:00","durationMs":5000,"tracks":[)" + tracks + "]" +
           extra + "}";
}

TEST(CallHandoffRead, AGoodAudioHandoffIsReadWithLabelsAndChat) {
    AudioHandoff h;
    // The third track names a file that does not exist yet, so this first read fails; the test
    // then adds the file and reads the same manifest again. The video is written as a list of
    // values in field order instead of an object, which is accepted too.
    auto read = h.read(handoff_manifest_json(
        track_json("audio/a.wav", false, "Bob") + "," + track_json("audio/b.WAV", true, " Ada ") + "," +
            track_json("audio/c.wav", true, "Bob"),
        R"(,"droppedChunks":2,"engagementId":"   ","videos":[["video/screen.mp4"," Demo ",null]],)"
        R"("contextItems":[{"id":"m1","timestampMs":10,"text":"hi","attachments":[{"payloadReference":"context/notes.txt"}]}])"));
    ASSERT_FALSE(read) << "audio/c.wav is missing";
    EXPECT_EQ(read.error().message(), "call hand-off invalid: track file is not a regular file below audio/");

    // An empty data chunk is still a good track; it gives the length of 0 ms checked below.
    brund::test::write_file(h.folder / "audio" / "c.wav", wav_bytes({.data_size = 0, .data_bytes = 0}));
    read = recap_manifest_read(h.folder);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(read->audio);
    EXPECT_EQ(read->call_uuid, "CALL-1");
    // Names are trimmed and listed once, in order of first appearance, so Bob's second track adds
    // nothing.
    EXPECT_EQ(read->participants, (std::vector<std::string>{"Bob", "Ada"}));
    ASSERT_EQ(read->tracks.size(), 3u);
    // The first local track becomes "me". Remote tracks and further local ones share one count,
    // which is why the local c.wav is "others_2" after the remote a.wav.
    EXPECT_EQ(read->tracks[0].label, "others_1");
    EXPECT_EQ(read->tracks[1].label, "me");
    EXPECT_EQ(read->tracks[2].label, "others_2");
    // 32000 bytes hold 16000 samples, and at 16 kHz that is 1000 ms.
    EXPECT_EQ(read->tracks[0].length_ms, 1000);
    EXPECT_EQ(read->tracks[2].length_ms, 0);
    EXPECT_TRUE(read->tracks[1].local && read->tracks[2].local && !read->tracks[0].local);
    EXPECT_EQ(read->tracks[1].size_bytes, fs::file_size(h.folder / "audio" / "b.WAV"));
    EXPECT_EQ(read->tracks[1].source, fs::canonical(h.folder / "audio" / "b.WAV"));
    // 10:00 at offset +01:00 is 09:00 in UTC.
    EXPECT_EQ(read->started_at, brund::parse_rfc3339("2026-03-01T09:00:00Z"));
    EXPECT_EQ(read->duration_ms, 5000);
    EXPECT_EQ(read->dropped_chunks, 2);
    EXPECT_FALSE(read->engagement_id) << "a blank engagement is none";
    ASSERT_EQ(read->videos.size(), 1u);
    EXPECT_EQ(read->videos[0].file, "video/screen.mp4");
    EXPECT_EQ(read->videos[0].display_name, "Demo");
    EXPECT_FALSE(read->videos[0].started_at);
    EXPECT_EQ(read->videos[0].size_bytes, fs::file_size(h.folder / "video" / "screen.mp4"));
    ASSERT_EQ(read->chat.size(), 1u);
    ASSERT_EQ(read->chat[0].attachments.size(), 1u);
    EXPECT_EQ(read->chat[0].attachments[0].path, fs::canonical(h.folder / "context" / "notes.txt"));
}

TEST(CallHandoffRead, EachAudioCheckRefusesWithItsOwnReason) {
    const std::string good = track_json("audio/a.wav");
    struct Case {
        std::string manifest;
        const char* reason;
    };
    // A case usually has a single fault, so the reason shows which check refused it. The negative
    // duration case also shows that a start with a space for "T" and a small "z" is accepted,
    // since the refusal is for the duration.
    const std::vector<Case> cases = {
        {handoff_manifest_json(good, R"(,"extra":1)"), "unknown or malformed manifest field"},
        {R"({"formatVersion":3,"callUuid":"call-1","startedAt":"2026-03-01T10:00:00Z","durationMs":1,"tracks":[)" +
             good + "]}",
         "audio hand-off with an unsupported formatVersion"},
        {handoff_manifest_json(good, "", "call-2"), "callUuid does not name its hand-off folder"},
        {handoff_manifest_json(good, "", "   "), "callUuid does not name its hand-off folder"},
        {R"({"formatVersion":4,"callUuid":"call-1","startedAt":"2026-03-01","durationMs":1,"tracks":[)" +
             good + "]}",
         "startedAt is not an ISO-8601 time"},
        {R"({"formatVersion":4,"callUuid":"call-1","startedAt":"2026-03-01 10:00:00z","durationMs":-1,"tracks":[)" +
             good + "]}",
         "negative durationMs"},
        {handoff_manifest_json(good, R"(,"droppedChunks":-1)"), "negative droppedChunks"},
        {handoff_manifest_json(""), "a call carries 1 to 64 tracks"},
        {handoff_manifest_json(track_json("audio/a.wav", true, "A\\tB")),
         "track displayName is empty, too long or has control characters"},
        {handoff_manifest_json(track_json("audio/a.wav", true, std::string(257, 'x'))),
         "track displayName is empty, too long or has control characters"},
        {handoff_manifest_json(good + "," + good), "track file is not a .wav or is named twice"},
        {handoff_manifest_json(track_json("audio/a.mp3")), "track file is not a .wav or is named twice"},
        {handoff_manifest_json(track_json("a.wav")), "track file is not a regular file below audio/"},
        {handoff_manifest_json(track_json("audio/link.wav")),
         "track file is not a regular file below audio/"},
        {handoff_manifest_json(track_json("audio/stereo.wav")), "track is not a mono 16 kHz 16-bit PCM WAV"},
        {handoff_manifest_json(track_json("audio/open.wav")), "track WAV is truncated or not finalised"},
        {handoff_manifest_json(good, R"(,"videos":[{"file":"video/screen.mov"}])"),
         "video file is not an .mp4 or is named twice"},
        {handoff_manifest_json(good, R"(,"videos":[{"file":"video/screen.mp4","startedAt":"soon"}])"),
         "video startedAt is not an ISO-8601 time"},
        {handoff_manifest_json(good, R"(,"videos":[{"file":"video/bad.mp4"}])"), "video is not an MP4 file"},
        {handoff_manifest_json(good, R"(,"contextItems":["text"])"), "unknown contextItems field"},
        {handoff_manifest_json(good, R"(,"contextItems":[{"kind":"chat"}])"), "unknown contextItems field"},
        {handoff_manifest_json(good, R"(,"contextItems":[{"attachments":null}])"),
         "contextItems attachments is not a list"},
        {handoff_manifest_json(good, R"(,"contextItems":[{"attachments":[{"sourcePath":"/etc/passwd"}]}])"),
         "unknown attachment field"},
        {handoff_manifest_json(good, R"(,"contextItems":[{"attachments":[{"payloadReference":3}]}])"),
         "attachment without payloadReference"},
        {handoff_manifest_json(
             good, R"(,"contextItems":[{"attachments":[{"payloadReference":"context/../../x"}]}])"),
         "attachment is not a regular file below context/"},
        {handoff_manifest_json(good, R"(,"contextItems":[{"timestampMs":"5"}])"), "malformed contextItems"},
    };
    // These files must exist before the loop, or their cases would be refused for a missing file
    // instead of the fault they stand for.
    AudioHandoff h;
    // The link points to a good track inside the same folder and is refused all the same, as a
    // track has to be a regular file itself.
    fs::create_symlink(h.folder / "audio" / "a.wav", h.folder / "audio" / "link.wav");
    brund::test::write_file(h.folder / "audio" / "stereo.wav", wav_bytes({.channels = 2}));
    // The header claims 0xFFFFFFFF bytes while 32000 follow, so the data runs past the end of the
    // file.
    brund::test::write_file(h.folder / "audio" / "open.wav", wav_bytes({.data_size = 0xFFFFFFFF}));
    brund::test::write_file(h.folder / "video" / "bad.mp4", mp4_bytes(4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto read = h.read(c.manifest);
        ASSERT_FALSE(read);
        // Compares the kind as well as the text, so a right reason under another kind fails too.
        EXPECT_EQ(read.error(), (CallHandoffError{CallHandoffError::Kind::Invalid, c.reason}));
    }
}

TEST(CallHandoffRead, TracksAreCheckedFromTheirHeadersAlone) {
    struct Case {
        const char* what;
        WavShape shape;
        std::optional<std::uint64_t> samples;  // none: refused
    };
    // The data chunk must be among the first 64 chunks. With the format chunk in front, 62 LIST
    // chunks put the data at place 64, which passes, and 63 put it at 65, which is refused. In the
    // case beyond the end, the header claims 32002 bytes and 32000 follow.
    const Case cases[] = {
        {"plain PCM", {}, 16000},
        {"an empty data chunk", {.data_size = 0, .data_bytes = 0}, 0},
        {"extensible with a PCM sub-format", {.tag = 0xFFFE, .fmt_size = 40}, 16000},
        {"a LIST chunk before the data", {.list_chunks = 1}, 16000},
        {"the data as the 65th chunk", {.list_chunks = 63}, std::nullopt},
        {"the data as the 64th chunk", {.list_chunks = 62}, 16000},
        {"48 kHz", {.rate = 48000}, std::nullopt},
        {"24 bits", {.bits = 24}, std::nullopt},
        {"a 14-byte format", {.fmt_size = 14}, std::nullopt},
        {"data before the format", {.data_first = true}, std::nullopt},
        {"an odd data size", {.data_size = 31999, .data_bytes = 31999}, std::nullopt},
        {"data beyond the end", {.data_size = 32002}, std::nullopt},
        {"a float format", {.tag = 3}, std::nullopt},
    };
    brund::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        brund::test::write_file(dir / "t.wav", wav_bytes(c.shape));
        auto samples = handoff_track_check(dir / "t.wav");
        // Stops the test on a mismatch, so that c.samples is not read below when a refusal was
        // expected.
        ASSERT_EQ(samples.has_value(), c.samples.has_value());
        if (samples) {
            EXPECT_EQ(*samples, *c.samples);
        }
    }
    // Four bytes are too few even for the RIFF header, and that must give a refusal too.
    brund::test::write_file(dir / "short.wav", "RIFF");
    EXPECT_FALSE(handoff_track_check(dir / "short.wav"));
    EXPECT_EQ(handoff_track_check(dir / "missing.wav").error().message(),
              "call hand-off invalid: track file unreadable");
}

TEST(CallHandoffRead, ARecapBecomesTheCallsTranscript) {
    AudioHandoff h;
    // chatMessages is not a list here, so the chat is taken from contextEvents. The manifest also
    // repeats an asset id and has an empty one, and neither makes the read fail.
    auto read = h.read(R"({"formatVersion":3,"callUUID":"Call-1","t0Iso":"2024-05-01 10:00:00+02:00",
        "engagementId":"", "speakers":[{"pubkey":"k","displayName":"Bo"},{"pubkey":"k","displayName":""}],
        "segments":[{"startMs":0,"endMs":1500,"text":"a","speakerId":"B","displayName":"Bo"},
                    {"startMs":10,"endMs":900,"text":"b","speakerId":"A","displayName":"Al"},
                    {"startMs":20,"endMs":30,"text":"c","speakerId":"B","displayName":"other"}],
        "chatMessages":{"not":"a list"},
        "contextEvents":[{"id":"e1","timestampMs":1,"text":"event"}],
        "assets":[{"id":"a","relativePath":"context/notes.txt"},{"id":"a","relativePath":"context/none"},{"id":""}]}
)");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_FALSE(read->audio);
    EXPECT_EQ(read->call_uuid, "Call-1");
    EXPECT_EQ(read->engagement_id, "") << "an empty engagement counts as given";
    EXPECT_EQ(read->participants, (std::vector<std::string>{"Bo", ""}));
    EXPECT_EQ(read->started_at, brund::parse_rfc3339("2024-05-01T08:00:00Z"));
    // No duration is given, so it is the latest segment end, here that of the first segment and
    // not the last.
    EXPECT_EQ(read->duration_ms, 1500);
    // Speakers are told apart by speakerId and numbered as they first speak. "B" keeps the name
    // "Bo" from its first segment, although a later one calls it "other".
    ASSERT_EQ(read->speakers.size(), 2u);
    EXPECT_EQ(read->speakers[0].label, "others_1");
    EXPECT_EQ(read->speakers[0].name, "Bo");
    EXPECT_EQ(read->speakers[1].label, "others_2");
    EXPECT_EQ(read->speakers[1].name, "Al");
    std::vector<std::string> labels;
    for (const auto& segment : read->segments) labels.push_back(segment.speaker);
    EXPECT_EQ(labels, (std::vector<std::string>{"others_1", "others_2", "others_1"}));
    ASSERT_EQ(read->chat.size(), 1u);
    EXPECT_EQ(read->chat[0].id, "e1");

    // The callUUID "c" does not match the folder call-1 and the read still succeeds, unlike for
    // audio. The message has no text and is kept for the attachment found through its asset id.
    read =
        h.read(R"({"callUUID":"c","durationMs":0,"segments":[{"startMs":0,"endMs":9,"text":"a","speakerId":"",
        "displayName":"x"}],"chatMessages":[{"id":"m","assetIds":["a"],"timestampMs":1}],
        "assets":[{"id":"a","relativePath":"context/notes.txt"}]})");
    ASSERT_TRUE(read) << read.error().message();
    // The segment ends at 9 ms, but a duration of 0 in the manifest counts as given and is not
    // replaced.
    EXPECT_EQ(read->duration_ms, 0) << "a given duration stays";
    ASSERT_EQ(read->chat.size(), 1u);
    EXPECT_EQ(read->chat[0].attachments.size(), 1u);
}

TEST(CallHandoffRead, TellsAMissingManifestFromAnUnreadableOne) {
    using Kind = CallHandoffError::Kind;
    AudioHandoff h;
    EXPECT_EQ(recap_manifest_read(h.folder).error().kind, Kind::ManifestMissing);
    // A directory in the manifest's place counts as a missing manifest. It has to go again before
    // the loop, which writes a file of that name.
    fs::create_directories(h.folder / "manifest.json");
    EXPECT_EQ(recap_manifest_read(h.folder).error().kind, Kind::ManifestMissing);
    fs::remove(h.folder / "manifest.json");
    struct Case {
        const char* manifest;
        std::optional<Kind> kind;  // none: read
    };
    // A version of 4 or a tracks field, even a null one, marks the manifest as audio, and its
    // faults are then Invalid. Otherwise a missing callUUID, text after the JSON, a version
    // written as 4.0 or a segment without displayName makes it unreadable. The last case is a
    // recap given as a list of values in field order.
    const Case cases[] = {
        {"{}", Kind::ManifestUnreadable},
        {"{\"callUUID\":\"c\"}\n", std::nullopt},
        {"{\"callUUID\":\"c\"} x", Kind::ManifestUnreadable},
        {"{\"callUUID\":\"c\",\"formatVersion\":4.0}", Kind::ManifestUnreadable},
        {"{\"callUUID\":\"c\",\"segments\":[{\"startMs\":0,\"endMs\":1,\"text\":\"a\",\"speakerId\":\"s\"}]}",
         Kind::ManifestUnreadable},
        {"{\"formatVersion\":4}", Kind::Invalid},
        {"{\"tracks\":null}", Kind::Invalid},
        {"[2,\"c\",null,null,null,null,null]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto read = h.read(c.manifest);
        ASSERT_EQ(read.has_value(), !c.kind.has_value());
        if (!read) {
            EXPECT_EQ(read.error().kind, *c.kind);
        }
    }
    EXPECT_EQ(recap_manifest_read(h.dir / "nowhere").error().message(), "call hand-off manifest missing");
}

TEST(CallHandoffRead, AManifestBeyondSixteenMebibytesIsRefusedUnread) {
    AudioHandoff h;
    std::string big = R"({"callUUID":"c","pad":")";
    // The 2 leaves room for the closing quote and brace, so the text ends at exactly 16777216
    // bytes.
    big += std::string((16u << 20) - big.size() - 2, 'x') + "\"}";
    ASSERT_EQ(big.size(), 16u << 20);
    EXPECT_TRUE(h.read(big)) << "exactly the limit passes";
    // Goes in before the closing quote, so the JSON stays valid and the one extra byte is the sole
    // reason for the refusal.
    big.insert(big.size() - 2, "x");
    auto read = h.read(big);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "call hand-off invalid: manifest too large");
}

}  // namespace
}  // namespace norv
