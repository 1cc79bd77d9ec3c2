/*
 * Drives the backend connection check and the summary run against scripted HTTP servers, a
 * temporary home folder and a recording backend. A test sets the server's answers, builds a config
 * with `config`, runs it through `check`, and then compares both the result and the requests the
 * server received. The request counts matter as much as the messages, because they show when a
 * check stops early, retries or starts nothing. Answers have to be set before the check runs,
 * since until then the server replies 500 to everything.
 */
#include "norv-ai/backend_checks.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "brund-ai/error.h"
#include "brund-ai/local_catalog.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/local_model_store.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace norv::ai;
using norv::AiBackendKind;
using norv::Template;
namespace ai = brund::ai;
using brund::test::ScriptedHttpServer;
using Answer = ScriptedHttpServer::Answer;
using Kind = ai::AiError::Kind;

// Answers each request by its path: "/models" and "/api/tags" from the
// listing, every other one from the chat answer.
class ScriptedServer {
public:
    // The handler reads `listing_` and `chat_` through `this` while a test may be replacing them,
    // so both sides take `mutex_`.
    ScriptedServer()
        : server_([this](const ScriptedHttpServer::Received& received) {
              std::lock_guard lock(mutex_);
              const bool listing =
                  received.target.ends_with("/models") || received.target.ends_with("/api/tags");
              return listing ? listing_ : chat_;
          }) {}
    // Replaces both answers together. Leaving out `chat` resets it to a 500, so an earlier chat
    // answer does not carry over.
    void answer(Answer listing, Answer chat = ScriptedHttpServer::reply(500, "")) {
        std::lock_guard lock(mutex_);
        listing_ = std::move(listing);
        chat_ = std::move(chat);
    }
    std::string url(std::string_view path) const { return server_.url(path); }
    std::vector<ScriptedHttpServer::Received> requests() const { return server_.requests(); }

private:
    std::mutex mutex_;
    Answer listing_ = ScriptedHttpServer::reply(500, "");
    Answer chat_ = ScriptedHttpServer::reply(500, "");
    // Declared last so that it is constructed after the mutex and the answers its handler reads,
    // and destroyed before them.
    ScriptedHttpServer server_;
};

// Gives each test its own runtime, home folder, environment and server, so files and request
// counts start fresh.
class BackendCheckTest : public testing::Test {
protected:
    // Points both configurable base URLs at the scripted server; the compatible one gets the "/v1"
    // prefix, the Ollama one none. No keys are passed, so a test that needs one sets it on the
    // returned config.
    AiBackendConfig config(AiBackendKind backend) {
        norv::AppSettings settings;
        settings.backend = backend;
        settings.ollama_base_url = server.url("");
        settings.open_ai_compatible_base_url = server.url("/v1");
        return ai_backend_config(settings, std::nullopt, std::nullopt);
    }
    // Runs the probe to its end on the test's runtime. The last argument redirects the cloud model
    // list to the scripted server, so no test reaches the real service.
    AiResult<std::string> check(AiBackendConfig c) {
        return runtime->block_on(
            probe_summary_backend_with(env, std::move(c), transport, server.url("/v1/models")));
    }

    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 4);
    brund::test::TempDir home;
    // PATH names a folder that is not created, and HOME is the temporary folder. Programs
    // installed on the developer's machine therefore cannot change a result.
    brund::Env env = brund::Env::for_test({{"HOME", home.path().string()},
                                           {"PATH", (home / "none").string()},
                                           {"TMPDIR", home.path().string()},
                                           {"BRUND_AI_DIR", (home / "ai").string()}});
    std::shared_ptr<ai::HttpTransport> transport =
        std::make_shared<ai::ClientTransport>(ai::AiHttpClient::create());
    ScriptedServer server;
};

TEST_F(BackendCheckTest, CloudAsksForTheModelListOnceWithTheKey) {
    // A missing key is reported before anything is sent, which the zero request count below
    // confirms.
    auto without_key = check(config(AiBackendKind::Cloud));
    ASSERT_FALSE(without_key);
    EXPECT_EQ(without_key.error().kind(), Kind::MissingApiKey);
    EXPECT_EQ(server.requests().size(), 0u);

    AiBackendConfig with_key = config(AiBackendKind::Cloud);
    with_key.anthropic_api_key = "sk-a";
    // The list holds only "other", not the model named in the message. The check still succeeds,
    // because for this backend a 200 proves the key and the list is not compared.
    server.answer(ScriptedHttpServer::reply(200, R"({"data":[{"id":"other"}]})"));
    EXPECT_EQ(check(with_key), "Anthropic API key accepted \u2014 using \u201cclaude-haiku-5-5\u201d.");
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/v1/models");
    EXPECT_EQ(sent.body, "");
    // The HTTP client may send headers of its own, so only these two are compared, in the order
    // they were received.
    std::vector<std::string> ours;
    for (const auto& [name, value] : sent.headers)
        if (name == "x-api-key" || name == "anthropic-version") ours.push_back(name + "=" + value);
    EXPECT_EQ(ours, (std::vector<std::string>{"x-api-key=sk-a", "anthropic-version=2023-06-01"}));

    // The status and the body text both have to survive into the error. One request for the
    // accepted key and one for the refused key make two in all.
    server.answer(ScriptedHttpServer::reply(401, "invalid x-api-key"));
    auto refused = check(with_key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ai::AiError::http(401, "invalid x-api-key"));
    EXPECT_EQ(server.requests().size(), 2u);  // no retries
}

TEST_F(BackendCheckTest, OllamaNamesTheModelItLacks) {
    // A name without a tag matches its ":latest" entry, so "gemma" is found as "gemma:latest".
    // "gemma:8b" names another tag and is reported missing, although the same family is installed.
    server.answer(ScriptedHttpServer::reply(200, R"({"models":[{"name":"gemma:latest"}]})"));
    AiBackendConfig c = config(AiBackendKind::Local);
    c.ollama_model = "gemma";
    EXPECT_EQ(check(c), "Ollama is running \u2014 \u201cgemma\u201d is installed.");
    c.ollama_model = "gemma:8b";
    auto missing = check(c);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ai::AiError::backend_unavailable(
                                   "Ollama is running, but the model \u201cgemma:8b\u201d is not "
                                   "installed. Run `ollama pull gemma:8b` or pick an installed model."));
}

// Covers how the model list and a chat request together decide the result. A failed list alone is
// no failure: the chat answer then decides, and its error is the one passed on.
TEST_F(BackendCheckTest, OpenAiCompatibleComparesTheModelWithTheList) {
    const std::string chat_ok = R"({"choices":[{"message":{"content":"OK"},"finish_reason":"stop"}]})";
    struct Case {
        std::string name;
        std::string model;
        Answer listing;
        Answer chat;
        AiResult<std::string> result;
        // The exact number of requests the server must see. With a named model and a usable list
        // one is enough, as in "model not served"; a 404 on the list adds the chat request, which
        // makes two.
        std::size_t requests;
    };
    // An empty list with a named model counts as connected, since nothing contradicts the name.
    // With no model named, the first listed one is reported, here "x" from x and y, and the 500
    // set for chat does not turn the result into an error.
    const std::vector<Case> cases{
        {"no listing, chat works", "m", ScriptedHttpServer::reply(404, "no"),
         ScriptedHttpServer::reply(200, chat_ok), std::string("Connected."), 2},
        {"no listing, no chat", "m", ScriptedHttpServer::reply(404, "no"),
         ScriptedHttpServer::reply(404, "nope"), std::unexpected(ai::AiError::api("nope")), 2},
        {"model not served", "m", ScriptedHttpServer::reply(200, R"({"data":[{"id":"a"},{"id":"b"}]})"),
         ScriptedHttpServer::reply(500, ""),
         std::unexpected(ai::AiError::backend_unavailable(
             "The server is reachable, but it does not serve the model \u201cm\u201d. Available: a, b.")),
         1},
        {"empty list", "m", ScriptedHttpServer::reply(200, R"({"data":[]})"),
         ScriptedHttpServer::reply(500, ""), std::string("Connected \u2014 using \u201cm\u201d."), 1},
        {"first listed model", "", ScriptedHttpServer::reply(200, R"({"data":[{"id":"x"},{"id":"y"}]})"),
         ScriptedHttpServer::reply(500, ""), std::string("Connected \u2014 using \u201cx\u201d."), 2},
        {"nothing listed", "", ScriptedHttpServer::reply(200, R"({"data":[]})"),
         ScriptedHttpServer::reply(500, ""),
         std::string("Connected \u2014 the server does not list any model."), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so its request count starts at zero.
        ScriptedServer local;
        local.answer(c.listing, c.chat);
        AiBackendConfig cfg = config(AiBackendKind::OpenAiCompatible);
        // `config` points at the fixture's server, so the base URL is replaced here, and the probe
        // is called directly because `check` would pass the fixture's list URL.
        cfg.openai_compatible_base_url = local.url("/v1");
        cfg.openai_compatible_model = c.model;
        auto result =
            runtime->block_on(probe_summary_backend_with(env, cfg, transport, local.url("/v1/models")));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(local.requests().size(), c.requests);
    }
}

TEST_F(BackendCheckTest, LocalRuntimeRefusesAMissingModelFileWithoutStartingTheRuntime) {
    // The order matters: both rounds share one home folder, and the folder made in the second
    // round would otherwise still be there for the "no file" round.
    for (bool folder_in_place : {false, true}) {
        SCOPED_TRACE(folder_in_place ? "a folder at the model's path" : "no file");
        const ai::LocalModel* model = *ai::local_model_by_id("qwen3.5-2b-q4");
        // Something exists at the path but is not a regular file, so a plain existence test would
        // wrongly accept it.
        if (folder_in_place) std::filesystem::create_directories(ai::local_model_path(home / "ai", *model));
        auto result = check(config(AiBackendKind::Integrated));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  ai::AiError::model_unavailable("qwen3.5-2b-q4: download or repair the model in Settings"));
        // The runtime's folder is still absent, which shows that the check gave up before
        // preparing a runtime.
        EXPECT_FALSE(std::filesystem::exists(ai::runtime_dir(home / "ai")));
    }
}

TEST_F(BackendCheckTest, CommandLineProgramsAreFoundNotStarted) {
    const auto program = home / ".local/bin/claude";
    std::filesystem::create_directories(program.parent_path());
    // If the script were run, it would leave a file named after itself with ".ran" added. The
    // absence of that file below proves the program was only located.
    brund::test::write_file(program, "#!/bin/sh\ntouch \"$0.ran\"\n");
    // Written files are not executable by default, so the execute permission is added for the
    // program to count as one.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_EQ(check(config(AiBackendKind::ClaudeCode)), "Claude Code CLI found at " + program.string() + ".");
    EXPECT_FALSE(std::filesystem::exists(program.string() + ".ran"));
    // No matching program was placed in the home folder and PATH leads nowhere, so this backend
    // has nothing to find.
    auto missing = check(config(AiBackendKind::CodexCli));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Kind::BackendUnavailable);
}

TEST_F(BackendCheckTest, OllamaModelListIsEmptyOnAnyFailure) {
    // The names come back sorted and without duplicates: b, a, b becomes a, b.
    server.answer(ScriptedHttpServer::reply(200, R"({"models":[{"name":"b"},{"name":"a"},{"name":"b"}]})"));
    EXPECT_EQ(runtime->block_on(list_ollama_models_checked(server.url(""))),
              (std::vector<std::string>{"a", "b"}));
    server.answer(ScriptedHttpServer::reply(500, "down"));
    EXPECT_TRUE(runtime->block_on(list_ollama_models_checked(server.url(""))).empty());
    // The address belongs to a range reserved for documentation, so no server is expected there.
    // An unreachable server gives the same empty list as a 500.
    EXPECT_TRUE(runtime->block_on(list_ollama_models_checked("http://192.0.2.1:11434")).empty());
}

// Keeps what it was asked to summarize.
class RecordingBackend final : public SummaryBackend {
public:
    // Fails with a different error than `summarize_with_blocks`, so the timeout seen in the test
    // can only come from the other override.
    brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view, const Template&) const override {
        co_return std::unexpected(ai::AiError::parse());
    }
    brund::Task<AiResult<GeneratedSummary>> summarize_with_blocks(
        std::string_view transcript, const Template&, const SummaryContextBlocks& blocks) const override {
        // The lists are mutable because the interface is const. The transcript arrives as a view
        // and is copied into a string, so it can be compared after the run has ended.
        std::lock_guard lock(mutex);
        transcripts.emplace_back(transcript);
        // Only the total is kept; how the blocks divide into primary and secondary is not checked.
        block_counts.push_back(blocks.primary.size() + blocks.secondary.size());
        co_return std::unexpected(ai::AiError::timed_out());
    }
    mutable std::mutex mutex;
    mutable std::vector<std::string> transcripts;
    mutable std::vector<std::size_t> block_counts;
};

// Runs the same input without and with a user name. The backend's timeout has to come through
// unchanged, and the recorded transcripts show what was really sent.
TEST_F(BackendCheckTest, ASummaryRunPassesTheBackendsResultOn) {
    auto backend = std::make_shared<RecordingBackend>();
    norv::TranscriptSegment segment;
    segment.speaker_label = "me";
    segment.text = "Hello";
    SummaryInput input = new_summary_input({segment}, Template{"general", "General", "", {}});
    input.open_items = "Open: the budget";
    auto plain = runtime->block_on(summary_options_from_settings(backend, input));
    input.recording_user = "Ana";
    auto named = runtime->block_on(summary_options_from_settings(backend, input));
    EXPECT_EQ(plain.error(), ai::AiError::timed_out());
    EXPECT_EQ(named.error(), ai::AiError::timed_out());
    // The name adds an introductory sentence and a blank line before the transcript. The label
    // "me" is written as "Me" in both runs.
    EXPECT_EQ(
        backend->transcripts,
        (std::vector<std::string>{"Me: Hello", "The recording user (speaker \"Me\") is Ana.\n\nMe: Hello"}));
    // One block in each run: the user's name goes into the transcript text and does not become a
    // block.
    EXPECT_EQ(backend->block_counts, (std::vector<std::size_t>{1, 1}));
}

}  // namespace
