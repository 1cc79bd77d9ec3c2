/*
 * Feeds literal JSON bodies to the parsers for the two cloud services and checks what is read,
 * what is refused, and what comes of it. An OpenAI answer must have a text, while an ElevenLabs
 * answer may lack every field. The ElevenLabs answer is then turned into segments by speaker and
 * pause, and reported language names are reduced to two-letter codes.
 */
#include "norv-asr/cloud_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv {
namespace {

TEST(CloudAnswers, AnOpenAiAnswerIsReadWithEveryFieldAndUnknownKeysSkipped) {
    // Covers number forms as well as fields: the integer 2 is read as a double and 1.5e0 as 1.5.
    // The blank after the closing brace is allowed.
    const auto response = parse_openai_response(R"j({
        "task": {"nested": [1, {"deep": null}]},
        "text": "Hello world",
        "duration": 2,
        "language": "english",
        "segments": [{"id": 0, "start": 0, "end": 1.5e0, "text": " Hello world"}],
        "words": [{"start": 0.25, "end": 0.5, "word": "Hello", "extra": true}]
    } )j");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->text, "Hello world");
    EXPECT_EQ(response->duration, 2.0);
    EXPECT_EQ(response->language, "english");
    ASSERT_TRUE(response->segments);
    EXPECT_EQ(*response->segments, (std::vector<openai::ResponseSegment>{{0.0, 1.5, " Hello world"}}));
    ASSERT_TRUE(response->words);
    EXPECT_EQ(*response->words, (std::vector<openai::TimestampedWord>{{0.25, 0.5, "Hello"}}));

    // A null in an optional field reads the same as a field that isn't there, so the result equals
    // a response with nothing but its text set.
    const auto bare = parse_openai_response(R"j({"text":"x","segments":null,"words":null,"language":null})j");
    ASSERT_TRUE(bare) << bare.error();
    openai::Response plain;
    plain.text = "x";
    EXPECT_EQ(*bare, plain);
}

TEST(CloudAnswers, UnreadableOpenAiAnswers) {
    // Refused are bodies that aren't one single object, a text that is missing, null or not a
    // string, a key given twice at any level tried here, wrong types in optional fields, a number
    // too large for a double (1e400), and a byte that isn't valid UTF-8. One bad segment spoils
    // the whole answer, even after a good one.
    const std::vector<std::string> bodies = {
        "",
        "   ",
        "\"text\"",
        "null",
        "[]",
        R"j({})j",
        R"j({"text":null})j",
        R"j({"text":1})j",
        R"j({"text":"a","text":"b"})j",
        R"j({"text":"a"} {"text":"b"})j",
        R"j({"text":"a"} x)j",
        R"j({"text":"a","duration":"2"})j",
        R"j({"text":"a","segments":[{"start":0,"text":"x"}]})j",
        R"j({"text":"a","segments":[{"start":0,"end":1,"text":"x"},{"start":0,"end":null,"text":"y"}]})j",
        R"j({"text":"a","words":[{"start":"1","end":2,"word":"x"}]})j",
        R"j({"text":"a","words":{"start":1}})j",
        R"j({"text":"a","duration":1e400})j",
        "{\"text\":\"\xff\"}",
        R"j({"text":"a","words":[{"start":1,"end":2,"word":"x","start":1}]})j",
    };
    for (const auto& body : bodies) EXPECT_FALSE(parse_openai_response(body)) << body;

    // 127 levels pass (skipped values included), 128 do not.
    const auto nested = [](int depth) {
        // The outer object is one level itself, so depth - 1 arrays go inside it: nested(127) has
        // 126 brackets of each kind.
        return "{\"text\":\"a\",\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(parse_openai_response(nested(127)));
    EXPECT_FALSE(parse_openai_response(nested(128)));
}

TEST(CloudAnswers, AnElevenLabsAnswerHasOnlyOptionalFieldsButTypedOnes) {
    // Unlike the other service's answer, an empty object is valid here and simply yields no
    // segments.
    const auto empty = parse_elevenlabs_response("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, elevenlabs::Response{});
    EXPECT_TRUE(elevenlabs_segments(*empty).empty());

    const auto full = parse_elevenlabs_response(
        R"j({"language_code":"eng","words":[{"text":"Hi","type":"word","start":0,"end":0.3,"speaker_id":"s","logprob":-1},
             {"type":null,"text":null}],"audio_duration_secs":1})j");
    ASSERT_TRUE(full) << full.error();
    ASSERT_TRUE(full->words);
    ASSERT_EQ(full->words->size(), 2u);
    EXPECT_EQ((*full->words)[0], (elevenlabs::ResponseWord{"Hi", "word", 0.0, 0.3, "s"}));
    // Both fields of the second word were null, which leaves it equal to a word with nothing set.
    EXPECT_EQ((*full->words)[1], elevenlabs::ResponseWord{});

    // Fields may be missing, but one that is present must have its type: a string for the word
    // list or for a start time refuses the answer.
    for (const std::string body : {"not json", R"j({"words":"many"})j", R"j({"words":[{"start":"0"}]})j",
                                   R"j({"text":"a","text":"a"})j", "[]"}) {
        EXPECT_FALSE(parse_elevenlabs_response(body)) << body;
    }
}

struct ElevenCase {
    const char* name;
    const char* body;
    std::vector<EngineSegment> expected;
};

EngineSegment seg(std::int64_t start, std::int64_t end, std::string text,
                  std::optional<std::uint64_t> speaker) {
    EngineSegment segment;
    segment.start_ms = start;
    segment.end_ms = end;
    segment.text = std::move(text);
    segment.speaker = speaker;
    return segment;
}

// A segment grows while the speaker stays the same and the next word starts no more than 0.6 s
// after the last end. Words are joined as they come, so "a" and "b" give "ab" unless a spacing
// item stands between them. A spacing item without text still gives one space, as in "kept too".
TEST(CloudAnswers, ElevenLabsWordsBecomeSegmentsBySpeakerAndGap) {
    // The numbers, traced: 2.4996 s rounds to 2500 ms. From 0.7 to 1.31 is 0.61 s and splits. 1.6
    // - 1.0 is slightly more than 0.6 in doubles and splits too, while 1.5 - 1.0 doesn't. Speakers
    // B, A, none, B become 0, 1, none, 0. In the last case the blank word has no speaker, so the
    // change to "s" closes its segment, which is dropped, and 1234.5 ms rounds to 1235.
    const std::vector<ElevenCase> cases = {
        {"text only, trimmed, over the duration",
         R"j({"text":"  hello ","audio_duration_secs":2.4996})j",
         {seg(0, 2500, "hello", std::nullopt)}},
        {"text only without duration", R"j({"text":" hi ","words":[]})j", {seg(0, 0, "hi", std::nullopt)}},
        {"blank text", R"j({"text":"   "})j", {}},
        {"spacing joins words; a gap over 0.6 s splits",
         R"j({"words":[{"text":"Hi","type":"word","start":0.0,"end":0.3,"speaker_id":"speaker_0"},
                      {"text":" ","type":"spacing"},
                      {"text":"there","type":"word","start":0.35,"end":0.7,"speaker_id":"speaker_0"},
                      {"text":" ","type":"spacing"},
                      {"text":"Yes","type":"word","start":1.31,"end":1.5,"speaker_id":"speaker_0"}]})j",
         {seg(0, 700, "Hi there", 0), seg(1310, 1500, "Yes", 0)}},
        {"1.5 s after 1.0 stays, 1.6 s (just over 0.6 in doubles) splits",
         R"j({"words":[{"text":"a","type":"word","start":0.5,"end":1.0},
                      {"text":"b","type":"word","start":1.5,"end":1.0},
                      {"text":"c","type":"word","start":1.6,"end":2.0}]})j",
         {seg(500, 1000, "ab", std::nullopt), seg(1600, 2000, "c", std::nullopt)}},
        {"speakers numbered by first appearance; a change splits without a gap",
         R"j({"words":[{"text":"x","type":"word","start":0,"end":0.1,"speaker_id":"B"},
                      {"text":"y","type":"word","start":0.1,"end":0.2,"speaker_id":"A"},
                      {"text":"z","type":"word","start":0.2,"end":0.3},
                      {"text":"w","type":"word","start":0.3,"end":0.4,"speaker_id":"B"}]})j",
         {seg(0, 100, "x", 0), seg(100, 200, "y", 1), seg(200, 300, "z", std::nullopt),
          seg(300, 400, "w", 0)}},
        {"leading spacing, untimed words, events and untyped items add nothing",
         R"j({"words":[{"text":"  ","type":"spacing"},
                      {"text":"lost","type":"word","start":0.1},
                      {"text":"(laughs)","type":"audio_event","start":0,"end":1},
                      {"text":"nothing"},
                      {"text":"kept","type":"word","start":0.2,"end":0.6},
                      {"type":"spacing"},
                      {"text":"too","type":"word","start":0.6,"end":0.8}]})j",
         {seg(200, 800, "kept too", std::nullopt)}},
        {"only ignored items give nothing, whatever the text",
         R"j({"text":"hello","words":[{"text":"x","type":"audio_event","start":0,"end":1}]})j",
         {}},
        {"a blank segment is lost with its span; times round half away, negatives give 0",
         R"j({"words":[{"text":" ","type":"word","start":0,"end":1},
                      {"text":"a","type":"word","start":-1,"end":0.0025,"speaker_id":"s"},
                      {"text":"b","type":"word","start":0.1,"end":1.2345,"speaker_id":"s"}]})j",
         {seg(0, 1235, "ab", 0)}},
    };
    // Each body goes through the parser first, so a case also fails if its JSON stops being
    // readable.
    for (const auto& c : cases) {
        const auto response = parse_elevenlabs_response(c.body);
        ASSERT_TRUE(response) << c.name << ": " << response.error();
        EXPECT_EQ(elevenlabs_segments(*response), c.expected) << c.name;
    }
}

TEST(CloudAnswers, ReportedLanguagesMapToTwoLetterCodes) {
    // Names and three-letter codes are looked up without regard to case or surrounding blanks,
    // Unicode ones included. Two ASCII letters pass even when unknown, like "xx". "é" is two bytes
    // in UTF-8 but not two letters, so testing the length alone would let it through. Region tags,
    // native names and unknown names give no code.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"English", "en"}, {" english ", "en"}, {"ENG", "en"},   {"ger", "de"},
        {"German", "de"},  {"cmn", "zh"},       {"nob", "no"},   {"EN", "en"},
        {"xx", "xx"},      {"rum", "ro"},       {"en-US", {}},   {"pt_BR", {}},
        {"Deutsch", {}},   {"castilian", {}},   {"e1", {}},      {"é", {}},
        {"", {}},          {" \t", {}},         {"klingon", {}}, {"\u00a0hindi\u2003", "hi"},
    };
    for (const auto& [reported, code] : cases) EXPECT_EQ(cloud_language_code(reported), code) << reported;
}

}  // namespace
}  // namespace norv
