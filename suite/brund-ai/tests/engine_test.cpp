#include "brund-ai/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "brund-ai/engine_owner.h"
#include "brund-ai/local_runtime.h"

namespace {

using namespace brund::ai;

TEST(AccessToken, IsTwoVersionFourUuidsInLowerCaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string token = new_access_token();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        // Characters 13 and 45 hold the version, 17 and 49 the variant.
        EXPECT_EQ(token[12], '4') << token;
        EXPECT_EQ(token[44], '4') << token;
        EXPECT_NE(std::string_view("89ab").find(token[16]), std::string_view::npos) << token;
        EXPECT_NE(std::string_view("89ab").find(token[48]), std::string_view::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(EngineBuildId, NamesTheShippedEngineCommitProcessorAndBackend) {
    const std::string_view id = engine_build_id();
    ASSERT_EQ(id.size(), 57u);
    EXPECT_TRUE(id.starts_with("llama-"));
    EXPECT_TRUE(id.ends_with("-x86_64-cpu"));
    EXPECT_EQ(id.substr(6, 40).find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

TEST(EngineCatalog, FindsIdsExactlyAndTellsTheEmbeddingModel) {
    EngineCatalog catalog;
    auto embedding = catalog.find("qwen3-embedding-0.6b-q8");
    ASSERT_TRUE(embedding);
    EXPECT_TRUE(catalog.is_embedding(**embedding));
    auto chat = catalog.find("qwen3.5-2b-q4");
    ASSERT_TRUE(chat);
    EXPECT_FALSE(catalog.is_embedding(**chat));
    EXPECT_EQ(catalog.find(" qwen3.5-2b-q4"), std::unexpected(AiError::model_unavailable(" qwen3.5-2b-q4")));
    EXPECT_EQ(catalog.find(std::string(100, 'z')),
              std::unexpected(AiError::model_unavailable(std::string(80, 'z'))));
}

TEST(EmbedInputs, AreOneToSixteenTextsOfAtMostTwoThousandBytesNotBlank) {
    struct Case {
        const char* label;
        std::vector<std::string> inputs;
        bool valid;
    };
    const Case cases[] = {
        {"one word", {"a"}, true},
        {"sixteen", std::vector<std::string>(16, "x"), true},
        {"seventeen", std::vector<std::string>(17, "x"), false},
        {"none", {}, false},
        {"2000 bytes", {std::string(2000, 'b')}, true},
        {"2001 bytes", {std::string(2001, 'b')}, false},
        {"spaces only", {"a", "   "}, false},
        {"no-break space only", {"\u00a0"}, false},
        {"empty", {""}, false},
        {"spaces around a word", {"  w  "}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(embed_inputs_valid(c.inputs), c.valid) << c.label;
}

TEST(SchemaResponseFormat, IsWrittenCompactWithSortedMembers) {
    auto schema =
        brund::json::parse(R"({"type":"object","required":["a"],"properties":{"a":{"type":"string"}}})");
    ASSERT_TRUE(schema);
    EXPECT_EQ(brund::json::dump(schema_response_format(*schema)),
              R"({"json_schema":{"name":"result","schema":{"properties":{"a":{"type":"string"}},)"
              R"("required":["a"],"type":"object"},"strict":true},"type":"json_schema"})");
    EXPECT_EQ(schema_instruction.size(), 139u);
}

struct VectorsCase {
    const char* label;
    const char* body;
    std::size_t n;
    // The expected vectors; none for Parse.
    std::optional<std::vector<std::vector<float>>> vectors;
};

void PrintTo(const VectorsCase& c, std::ostream* os) {
    *os << c.label;
}

class EmbeddingVectors : public testing::TestWithParam<VectorsCase> {};

TEST_P(EmbeddingVectors, PlacesChecksAndScalesRows) {
    const VectorsCase& c = GetParam();
    auto vectors = embedding_vectors_from_response(c.body, c.n, 3);
    if (!c.vectors) {
        EXPECT_EQ(vectors, std::unexpected(AiError::parse()));
        return;
    }
    ASSERT_TRUE(vectors) << vectors.error().message();
    ASSERT_EQ(vectors->size(), c.vectors->size());
    for (std::size_t i = 0; i < vectors->size(); ++i) {
        ASSERT_EQ((*vectors)[i].size(), (*c.vectors)[i].size());
        for (std::size_t j = 0; j < (*vectors)[i].size(); ++j)
            EXPECT_FLOAT_EQ((*vectors)[i][j], (*c.vectors)[i][j]) << i << "," << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddingVectors,
    testing::Values(
        VectorsCase{"rows in reverse order",
                    R"({"data":[{"index":1,"embedding":[0,0,2]},{"index":0,"embedding":[3,4,0]}]})", 2,
                    std::vector<std::vector<float>>{{0.6f, 0.8f, 0.0f}, {0.0f, 0.0f, 1.0f}}},
        VectorsCase{
            "other members ignored",
            R"({"object":"list","data":[{"object":"embedding","embedding":[0,-5,0],"index":0}],"usage":{}})",
            1, std::vector<std::vector<float>>{{0.0f, -1.0f, 0.0f}}},
        VectorsCase{"array forms", R"([[[0,[1,0,0]]]])", 1,
                    std::vector<std::vector<float>>{{1.0f, 0.0f, 0.0f}}},
        VectorsCase{"white space after", "{\"data\":[]} \n", 0, std::vector<std::vector<float>>{}},
        VectorsCase{"one row fewer", R"({"data":[{"index":0,"embedding":[1,0,0]}]})", 2, std::nullopt},
        VectorsCase{"one row more",
                    R"({"data":[{"index":0,"embedding":[1,0,0]},{"index":1,"embedding":[1,0,0]}]})", 1,
                    std::nullopt},
        VectorsCase{"index given twice",
                    R"({"data":[{"index":0,"embedding":[1,0,0]},{"index":0,"embedding":[1,0,0]}]})", 2,
                    std::nullopt},
        VectorsCase{"index out of range", R"({"data":[{"index":1,"embedding":[1,0,0]}]})", 1, std::nullopt},
        VectorsCase{"index with a fraction", R"({"data":[{"index":0.0,"embedding":[1,0,0]}]})", 1,
                    std::nullopt},
        VectorsCase{"negative index", R"({"data":[{"index":-1,"embedding":[1,0,0]}]})", 1, std::nullopt},
        VectorsCase{"too short", R"({"data":[{"index":0,"embedding":[1,0]}]})", 1, std::nullopt},
        VectorsCase{"too long", R"({"data":[{"index":0,"embedding":[1,0,0,0]}]})", 1, std::nullopt},
        VectorsCase{"beyond single precision", R"({"data":[{"index":0,"embedding":[1e39,0,0]}]})", 1,
                    std::nullopt},
        VectorsCase{"zeros only", R"({"data":[{"index":0,"embedding":[0,0,0]}]})", 1, std::nullopt},
        VectorsCase{"data twice", R"({"data":[],"data":[]})", 0, std::nullopt},
        VectorsCase{"data missing", R"({"rows":[]})", 0, std::nullopt},
        VectorsCase{"text after the value", R"({"data":[]}x)", 0, std::nullopt},
        VectorsCase{"not JSON", "<html>", 0, std::nullopt}));

TEST(EmbeddingVectorsDimension, ZeroIsRefused) {
    EXPECT_EQ(embedding_vectors_from_response(R"({"data":[]})", 0, 0), std::unexpected(AiError::parse()));
}

TEST(EngineEnvironment, KeepsOnlyTheSevenNamedVariablesAsTheyAre) {
    const auto env = brund::Env::for_test({{"PATH", "/usr/bin:/bin"},
                                           {"HOME", "/home/u"},
                                           {"LANG", "de_DE.UTF-8"},
                                           {"LD_LIBRARY_PATH", "/opt/lib"},
                                           {"TMP", ""},
                                           {"TMPDIR", "/tmp/x"},
                                           {"LLAMA_API_KEY", "k"},
                                           {"BRUND_AI_DEBUG", "/tmp/log"}});
    EXPECT_EQ(engine_environment(env),
              (std::vector<std::string>{"PATH=/usr/bin:/bin", "TMP=", "TMPDIR=/tmp/x", "LLAMA_API_KEY=k"}));
    EXPECT_TRUE(engine_environment(brund::Env::for_test({{"HOME", "/h"}})).empty());
}

}  // namespace
