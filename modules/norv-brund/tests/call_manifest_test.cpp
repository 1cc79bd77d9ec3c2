/*
 * Feeds JSON texts through manifest_parse and hands the parsed value to one of the readers:
 * manifest_dto_read for the recap form, manifest_v4_read for the audio form, chat_dtos_read and
 * attachment_dtos_read for lists. Both manifest readers take an object with keys or an array
 * filled by position. They differ on unknown keys: the recap reader ignores them, the audio reader
 * refuses them. The tests pin which shapes are accepted, what a refusal says and which value lands
 * in which field.
 */
#include "norv-brund/call_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace norv {
namespace {

enum class Form { Recap, Audio };

// One row of the table below; its JSON text travels beside it in a pair. `what` appears only in
// the trace of a failing row, so it should be unique enough to find the row again.
struct ManifestCase {
    const char* what;
    Form form;
    bool accepted;
};

// A complete track that the audio reader accepts. audio() wraps it in an array by default, so rows
// that are not about tracks start from a valid manifest.
constexpr const char* track = R"({"file":"audio/a.wav","speakerId":"s","displayName":"A","local":true})";

// Builds an audio manifest by joining text, without escaping. `extra` lands right after the tracks
// value, so it is either empty or begins with a comma: `,"videos":null` gives
// `"tracks":[...],"videos":null}`. `tracks` replaces the whole value, brackets included, which is
// how "null" becomes `"tracks":null`.
std::string audio(const std::string& extra, const std::string& tracks = std::string("[") + track + "]") {
    return R"({"formatVersion":4,"callUuid":"c","startedAt":"2026-01-01T00:00:00Z","durationMs":10,"tracks":)" +
           tracks + extra + "}";
}

// Text that fails to parse counts as refused, just like a value of the wrong shape. A row
// expecting false therefore does not tell which of the two steps turned it down.
bool reads(Form form, const std::string& json) {
    auto value = manifest_parse(json);
    if (!value) return false;
    return form == Form::Recap ? manifest_dto_read(*value).has_value() : manifest_v4_read(*value).has_value();
}

TEST(CallManifest, AcceptsAndRefusesByShape) {
    // The rows sit in pairs around each limit. Integers go up to 9223372036854775807, and one more
    // is refused; 4.0 and 1e3 are refused although their values are whole. A recap array may have
    // 7 to 10 elements, so 6 and 11 fail; an audio array needs 5, and 10 is too many. Null passes
    // for optional keys but not for the call id, the tracks or a speaker inside the list. One bad
    // element refuses the whole manifest.
    const std::vector<std::pair<ManifestCase, std::string>> cases = {
        {{"only the call id", Form::Recap, true}, R"({"callUUID":"c"})"},
        {{"the audio hand-off's id key", Form::Recap, false}, R"({"callUuid":"c"})"},
        {{"unknown keys of any kind", Form::Recap, true},
         R"({"callUUID":"c","future":{"deep":[1,2]},"x":null})"},
        {{"null call id", Form::Recap, false}, R"({"callUUID":null})"},
        {{"null optional keys", Form::Recap, true},
         R"({"callUUID":"c","formatVersion":null,"speakers":null,"chatMessages":null})"},
        {{"a fractional start", Form::Recap, false},
         R"({"callUUID":"c","segments":[{"startMs":1.5,"endMs":1,"text":"x","speakerId":"s","displayName":"S"}]})"},
        {{"a whole number written as float", Form::Recap, false}, R"({"callUUID":"c","durationMs":4.0})"},
        {{"an exponent", Form::Recap, false}, R"({"callUUID":"c","durationMs":1e3})"},
        {{"the largest integer", Form::Recap, true}, R"({"callUUID":"c","durationMs":9223372036854775807})"},
        {{"one above the largest", Form::Recap, false},
         R"({"callUUID":"c","durationMs":9223372036854775808})"},
        {{"a negative start", Form::Recap, true},
         R"({"callUUID":"c","segments":[{"startMs":-20,"endMs":1,"text":"x","speakerId":"s","displayName":"S"}]})"},
        {{"a null speaker", Form::Recap, false}, R"({"callUUID":"c","speakers":[null]})"},
        {{"one bad speaker among good", Form::Recap, false},
         R"({"callUUID":"c","speakers":[{"pubkey":"k","displayName":"A"},{"pubkey":"k"}]})"},
        {{"chat as a string", Form::Recap, true}, R"({"callUUID":"c","chatMessages":"odd"})"},
        {{"a segment as an array", Form::Recap, true}, R"({"callUUID":"c","segments":[[0,1,"x","s","S"]]})"},
        {{"a segment array one short", Form::Recap, false}, R"({"callUUID":"c","segments":[[0,1,"x","s"]]})"},
        {{"an array of 7", Form::Recap, true}, R"([null,"c",null,null,null,null,null])"},
        {{"an array of 10", Form::Recap, true}, R"([1,"c","t",5,"e",[],[],[],[],[]])"},
        {{"an array of 6", Form::Recap, false}, R"([null,"c",null,null,null,null])"},
        {{"an array of 11", Form::Recap, false}, R"([null,"c",null,null,null,null,null,1,2,3,4])"},
        {{"a string", Form::Recap, false}, R"("c")"},
        {{"a complete audio hand-off", Form::Audio, true}, audio("")},
        {{"the recap's id key", Form::Audio, false},
         R"({"formatVersion":4,"callUUID":"c","startedAt":"s","durationMs":1,"tracks":[]})"},
        {{"an unknown key", Form::Audio, false}, audio(R"(,"extra":1)")},
        {{"an unknown track key", Form::Audio, false},
         audio("", R"([{"file":"f","speakerId":"s","displayName":"A","local":true,"gain":1}])")},
        {{"a local of 1", Form::Audio, false},
         audio("", R"([{"file":"f","speakerId":"s","displayName":"A","local":1}])")},
        {{"null tracks", Form::Audio, false}, audio("", "null")},
        {{"null videos", Form::Audio, true}, audio(R"(,"videos":null)")},
        {{"a video by its file alone", Form::Audio, true}, audio(R"(,"videos":[["video/a.mp4"]])")},
        {{"an empty video array", Form::Audio, false}, audio(R"(,"videos":[[]])")},
        {{"context items of any kind", Form::Audio, true}, audio(R"(,"contextItems":[null,1,"x",{}])")},
        {{"an audio array of 5", Form::Audio, true}, R"([4,"c","s",1,[]])"},
        {{"an audio array of 4", Form::Audio, false}, R"([4,"c","s",1])"},
        {{"an audio array of 10", Form::Audio, false}, R"([4,"c","s",1,[],0,[],"e",[],1])"},
        {{"a fractional version", Form::Audio, false},
         R"({"formatVersion":4.5,"callUuid":"c","startedAt":"s","durationMs":1,"tracks":[]})"},
    };
    // EXPECT_EQ lets the loop go on after a failing row, so one run shows every row that is wrong,
    // with its JSON.
    for (const auto& [c, json] : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reads(c.form, json), c.accepted) << json;
    }
}

// A short array is answered with the full number of elements, not the least that would do: a recap
// array of 6 is told 10, although 7 are enough. An array that is too long gets a different wording
// without a number to aim for.
TEST(CallManifest, RefusalsNameTheLengthOrTheKeysExpected) {
    // The refusal's text; empty when the manifest reads.
    const auto recap = [](const std::string& json) {
        // The parse result is dereferenced unchecked here and in hand_off, so the texts given to
        // these two must be valid JSON; only the reader may refuse them.
        auto read = manifest_dto_read(*manifest_parse(json));
        return read ? std::string() : read.error();
    };
    const auto hand_off = [](const std::string& json) {
        auto read = manifest_v4_read(*manifest_parse(json));
        return read ? std::string() : read.error();
    };
    const struct {
        const char* what;
        std::string refusal;
        const char* text;
    } cases[] = {
        {"recap array of 6", recap(R"([null,"c",null,null,null,null])"),
         "invalid length 6, expected struct ManifestDto with 10 elements"},
        {"recap array of 11", recap(R"([null,"c",null,null,null,null,null,1,2,3,4])"),
         "invalid length 11, expected fewer elements in array"},
        {"track array of 3", hand_off(audio("", R"([["audio/a.wav","s","A"]])")),
         "invalid length 3, expected struct TrackDto with 4 elements"},
        {"video array of 4", hand_off(audio(R"(,"videos":[["v.mp4",null,null,1]])")),
         "invalid length 4, expected fewer elements in array"},
        {"extra key of a track",
         hand_off(audio("", R"([{"file":"a","speakerId":"s","displayName":"A","local":true,"x":1}])")),
         "unknown field `x`, expected one of `file`, `speakerId`, `displayName`, `local`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty text means the manifest was read after all. Stopping here reports that
        // directly, rather than as a substring that was not found.
        ASSERT_FALSE(c.refusal.empty());
        EXPECT_NE(c.refusal.find(c.text), std::string::npos) << c.refusal;
    }
}

// The repeated callUUID is no error, and the key between its two occurrences keeps its own value.
// Keys that never appear leave their fields empty.
TEST(CallManifest, ARepeatedKeyKeepsItsLastValue) {
    auto value = manifest_parse(R"({"callUUID":"first","durationMs":1,"callUUID":"last"})");
    ASSERT_TRUE(value) << value.error();
    auto manifest = manifest_dto_read(*value);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->call_uuid, "last");
    EXPECT_EQ(manifest->duration_ms, 1);
    EXPECT_FALSE(manifest->speakers);
    EXPECT_FALSE(manifest->chat_messages);
}

// The nine elements go in order to version, call id, start, duration, tracks, dropped chunks,
// context items, one field left at its default by the null, and videos. Tracks and videos inside
// are arrays by position too. Comparing whole structs also catches a value that slipped into a
// neighbouring field.
TEST(CallManifest, TheArrayFormFillsFieldsByPosition) {
    auto value = manifest_parse(
        R"([4,"c","2026-01-01T00:00:00Z",10,[["audio/me.wav","s","Me",true]],2,[null,{"id":"m"}],null,[["video/v.mp4",null,"t"]]])");
    ASSERT_TRUE(value);
    auto manifest = manifest_v4_read(*value);
    ASSERT_TRUE(manifest) << manifest.error();
    ManifestV4 expected;
    expected.format_version = 4;
    expected.call_uuid = "c";
    expected.started_at = "2026-01-01T00:00:00Z";
    expected.duration_ms = 10;
    expected.tracks = {{"audio/me.wav", "s", "Me", true}};
    expected.dropped_chunks = 2;
    // Context items are kept as plain JSON values, so a null and an object can stand side by side
    // and neither is dropped.
    expected.context_items = std::vector<brund::json::Value>{nullptr, {{"id", "m"}}};
    expected.videos = std::vector<VideoDto>{{"video/v.mp4", std::nullopt, "t"}};
    EXPECT_EQ(*manifest, expected);
}

TEST(CallManifest, ChatAndAssetListsReadEveryFormOfAnAttachment) {
    auto value = manifest_parse(R"([
        {"onlyUnknown":true},
        {"id":"m1","timestampMs":-5,"links":["https://a"],"attachment":{"id":"x","byteCount":3},
         "attachments":[{"relativePath":"context/a"}],"assetIds":["x"],"attachmentByteCount":7,"fileURL":"file:///f"},
        {"attachment":null}
    ])");
    ASSERT_TRUE(value);
    auto chat = chat_dtos_read(*value);
    ASSERT_TRUE(chat) << chat.error();
    ASSERT_EQ(chat->size(), 3u);
    // An entry with nothing but unknown keys is not skipped: it stays in the list as a default
    // ChatDto, which keeps the positions of the entries after it.
    EXPECT_EQ((*chat)[0], ChatDto{});
    const ChatDto& m = (*chat)[1];
    EXPECT_EQ(m.id, "m1");
    EXPECT_EQ(m.timestamp_ms, -5);
    EXPECT_EQ(m.attachment->byte_count, 3);
    EXPECT_EQ((*m.attachments)[0].relative_path, "context/a");
    EXPECT_EQ(m.asset_ids, std::vector<std::string>{"x"});
    EXPECT_EQ(m.attachment_byte_count, 7);
    EXPECT_EQ(m.file_url, "file:///f");
    EXPECT_FALSE((*chat)[2].attachment);

    // In order: an object where a list belongs, links given as one string, a float for an integer,
    // and a list entry that is a bare number.
    for (const char* refused :
         {R"({"id":"m"})", R"([{"links":"https://a"}])", R"([{"timestampMs":1.0}])", "[1]"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(chat_dtos_read(*manifest_parse(refused)));
    }
    // An attachment may carry unknown keys, but a known key with the wrong type refuses the list:
    // byteCount must be a number, not "3".
    EXPECT_TRUE(attachment_dtos_read(*manifest_parse(R"([{"sourcePath":"/x","other":1}])")));
    EXPECT_FALSE(attachment_dtos_read(*manifest_parse(R"([{"byteCount":"3"}])")));
}

// The four texts are empty, cut off, spoiled by a trailing comma, and followed by a second
// document. The last shows that parsing must use up the whole text, not stop after the first
// value.
TEST(CallManifest, TextThatIsNoJsonIsRefusedWithItsPlace) {
    for (const char* text : {"", "{", R"({"callUUID":"c",})", "{} {}"}) {
        SCOPED_TRACE(text);
        auto value = manifest_parse(text);
        ASSERT_FALSE(value);
        EXPECT_NE(value.error().find(" at line "), std::string::npos) << value.error();
    }
}

}  // namespace
}  // namespace norv
