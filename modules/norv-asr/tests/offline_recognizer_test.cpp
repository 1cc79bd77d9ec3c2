/*
 * Checks how sherpa-onnx's JSON results are read into a RawResult, how configuration strings are
 * kept for the library, and how recognizers are created and run. The JSON readers differ in
 * strictness: some require the text member, some accept a null pointer, and one also takes a
 * positional array. The decode tests load a real model and pass each recognizer a SpeechShutdown,
 * which refuses work once begin() has been called.
 */
#include "norv-asr/offline_recognizer.h"

#include <gtest/gtest.h>

#include <optional>

#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/parakeet.h"
#include "norv-asr/speech_shutdown.h"
#include "sherpa_offline_api.h"
#include "test_models.h"

namespace norv {
namespace {

using test::parakeet_model;

// The keys emotion, words and is_final are not stored, and even a nested value such as the words
// list is skipped whole. Whitespace after the object is allowed.
TEST(RawResultParse, ReadsTheNineKeysAndSkipsOthers) {
    const auto result = raw_result_parse(
        R"({"lang":"<|de|>","emotion":"","text":" Hallo","tokens":[" Hal","lo"],"timestamps":[0,0.5],)"
        R"("durations":[0.25,1],"ys_log_probs":[-0.5,-1e-2],"words":[{"w":1}],"is_final":true,)"
        R"("segment_timestamps":[1.5],"segment_durations":[2],"segment_texts":[" Hallo"]}  )"
        "\n\t\r");
    ASSERT_TRUE(result.has_value()) << result.error();
    RawResult expected;
    expected.text = " Hallo";
    expected.lang = "<|de|>";
    expected.tokens = {" Hal", "lo"};
    expected.timestamps = {0.0F, 0.5F};
    expected.durations = {0.25F, 1.0F};
    expected.ys_log_probs = {-0.5F, -0.01F};
    expected.segment_timestamps = {1.5F};
    expected.segment_durations = {2.0F};
    expected.segment_texts = {" Hallo"};
    EXPECT_EQ(*result, expected);

    const auto minimal = raw_result_parse(R"({"text":""})");
    ASSERT_TRUE(minimal.has_value());
    // An empty text equals a default RawResult, so the other eight fields are optional and stay
    // empty.
    EXPECT_EQ(*minimal, RawResult{});
}

// A duplicate is refused even when both values are equal, as with the two text members. An empty
// message_part is found in any string, so those rows check only that parsing fails.
TEST(RawResultParse, RefusesWhatIsNotOneResultObject) {
    struct Case {
        const char* json;
        const char* message_part;
    };
    for (const Case& c : {
             Case{R"({"tokens":[]})", "missing field `text`"},
             Case{R"({"text":"a","tokens":[],"tokens":["b"]})", "duplicate field `tokens`"},
             Case{R"({"text":"a","text":"a"})", "duplicate field `text`"},
             Case{R"({"text":"a"} x)", ""},
             Case{R"({"text":"a"}{})", ""},
             Case{R"({"text":1})", "string"},
             Case{R"({"text":"a","timestamps":["0.5"]})", "number"},
             Case{R"({"text":"a","tokens":"x"})", "sequence"},
             Case{R"(["text"])", "object"},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.json);
        const auto result = raw_result_parse(c.json);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find(c.message_part), std::string::npos) << result.error();
    }
}

// Unlike raw_result_parse, this reader lets text be absent and takes a null lang as empty.
TEST(RawResultFromText, EveryFieldMayBeMissingAndTheRecordMayBeAnArray) {
    EXPECT_EQ(raw_result_from_text("{}"), RawResult{});
    EXPECT_EQ(raw_result_from_text(R"({"lang":null,"words":[{"w":1}]} )"), RawResult{});

    RawResult spoken;
    spoken.text = "hi";
    spoken.tokens = {"h", "i"};
    spoken.timestamps = {0.5f};
    EXPECT_EQ(raw_result_from_text(R"({"tokens":["h","i"],"text":"hi","timestamps":[0.5]})"), spoken);
    // In the array form position decides the field: text, lang, tokens, timestamps, and so on.
    // Four elements are enough here, and the remaining fields stay empty.
    EXPECT_EQ(raw_result_from_text(R"(["hi", null, ["h","i"], [0.5]])"), spoken);

    // The long array holds nine valid elements, one for each field, so only the tenth makes it
    // fail. Text after the record, empty input and a bare string are refused as well.
    for (const std::string bad :
         {R"({"tokens":[],"tokens":[]})", R"({"text":1})", R"([1])",
          R"(["", "", [], [], [], [], [], [], [], "extra"])", R"({} [])", "", "\"x\""}) {
        const auto result = raw_result_from_text(bad);
        EXPECT_FALSE(result) << bad;
    }
    const auto twice = raw_result_from_text(R"({"tokens":[],"tokens":[]})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().find("duplicate field `tokens`"), std::string::npos) << twice.error();
}

TEST(RawResultFromJsonText, NoTextIsAnEmptyResultAndBadBytesAreReplaced) {
    // A null pointer counts as success with nothing recognized, not as an error.
    EXPECT_EQ(raw_result_from_json_text(nullptr), RawResult{});

    // The literal is split because a hex escape takes every hex digit that follows; without the
    // split, b would become part of the escape.
    const auto repaired = raw_result_from_json_text(
        "{\"text\":\"a\xff"
        "b\"}");
    ASSERT_TRUE(repaired.has_value());
    EXPECT_EQ(repaired->text,
              "a\uFFFD"
              "b");

    // Here text is required again, and the parser's message is carried inside an Internal error.
    const auto broken = raw_result_from_json_text(R"({"lang":"en"})");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), AsrError::Kind::Internal);
    EXPECT_TRUE(broken.error().message().starts_with(
        "Internal transcription error: unexpected sherpa-onnx result: missing field `text`"))
        << broken.error().message();
}

// Runs both readers over the same input. The decode step accepts a null pointer and a missing
// text, while the checked reading refuses both. Neither takes the array form, null members,
// duplicates or trailing text.
TEST(RecognizerResultReaders, DecodeStepAndCheckedReadingOfAStreamResult) {
    RawResult hi;
    hi.text = "hi";
    RawResult timed;
    timed.text = "a";
    timed.timestamps = {2.0F, 0.5F};
    RawResult untitled;
    untitled.timestamps = {2.0F};
    struct Case {
        const char* what;
        const char* json;
        std::optional<RawResult> decoded;  // none: fails
        std::optional<RawResult> checked;
    };
    const Case cases[] = {
        {"no result text", nullptr, RawResult{}, std::nullopt},
        {"another member skipped", R"({"emotion":{"x":[1]},"text":"hi"})", hi, hi},
        {"integers read as floats", R"({"text":"a","timestamps":[2,0.5]})", timed, timed},
        {"no text member", R"({"timestamps":[2]})", untitled, std::nullopt},
        {"an empty object", "{}", RawResult{}, std::nullopt},
        {"a null list", R"({"text":"a","timestamps":null})", std::nullopt, std::nullopt},
        {"a null text", R"({"text":null})", std::nullopt, std::nullopt},
        {"a member twice", R"({"text":"a","lang":"en","lang":"de"})", std::nullopt, std::nullopt},
        {"the array form", R"(["hi"])", std::nullopt, std::nullopt},
        {"trailing text", R"({"text":"a"} x)", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decode_recognizer_result(c.json);
        if (c.decoded) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
            EXPECT_EQ(*decoded, *c.decoded);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().kind(), AsrError::Kind::Internal);
            EXPECT_TRUE(decoded.error().message().starts_with(
                "Internal transcription error: unexpected sherpa-onnx result: "))
                << decoded.error().message();
        }
        const auto checked = read_checked_result(c.json);
        if (c.checked) {
            ASSERT_TRUE(checked.has_value()) << checked.error().message();
            EXPECT_EQ(*checked, *c.checked);
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().kind(), AsrError::Kind::Internal);
            // The checked reading has just two fixed messages, one for a null pointer and one for
            // everything else, whereas the decode step appends the parser's detail to its prefix.
            EXPECT_EQ(checked.error().message(),
                      c.json == nullptr ? "Internal transcription error: missing sherpa-onnx result"
                                        : "Internal transcription error: invalid sherpa-onnx result");
        }
    }
    // An invalid UTF-8 byte does not fail the decode step; it becomes U+FFFD.
    const auto repaired = decode_recognizer_result("{\"text\":\"a\xff\"}");
    ASSERT_TRUE(repaired.has_value());
    EXPECT_EQ(repaired->text, "a\uFFFD");
}

TEST(ConfigStrings, RefuseTextsTheLibraryCannotTake) {
    ConfigStrings strings;
    const auto kept = config_cstring("greedy_search", strings);
    ASSERT_TRUE(kept.has_value());
    EXPECT_STREQ(*kept, "greedy_search");

    // The explicit length of 4 keeps the bytes after the NUL. As a C string the value would end at
    // "en", so it is refused rather than silently shortened.
    const auto nul = config_cstring(std::string_view("en\0x", 4), strings);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(), AsrError::model_load("invalid string in model config"));

    // The byte 0xE9 followed by a slash is not valid UTF-8. The path is refused, and the message
    // shows U+FFFD in its place so that the message itself stays valid text.
    const auto path = config_path_cstring(std::filesystem::path("/models/caf\xe9/tokens.txt"), strings);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), AsrError::model_load("non UTF-8 model path /models/caf\uFFFD/tokens.txt"));

    // Earlier copies stay where they were while more are added.
    for (int i = 0; i < 100; ++i) {
        (void)config_cstring(std::string(40, 'x'), strings);
    }
    // Configurations store these bare pointers, so adding strings to the holder must never move or
    // free an earlier text.
    EXPECT_STREQ(*kept, "greedy_search");
}

// The directory is empty, so none of the four model files exists and creation has to fail. The
// message uses the display name passed in, not a path.
TEST(OfflineRecognizerCreate, ARefusedConfigurationNamesTheModel) {
    brund::test::TempDir dir;
    SherpaOnnxOfflineRecognizerConfig config{};
    config.feat_config.sample_rate = 16000;
    config.feat_config.feature_dim = 80;
    ConfigStrings strings;
    config.model_config.transducer.encoder = *config_path_cstring(dir / "encoder.int8.onnx", strings);
    config.model_config.transducer.decoder = *config_path_cstring(dir / "decoder.int8.onnx", strings);
    config.model_config.transducer.joiner = *config_path_cstring(dir / "joiner.int8.onnx", strings);
    config.model_config.tokens = *config_path_cstring(dir / "tokens.txt", strings);
    config.model_config.model_type = *config_cstring("nemo_transducer", strings);
    // The config already points at texts owned by strings, so the holder is handed over with it
    // and the texts must keep their addresses through the move.
    const auto created = offline_recognizer_create(config, 0, std::move(strings), "Parakeet TDT v3",
                                                   std::make_shared<SpeechShutdown>());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(
        created.error().message(),
        "The model “Parakeet TDT v3” could not be loaded. Delete the downloaded models in Settings and try "
        "again.");
}

TEST(OfflineDecode, NoChunksDecodeNothing) {
    const auto shared_gate = std::make_shared<SpeechShutdown>();
    auto recognizer = parakeet_recognizer_create(parakeet_model, 1, shared_gate);
    ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message();
    const auto results = offline_decode(*recognizer, {});
    ASSERT_TRUE(results.has_value());
    EXPECT_TRUE(results->empty());
    // The recognizer is still alive here, so merely holding one does not count at the gate.
    EXPECT_EQ(shared_gate->count(), 0U);
}

TEST(OfflineDecode, BatchedChunksComeBackInChunkOrder) {
    const auto shared_gate = std::make_shared<SpeechShutdown>();
    auto recognizer = parakeet_recognizer_create(parakeet_model, 2, shared_gate);
    ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message();
    // A square wave that changes sign every 40 samples: samples 0 to 39 are -0.2, samples 40 to 79
    // are 0.4 - 0.2 = 0.2. At 16 kHz that is a 200 Hz tone lasting two seconds.
    std::vector<float> loud(32000);
    for (std::size_t i = 0; i < loud.size(); ++i) {
        loud[i] = 0.4F * static_cast<float>((i / 40) % 2) - 0.2F;
    }
    const std::span<const float> one[] = {std::span<const float>(loud).first(12000)};
    // The long chunk comes first and the second is the same 12000 samples as in the single run, so
    // swapped results or influence between chunks of unequal length would show.
    const std::span<const float> two[] = {std::span<const float>(loud).first(32000),
                                          std::span<const float>(loud).first(12000)};
    const auto single = offline_decode(*recognizer, one);
    const auto batch = offline_decode(*recognizer, two);
    ASSERT_TRUE(single.has_value() && batch.has_value());
    ASSERT_EQ(single->size(), 1U);
    ASSERT_EQ(batch->size(), 2U);
    // The second chunk of the batch is the chunk decoded alone: same tokens, same times.
    EXPECT_EQ(batch->at(1).tokens, single->front().tokens);
    EXPECT_EQ(batch->at(1).timestamps, single->front().timestamps);
    // More audio gives more tokens here, which tells the two results apart.
    EXPECT_GT(batch->at(0).tokens.size(), batch->at(1).tokens.size());
    // Without this, the comparisons above could pass on two empty results.
    EXPECT_FALSE(single->front().tokens.empty());
}

TEST(OfflineDecode, RefusesOnceShutdownHasBegun) {
    const auto closing = std::make_shared<SpeechShutdown>();
    auto recognizer = parakeet_recognizer_create(parakeet_model, 1, closing);
    ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message();
    // The recognizer has to be created first, because creation through a closed gate is refused
    // too.
    closing->begin();
    const std::vector<float> samples(16000, 0.1F);
    const std::span<const float> chunks[] = {samples};
    const auto decoded = offline_decode(*recognizer, chunks);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "Transcription was cancelled.");
    // Comparing with std::unexpected looks only at the error, so recognizers need no equality of
    // their own.
    EXPECT_EQ(parakeet_recognizer_create(parakeet_model, 1, closing), std::unexpected(AsrError::cancelled()));
    // Refused calls must leave nothing counted, or a shutdown waiting for the count to reach zero
    // would not finish.
    EXPECT_EQ(closing->count(), 0U);
    // A recognizer of another gate still decodes.
    auto other = parakeet_recognizer_create(parakeet_model, 1, std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(offline_decode(*other, chunks).has_value());
}

}  // namespace
}  // namespace norv
