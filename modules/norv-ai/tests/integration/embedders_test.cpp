#include "norv-ai/embedders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "../../../../suite/brund-ai/tests/integration/stand_in_runtime.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/local_model_store.h"
#include "brund-json/json.h"
#include "brund-support/lock_file.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace norv::ai;
namespace ai = brund::ai;
namespace json = brund::json;
using ai::test::StandInRuntime;
using brund::test::ScriptedHttpServer;
using namespace std::chrono_literals;

// Searches depth first for a member named "inputs", so the tests need not know how deep the
// envelope nests it. Arrays are not entered, and the result is null when nothing is found. The
// pointer leads into `value`, which has to outlive it.
const json::Value* find_inputs(const json::Value& value) {
    if (!value.is_object()) return nullptr;
    // A direct member wins over one nested deeper.
    if (auto found = value.find("inputs"); found != value.end()) return &*found;
    for (const auto& [key, member] : value.items())
        if (const json::Value* inner = find_inputs(member)) return inner;
    return nullptr;
}

// Lays out a runtime folder as the embedder expects it. A test that needs answers also calls
// `serve_here`; without it no runtime is registered.
class LocalEmbedderTest : public testing::Test {
protected:
    void SetUp() override {
        location.root = dir / "ai";
        location.runtime_program = dir / "runtime";
        location.engine_program = dir / "engine";
        location.client_name = "norv";
        // Present, as delivered programs are; the stand-in served here is
        // found first, so neither is started.
        brund::test::write_file(location.runtime_program, "#!/bin/sh\nexit 1\n");
        std::filesystem::permissions(location.runtime_program, std::filesystem::perms::owner_all);
        brund::test::write_file(location.engine_program, "engine");
        // `serve_here` creates its lock and registration files in this folder, so it has to exist
        // first.
        std::filesystem::create_directories(ai::runtime_dir(location.root));
    }
    // The stand-in serves as the folder's living runtime: this process
    // holds runtime.oslock and registers it.
    void serve_here(const StandInRuntime& runtime) {
        auto lock = brund::LockFile::try_acquire(ai::runtime_dir(location.root) / "runtime.oslock",
                                                 {brund::FileAccess::OwnerOnly});
        // Two things can go wrong: the attempt itself can fail, or it can succeed without giving a
        // lock because another holder has it.
        ASSERT_TRUE(lock && *lock);
        // Moved into the fixture so that the lock outlives this function. Released at the end of
        // this call, it would no longer mark the runtime as living.
        life = std::move(**lock);
        // Written only once the lock is held, with this process's own id, so the registration and
        // the lock name the same living process.
        brund::test::write_file(ai::runtime_dir(location.root) / "runtime.json",
                                runtime.registration_json(static_cast<std::uint32_t>(::getpid())));
    }
    static ai::LocalRuntimeTimings quick() {
        ai::LocalRuntimeTimings timings;
        timings.probe = 500ms;
        timings.start_wait = 2s;
        timings.startup_lock = 2s;
        timings.poll = 20ms;
        timings.request = 2s;
        return timings;
    }
    // Answers each embed request with one vector per input whose first
    // component counts the inputs seen so far.
    static StandInRuntime::Answer numbered(const json::Value& envelope, std::atomic<int>& seen) {
        const json::Value* inputs = find_inputs(envelope);
        std::string vectors;
        for (std::size_t i = 0; inputs && i < inputs->size(); ++i) {
            std::string vector = "[" + std::to_string(++seen);
            // One counted component and 1023 fillers make 1024, the size that also appears in the
            // embedder's index key.
            for (int k = 1; k < 1024; ++k) vector += ",0.5";
            vectors += (vectors.empty() ? "" : ",") + vector + "]";
        }
        return StandInRuntime::Answer{{R"({"type":"embedded","vectors":[)" + vectors + "]}"}};
    }

    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 4);
    brund::test::TempDir dir;
    ai::LocalRuntimeLocation location;
    // Empty until `serve_here` fills it. It is declared after `dir`, so the lock is released
    // before the folder is removed.
    std::optional<brund::LockFile> life;
    brund::Env env = brund::Env::for_test({});
};

TEST_F(LocalEmbedderTest, CutsEveryTextAndSendsPassagesInBatchesOfSixteen) {
    std::atomic<int> seen = 0;
    StandInRuntime stand_in([&seen](const json::Value& envelope) { return numbered(envelope, seen); });
    serve_here(stand_in);
    const LocalRuntimeEmbedder embedder(env, location, quick());

    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back("passage " + std::to_string(i));
    // Index 17 falls in the second batch at position 17 - 16 = 1, so the cut is also tested beyond
    // the first batch.
    texts[17] = std::string(500, 'x');
    auto vectors = runtime->block_on(embedder.embed_passages(texts));
    ASSERT_TRUE(vectors) << vectors.error().message();
    ASSERT_EQ(vectors->size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ((*vectors)[i][0], static_cast<float>(i + 1));

    auto question = runtime->block_on(embedder.embed_query(std::string(500, 'q')));
    ASSERT_TRUE(question) << question.error().message();

    const auto envelopes = stand_in.envelopes();
    std::vector<std::vector<std::string>> sent;
    for (const std::string& text : envelopes) {
        // Kept in a local variable because `inputs` points into it. Envelopes without inputs are
        // other traffic with the runtime and are skipped.
        const json::Value envelope = json::parse(text).value();
        if (const json::Value* inputs = find_inputs(envelope))
            sent.push_back(inputs->get<std::vector<std::string>>());
    }
    // Two passage batches, 16 and 4, and one request for the question.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 16u);
    EXPECT_EQ(sent[1].size(), 4u);
    EXPECT_EQ(sent[1][1], std::string(384, 'x'));
    // The 384 characters apply to the question alone; the instruction before it is added on top
    // and is not cut.
    EXPECT_EQ(sent[2],
              (std::vector<std::string>{"Instruct: Given a question about meetings, retrieve relevant "
                                        "transcript passages that answer the question\nQuery: " +
                                        std::string(384, 'q')}));
    // An empty list succeeds without a request, so the envelope count stays as it was.
    EXPECT_TRUE(runtime->block_on(embedder.embed_passages({}))->empty());
    EXPECT_EQ(stand_in.envelopes().size(), envelopes.size());
}

// The fixture places the programs but no model file, so the factory offers nothing. Constructing
// the embedder directly still works and gives the key without the file.
TEST_F(LocalEmbedderTest, IsOfferedOnlyWithTheModelFileInPlace) {
    EXPECT_EQ(local_runtime_embedder(env, location), std::nullopt);
    const ai::LocalModel& model = **ai::local_model_by_id(ai::local_embedding_model_id);
    // The model's hash and the cut length are both part of the key, so a change to either gives a
    // different key.
    EXPECT_EQ(LocalRuntimeEmbedder(env, location).index_key(),
              "brund:" + std::string(model.sha256) + ":last:1024:meeting-v1:chars384");
}

// Unlike the local embedder, this one sends the 500 characters of the question uncut, and both
// passages go in one request.
TEST(OllamaEmbedderTest, PutsTheFamilysPrefixesBeforeWholeTexts) {
    auto runtime = brund::test::start_runtime(2, 4);
    ScriptedHttpServer server([](const ScriptedHttpServer::Received& received) {
        const json::Value body = json::parse(received.body).value();
        std::string vectors;
        // Returns as many vectors as there were inputs, so the reply fits both the single question
        // and the two passages.
        for (std::size_t i = 0; i < body["input"].size(); ++i)
            vectors += (i ? "," : "") + std::string("[1,2]");
        return ScriptedHttpServer::reply(200, R"({"embeddings":[)" + vectors + "]}");
    });
    auto transport = std::make_shared<ai::ClientTransport>(ai::AiHttpClient::create());
    // The mixed case shows that the family is recognised regardless of case, while the index key
    // keeps the name as given.
    auto embedder = ollama_embedder("Nomic-Embed-Text", server.origin(), transport);
    EXPECT_EQ(embedder->index_key(), "ollama:Nomic-Embed-Text");
    const std::string long_question(500, 'q');
    ASSERT_TRUE(runtime->block_on(embedder->embed_query(long_question)));
    auto passages = runtime->block_on(embedder->embed_passages({"a", "b"}));
    ASSERT_TRUE(passages);
    EXPECT_EQ(passages->size(), 2u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(json::parse(requests[0].body).value()["input"],
              json::Value::array({"search_query: " + long_question}));
    EXPECT_EQ(json::parse(requests[1].body).value()["input"],
              json::Value::array({"search_document: a", "search_document: b"}));
}

}  // namespace

namespace {

TEST(OllamaEmbeddingModel, PrefersTheKnownFamiliesInOrder) {
    struct Case {
        std::vector<std::string> installed;
        std::optional<std::string> chosen;
    };
    // Preference between known families beats the order of the list, so "bge-m3" wins from third
    // place. A name outside them is taken when its family part contains "embed", and the first
    // such name wins: "my-embedder:1" before "other-embed:2".
    const Case cases[] = {
        {{"nomic-embed-text:latest", "qwen3.5:9b", "bge-m3:567m"}, "bge-m3:567m"},
        {{"snowflake-arctic-embed:l", "snowflake-arctic-embed2:568m"}, "snowflake-arctic-embed2:568m"},
        {{"Multilingual-E5-Large:q8"}, "Multilingual-E5-Large:q8"},
        {{"qwen3.5:9b", "my-embedder:1", "other-embed:2"}, "my-embedder:1"},
        {{"llama3:embed"}, std::nullopt},  // a tag is not a family
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pick_ollama_embedding_model(c.installed), c.chosen);
}

// The server lists a chat model first and an embedding model second, so the choice has to skip the
// first entry.
TEST(ChooseEmbedder, TakesTheServersModelElseNone) {
    auto runtime = brund::test::start_runtime(2, 4);
    ScriptedHttpServer server([](const ScriptedHttpServer::Received&) {
        return ScriptedHttpServer::reply(200,
                                         R"({"models":[{"name":"qwen3.5:9b"},{"name":"bge-m3:latest"}]})");
    });
    auto transport = std::make_shared<ai::ClientTransport>(ai::AiHttpClient::create());
    brund::test::TempDir dir;
    // No delivered runtime beside the test program: no local fallback.
    const brund::Env env = brund::Env::for_test({{"BRUND_AI_DIR", (dir / "ai").string()}});
    auto chosen =
        runtime->block_on(choose_embedder(env, norv::AiBackendKind::Local, server.origin(), transport));
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)->index_key(), "ollama:bge-m3:latest");
    // The same server is offered again, but with the cloud backend it is not asked, and without a
    // local runtime no embedder is left.
    auto other =
        runtime->block_on(choose_embedder(env, norv::AiBackendKind::Cloud, server.origin(), transport));
    EXPECT_EQ(other, std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);  // only the Ollama backend asks the server
}

}  // namespace
