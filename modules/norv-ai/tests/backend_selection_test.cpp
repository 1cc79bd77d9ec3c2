/*
 * Checks the path from user settings to a working AI backend: settings are normalised into a
 * config, the config is validated into an optional message for the user, and then a summarizer or
 * chat provider is built from it. Most tests are tables whose rows give a config and the expected
 * budget, error or message. They share an environment without installed programs, so results do
 * not depend on what the developer's machine has on its PATH.
 */
#include "norv-ai/backend_selection.h"

#include <gtest/gtest.h>

#include "brund-ai/error.h"
#include "brund-ai/local_catalog.h"
#include "brund-ai/ollama.h"
#include "brund-ai/openai_compat.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace norv::ai;
using norv::AiBackendKind;
using norv::AppSettings;
namespace ai = brund::ai;
using Kind = ai::AiError::Kind;

// A test Env whose tool folders and PATH hold no programs.
struct EmptyHome {
    // Must stay declared before env, whose initialiser reads this folder's path; members are
    // initialised in declaration order.
    brund::test::TempDir home;
    brund::Env env = brund::Env::for_test({{"HOME", home.path().string()},
                                           {"PATH", (home / "none").string()},
                                           {"TMPDIR", home.path().string()}});
};

// Goes through the real settings conversion instead of filling a config by hand, so the defaults
// apply and a blank key counts as no key. The OpenAI-compatible key is left unset.
AiBackendConfig config_for(AiBackendKind backend, std::optional<std::string> anthropic_key = std::nullopt) {
    AppSettings settings;
    settings.backend = backend;
    return ai_backend_config(settings, std::move(anthropic_key), std::nullopt);
}

TEST(AiBackendConfig, TrimsDefaultsAndDropsBlankKeys) {
    AppSettings settings;
    settings.claude_model = " claude-haiku-4-5 ";
    // This is an em space, so trimming has to recognise Unicode blanks and not just ASCII ones.
    settings.cross_meeting_claude_model = "\u2003";
    settings.integrated_model = "  ";
    settings.ollama_model = "";
    settings.ollama_base_url = " ";
    settings.open_ai_compatible_base_url = "";
    settings.open_ai_compatible_model = " m1 ";
    settings.output_language = " de ";
    // The two keys show both outcomes: one made of blanks becomes no key at all, the other loses
    // its surrounding spaces and stays as "sk-o".
    const AiBackendConfig config = ai_backend_config(settings, std::string(" \t "), std::string(" sk-o "));
    EXPECT_EQ(config.claude_model, "claude-haiku-5-5");
    EXPECT_EQ(config.cross_meeting_claude_model, "claude-haiku-5-5");
    // A field of blanks falls back to a default just as an empty one does, as the Ollama model and
    // base URL below also show.
    EXPECT_EQ(config.local_runtime_model, "qwen3.5-2b-q4");
    EXPECT_EQ(config.ollama_model, "qwen3.5:9b");
    EXPECT_EQ(config.ollama_base_url, ai::default_ollama_base_url);
    EXPECT_EQ(config.openai_compatible_base_url, "http://127.0.0.1:1234/v1");
    EXPECT_EQ(config.openai_compatible_model, "m1");
    EXPECT_EQ(config.output_language, " de ");  // copied as it stands
    EXPECT_EQ(config.anthropic_api_key, std::nullopt);
    EXPECT_EQ(config.openai_compatible_api_key, "sk-o");
    // Nothing above sets this field, so the value is what untouched settings give.
    EXPECT_EQ(config.claude_code_model, "haiku");
}

// Validation returns a message when the backend cannot work and nothing when it can. The texts are
// compared whole because users read them, so changing a wording means changing it here too.
TEST(ValidateSummaryBackend, NamesWhatKeepsTheBackendFromWorking) {
    EmptyHome empty;
    struct Case {
        std::string name;
        AiBackendConfig config;
        // No message means the backend passes.
        std::optional<std::string> message;
    };
    // Starts from a config that would pass and spoils one field, so that field alone explains the
    // refusal. The address has host, port and path but no scheme.
    AiBackendConfig bad_url = config_for(AiBackendKind::OpenAiCompatible);
    bad_url.openai_compatible_base_url = "127.0.0.1:1234/v1";
    // Two different ways to fail: this id names an embedding model, which cannot write summaries,
    // while the misspelled one below is refused by the catalog lookup itself.
    AiBackendConfig embedding = config_for(AiBackendKind::Integrated);
    embedding.local_runtime_model = "qwen3-embedding-0.6b-q8";
    AiBackendConfig misspelled = config_for(AiBackendKind::Integrated);
    misspelled.local_runtime_model = "qwen3.5-2b-q5";
    // The unknown-model row reads error() from a catalog lookup, which is valid only as long as
    // the catalog does not hold that id. Adding a model with this id would break the table before
    // any comparison runs.
    const std::vector<Case> cases{
        {"cloud without key", config_for(AiBackendKind::Cloud),
         "Cloud summaries are selected but no Anthropic API key is set. Add it in Settings \u2192 Summary, "
         "or "
         "switch the backend."},
        {"cloud with key", config_for(AiBackendKind::Cloud, "sk"), std::nullopt},
        {"ollama", config_for(AiBackendKind::Local), std::nullopt},
        {"built-in model", config_for(AiBackendKind::Integrated), std::nullopt},
        {"embedding model", embedding,
         ai::ai_error_message(ai::AiError::model_unavailable("qwen3-embedding-0.6b-q8"))},
        {"unknown model", misspelled, ai::ai_error_message(ai::local_model_by_id("qwen3.5-2b-q5").error())},
        {"claude missing", config_for(AiBackendKind::ClaudeCode),
         "Claude Code is selected but the `claude` CLI wasn't found. Install it (and ensure it's on your "
         "PATH), "
         "or switch the backend in Settings \u2192 Summary."},
        {"codex missing", config_for(AiBackendKind::CodexCli),
         "Codex CLI is selected but the `codex` command wasn't found. Install it, sign in with ChatGPT, or "
         "switch the backend in Settings \u2192 Summary."},
        {"server without scheme", bad_url,
         "An OpenAI-compatible server is selected but its base URL is invalid. Enter it in Settings \u2192 "
         "Summary (e.g. http://127.0.0.1:1234/v1), or switch the backend."},
        {"server", config_for(AiBackendKind::OpenAiCompatible), std::nullopt},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure, since the rows share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_summary_backend(c.config, empty.env), c.message);
    }
}

// Building is less strict than validating: the claude and codex rows succeed although the empty
// home has neither program. A caller who wants a missing program reported must therefore validate
// as well.
TEST(BuildSummaryBackend, WrapsEachBackendInItsBudgetOrRefusesIt) {
    EmptyHome empty;
    const BackendLinks links(empty.env);
    AiBackendConfig bad_url = config_for(AiBackendKind::OpenAiCompatible);
    // This URL does have a scheme, but not one the server can be reached by, so a check for "://"
    // alone would not be enough.
    bad_url.openai_compatible_base_url = "ftp://127.0.0.1/v1";
    struct Case {
        std::string name;
        AiBackendConfig config;
        // A row sets either budget or failure, not both; the loop dereferences budget whenever
        // failure is empty.
        std::optional<std::size_t> budget;  // none: refused
        std::optional<Kind> failure;
    };
    const std::vector<Case> cases{
        {"cloud", config_for(AiBackendKind::Cloud, "sk"), 500000, std::nullopt},
        {"cloud without key", config_for(AiBackendKind::Cloud, " "), std::nullopt, Kind::MissingApiKey},
        {"ollama", config_for(AiBackendKind::Local), 16000, std::nullopt},
        {"local runtime", config_for(AiBackendKind::Integrated), 14142, std::nullopt},
        {"claude", config_for(AiBackendKind::ClaudeCode), 500000, std::nullopt},
        {"codex", config_for(AiBackendKind::CodexCli), 500000, std::nullopt},
        {"server", config_for(AiBackendKind::OpenAiCompatible), 12000, std::nullopt},
        {"server with a bad URL", bad_url, std::nullopt, Kind::BadUrl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = build_summary_backend(c.config, std::nullopt, links);
        if (c.failure) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().kind(), *c.failure);
            // Skips the budget checks, which would read the value of a refused build.
            continue;
        }
        ASSERT_TRUE(built) << built.error().message();
        // The factory returns a base pointer, so the cast proves that the backend was wrapped for
        // chunking and gives access to the budget.
        auto chunking = std::dynamic_pointer_cast<const ChunkingSummarizer>(*built);
        ASSERT_NE(chunking, nullptr);
        EXPECT_EQ(chunking->budget(), *c.budget);
    }
    AiBackendConfig embedding = config_for(AiBackendKind::Integrated);
    embedding.local_runtime_model = "qwen3-embedding-0.6b-q8";
    auto refused = build_summary_backend(embedding, std::nullopt, links);
    ASSERT_FALSE(refused);
    // Compares the whole error, so the refused model's id must be carried along and not just the
    // right kind.
    EXPECT_EQ(refused.error(), ai::AiError::model_unavailable("qwen3-embedding-0.6b-q8"));
}

// The same config can give different providers depending on the purpose: it picks the model for
// Claude, decides whether Codex may be used at all, and sets the sampling temperature for a
// compatible server.
TEST(BuildChatProvider, FitsTheProviderToThePurpose) {
    EmptyHome empty;
    const BackendLinks links(empty.env);
    AiBackendConfig cloud = config_for(AiBackendKind::Cloud, "sk");
    // The two models differ so that the display names reveal which field was used. Questions
    // across meetings take the cross-meeting model, titling takes the ordinary one.
    cloud.claude_model = "claude-sonnet-4-5";
    cloud.cross_meeting_claude_model = "claude-opus-4-1";
    auto across = build_chat_provider(cloud, ChatPurpose::AskingAcrossMeetings, links);
    auto title = build_chat_provider(cloud, ChatPurpose::Titling, links);
    ASSERT_TRUE(across && title);
    EXPECT_EQ((*across)->display_name(), "claude-opus-4-1 (Anthropic API)");
    EXPECT_EQ((*title)->display_name(), "claude-sonnet-4-5 (Anthropic API)");

    const AiBackendConfig codex = config_for(AiBackendKind::CodexCli);
    // The control case: summarizing is accepted, so the refusals that follow come from the purpose
    // and not from the missing program.
    EXPECT_TRUE(build_chat_provider(codex, ChatPurpose::Summarizing, links));
    for (ChatPurpose purpose :
         {ChatPurpose::Titling, ChatPurpose::AskingOneMeeting, ChatPurpose::CleaningDictation}) {
        auto refused = build_chat_provider(codex, purpose, links);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  ai::AiError::model_unavailable(
                      "Codex CLI is available only for summaries, topics, and action items"));
    }

    const AiBackendConfig server = config_for(AiBackendKind::OpenAiCompatible);
    // Summaries, recaps and questions get 0.6, while short or exact tasks such as titles, speaker
    // names and commands get 0.3. A new purpose needs a row here to have its temperature checked.
    const std::vector<std::pair<ChatPurpose, float>> temperatures{
        {ChatPurpose::Summarizing, 0.6f},
        {ChatPurpose::AskingOneMeeting, 0.6f},
        {ChatPurpose::AskingAcrossMeetings, 0.6f},
        {ChatPurpose::RecappingLive, 0.6f},
        {ChatPurpose::Titling, 0.3f},
        {ChatPurpose::NamingSpeakers, 0.3f},
        {ChatPurpose::CleaningDictation, 0.3f},
        {ChatPurpose::ResolvingSuiteCommand, 0.3f},
    };
    for (auto [purpose, temperature] : temperatures) {
        auto built = build_chat_provider(server, purpose, links);
        ASSERT_TRUE(built);
        auto provider = std::dynamic_pointer_cast<const ai::OpenAiCompatProvider>(*built);
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->temperature, temperature);
        EXPECT_EQ(provider->top_p, 0.9f);
    }
    // A missing key refuses a chat provider too, not just a summarizer.
    EXPECT_FALSE(build_chat_provider(config_for(AiBackendKind::Cloud), ChatPurpose::Titling, links));
}

// The first case tells checking from building: a Claude Code backend can be built without the
// program, so getting nothing here shows that validation runs first and decides.
TEST(SummaryBackendFromSettings, IsNothingWhenTheCheckRefusesTheBackend) {
    EmptyHome empty;
    const BackendLinks links(empty.env);
    AppSettings settings;
    settings.backend = AiBackendKind::ClaudeCode;  // no claude program in the empty home
    EXPECT_EQ(summary_backend_from_settings(settings, std::nullopt, std::nullopt, links), std::nullopt);
    settings.backend = AiBackendKind::Cloud;
    EXPECT_EQ(summary_backend_from_settings(settings, std::string("  "), std::nullopt, links), std::nullopt);
    // Same settings as the line before, with a real key in place of blanks; the key alone turns
    // the refusal into an engine.
    auto engine = summary_backend_from_settings(settings, std::string("sk"), std::nullopt, links);
    ASSERT_TRUE(engine);
    EXPECT_EQ(std::dynamic_pointer_cast<const ChunkingSummarizer>(*engine)->budget(), 500000u);
}

}  // namespace
