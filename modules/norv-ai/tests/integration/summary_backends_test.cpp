#include "summary_backends.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "brund-json/json.h"
#include "brund-test/golden.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"
#include "norv-ai/backend_selection.h"

namespace {

using namespace norv::ai;
using norv::Template;
using norv::ai::AiResult;
namespace ai = brund::ai;
namespace json = brund::json;
using brund::test::ScriptedHttpServer;
using Kind = ai::AiError::Kind;
using Answer = ScriptedHttpServer::Answer;

// Has to stay valid JSON, because the Anthropic helper parses it into a tool input while the other
// helpers send it on as text. In this raw string the \n is a two-character JSON escape, which
// turns into a line break only when a backend parses the record.
const std::string good_payload =
    R"({"summary_markdown":"## Decisions\nShip it.","action_items":[{"kind":"task","text":"Write the notes","assignee":"Ana","source_quote":null}]})";

// The number of sections matters to the local runtime tests, whose scripted answers carry one
// entry per section. A test that needs another number changes its own copy.
Template two_sections() {
    return Template{"general",
                    "Team sync",
                    "A weekly team meeting.",
                    {{"Decisions", "What was decided."}, {"Next steps", "Who does what."}}};
}

// Answers in the order set; the last answer repeats.
class ScriptedApi {
public:
    // The handler captures this and may run while a test sets a new script, so both sides take
    // mutex_. The mutex also keeps the object from being copied or moved, which would leave the
    // captured pointer behind.
    ScriptedApi()
        : server_([this](const ScriptedHttpServer::Received& received) {
              std::lock_guard lock(mutex_);
              // Model listings are answered apart from the script, so a backend may look up its
              // models without using up an answer meant for a chat. The two suffixes cover
              // Ollama's listing and that of OpenAI-compatible servers.
              if (received.target.ends_with("/api/tags") || received.target.ends_with("/models"))
                  return listing_;
              // Needs at least one scripted answer, since front() on an empty deque is undefined.
              Answer answer = answers_.front();
              // Keeps the final answer in place: with {busy, good} the first request gets busy,
              // and the second and later ones get good.
              if (answers_.size() > 1) answers_.pop_front();
              return answer;
          }) {}
    // Replaces whatever is left of the earlier script instead of adding to it, so a test can call
    // it again between runs. The list must not be empty.
    void answer(std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        answers_.assign(answers.begin(), answers.end());
    }
    void list(Answer listing) {
        std::lock_guard lock(mutex_);
        listing_ = std::move(listing);
    }
    std::string url(std::string_view path) const { return server_.url(path); }
    std::string origin() const { return server_.origin(); }
    std::vector<ScriptedHttpServer::Received> requests() const { return server_.requests(); }
    // Requests other than the model listings.
    std::vector<ScriptedHttpServer::Received> calls() const {
        // Uses the same two suffixes as the handler. If they drift apart, a listing would be
        // counted as a chat, or a chat would go missing from the count.
        std::vector<ScriptedHttpServer::Received> found;
        for (auto& request : server_.requests())
            if (!request.target.ends_with("/api/tags") && !request.target.ends_with("/models"))
                found.push_back(request);
        return found;
    }

private:
    std::mutex mutex_;
    // A test that sets no script gets a server error, not a summary.
    std::deque<Answer> answers_{ScriptedHttpServer::reply(500, "")};
    // By default the server has no model listing; the label test relies on this for its fallback
    // name.
    Answer listing_ = ScriptedHttpServer::reply(404, "");
    // Declared last so that it is built after, and destroyed before, the lock and answers its
    // handler uses.
    ScriptedHttpServer server_;
};

class BackendTest : public testing::Test {
protected:
    template <class T>
    T run(brund::Task<T> task) {
        // Blocks until the task has finished. This is what lets tests write
        // run(backend().summarize(...)): the temporary backend lives to the end of that full
        // expression, and so outlasts the task.
        return runtime->block_on(std::move(task));
    }
    static json::Value body_of(const ScriptedHttpServer::Received& request) {
        return json::parse(request.body).value();
    }

    // Declared first among the fixture's members, so it is destroyed last, after the client, the
    // transport and the scripted server.
    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 4);
    std::shared_ptr<ai::AiHttpClient> client = ai::AiHttpClient::create();
    // A plain transport without the retrying wrapper, so the request counts in the tests that use
    // it directly are the backend's own repeats. The retry test wraps this one itself.
    std::shared_ptr<ai::HttpTransport> transport = std::make_shared<ai::ClientTransport>(client);
    brund::test::EnvLog log;
    ScriptedApi api;
    const std::string transcript = "Ana: We ship on Friday.\nBo: I will write the notes.";
};

// --- Anthropic -------------------------------------------------------------

std::string tool_reply(std::optional<std::string> input, std::string_view stop = "tool_use") {
    // Without an input the content array stays empty, which plays a reply that holds no tool call.
    // The stop reason then tells an answer that was cut off from one that simply ended.
    json::Value content = json::Value::array();
    if (input) content.push_back(json::Value{{"type", "tool_use"}, {"input", json::parse(*input).value()}});
    return json::dump(json::Value{{"content", content}, {"stop_reason", stop}});
}

class AnthropicBackendTest : public BackendTest {
protected:
    // The language and the limit of 8192 are part of the request that the golden file is compared
    // with, and the limit is also the starting point that the log test expects to see doubled.
    AnthropicBackend backend(std::string key = "sk-test", std::string model = "claude-haiku-5-5") {
        auto provider = std::make_shared<ai::AnthropicProvider>(
            std::move(key), model, transport, log.env,
            ai::AnthropicProvider::Options{api.url("/v1/messages"), nullptr, client});
        return AnthropicBackend(provider, model, std::string("de"), 8192, log.env);
    }
};

// Headers are checked one by one, while the whole body is compared with the golden file. A
// deliberate change to the prompt, the tool or the cache marks therefore needs that file updated
// too.
TEST_F(AnthropicBackendTest, SendsTheToolRequestWithCacheMarksOnSystemAndTranscript) {
    api.answer({ScriptedHttpServer::reply(200, tool_reply(good_payload))});
    auto summary = run(backend().summarize(transcript, two_sections()));
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->model, "claude-haiku-5-5");
    EXPECT_EQ(summary->summary_markdown, "## Decisions\nShip it.");
    const auto sent = api.requests().at(0);
    EXPECT_EQ(sent.header("x-api-key"), "sk-test");
    EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    norv::test::expect_golden("summary_backend_anthropic.json", sent.body);
}

// The limits do double duty: their number is the number of requests expected, and their values are
// the token limit that each one carried, in order.
struct LadderCase {
    std::string name;
    std::vector<Answer> answers;
    std::vector<std::uint32_t> limits;  // max_tokens of each request sent
    std::optional<Kind> failure;        // none: a summary
};

// Two kinds of repeat are told apart. A cut-off answer is asked for again with twice the limit, an
// unreadable one with the same limit. Both can happen in one run: cut, cut, good gives 8192, then
// 16384, then 16384 again, because the second cut leads to the reminder and not to another
// doubling.
TEST_F(AnthropicBackendTest, RepeatsOnlyForACutOffOrUnreadableAnswer) {
    const Answer good = ScriptedHttpServer::reply(200, tool_reply(good_payload));
    // Has the same empty content as no_tool below and differs only in the stop reason, so that
    // reason alone has to decide between a repeat and an EmptyResponse failure.
    const Answer cut = ScriptedHttpServer::reply(200, tool_reply(std::nullopt, "max_tokens"));
    // A proper tool call whose input is valid JSON but lacks the fields of a summary record.
    const Answer unreadable = ScriptedHttpServer::reply(200, tool_reply(R"({"other":1})"));
    const Answer no_tool = ScriptedHttpServer::reply(200, tool_reply(std::nullopt, "end_turn"));
    // InvalidJson appears with two requests and with one. A tool input of the wrong shape is asked
    // for again, while an HTTP body that is not JSON at all ends the run at once, as a refused
    // request does.
    const std::vector<LadderCase> cases{
        {"good at once", {good}, {8192}, std::nullopt},
        {"cut off, then good", {cut, good}, {8192, 16384}, std::nullopt},
        {"cut off twice, then the reminder", {cut, cut, good}, {8192, 16384, 16384}, std::nullopt},
        {"unreadable, then good", {unreadable, good}, {8192, 8192}, std::nullopt},
        {"unreadable twice", {unreadable, unreadable}, {8192, 8192}, Kind::InvalidJson},
        {"no tool answer", {no_tool}, {8192}, Kind::EmptyResponse},
        {"refused", {ScriptedHttpServer::reply(401, "bad key")}, {8192}, Kind::Http},
        {"not JSON", {ScriptedHttpServer::reply(200, "<html>")}, {8192}, Kind::InvalidJson},
    };
    for (const LadderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case, so that neither leftover answers nor recorded
        // requests reach the next case.
        ScriptedApi local;
        local.answer(c.answers);
        auto provider = std::make_shared<ai::AnthropicProvider>(
            "sk", "claude-haiku-5-5", transport, log.env,
            ai::AnthropicProvider::Options{local.url("/v1/messages"), nullptr, client});
        AnthropicBackend b(provider, "m", std::nullopt, 8192, log.env);
        auto result = run(b.summarize(transcript, two_sections()));
        std::vector<std::uint32_t> limits;
        for (auto& request : local.requests())
            limits.push_back(body_of(request)["max_tokens"].get<std::uint32_t>());
        EXPECT_EQ(limits, c.limits);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), *c.failure);
        } else {
            EXPECT_TRUE(result) << result.error().message();
        }
    }
}

// Anthropic's prompt cache matches on an unchanged beginning of the request. The repeat must
// therefore leave the first two content blocks exactly as they were and add the reminder behind
// them.
TEST_F(AnthropicBackendTest, TheReminderGoesLastWithoutACacheMark) {
    api.answer({ScriptedHttpServer::reply(200, tool_reply(R"({"x":1})")),
                ScriptedHttpServer::reply(200, tool_reply(good_payload))});
    ASSERT_TRUE(run(backend().summarize(transcript, two_sections())));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Copied out as a value, because body_of returns a temporary and a reference into it would
    // dangle after this statement.
    const json::Value first = body_of(requests[0])["messages"][0]["content"];
    const json::Value second = body_of(requests[1])["messages"][0]["content"];
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[1], first[1]);
    // Compares the whole block, so any further key, such as a cache mark, makes this fail.
    EXPECT_EQ(second[2], (json::Value{{"text", std::string(json_only_reminder)}, {"type", "text"}}));
}

// Only the first answer is cut off, so the line must be logged exactly once. The message names
// both the old limit and the new one.
TEST_F(AnthropicBackendTest, LogsTheDoubledLimit) {
    api.answer({ScriptedHttpServer::reply(200, tool_reply(std::nullopt, "max_tokens")),
                ScriptedHttpServer::reply(200, tool_reply(good_payload))});
    ASSERT_TRUE(run(backend().summarize(transcript, two_sections())));
    EXPECT_EQ(log.count("Summary truncated at 8192 tokens \u2014 retrying with 16384"), 1);
}

// Keeps the waits asked for and returns at once.
class RecordingSleeper final : public ai::Sleeper {
public:
    // The interface method is const, which is why the record and its lock are mutable. The lock is
    // released when the coroutine ends, and nothing is awaited while it is held.
    brund::Task<void> sleep_seconds(double seconds) const override {
        std::lock_guard lock(mutex);
        waits.push_back(seconds);
        co_return;
    }
    mutable std::mutex mutex;
    mutable std::vector<double> waits;
};

// Here the backend comes from build_summary_backend, so the starting limit of 8192 is not set by
// the test but has to come out of the settings and the builder.
TEST_F(AnthropicBackendTest, TheTransportsRetriesSitInsideEachOfTheBackendsRequests) {
    // Busy, then cut off; busy twice, then good: five exchanges, two
    // backend requests, three waits of the transport's ladder.
    const Answer busy = ScriptedHttpServer::reply(529, "overloaded");
    api.answer({busy, ScriptedHttpServer::reply(200, tool_reply(std::nullopt, "max_tokens")), busy, busy,
                ScriptedHttpServer::reply(200, tool_reply(good_payload))});
    auto sleeper = std::make_shared<RecordingSleeper>();
    norv::AppSettings settings;
    settings.backend = norv::AiBackendKind::Cloud;
    BackendLinks links(log.env);
    links.transport = std::make_shared<ai::RetryingTransport>(transport, sleeper, log.env);
    links.anthropic_endpoint = api.url("/v1/messages");
    auto engine = build_summary_backend(ai_backend_config(settings, std::string("sk"), std::nullopt),
                                        std::nullopt, links);
    ASSERT_TRUE(engine);
    auto summary = run((*engine)->summarize(transcript, two_sections()));
    ASSERT_TRUE(summary) << summary.error().message();
    std::vector<std::uint32_t> limits;
    for (auto& request : api.requests())
        limits.push_back(body_of(request)["max_tokens"].get<std::uint32_t>());
    // The transport repeats a busy exchange with an unchanged body, so the second request still
    // carries 8192. Only the cut-off answer reaches the backend, which doubles the limit; the two
    // busy replies and the good one that follow all belong to that second request and carry 16384.
    EXPECT_EQ(limits, (std::vector<std::uint32_t>{8192, 8192, 16384, 16384, 16384}));
    // The ladder starts afresh for each backend request: one wait of 1 s in the first, then 1 s
    // and 2 s in the second. Waits carried over from the first request would not go back to 1 s.
    EXPECT_EQ(sleeper->waits, (std::vector<double>{1.0, 1.0, 2.0}));
}

// The key has to be checked before anything goes out, so besides the error kind the test makes
// sure that the server recorded no request.
TEST_F(AnthropicBackendTest, AnEmptyKeySendsNothing) {
    auto result = run(backend("").summarize(transcript, two_sections()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::MissingApiKey);
    EXPECT_EQ(api.requests().size(), 0u);
}

// --- Ollama ----------------------------------------------------------------

std::string ollama_reply(const json::Value& message) {
    // Callers put the record into the message as a string, so it is JSON inside JSON: dump escapes
    // its quotes, and the backend has to parse a second time to reach the record.
    return json::dump(json::Value{{"message", message}, {"done", true}});
}

class OllamaBackendTest : public BackendTest {
protected:
    // The provider gets only the server's origin and adds paths such as /api/tags and /api/chat
    // itself. The language and the limit of 3000 feed into the golden request.
    OllamaBackend backend(std::string model = "qwen3.5:9b") {
        auto provider = std::make_shared<ai::OllamaProvider>(model, api.origin(), transport, client);
        return OllamaBackend(provider, model, std::string("auto"), 3000);
    }
    void installed(std::string_view tags) { api.list(ScriptedHttpServer::reply(200, tags)); }
};

TEST_F(OllamaBackendTest, ChecksTheModelThenAsksUnderTheSummarySchema) {
    installed(R"({"models":[{"name":"llama3:latest"},{"name":"qwen3.5:9b"}]})");
    api.answer({ScriptedHttpServer::reply(200, ollama_reply(json::Value{{"content", good_payload}}))});
    auto summary = run(backend().summarize(transcript, two_sections()));
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->model, "qwen3.5:9b");
    // Takes all requests and not just calls(), because the point is that the listing is asked for
    // before the chat.
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/tags");
    EXPECT_EQ(requests[1].target, "/api/chat");
    norv::test::expect_golden("summary_backend_ollama.json", requests[1].body);
}

// Covers the links from settings to engine: the override language wins over the one in the
// settings, and the time limit bounds the whole run. Without an override, "fr" from the settings
// becomes French in the prompt; with "de" as override the same config yields German.
TEST_F(OllamaBackendTest, TheBuiltEngineSpeaksTheOverrideLanguageWithinItsRunLimit) {
    installed(R"({"models":[{"name":"qwen3.5:9b"}]})");
    api.answer({ScriptedHttpServer::reply(200, ollama_reply(json::Value{{"content", good_payload}}))});
    norv::AppSettings settings;
    settings.backend = norv::AiBackendKind::Local;
    settings.ollama_base_url = api.origin();
    settings.output_language = "fr";
    const AiBackendConfig config = ai_backend_config(settings, std::nullopt, std::nullopt);
    BackendLinks links(log.env);
    links.transport = transport;
    links.stream_client = client;
    for (auto [override_language, named] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {std::nullopt, "French"}, {std::string("de"), "German"}}) {
        auto engine = build_summary_backend(config, override_language, links);
        ASSERT_TRUE(engine);
        ASSERT_TRUE(run((*engine)->summarize(transcript, two_sections())));
        // Both rounds share one server, whose record keeps growing, so the last call is the one
        // this round has just made.
        const std::string system = body_of(api.calls().back())["messages"][0]["content"].get<std::string>();
        // The language sentence has to close the system prompt; text added behind it would break
        // this check.
        EXPECT_TRUE(system.ends_with("Write the entire response in " + named + ".")) << system;
    }

    // A server that takes the request and never answers: the run ends at
    // its limit, not after the 900 s of one request.
    api.answer({Answer{{}, std::chrono::seconds(30)}});
    // Set before the engine is built, since the builder is what receives the links.
    links.summary_time_limit = std::chrono::milliseconds(300);
    auto engine = build_summary_backend(config, std::nullopt, links);
    ASSERT_TRUE(engine);
    const auto started = std::chrono::steady_clock::now();
    auto result = run((*engine)->summarize(transcript, two_sections()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::TimedOut);
    // The bound lies between the limit of 300 ms and the 30 s given to the scripted answer. A slow
    // machine still passes, while a run that waited for the server does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Unlike the Anthropic backend, this one does not ask again after an unreadable answer: the number
// of chats is 1 when the model was found and 0 when the model check already failed.
TEST_F(OllamaBackendTest, ReadsOrRefusesTheAnswerWithoutASecondChat) {
    struct Case {
        std::string name;
        std::string tags;
        std::string model;
        std::string chat_body;
        std::optional<std::string> failure;  // the error's display text; none: a summary
        std::size_t chats;
    };
    const std::string tags = R"({"models":[{"name":"llama3:latest"},{"name":"qwen3.5:9b"}]})";
    // A name without a tag stands for its latest tag, so llama3 finds llama3:latest. Listing
    // entries are matched by their name field, so one that has only a model field does not count.
    // The reasoning cases show that it is removed before the record is searched for: the stray
    // brace inside it must not be taken for the start of the record, and reasoning that is never
    // closed swallows even a good record behind it.
    const std::vector<Case> cases{
        {"untagged name matches latest", tags, "llama3", ollama_reply(json::Value{{"content", good_payload}}),
         std::nullopt, 1},
        {"model missing", R"({"models":[{"model":"qwen3.5:9b"}]})", "qwen3.5:9b", "", "qwen3.5:9b", 0},
        {"no models entry", R"({})", "qwen3.5:9b", "", "qwen3.5:9b", 0},
        {"reasoning before the record", tags, "qwen3.5:9b",
         ollama_reply(json::Value{{"content", "<think>let me see { </think>\n" + good_payload}}),
         std::nullopt, 1},
        {"unclosed reasoning", tags, "qwen3.5:9b",
         ollama_reply(json::Value{{"content", "<think>" + good_payload}}), "no JSON object found", 1},
        {"empty content", tags, "qwen3.5:9b", ollama_reply(json::Value{{"content", ""}}), "", 1},
        {"no message", tags, "qwen3.5:9b", R"({"done":true})", "missing message.content", 1},
        {"prose only", tags, "qwen3.5:9b", ollama_reply(json::Value{{"content", "Sure!"}}),
         "no JSON object found", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedApi local;
        local.list(ScriptedHttpServer::reply(200, c.tags));
        local.answer({ScriptedHttpServer::reply(200, c.chat_body)});
        auto provider = std::make_shared<ai::OllamaProvider>(c.model, local.origin(), transport, client);
        OllamaBackend b(provider, c.model, std::nullopt, 3000);
        auto result = run(b.summarize(transcript, two_sections()));
        // Listings are left out of this count, so 0 means that the model check stopped the run
        // before any chat was sent.
        EXPECT_EQ(local.calls().size(), c.chats);
        if (c.failure) {
            ASSERT_FALSE(result);
            // Looks for a part of the message only, so the words around it, for example around a
            // missing model's name, may change freely.
            EXPECT_NE(result.error().message().find(*c.failure), std::string::npos)
                << result.error().message();
        } else {
            EXPECT_TRUE(result) << result.error().message();
        }
    }
}

// Talks to the provider directly, without a backend. With no inputs it must return an empty list
// and send nothing.
TEST_F(OllamaBackendTest, EmbedsOneVectorPerInputOrRefusesTheAnswer) {
    ai::OllamaProvider provider("nomic-embed-text", api.origin(), transport, client);
    auto none = run(provider.embed({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(api.requests().size(), 0u);

    // Odd elements are tolerated as long as the number of entries fits. The string inside the
    // first entry is dropped, leaving 0.5 and 1, and the 7, which is not an array, becomes an
    // empty vector, so two inputs still give two vectors.
    api.answer({ScriptedHttpServer::reply(200, R"({"embeddings":[[0.5,"x",1],7]})")});
    auto vectors = run(provider.embed({"a", "b"}));
    ASSERT_TRUE(vectors) << vectors.error().message();
    EXPECT_EQ(*vectors, (std::vector<std::vector<float>>{{0.5f, 1.0f}, {}}));
    EXPECT_EQ(api.requests().back().target, "/api/embed");
    // Compared as text, so the order of the keys and the lack of spaces count as well.
    EXPECT_EQ(api.requests().back().body, R"({"input":["a","b"],"model":"nomic-embed-text"})");

    // Two vectors for three inputs are refused outright, since a shorter list would not tell the
    // caller which input went without one.
    api.answer({ScriptedHttpServer::reply(200, R"({"embeddings":[[1],[2]]})")});
    auto short_answer = run(provider.embed({"a", "b", "c"}));
    ASSERT_FALSE(short_answer);
    EXPECT_EQ(*short_answer.error().text_payload(), "expected 3 embeddings, got 2");

    api.answer({ScriptedHttpServer::reply(200, R"({"data":[]})")});
    auto missing = run(provider.embed({"a"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(*missing.error().text_payload(), "missing embeddings");
}

// --- OpenAI-compatible -----------------------------------------------------

std::string completion(std::string_view content, std::string_view finish = "stop") {
    // The finish reason "length" is how this API reports an answer cut off by the token limit;
    // "stop" marks a complete one.
    return json::dump(json::Value{
        {"choices",
         json::Value::array({json::Value{{"message", {{"content", content}}}, {"finish_reason", finish}}})}});
}

class OpenAiBackendTest : public BackendTest {
protected:
    OpenAiCompatBackend backend(std::string model = "m-local", std::string key = "sk-o") {
        auto provider = std::make_shared<ai::OpenAiCompatProvider>(api.url("/v1"), std::move(key), model,
                                                                   transport, client);
        // The sampling values are public fields and not constructor arguments, so they have to be
        // set before the backend sends its first request.
        provider->temperature = 0.6f;
        provider->top_p = 0.9f;
        return OpenAiCompatBackend(provider, std::string("fr"), 3000, log.env);
    }
};

TEST_F(OpenAiBackendTest, AsksFirstUnderTheResponseFormat) {
    api.answer({ScriptedHttpServer::reply(200, completion(good_payload))});
    auto summary = run(backend().summarize(transcript, two_sections()));
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->model, "m-local");
    // Skips any model listing, so the first entry is the chat request itself.
    const auto sent = api.calls().at(0);
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-o");
    norv::test::expect_golden("summary_backend_openai_compatible.json", sent.body);
}

// Two fallbacks are nested. Inside one attempt, a failed request with response_format is sent once
// more without it; around that, an unreadable answer leads to a second attempt with the reminder.
TEST_F(OpenAiBackendTest, FallsBackWithoutTheFormatAndRemindsOnce) {
    struct Case {
        std::string name;
        std::vector<Answer> answers;
        std::vector<bool> with_format;  // per request sent
        std::vector<bool> with_reminder;
        std::optional<std::string> failure;
    };
    const Answer good = ScriptedHttpServer::reply(200, completion(good_payload));
    const Answer prose = ScriptedHttpServer::reply(200, completion("Here is your summary."));
    const Answer refused = ScriptedHttpServer::reply(400, "response_format is not supported");
    // The refusal is not remembered between attempts: refused, prose, refused, prose shows the
    // second attempt starting with the format again, which makes four requests. When both requests
    // of an attempt fail, the later error is reported, hence "busy two". A cut-off answer ends the
    // run after one request with the limit of 3000 in its message, where the Anthropic backend
    // would double the limit.
    const std::vector<Case> cases{
        {"refused format", {refused, good}, {true, false}, {false, false}, std::nullopt},
        {"server fails twice",
         {ScriptedHttpServer::reply(500, "busy one"), ScriptedHttpServer::reply(500, "busy two")},
         {true, false},
         {false, false},
         "API error: busy two"},
        {"prose, then good", {prose, good}, {true, true}, {false, true}, std::nullopt},
        {"refused both times around the reminder",
         {refused, prose, refused, prose},
         {true, false, true, false},
         {false, false, true, true},
         "no JSON object found"},
        {"cut off", {ScriptedHttpServer::reply(200, completion("{", "length"))}, {true}, {false}, "3000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedApi local;
        local.answer(c.answers);
        auto provider =
            std::make_shared<ai::OpenAiCompatProvider>(local.url("/v1"), "", "m", transport, client);
        OpenAiCompatBackend b(provider, std::nullopt, 3000, log.env);
        auto result = run(b.summarize(transcript, two_sections()));
        std::vector<bool> with_format, with_reminder;
        for (auto& request : local.calls()) {
            const json::Value body = body_of(request);
            with_format.push_back(body.contains("response_format"));
            const std::string user = body["messages"][1]["content"].get<std::string>();
            // This backend adds the reminder to the end of the user message, after a blank line,
            // and not to the system message at index 0.
            with_reminder.push_back(user.ends_with("\n\n" + std::string(json_only_reminder)));
            EXPECT_FALSE(request.has_header("authorization"));
        }
        EXPECT_EQ(with_format, c.with_format);
        EXPECT_EQ(with_reminder, c.with_reminder);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message().find(*c.failure), std::string::npos)
                << result.error().message();
        } else {
            EXPECT_TRUE(result) << result.error().message();
        }
    }
    // The log belongs to the fixture and collects lines from all cases, several of which refuse
    // the format, so only a lower bound is checked. The server's own reply text is quoted in the
    // line.
    EXPECT_GE(
        log.count("OpenAI-compatible server rejected response_format (response_format is not supported) "
                  "\u2014 retrying without"),
        1);
}

// The first id of the listing goes both into the request and onto the summary, so the label names
// the model that was really asked for. A server without a listing leads to the fixed label
// "openai-compatible".
TEST_F(OpenAiBackendTest, LabelsTheSummaryWithTheServersModel) {
    api.list(ScriptedHttpServer::reply(200, R"({"data":[{"id":"m1"},{"id":"m2"}]})"));
    api.answer({ScriptedHttpServer::reply(200, completion(good_payload))});
    auto summary = run(backend("").summarize(transcript, two_sections()));
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->model, "m1");
    EXPECT_EQ(body_of(api.calls().at(0))["model"], "m1");

    ScriptedApi unlisted;
    unlisted.answer({ScriptedHttpServer::reply(200, completion(good_payload))});
    auto provider =
        std::make_shared<ai::OpenAiCompatProvider>(unlisted.url("/v1"), "", "", transport, client);
    auto labelled =
        run(OpenAiCompatBackend(provider, std::nullopt, 3000, log.env).summarize(transcript, two_sections()));
    ASSERT_TRUE(labelled);
    EXPECT_EQ(labelled->model, "openai-compatible");
}

// --- Local runtime ---------------------------------------------------------

// Answers complete_json from a script and keeps the requests and schemas.
class JsonProvider final : public ai::ChatProvider {
public:
    explicit JsonProvider(std::string answer) : answer_(std::move(answer)) {}
    std::string display_name() const override { return "json"; }
    std::size_t context_char_budget() const override { return 12000; }
    // Fails on purpose: a backend that used plain completion and not complete_json could not get a
    // summary out of this provider.
    brund::Task<ai::AiResult<std::string>> complete(ai::ChatRequest) const override {
        co_return std::unexpected(ai::AiError::parse());
    }
    brund::Task<ai::AiResult<std::string>> complete_json(ai::ChatRequest request,
                                                         json::Value schema) const override {
        // Request and schema are stored under one lock, so entries with the same index belong to
        // the same call.
        std::lock_guard lock(mutex_);
        requests.push_back(std::move(request));
        schemas.push_back(std::move(schema));
        co_return answer_;
    }
    mutable std::mutex mutex_;
    mutable std::vector<ai::ChatRequest> requests;
    mutable std::vector<json::Value> schemas;

private:
    std::string answer_;
};

TEST_F(BackendTest, LocalRuntimeAsksForOneEntryPerSection) {
    auto provider = std::make_shared<JsonProvider>(
        R"({"sections":[{"paragraphs":["Ship on Friday."],"bullets":[]},{"paragraphs":[],"bullets":["Bo: notes"]}],"action_items":[]})");
    LocalRuntimeBackend backend("qwen3.5-2b-q4", std::string("en"), provider);
    auto summary = run(backend.summarize(transcript, two_sections()));
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->model, "qwen3.5-2b-q4");
    ASSERT_EQ(provider->requests.size(), 1u);
    const ai::ChatRequest& sent = provider->requests[0];
    // There is no HTTP body to compare here, so the parts of the request are laid out as one
    // readable text for the golden file, with the schema last.
    std::ostringstream request;
    request << "system:\n"
            << sent.system << "\n\nuser:\n"
            << sent.turns.at(0).content << "\n\nmax_tokens: " << sent.max_tokens << "\n\nschema:\n"
            << json::dump(provider->schemas[0]) << "\n";
    norv::test::expect_golden("summary_backend_local_runtime.txt", request.str());
}

TEST_F(BackendTest, LocalRuntimeRefusesAnAnswerThatDoesNotFitTheTemplate) {
    struct Case {
        std::string name;
        std::string answer;
        Kind failure;
    };
    // The provider ignores the schema it is given, so these answers can break it, and the backend
    // has to check them itself. Blank strings do not count as text, and an action item alone does
    // not save a summary whose sections are all blank.
    const std::vector<Case> cases{
        {"two sections for three",
         R"({"sections":[{"paragraphs":["a"],"bullets":[]},{"paragraphs":["b"],"bullets":[]}],"action_items":[]})",
         Kind::Parse},
        {"only blanks",
         R"({"sections":[{"paragraphs":[" "],"bullets":[""]},{"paragraphs":[],"bullets":[]},{"paragraphs":[],"bullets":[]}],"action_items":[{"kind":"task","text":"x","assignee":null,"source_quote":null}]})",
         Kind::EmptyResponse},
        {"fenced", "```json\n{\"sections\":[],\"action_items\":[]}\n```", Kind::Parse},
    };
    Template three = two_sections();
    three.context = "";
    three.sections.push_back({"Risks", "What could go wrong."});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<JsonProvider>(c.answer);
        auto result = run(LocalRuntimeBackend("m", std::nullopt, provider).summarize(transcript, three));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.failure);
        // The request is recorded before the answer is judged, so it can be checked although the
        // run failed. Equal lower and upper bounds pin the array to the template's three sections.
        const json::Value sections = provider->schemas.at(0)["properties"]["sections"];
        EXPECT_EQ(sections["minItems"], 3);
        EXPECT_EQ(sections["maxItems"], 3);
        EXPECT_NE(provider->requests.at(0).turns.at(0).content.find("Context of this meeting:  Produce"),
                  std::string::npos);
    }
}

// --- Command-line programs -------------------------------------------------

// Plays the claude and codex programs: answers from a script, keeps each
// run's arguments and input, and the output schema file codex was given.
class ScriptedRunner final : public ai::CliRunner {
public:
    explicit ScriptedRunner(std::vector<std::expected<std::string, ai::AiError>> answers)
        : answers_(std::move(answers)) {}
    brund::Task<std::expected<std::string, ai::AiError>> run(
        std::string, std::vector<std::string> arguments, std::optional<std::string> input) const override {
        std::lock_guard lock(mutex_);
        // Stops one short of the end, so a value follows any flag it finds; i + 1 also avoids the
        // wrap-around that size() - 1 would have on an empty list.
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
            if (arguments[i] == "--output-schema") {
                // Reads the file during the run, because the path may no longer lead anywhere once
                // the run is over.
                std::ifstream file(arguments[i + 1], std::ios::binary);
                std::stringstream text;
                text << file.rdbuf();
                schema_files.push_back(text.str());
            }
        // Must come after the loop above, which still reads the arguments that are moved away
        // here.
        runs.push_back({std::move(arguments), input.value_or("")});
        // The run was just added, so size() - 1 is its own index, held to the last answer when the
        // script is shorter: with one answer, the second run takes min(1, 0) = 0. An empty script
        // throws from at().
        auto answer = answers_.at(std::min(runs.size() - 1, answers_.size() - 1));
        co_return answer;
    }
    struct Run {
        std::vector<std::string> arguments;
        std::string input;
    };
    mutable std::mutex mutex_;
    mutable std::vector<Run> runs;
    mutable std::vector<std::string> schema_files;

private:
    std::vector<std::expected<std::string, ai::AiError>> answers_;
};

std::string argument_after(const std::vector<std::string>& arguments, std::string_view name) {
    // The first match wins. A flag that is missing or stands last has no value and gives an empty
    // string.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == name) return arguments[i + 1];
    return "";
}

TEST_F(BackendTest, CommandLineBackendsAskOnceMoreOnlyForAnUnreadableAnswer) {
    using Reply = std::expected<std::string, ai::AiError>;
    struct Case {
        std::string name;
        bool codex;
        std::vector<Reply> answers;
        std::size_t runs;
        std::optional<Kind> failure;
    };
    const Reply good{good_payload};
    const Reply prose{"I could not find anything."};
    // Blank or unreadable text is worth one more run, whereas an error from the runner itself,
    // such as exit code 127 or 2, is passed on after a single run.
    const std::vector<Case> cases{
        {"claude reads at once", false, {good}, 1, std::nullopt},
        {"claude blank, then good", false, {Reply{""}, good}, 2, std::nullopt},
        {"claude unreadable twice", false, {prose, prose}, 2, Kind::InvalidJson},
        {"claude cannot start", false, {std::unexpected(ai::AiError::http(127, "no claude"))}, 1, Kind::Http},
        {"codex reads at once", true, {good}, 1, std::nullopt},
        {"codex unreadable, then good", true, {prose, good}, 2, std::nullopt},
        {"codex exits non-zero", true, {std::unexpected(ai::AiError::http(2, "bad"))}, 1, Kind::Http},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<ScriptedRunner>(c.answers);
        // Declared ahead of the branches because they use different backend types, while the
        // checks below are shared.
        AiResult<GeneratedSummary> result;
        if (c.codex) {
            // The program must be found where only this user can change it;
            // the scripted runner stands in for running it.
            brund::test::TempDir home;
            const auto program = home / ".local/bin/codex";
            std::filesystem::create_directories(program.parent_path());
            brund::test::write_file(program, "#!/bin/sh\nexit 9\n");
            // Sets exactly read, write and execute for the owner, whatever the umask left, so the
            // program can be run and no one else can change it.
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
            std::filesystem::create_directories(home / "tmp");
            // An invented environment keeps the real user's home out of the test. The program's
            // folder is not on this PATH, so the lookup has to reach it through HOME.
            auto env = brund::Env::for_test({{"HOME", home.path().string()},
                                             {"PATH", "/usr/bin:/bin"},
                                             {"TMPDIR", (home / "tmp").string()}});
            auto provider = std::make_shared<ai::CodexCliProvider>(env, "codex", runner);
            result = run(CodexCliBackend(provider, std::nullopt).summarize(transcript, two_sections()));
        } else {
            auto provider = std::make_shared<ai::ClaudeCodeProvider>("claude", "haiku", runner);
            result = run(ClaudeCodeBackend(provider, std::nullopt).summarize(transcript, two_sections()));
        }
        ASSERT_EQ(runner->runs.size(), c.runs);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), *c.failure);
        } else {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(result->model, c.codex ? "codex-cli" : "claude-code");
        }
        if (c.codex) {
            for (const std::string& schema : runner->schema_files)
                EXPECT_EQ(schema, codex_summary_output_schema);
            // The loop above would also pass with no schema files, so the count makes sure that
            // the repeated run was given the schema too.
            EXPECT_EQ(runner->schema_files.size(), c.runs);
            // Each attempt had a run folder of its own, gone afterwards.
            std::set<std::string> folders;
            for (const auto& r : runner->runs) folders.insert(argument_after(r.arguments, "--cd"));
            // A folder used for two runs would shrink to a single entry in the set and make the
            // sizes differ.
            EXPECT_EQ(folders.size(), c.runs);
            for (const std::string& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
        } else if (c.runs == 2) {
            const std::string first = argument_after(runner->runs[0].arguments, "--system-prompt");
            const std::string second = argument_after(runner->runs[1].arguments, "--system-prompt");
            // For claude the reminder goes to the end of the system prompt, and the input with the
            // transcript stays the same in both runs.
            EXPECT_EQ(second, first + "\n\n" + std::string(json_only_reminder));
            EXPECT_EQ(runner->runs[1].input, runner->runs[0].input);
        }
    }
}

TEST(CodexSummarySchema, IsTheFixedTextOfTheSummaryRecord) {
    // The size notices any edit that changes the length, even in spacing that parsing would
    // ignore. The checks below confirm that the text is still JSON and still demands the record's
    // fields.
    EXPECT_EQ(codex_summary_output_schema.size(), 638u);
    auto value = json::parse(codex_summary_output_schema);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["required"], json::Value::array({"summary_markdown", "action_items"}));
    // Fits the four keys of the action item in good_payload, where source_quote is present as null
    // and not left out.
    EXPECT_EQ((*value)["properties"]["action_items"]["items"]["required"].size(), 4u);
}

// The context stands between two fixed spaces that both remain when it is blank. Merging them
// would change the prompt text that the backends send.
TEST(SummaryUserText, KeepsTheTwoSpacesOfAnEmptyContext) {
    Template t = two_sections();
    t.context = "";
    EXPECT_EQ(summary_user_text("A: hi", t),
              "Transcript:\nA: hi\n\nContext of this meeting:  Produce the summary as a \"Team sync\" record "
              "following the rules in the system prompt.");
}

}  // namespace
