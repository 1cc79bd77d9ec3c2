// The secret store without a session bus: memory mode, the mode switch, the
// fallback file and system mode falling back to it. The Secret Service
// itself is in integration/secret_service_test.cpp.
#include "norv-app/lifecycle/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::EnvLog;
using brund::test::TempDir;

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so a
// regular file can be compared with plain 0600. If stat fails, the test is marked failed and the
// zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Pass the bare key without the spaces around it, or a message holding the trimmed key would go
// unnoticed. An empty text is found in every message and would always fail.
void expect_not_logged(const EnvLog& log, std::string_view secret) {
    for (const auto& message : log.messages()) {
        EXPECT_EQ(message.find(secret), std::string::npos) << "a secret reached the log: " << message;
    }
}

// With no session bus in its Env, every call to the credential store fails
// at once, as on a desktop without one.
struct NoBusStore {
    explicit NoBusStore(const fs::path& config_dir)
        : store(log.env, config_dir, secret_service_client(log.env)) {}
    // Has to be declared before the store, whose constructor uses the log's env: members are built
    // in this order and destroyed in reverse.
    EnvLog log;
    SystemSecretStore store;
};

// The value is compared whole, without trimming or folding case. An unset variable, an empty one
// and each near miss in the table select the system store.
TEST(SecretStoreMode, OnlyTheExactWordMemorySelectsMemoryMode) {
    struct Case {
        const char* value;  // nullptr: unset
        bool memory;
    };
    const Case cases[] = {{"memory", true},   {nullptr, false}, {"Memory", false}, {" memory", false},
                          {"memory ", false}, {"", false},      {"MEMORY", false}};
    for (const auto& c : cases) {
        TempDir dir;
        brund::Env::Variables variables;
        // The variable is added only when the case has a value, which keeps "unset" and "empty"
        // two separate cases.
        if (c.value) variables.emplace("NORV_SECRET_STORE", c.value);
        auto store = secret_store_mode(brund::Env::for_test(variables), dir / "config");
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(dynamic_cast<MemorySecretStore*>(store.get()) != nullptr, c.memory);
        EXPECT_EQ(dynamic_cast<SystemSecretStore*>(store.get()) != nullptr, !c.memory);
        // Choosing a store must not touch the disk; the config folder is not created by merely
        // starting up.
        EXPECT_FALSE(fs::exists(dir / "config"));
    }
}

TEST(MemorySecretStore, TypedKeysAreTrimmedAndBlankRemoves) {
    MemorySecretStore store;
    ASSERT_TRUE(store.write(SecretKind::OpenAiApiKey, " \t sk-1 \n"));
    EXPECT_EQ(store.read(SecretKind::OpenAiApiKey), "sk-1");
    // Unicode white space, not only ASCII: no-break and ideographic spaces.
    ASSERT_TRUE(store.write(SecretKind::AnthropicApiKey, "\u00a0sk-ant\u3000"));
    EXPECT_EQ(store.read(SecretKind::AnthropicApiKey), "sk-ant");
    // Nothing is left after trimming, so the stored key is removed and not replaced by an empty
    // one. The key of the other kind stays.
    ASSERT_TRUE(store.write(SecretKind::OpenAiApiKey, "  \u2003 "));
    EXPECT_EQ(store.read(SecretKind::OpenAiApiKey), std::nullopt);
    EXPECT_EQ(store.read(SecretKind::ElevenLabsApiKey), std::nullopt);
    EXPECT_EQ(store.read(SecretKind::AnthropicApiKey), "sk-ant");
}

// Named secrets are not trimmed, and an empty one is a value that reads back as "", while one
// never stored reads as nullopt. Deleting a name that was never stored succeeds.
TEST(MemorySecretStore, NamedSecretsAreKeptAsGivenEmptyToo) {
    MemorySecretStore store;
    ASSERT_TRUE(store.write_named("webhook-secret-1", "  spaced  "));
    ASSERT_TRUE(store.write_named("companion-key", ""));
    EXPECT_EQ(store.read_named("webhook-secret-1"), "  spaced  ");
    EXPECT_EQ(store.read_named("companion-key"), "");
    EXPECT_EQ(store.read_named("webhook-secret-2"), std::nullopt);
    ASSERT_TRUE(store.delete_named("webhook-secret-1"));
    ASSERT_TRUE(store.delete_named("never-stored"));
    EXPECT_EQ(store.read_named("webhook-secret-1"), std::nullopt);
    // The two families are apart: a named entry under a kind's entry name is
    // not that kind.
    ASSERT_TRUE(store.write_named("openai-api-key", "named"));
    EXPECT_EQ(store.read(SecretKind::OpenAiApiKey), std::nullopt);
}

TEST(SecretFallbackFile, IsCompactOwnerOnlyInOwnerOnlyFolders) {
    TempDir dir;
    const fs::path file = dir / "a" / "config" / "secrets.json";
    // Neither "a" nor "config" exists yet, so the write has to create both, and both must come out
    // closed to other users.
    ASSERT_TRUE(write_secret_fallback_file(file, {{"openai-api-key", "sk \"1\""}}));
    EXPECT_EQ(brund::test::read_file(file), R"({"openai-api-key":"sk \"1\""})");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(dir / "a" / "config"), 0700u);
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    // Nothing but the file is left in its folder (no temporary file).
    EXPECT_EQ(brund::test::names_in(dir / "a" / "config"), std::vector<std::string>{"secrets.json"});

    const SecretMap two{{"a", "1"}, {"webhook-secret-7", " x "}};
    // A write replaces the whole file and does not merge: the key stored above is gone afterwards.
    // A caller that wants to keep other members has to read them first and pass them along.
    ASSERT_TRUE(write_secret_fallback_file(file, two));
    EXPECT_EQ(read_secret_fallback_file(file), two);

    // An empty map removes the file instead of leaving an empty object behind.
    ASSERT_TRUE(write_secret_fallback_file(file, {}));
    EXPECT_FALSE(fs::exists(file));
    // Removing what is already gone is no failure.
    EXPECT_TRUE(write_secret_fallback_file(file, {}));
}

// Reading is all or nothing: one member that is not a string drops the rest, so {"k":"v","n":1}
// gives an empty map and not just "k". A missing file and a folder read as empty too, so the
// result alone does not tell a broken file from an absent one.
TEST(SecretFallbackFile, AnythingButAnObjectOfStringsReadsAsEmpty) {
    struct Case {
        const char* content;
        SecretMap expected;
    };
    const Case cases[] = {
        {R"({"k":"v","e":""})", {{"k", "v"}, {"e", ""}}},
        {R"({"k":"v")", {}},
        {"not json", {}},
        {R"(["k","v"])", {}},
        {R"({"k":"v","n":1})", {}},
        {R"({"k":{"v":"w"}})", {}},
        {"", {}},
        {R"({"k":"v"} {})", {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        brund::test::write_file(dir / "secrets.json", c.content);
        EXPECT_EQ(read_secret_fallback_file(dir / "secrets.json"), c.expected) << c.content;
    }
    TempDir dir;
    EXPECT_TRUE(read_secret_fallback_file(dir / "missing.json").empty());
    fs::create_directory(dir / "folder.json");
    EXPECT_TRUE(read_secret_fallback_file(dir / "folder.json").empty());
}

TEST(SystemSecretStoreWithoutBus, SetsGoToTheFileWithTheWarningAndReadBack) {
    TempDir dir;
    NoBusStore s(dir / "config");
    // The typed key is trimmed before it is stored, and the warning names the entry, not its
    // value.
    ASSERT_TRUE(s.store.write(SecretKind::OpenAiApiKey, "  sk-open  "));
    EXPECT_EQ(s.log.count("No OS credential store available — storing openai-api-key in the config folder"),
              1);
    EXPECT_EQ(read_secret_fallback_file(s.store.fallback_path()), (SecretMap{{"openai-api-key", "sk-open"}}));
    EXPECT_EQ(mode_of(s.store.fallback_path()), 0600u);
    EXPECT_EQ(s.store.read(SecretKind::OpenAiApiKey), "sk-open");

    // A later run (a store with an empty cache) finds it in the file.
    NoBusStore later(dir / "config");
    EXPECT_EQ(later.store.read(SecretKind::OpenAiApiKey), "sk-open");
    ASSERT_TRUE(later.store.write(SecretKind::ElevenLabsApiKey, "el"));
    // Blank removes; the last member gone, the file goes too.
    ASSERT_TRUE(later.store.write(SecretKind::OpenAiApiKey, " "));
    EXPECT_EQ(read_secret_fallback_file(later.store.fallback_path()),
              (SecretMap{{"elevenlabs-api-key", "el"}}));
    EXPECT_EQ(later.store.read(SecretKind::OpenAiApiKey), std::nullopt);
    ASSERT_TRUE(later.store.write(SecretKind::ElevenLabsApiKey, ""));
    EXPECT_FALSE(fs::exists(later.store.fallback_path()));
    expect_not_logged(s.log, "sk-open");
    expect_not_logged(later.log, "sk-open");
}

TEST(SystemSecretStoreWithoutBus, TypedReadsAreCachedAbsentToo) {
    TempDir dir;
    NoBusStore s(dir / "config");
    // The answer "absent" is remembered as well. The file is then written without the store's
    // knowledge, and the key in it stays unseen for the life of this store.
    EXPECT_EQ(s.store.read(SecretKind::AnthropicApiKey), std::nullopt);
    ASSERT_TRUE(write_secret_fallback_file(s.store.fallback_path(), {{"anthropic-api-key", "late"}}));
    EXPECT_EQ(s.store.read(SecretKind::AnthropicApiKey), std::nullopt);

    ASSERT_TRUE(write_secret_fallback_file(s.store.fallback_path(), {{"openai-api-key", "first"}}));
    // Each kind is remembered by itself: this one was not asked for before, so it is read from the
    // file now and kept as "first" although the file changes.
    EXPECT_EQ(s.store.read(SecretKind::OpenAiApiKey), "first");
    ASSERT_TRUE(write_secret_fallback_file(s.store.fallback_path(), {{"openai-api-key", "second"}}));
    EXPECT_EQ(s.store.read(SecretKind::OpenAiApiKey), "first");
    // Named secrets are not cached.
    ASSERT_TRUE(write_secret_fallback_file(s.store.fallback_path(), {{"webhook-secret-1", "a"}}));
    EXPECT_EQ(s.store.read_named("webhook-secret-1"), "a");
    ASSERT_TRUE(write_secret_fallback_file(s.store.fallback_path(), {{"webhook-secret-1", "b"}}));
    EXPECT_EQ(s.store.read_named("webhook-secret-1"), "b");
}

// Typed keys treat an empty member as no key, in line with blank input removing one. Named secrets
// may be empty on purpose, so there the empty text is returned.
TEST(SystemSecretStoreWithoutBus, AnEmptyMemberIsAbsentForKindsButAValueForNames) {
    TempDir dir;
    NoBusStore s(dir / "config");
    ASSERT_TRUE(
        write_secret_fallback_file(s.store.fallback_path(), {{"openai-api-key", ""}, {"companion", ""}}));
    EXPECT_EQ(s.store.read(SecretKind::OpenAiApiKey), std::nullopt);
    EXPECT_EQ(s.store.read_named("companion"), "");
    EXPECT_EQ(s.store.read_named("other"), std::nullopt);
}

TEST(SystemSecretStoreWithoutBus, RemovingWhatIsNowhereSucceedsAndKeepsTheOthers) {
    TempDir dir;
    NoBusStore s(dir / "config");
    // A removal with nothing to remove must not create the config file.
    EXPECT_TRUE(s.store.write(SecretKind::AnthropicApiKey, ""));
    EXPECT_FALSE(fs::exists(s.store.fallback_path()));
    EXPECT_TRUE(s.store.delete_named("webhook-secret-9"));
    EXPECT_FALSE(fs::exists(s.store.fallback_path()));

    ASSERT_TRUE(write_secret_fallback_file(s.store.fallback_path(), {{"webhook-secret-1", "w"}}));
    // A tab alone is blank, so this is a removal of a key the file does not hold. The webhook's
    // member has to survive it.
    EXPECT_TRUE(s.store.write(SecretKind::AnthropicApiKey, "\t"));
    EXPECT_TRUE(s.store.delete_named("webhook-secret-9"));
    EXPECT_EQ(read_secret_fallback_file(s.store.fallback_path()), (SecretMap{{"webhook-secret-1", "w"}}));
    EXPECT_TRUE(s.store.delete_named("webhook-secret-1"));
    EXPECT_FALSE(fs::exists(s.store.fallback_path()));
}

TEST(SystemSecretStoreWithoutBus, NamedSecretsAreStoredUntrimmedAndTheWarningSaysWhatItStores) {
    TempDir dir;
    NoBusStore s(dir / "config");
    ASSERT_TRUE(s.store.write_named("webhook-secret-42", "  whsec  "));
    ASSERT_TRUE(s.store.write_named("remote-identity-key", "k3y"));
    EXPECT_EQ(s.store.read_named("webhook-secret-42"), "  whsec  ");
    EXPECT_EQ(read_secret_fallback_file(s.store.fallback_path()),
              (SecretMap{{"webhook-secret-42", "  whsec  "}, {"remote-identity-key", "k3y"}}));
    // A webhook's secret is not called a companion key.
    EXPECT_EQ(s.log.count("storing a Brund Remote key"), 1);
    EXPECT_EQ(s.log.count("No OS credential store available — storing the webhook signing secret "
                          "webhook-secret-42 in the config folder"),
              1);
    EXPECT_EQ(
        s.log.count("No OS credential store available — storing a Brund Remote key in the config folder"), 1);
    // Searched without its spaces, so a trimmed copy would be found as well.
    expect_not_logged(s.log, "whsec");
    expect_not_logged(s.log, "k3y");
}

TEST(SystemSecretStoreWithoutBus, AFileItCannotReadIsMovedAsideNotOverwritten) {
    const std::string contents[] = {
        R"({"openai-api-key":"sk-kept","webhook-secret-1":)",  // cut short
        R"({"openai-api-key":"sk-kept","count":3})",           // not all strings
    };
    for (const auto& content : contents) {
        TempDir dir;
        NoBusStore s(dir / "config");
        fs::create_directories(dir / "config");
        brund::test::write_file(s.store.fallback_path(), content);
        ::chmod(s.store.fallback_path().c_str(), 0600);
        // Reads see nothing in it.
        EXPECT_EQ(s.store.read(SecretKind::OpenAiApiKey), std::nullopt);

        // The broken file reads as an empty map, so writing straight over it would lose the key
        // that a person could still recover from its text. It is moved aside first, and the new
        // file starts with only the new member.
        ASSERT_TRUE(s.store.write(SecretKind::AnthropicApiKey, "sk-new"));
        EXPECT_EQ(read_secret_fallback_file(s.store.fallback_path()),
                  (SecretMap{{"anthropic-api-key", "sk-new"}}));
        std::vector<std::string> names = brund::test::names_in(dir / "config");
        // The two checks below count on sorted names: "secrets.json" is a prefix of the other and
        // so comes first.
        ASSERT_EQ(names.size(), 2u) << content;
        EXPECT_EQ(names[0], "secrets.json");
        EXPECT_TRUE(names[1].starts_with("secrets.json.unreadable-")) << names[1];
        // The kept copy has the same bytes as before and stays readable by its owner only, since
        // it may still hold keys.
        EXPECT_EQ(brund::test::read_file(dir / "config" / names[1]), content);
        EXPECT_EQ(mode_of(dir / "config" / names[1]), 0600u);
        // The message gives the new name, so the copy can be found, but nothing of what is in it.
        EXPECT_EQ(s.log.count("The secrets file could not be read; it was kept as " + names[1]), 1);
        expect_not_logged(s.log, "sk-kept");
        expect_not_logged(s.log, "sk-new");
    }
}

// Each write reads the whole file, adds one member and writes it all back. If two writers did this
// at the same time, the later one would drop the member of the other, so the store has to let them
// through one by one.
TEST(SystemSecretStoreWithoutBus, ConcurrentWritersKeepEachOthersMembers) {
    TempDir dir;
    NoBusStore s(dir / "config");
    constexpr int writers = 6;
    constexpr int per_writer = 15;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < per_writer; ++i) {
                // The names do not overlap as long as a writer stores at most 100: writer 2 uses
                // 200 to 214. So 6 writers with 15 each must leave 90 members, and a lower count
                // means that a write was lost.
                EXPECT_TRUE(s.store.write_named("webhook-secret-" + std::to_string(w * 100 + i), "s"));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_secret_fallback_file(s.store.fallback_path()).size(), std::size_t{writers * per_writer});
}

}  // namespace
}  // namespace norv
