#include "brund-ai/error.h"

#include <gtest/gtest.h>

#include "brund-json/json.h"

namespace {

using namespace brund::ai;

TEST(AiErrorMessage, WordsKeyRateProviderAndTimeOutFailuresForUsers) {
    struct Case {
        AiError error;
        std::string message;
    };
    const Case cases[] = {
        {AiError::http(401, "no"), "The API key was rejected (HTTP 401) — check it in Settings."},
        {AiError::http(403, "no"), "The API key was rejected (HTTP 403) — check it in Settings."},
        {AiError::http(429, "slow"), "Rate limit reached — wait a moment and try again."},
        {AiError::http(500, ""), "The provider is having trouble (HTTP 500) — try again later."},
        {AiError::http(599, ""), "The provider is having trouble (HTTP 599) — try again later."},
        {AiError::http(400, "bad"), "Server error 400: bad"},
        {AiError::http(499, ""), "Server error 499: "},
        {AiError::http(600, "x"), "Server error 600: x"},
        {AiError::http(-1, "crashed"), "Server error -1: crashed"},
        {AiError::missing_api_key(), "No API key is set — add one in Settings → Summary."},
        {AiError::unreachable("Ollama", "http://localhost:11434", "the request timed out"),
         "The request timed out — check your internet connection and try again."},
        {AiError::unreachable("Ollama", "http://localhost:11434", "Request Timed out"),
         "Could not reach Ollama at http://localhost:11434: Request Timed out"},
        {AiError::unreachable("the server", "https://x", "a timeout"),
         "Could not reach the server at https://x: a timeout"},
        {AiError::truncated(4096),
         "The answer was cut off at the model's output limit (4096 tokens) and may be incomplete."},
        {AiError::backend_unavailable(""), ""},
        {AiError::io("disk full"), "disk full"},
        {AiError::timed_out(),
         "Summarization took too long and was stopped. Try again, or switch the backend in Settings → "
         "Summary."},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_error_message(c.error), c.message) << c.error.message();
    EXPECT_EQ(AiError::missing_api_key().message(), "No API key is set.");
}

TEST(AiErrorJson, EveryVariantReadsBackAsWritten) {
    struct Case {
        AiError error;
        std::string json;
    };
    const Case cases[] = {
        {AiError::http(-5, "a\"b"), R"({"Http":{"status":-5,"body":"a\"b"}})"},
        {AiError::empty_response(), R"("EmptyResponse")"},
        {AiError::invalid_json("x"), R"({"InvalidJson":"x"})"},
        {AiError::missing_api_key(), R"("MissingApiKey")"},
        {AiError::model_unavailable("m"), R"({"ModelUnavailable":"m"})"},
        {AiError::timed_out(), R"("TimedOut")"},
        {AiError::stream_error("s"), R"({"StreamError":"s"})"},
        {AiError::truncated(4294967295u), R"({"Truncated":{"max_tokens":4294967295}})"},
        {AiError::bad_url(), R"("BadUrl")"},
        {AiError::parse(), R"("Parse")"},
        {AiError::api("k"), R"({"Api":"k"})"},
        {AiError::unreachable("s", "u", "d"), R"({"Unreachable":{"service":"s","url":"u","detail":"d"}})"},
        {AiError::no_transcript(), R"("NoTranscript")"},
        {AiError::language_unsupported(), R"("LanguageUnsupported")"},
        {AiError::backend_unavailable("b"), R"({"BackendUnavailable":"b"})"},
        {AiError::io(""), R"({"Io":""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_ai_error(c.error), c.json);
        auto value = brund::json::parse(c.json);
        ASSERT_TRUE(value);
        auto back = read_ai_error(*value);
        ASSERT_TRUE(back) << c.json << ": " << back.error();
        EXPECT_EQ(*back, c.error) << c.json;
    }
}

TEST(AiErrorIo, CarriesTheSystemsText) {
    EXPECT_EQ(ai_io_error(std::make_error_code(std::errc::permission_denied)),
              AiError::io("Permission denied (os error 13)"));
    EXPECT_EQ(ai_io_error(brund::IoError::other("socket closed")), AiError::io("socket closed"));
}

}  // namespace
