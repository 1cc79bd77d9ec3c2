/*
 * Checks how the local AI code turns outside input into a model, a root directory and program
 * paths. Catalogue lookups are tried with exact, near and overlong ids, then the root is derived
 * from sets of environment variables, and finally a folder tree is built on disk and searched for
 * the runtime and engine programs. The last two run from tables in which a row holds its input and
 * the expected result. The program search also needs a valid root, so its tests supply
 * BRUND_AI_DIR.
 */
#include "brund-ai/local_catalog.h"

#include <gtest/gtest.h>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace brund::ai;
using brund::test::TempDir;
using brund::test::write_file;
namespace fs = std::filesystem;

TEST(LocalModelCatalog, LooksIdsUpExactly) {
    auto model = local_model_by_id("qwen3.5-4b-q4");
    ASSERT_TRUE(model);
    EXPECT_EQ((*model)->file_name, "Qwen3.5-4B-Q4_K_M.gguf");
    EXPECT_EQ((*model)->size_bytes, 2707513696u);
    // Changed case, a space at either end and an empty id must all miss, so the lookup neither
    // trims nor folds case. The error carries the id as it was asked for.
    for (const char* near : {"QWEN3.5-4B-Q4", " qwen3.5-4b-q4", "qwen3.5-4b-q4 ", ""})
        EXPECT_EQ(local_model_by_id(near), std::unexpected(AiError::model_unavailable(near))) << near;
}

TEST(LocalModelCatalog, CarriesAnUnknownIdCutToEightyCharacters) {
    const std::string ascii(100, 'a');
    EXPECT_EQ(local_model_by_id(ascii), std::unexpected(AiError::model_unavailable(std::string(80, 'a'))));
    // The limit counts characters, not bytes. In UTF-8 this letter takes two bytes, so the
    // 200-byte id must keep 160 bytes; a cut at 80 bytes would leave only 40 letters.
    std::string umlauts;
    for (int i = 0; i < 100; ++i) umlauts += "\u00e4";
    std::string first80;
    for (int i = 0; i < 80; ++i) first80 += "\u00e4";
    EXPECT_EQ(local_model_by_id(umlauts), std::unexpected(AiError::model_unavailable(first80)));
}

TEST(LocalModelCatalog, ChatChoiceRefusesTheEmbeddingModel) {
    LocalRuntimeLocation location{"/ai", "/p/brund-ai-runtime", "/p/brund-llama-server", "norv"};
    // The embedding model gets the same kind of error as an unknown id, so a caller cannot start a
    // chat with it.
    EXPECT_EQ(local_chat_model_select(location, local_embedding_model_id),
              std::unexpected(AiError::model_unavailable(std::string(local_embedding_model_id))));
    for (const auto& model : local_model_catalog) {
        if (model.id == local_embedding_model_id) continue;
        auto config = local_chat_model_select(location, model.id);
        ASSERT_TRUE(config) << model.id;
        EXPECT_EQ(config->model_id, model.id);
        EXPECT_EQ(config->engine_program, location.engine_program);
    }
    // The cut to 80 characters must hold on this path too, not only in the direct lookup.
    const std::string long_id(100, 'x');
    EXPECT_EQ(local_chat_model_select(location, long_id),
              std::unexpected(AiError::model_unavailable(std::string(80, 'x'))));
}

struct RootCase {
    const char* label;
    brund::Env::Variables variables;
    // Holds either the expected path or the expected error; the test chooses its checks by which
    // one is present.
    std::expected<std::string, AiError> root;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the label.
void PrintTo(const RootCase& c, std::ostream* os) {
    *os << c.label;
}

class LocalAiRoot : public testing::TestWithParam<RootCase> {};

TEST_P(LocalAiRoot, ComesFromTheEnvironment) {
    auto root = local_ai_root(brund::Env::for_test(GetParam().variables));
    if (GetParam().root) {
        ASSERT_TRUE(root) << root.error().message();
        EXPECT_EQ(root->string(), *GetParam().root);
    } else {
        EXPECT_EQ(root, std::unexpected(GetParam().root.error()));
    }
}

const AiError relative = AiError::io("The model directory must be absolute.");

// BRUND_AI_DIR comes first, then XDG_CACHE_HOME, then HOME with .cache added. A relative
// XDG_CACHE_HOME is skipped, so "c" with HOME "/h" gives /h/.cache/brund/ai, while a relative
// BRUND_AI_DIR or HOME is an error. An empty BRUND_AI_DIR counts as set and does not fall back to
// HOME.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalAiRoot,
    testing::Values(
        RootCase{"BRUND_AI_DIR wins", {{"BRUND_AI_DIR", "/m"}, {"HOME", "/h"}}, "/m"},
        RootCase{"BRUND_AI_DIR empty", {{"BRUND_AI_DIR", ""}, {"HOME", "/h"}}, std::unexpected(relative)},
        RootCase{"BRUND_AI_DIR relative", {{"BRUND_AI_DIR", "m"}}, std::unexpected(relative)},
        RootCase{"XDG cache", {{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/brund/ai"},
        RootCase{"relative XDG cache", {{"XDG_CACHE_HOME", "c"}, {"HOME", "/h"}}, "/h/.cache/brund/ai"},
        RootCase{"no home",
                 {},
                 std::unexpected(AiError::backend_unavailable("No local model directory is available."))},
        RootCase{"relative home", {{"HOME", "h"}}, std::unexpected(relative)}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.label); });

// Delivered layouts around an executable at <dir>/app/bin/norv.
struct LayoutCase {
    const char* label;
    std::vector<std::string> files;  // relative to <dir>/app; a trailing "/" makes a folder
    // Both expected paths are relative to <dir>/app as well, and may name files that the row never
    // creates.
    std::string runtime;
    std::string engine;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.label;
}

class RuntimeProgramSearch : public testing::TestWithParam<LayoutCase> {};

TEST_P(RuntimeProgramSearch, ChoosesTheFolderAndPrefix) {
    TempDir dir;
    const fs::path app = dir / "app";
    // Only the folder of the executable is made; norv itself is never written, so the search has
    // to work from its path alone.
    fs::create_directories(app / "bin");
    for (const auto& name : GetParam().files) {
        if (name.ends_with('/')) {
            fs::create_directories(app / name);
        } else if (name.ends_with("@")) {
            // A trailing "@" makes a symbolic link under the name without that mark, pointing to
            // the regular file app/target. The parent folder comes first because create_symlink
            // does not create it.
            fs::create_directories((app / name.substr(0, name.size() - 1)).parent_path());
            write_file(app / "target", "x");
            fs::create_symlink(app / "target", app / name.substr(0, name.size() - 1));
        } else {
            fs::create_directories((app / name).parent_path());
            write_file(app / name, "x");
        }
    }
    auto location = locate_runtime_program_at(app / "bin" / "norv",
                                              brund::Env::for_test({{"BRUND_AI_DIR", "/ai"}}), "norv");
    ASSERT_TRUE(location) << location.error().message();
    EXPECT_EQ(location->root, "/ai");
    EXPECT_EQ(location->client_name, "norv");
    EXPECT_EQ(location->runtime_program, app / GetParam().runtime);
    EXPECT_EQ(location->engine_program, app / GetParam().engine);
}

// Resources is preferred to bin/brund-ai, and plain bin is the fallback, returned even when
// nothing was delivered. The runtime alone decides folder and prefix, and the engine path follows
// it: in the last row bin/brund-llama-server exists, yet bin/norv-brund-llama-server is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeProgramSearch,
    testing::Values(LayoutCase{"nothing delivered", {}, "bin/brund-ai-runtime", "bin/brund-llama-server"},
                    LayoutCase{"bundle resources win",
                               {"Resources/brund-ai-runtime", "bin/brund-ai/brund-ai-runtime"},
                               "Resources/brund-ai-runtime",
                               "Resources/brund-llama-server"},
                    LayoutCase{"brund-ai folder",
                               {"bin/brund-ai/brund-ai-runtime"},
                               "bin/brund-ai/brund-ai-runtime",
                               "bin/brund-ai/brund-llama-server"},
                    LayoutCase{"a folder is no program",
                               {"Resources/brund-ai-runtime/"},
                               "bin/brund-ai-runtime",
                               "bin/brund-llama-server"},
                    LayoutCase{"a link to a file is",
                               {"bin/brund-ai/brund-ai-runtime@"},
                               "bin/brund-ai/brund-ai-runtime",
                               "bin/brund-ai/brund-llama-server"},
                    LayoutCase{
                        "prefixed names win",
                        {"bin/norv-brund-ai-runtime", "bin/brund-ai-runtime", "bin/brund-llama-server"},
                        "bin/norv-brund-ai-runtime",
                        "bin/norv-brund-llama-server"}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.label); });

// Each call breaks one condition only. The bare name "norv" has no parent folder but comes with an
// absolute root; the second path has a folder, so its error must come from the relative root "ai".
TEST(RuntimeProgramSearchErrors, NeedAProgramFolderAndARoot) {
    EXPECT_EQ(locate_runtime_program_at("norv", brund::Env::for_test({{"BRUND_AI_DIR", "/ai"}}), "norv"),
              std::unexpected(AiError::io("No application directory.")));
    EXPECT_EQ(
        locate_runtime_program_at("/opt/norv/norv", brund::Env::for_test({{"BRUND_AI_DIR", "ai"}}), "norv"),
        std::unexpected(AiError::io("The model directory must be absolute.")));
}

}  // namespace
