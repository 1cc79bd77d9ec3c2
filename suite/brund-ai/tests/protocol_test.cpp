/*
 * Pins the JSON that the local AI protocol sends and the forms it takes back. Envelopes are built
 * in memory, passed to write_envelope and compared as whole text, so member order and defaults
 * count as much as values. In the other direction, literal text goes through read_reply,
 * read_ai_error and read_registration, and a test then looks at the decoded value or at the
 * refusal. The two parameterised suites run one table row per test: a reply row names a variant
 * index, an error row a complete AiError and its message. The tests share no state and need no
 * order among themselves.
 */
#include "brund-ai/protocol.h"

#include <gtest/gtest.h>

#include <cmath>

#include "brund-test/case_name.h"
#include "brund-test/golden.h"

namespace {

using namespace brund::ai;
using brund::json::Writer;

TEST(AiMessages, GenerateEnvelopeGolden) {
    GenerateAction generate;
    generate.client = "norv";
    generate.model = "qwen3-4b";
    generate.request.system = "You write meeting summaries.\nBe brief.";
    // The quotation marks and the slash put the escaping to the test. The last field of a turn is
    // its cached flag, so the text shows one cached and one uncached turn.
    generate.request.turns = {{ChatRole::User, "Summarize: \"Budget\" path a/b", true},
                              {ChatRole::Assistant, "Sure.", false}};
    // This is the largest value of 32 unsigned bits. Passed through a signed 32-bit type it would
    // come out as -1.
    generate.request.max_tokens = 4294967295u;
    generate.schema = brund::json::Value{{"type", "object"}, {"required", {"summary"}}};
    generate.stream = true;
    Envelope envelope;
    envelope.token = "t0k3n";
    envelope.action = generate;
    norv::test::expect_golden("local_ai_generate.json", write_envelope(envelope));
}

TEST(AiMessages, SmallEnvelopes) {
    // No action is set here, yet the text says ping: that is what a fresh Envelope holds.
    Envelope ping;
    ping.token = "abc";
    EXPECT_EQ(write_envelope(ping), R"({"version":"brund-ai/1.3.0","token":"abc","action":{"type":"ping"}})");
    Envelope embed;
    // Empty values are written, not left out: the unset token becomes "" and the empty input list
    // becomes [].
    embed.action = EmbedAction{"norv", "e5", {}};
    EXPECT_EQ(
        write_envelope(embed),
        R"({"version":"brund-ai/1.3.0","token":"","action":{"type":"embed","client":"norv","model":"e5","inputs":[]}})");
    Envelope generate;
    generate.action = GenerateAction{};
    // A default GenerateAction shows what stands for "not set": an absent schema goes out as null,
    // while stream and max_tokens go out as false and 0.
    EXPECT_EQ(write_envelope(generate),
              R"({"version":"brund-ai/1.3.0","token":"","action":{"type":"generate","client":"","model":"",)"
              R"("request":{"system":"","turns":[],"max_tokens":0},"schema":null,"stream":false}})");
}

struct ReplyCase {
    const char* label;
    const char* bytes;
    // Otherwise the index of the alternative within the Reply variant: 0 ready, 1 delta, 2
    // complete, 3 embedded, 4 failed. Reordering the alternatives breaks these numbers.
    int variant;  // -1: refused
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.label;
}

class ReplyDecoding : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyDecoding, DecodesOrRefuses) {
    auto reply = read_reply(GetParam().bytes);
    if (GetParam().variant < 0) {
        EXPECT_FALSE(reply) << GetParam().bytes;
    } else {
        // ASSERT rather than EXPECT, because the next line dereferences the reply and must not run
        // on a refusal.
        ASSERT_TRUE(reply) << reply.error();
        // The cast avoids comparing the unsigned index with the signed field.
        EXPECT_EQ(static_cast<int>(reply->index()), GetParam().variant);
    }
}

// Members may come in any order and unknown ones are skipped, but a known member given twice is
// refused, and names match by exact case. Numbers must fit their target: 1e39 lies above the
// largest float, about 3.4e38, and status 3000000000 above the signed 32-bit limit of 2147483647.
// White space around the one value is fine; a second value after it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyDecoding,
    testing::Values(ReplyCase{"ready", R"({"type":"ready","version":"brund-ai/1.3.0","engine":"llama"})", 0},
                    ReplyCase{"ready without engine", R"({"type":"ready","version":"v"})", -1},
                    ReplyCase{"text before type", R"({"text":"hi","type":"complete"})", 2},
                    ReplyCase{"capital type", R"({"type":"Complete","text":"hi"})", -1},
                    ReplyCase{"complete without text", R"({"type":"complete"})", -1},
                    ReplyCase{"text twice", R"({"type":"complete","text":"a","text":"b"})", -1},
                    ReplyCase{"type twice", R"({"type":"delta","type":"delta","text":"a"})", -1},
                    ReplyCase{"no type", R"({"text":"a"})", -1},
                    ReplyCase{"delta with extra", R"({"type":"delta","text":"a","seq":3})", 1},
                    ReplyCase{"embedded integers", R"({"type":"embedded","vectors":[[1,2.5],[]]})", 3},
                    ReplyCase{"embedded strings", R"({"type":"embedded","vectors":[["1"]]})", -1},
                    ReplyCase{"embedded beyond float", R"({"type":"embedded","vectors":[[1e39]]})", -1},
                    ReplyCase{"failed timed out", R"({"type":"failed","error":"TimedOut"})", 4},
                    ReplyCase{"failed api", R"({"type":"failed","error":{"Api":"quota"}})", 4},
                    ReplyCase{"bare Api", R"({"type":"failed","error":"Api"})", -1},
                    ReplyCase{"unknown error", R"({"type":"failed","error":"Boom"})", -1},
                    ReplyCase{"error in other case", R"({"type":"failed","error":"timedOut"})", -1},
                    ReplyCase{"http without body", R"({"type":"failed","error":{"Http":{"status":500}}})",
                              -1},
                    ReplyCase{"http status too wide",
                              R"({"type":"failed","error":{"Http":{"status":3000000000,"body":""}}})", -1},
                    ReplyCase{"trailing line feed", "{\"type\":\"delta\",\"text\":\"a\"}\n", 1},
                    ReplyCase{"second value", R"({"type":"delta","text":"a"} {})", -1},
                    ReplyCase{"leading white space", " \t{\"type\":\"delta\",\"text\":\"a\"}", 1},
                    ReplyCase{"empty", "  ", -1}),
    brund::test::CaseName());

TEST(AiMessages, ErrorPayloads) {
    // The extra member x inside the payload must not stop the reading, just as unknown members of
    // the reply itself do not.
    auto reply = read_reply(
        R"({"type":"failed","error":{"Unreachable":{"service":"Ollama","url":"http://127.0.0.1:11434","detail":"refused","x":1}}})");
    ASSERT_TRUE(reply) << reply.error();
    // A reference is enough because reply is a local that lives to the end of the test.
    const auto& error = std::get<FailedReply>(*reply).error;
    EXPECT_EQ(error.kind(), AiError::Kind::Unreachable);
    ASSERT_TRUE(error.unreachable_payload());
    EXPECT_EQ(error.unreachable_payload()->url, "http://127.0.0.1:11434");
    auto truncated = read_ai_error(*brund::json::parse(R"({"Truncated":{"max_tokens":4096}})"));
    ASSERT_TRUE(truncated);
    ASSERT_TRUE(truncated->truncated_payload());
    EXPECT_EQ(truncated->truncated_payload()->max_tokens, 4096u);
    // Status is signed: -1 has to come back as -1 and not as a large positive number.
    auto http = read_ai_error(*brund::json::parse(R"({"Http":{"status":-1,"body":"x"}})"));
    ASSERT_TRUE(http);
    ASSERT_TRUE(http->http_payload());
    EXPECT_EQ(http->http_payload()->status, -1);
    // The vectors are taken into a variable of their own, since the reply is a temporary that ends
    // with this statement. Both 1 and 0.5 are exact in binary, so comparing the floats for
    // equality is sound.
    auto vectors = std::get<EmbeddedReply>(*read_reply(R"({"type":"embedded","vectors":[[1,0.5]]})")).vectors;
    EXPECT_EQ(vectors, (std::vector<std::vector<float>>{{1.0f, 0.5f}}));
    // The two letters have no terminating zero, so the name's length can come from the span alone.
    const std::uint8_t raw[] = {'I', 'o'};
    // Counted from zero in the order in which the AiErrorReading rows first name the variants,
    // Http is 0 and Io is 15. Inserting a variant before Io moves this number.
    EXPECT_EQ(read_ai_error_variant(std::span<const std::uint8_t>(raw)), 15u);
}

// One row checks both directions of use: json is what arrives, expected is the same error built by
// its factory, and message is the text shown to the user.
struct ErrorCase {
    const char* label;
    const char* json;
    AiError expected;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.label;
}

class AiErrorReading : public testing::TestWithParam<ErrorCase> {};

// Every variant name reads as its own kind with its payload, and shows its
// display text.
TEST_P(AiErrorReading, ReadsTheVariantAndShowsItsText) {
    const auto& c = GetParam();
    // The parse result is dereferenced unchecked, so the json of a row must be well formed.
    // Malformed text belongs in the ReplyDecoding rows, which expect refusals.
    auto error = read_ai_error(*brund::json::parse(c.json));
    ASSERT_TRUE(error) << error.error();
    EXPECT_EQ(*error, c.expected);
    EXPECT_EQ(error->message(), c.message);
}

// A variant without payload is a bare string, one with payload an object whose single member is
// the variant name. The last row shows that {"Parse":null} also counts as the bare form.
// BackendUnavailable and Io show their payload with no prefix, so an empty payload gives an empty
// message, whereas Http keeps its prefix and ends in ": " when the body is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AiErrorReading,
    testing::Values(
        ErrorCase{"http", R"({"Http":{"status":500,"body":"busy"}})", AiError::http(500, "busy"),
                  "Server error 500: busy"},
        ErrorCase{"http negative without body", R"({"Http":{"status":-1,"body":""}})", AiError::http(-1, ""),
                  "Server error -1: "},
        ErrorCase{"empty response", R"("EmptyResponse")", AiError::empty_response(),
                  "The model returned an empty response."},
        ErrorCase{"invalid json", R"({"InvalidJson":"no summary"})", AiError::invalid_json("no summary"),
                  "The model returned malformed output: no summary"},
        ErrorCase{"missing api key", R"("MissingApiKey")", AiError::missing_api_key(), "No API key is set."},
        ErrorCase{"model unavailable", R"({"ModelUnavailable":"qwen3-4b"})",
                  AiError::model_unavailable("qwen3-4b"), "The model “qwen3-4b” is not available."},
        ErrorCase{
            "timed out", R"("TimedOut")", AiError::timed_out(),
            "Summarization took too long and was stopped. Try again, or switch the backend in Settings → "
            "Summary."},
        ErrorCase{"stream error", R"({"StreamError":"overloaded"})", AiError::stream_error("overloaded"),
                  "The model reported an error while streaming: overloaded"},
        ErrorCase{"truncated", R"({"Truncated":{"max_tokens":4096}})", AiError::truncated(4096),
                  "The answer was cut off at the model's output limit (4096 tokens) and may be incomplete."},
        ErrorCase{"truncated at zero", R"({"Truncated":{"max_tokens":0}})", AiError::truncated(0),
                  "The answer was cut off at the model's output limit (0 tokens) and may be incomplete."},
        ErrorCase{"bad url", R"("BadUrl")", AiError::bad_url(),
                  "Invalid base URL for the OpenAI-compatible backend."},
        ErrorCase{"parse", R"("Parse")", AiError::parse(),
                  "Could not read the response of the OpenAI-compatible backend."},
        ErrorCase{"api", R"({"Api":"quota"})", AiError::api("quota"), "API error: quota"},
        ErrorCase{"unreachable",
                  R"({"Unreachable":{"service":"Ollama","url":"http://127.0.0.1:11434","detail":"refused"}})",
                  AiError::unreachable("Ollama", "http://127.0.0.1:11434", "refused"),
                  "Could not reach Ollama at http://127.0.0.1:11434: refused"},
        ErrorCase{"no transcript", R"("NoTranscript")", AiError::no_transcript(),
                  "This meeting has no transcript yet."},
        ErrorCase{"language unsupported", R"("LanguageUnsupported")", AiError::language_unsupported(),
                  "The selected model does not support this language."},
        ErrorCase{"backend unavailable", R"({"BackendUnavailable":"The runtime is busy."})",
                  AiError::backend_unavailable("The runtime is busy."), "The runtime is busy."},
        ErrorCase{"backend unavailable empty", R"({"BackendUnavailable":""})",
                  AiError::backend_unavailable(""), ""},
        ErrorCase{"io", R"({"Io":"Broken pipe"})", AiError::io("Broken pipe"), "Broken pipe"},
        ErrorCase{"unit variant with null", R"({"Parse":null})", AiError::parse(),
                  "Could not read the response of the OpenAI-compatible backend."}),
    brund::test::CaseName());

// A variant of one text gives it as its payload; the other kinds have none.
TEST(AiMessages, TextPayloads) {
    // Held in a variable so that the error outlives the pointer that text_payload() returns.
    const auto api = AiError::api("quota");
    ASSERT_NE(api.text_payload(), nullptr);
    EXPECT_EQ(*api.text_payload(), "quota");
    EXPECT_EQ(AiError::timed_out().text_payload(), nullptr);
    // Http does carry a text, its body, but a status beside it, so it does not count as a variant
    // of one text.
    EXPECT_EQ(AiError::http(500, "busy").text_payload(), nullptr);
}

TEST(AiMessages, Registration) {
    // The unknown member x is skipped here, so a registration may gain members without older
    // readers refusing it.
    auto ok = read_registration(
        R"({"pid":4242,"port":50123,"token":"t","version":"brund-ai/1.3.0","engine":"e","x":[1]})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->pid, 4242u);
    // Above 32767, so a port kept in a signed 16-bit type would come back negative.
    EXPECT_EQ(ok->port, 50123);
    // Each row has one thing wrong: a port past 65535, a negative port, a fractional pid, no
    // engine, pid given twice, text after the object, and a pid of 4294967296, one more than 32
    // unsigned bits can hold.
    for (const char* bad : {
             R"({"pid":1,"port":70000,"token":"t","version":"v","engine":"e"})",
             R"({"pid":1,"port":-1,"token":"t","version":"v","engine":"e"})",
             R"({"pid":1.5,"port":1,"token":"t","version":"v","engine":"e"})",
             R"({"pid":1,"port":1,"token":"t","version":"v"})",
             R"({"pid":1,"pid":2,"port":1,"token":"t","version":"v","engine":"e"})",
             R"({"pid":1,"port":1,"token":"t","version":"v","engine":"e"}x)",
             R"({"pid":4294967296,"port":1,"token":"t","version":"v","engine":"e"})",
         }) {
        EXPECT_FALSE(read_registration(bad)) << bad;
    }
}

}  // namespace
