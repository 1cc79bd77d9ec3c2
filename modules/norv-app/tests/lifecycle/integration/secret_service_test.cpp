// The secret store over a real Secret Service: the keyring daemon with an
// unlocked test keyring on a private bus, the same bus without a provider,
// a locked keyring, and a service that never answers.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "brund-test/unprivileged.h"
#include "norv-app/lifecycle/secret_store.h"
#include "secret_bus.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using test::PrivateBus;
using test::SilentSecretService;
using test::TestKeyring;

// Swallows every incoming call, so no caller ever gets an answer.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

NORV_TEST_CHILD_MODE(silent_secret_service) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        arguments.at(0).c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) return 3;
    g_dbus_connection_add_filter(connection, swallow_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", test::secrets_bus_name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    if (!reply) return 4;
    g_variant_unref(reply);
    char c = 0;
    while (::read(0, &c, 1) > 0) {
    }
    g_object_unref(connection);
    return 0;
}

// What the store logged, from any thread.
struct Logged {
    std::mutex mutex;
    std::vector<std::string> messages;

    int count(std::string_view text) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& m : messages) n += m.find(text) != std::string::npos;
        return n;
    }
    void expect_not_logged(std::string_view secret) {
        std::lock_guard lock(mutex);
        for (const auto& m : messages) {
            EXPECT_EQ(m.find(secret), std::string::npos) << "a secret reached the log: " << m;
        }
    }
};

// The entry as the credential store has it; a failed lookup fails the test.
std::optional<std::string> in_keyring(CredentialStore& credentials, std::string_view entry) {
    auto found = credentials.lookup(entry);
    EXPECT_TRUE(found) << found.error().text;
    return found ? *found : std::nullopt;
}

brund::Env bus_env(const std::string& address, const std::shared_ptr<Logged>& logged) {
    return brund::Env::for_test({{"DBUS_SESSION_BUS_ADDRESS", address}})
        .with_log_sink([logged](const brund::LogEvent& event) {
            std::lock_guard lock(logged->mutex);
            logged->messages.push_back(event.message);
        });
}

class SecretServiceTest : public ::testing::Test {
protected:
    SecretServiceTest() : bus(dir / "bus") {}

    std::unique_ptr<SystemSecretStore> make_store(
        std::chrono::milliseconds limit = secret_service_time_limit) {
        const brund::Env env = bus_env(bus.address(), logged);
        return std::make_unique<SystemSecretStore>(env, config_dir(), secret_service_client(env, limit));
    }
    std::unique_ptr<CredentialStore> client() {
        return secret_service_client(bus_env(bus.address(), logged));
    }
    fs::path config_dir() const { return dir / "config"; }
    fs::path fallback() const { return config_dir() / "secrets.json"; }

    TempDir dir;
    PrivateBus bus;
    std::shared_ptr<Logged> logged = std::make_shared<Logged>();
};

TEST_F(SecretServiceTest, KeysLiveInTheKeyringAndNeverInTheFile) {
    TestKeyring keyring(bus, dir / "home");
    auto store = make_store();
    auto keyring_client = client();

    ASSERT_TRUE(store->write(SecretKind::OpenAiApiKey, "  sk-in-keyring \n"));
    EXPECT_EQ(in_keyring(*keyring_client, "openai-api-key"), std::optional<std::string>("sk-in-keyring"));
    EXPECT_FALSE(fs::exists(fallback()));
    EXPECT_EQ(logged->count("No OS credential store available"), 0);
    // A later run, with nothing cached, finds it in the keyring.
    EXPECT_EQ(make_store()->read(SecretKind::OpenAiApiKey), "sk-in-keyring");

    ASSERT_TRUE(store->write(SecretKind::OpenAiApiKey, " \t"));
    EXPECT_EQ(in_keyring(*keyring_client, "openai-api-key"), std::optional<std::string>());
    EXPECT_EQ(store->read(SecretKind::OpenAiApiKey), std::nullopt);
    EXPECT_EQ(make_store()->read(SecretKind::OpenAiApiKey), std::nullopt);

    ASSERT_TRUE(store->write_named("webhook-secret-3", " whsec raw "));
    EXPECT_EQ(in_keyring(*keyring_client, "webhook-secret-3"), std::optional<std::string>(" whsec raw "));
    EXPECT_EQ(make_store()->read_named("webhook-secret-3"), " whsec raw ");
    ASSERT_TRUE(store->delete_named("webhook-secret-3"));
    EXPECT_EQ(in_keyring(*keyring_client, "webhook-secret-3"), std::optional<std::string>());
    EXPECT_EQ(store->read_named("webhook-secret-3"), std::nullopt);
    EXPECT_FALSE(fs::exists(fallback()));
    logged->expect_not_logged("sk-in-keyring");
    logged->expect_not_logged("whsec");
}

TEST_F(SecretServiceTest, ABusWithoutAProviderFallsBackAndTheKeyringLaterTakesOver) {
    auto store = make_store();
    ASSERT_TRUE(store->write(SecretKind::AnthropicApiKey, "sk-ant-file"));
    ASSERT_TRUE(store->write(SecretKind::ElevenLabsApiKey, "el-file"));
    EXPECT_EQ(
        logged->count("No OS credential store available — storing anthropic-api-key in the config folder"),
        1);
    EXPECT_EQ(read_secret_fallback_file(fallback()),
              (SecretMap{{"anthropic-api-key", "sk-ant-file"}, {"elevenlabs-api-key", "el-file"}}));
    EXPECT_EQ(make_store()->read(SecretKind::AnthropicApiKey), "sk-ant-file");

    TestKeyring keyring(bus, dir / "home");
    ASSERT_TRUE(store->write(SecretKind::AnthropicApiKey, "sk-ant-ring"));
    EXPECT_EQ(read_secret_fallback_file(fallback()), (SecretMap{{"elevenlabs-api-key", "el-file"}}));
    ASSERT_TRUE(store->write(SecretKind::ElevenLabsApiKey, "el-ring"));
    EXPECT_FALSE(fs::exists(fallback()));
    auto fresh = make_store();
    EXPECT_EQ(fresh->read(SecretKind::AnthropicApiKey), "sk-ant-ring");
    EXPECT_EQ(fresh->read(SecretKind::ElevenLabsApiKey), "el-ring");
    logged->expect_not_logged("sk-ant");
    logged->expect_not_logged("el-file");
    logged->expect_not_logged("el-ring");
}

TEST_F(SecretServiceTest, AnEmptySecretInTheKeyringIsAbsentForKindsAndAValueForNames) {
    TestKeyring keyring(bus, dir / "home");
    ASSERT_TRUE(client()->store("openai-api-key", ""));
    ASSERT_TRUE(client()->store("remote-device-key", ""));
    ASSERT_TRUE(write_secret_fallback_file(
        fallback(), {{"openai-api-key", "from-file"}, {"remote-device-key", "from-file"}}));
    auto store = make_store();
    EXPECT_EQ(store->read(SecretKind::OpenAiApiKey), std::nullopt);
    EXPECT_EQ(store->read_named("remote-device-key"), "");
}

TEST_F(SecretServiceTest, ANamedWriteTheKeyringTakesLeavesAFileWithoutThatNameAlone) {
    TestKeyring keyring(bus, dir / "home");
    auto store = make_store();
    ASSERT_TRUE(store->write_named("webhook-secret-1", "w1"));
    EXPECT_FALSE(fs::exists(config_dir()));

    ASSERT_TRUE(write_secret_fallback_file(fallback(), {{"webhook-secret-2", "old"}, {"other", "o"}}));
    struct stat before {};
    ASSERT_EQ(::stat(fallback().c_str(), &before), 0);
    ASSERT_TRUE(store->write_named("webhook-secret-1", "w1b"));
    struct stat after {};
    ASSERT_EQ(::stat(fallback().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // One it holds goes from the file once the keyring has it.
    ASSERT_TRUE(store->write_named("webhook-secret-2", "new"));
    EXPECT_EQ(read_secret_fallback_file(fallback()), (SecretMap{{"other", "o"}}));
    EXPECT_EQ(store->read_named("webhook-secret-2"), "new");
}

TEST_F(SecretServiceTest, AServiceThatNeverAnswersCostsEachCallNoMoreThanTheLimit) {
    SilentSecretService silent(bus);
    ASSERT_TRUE(
        write_secret_fallback_file(fallback(), {{"openai-api-key", "sk-file"}, {"webhook-secret-5", "w"}}));
    constexpr std::chrono::milliseconds limit{400};
    auto store = make_store(limit);
    // Generous against a loaded machine, far below an unbounded wait.
    constexpr auto bound = std::chrono::seconds(5);

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(store->read(SecretKind::OpenAiApiKey), "sk-file");
    EXPECT_GE(std::chrono::steady_clock::now() - started, limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);

    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(store->write(SecretKind::AnthropicApiKey, "sk-ant"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
    EXPECT_EQ(
        logged->count("No OS credential store available — storing anthropic-api-key in the config folder"),
        1);
    EXPECT_EQ(read_secret_fallback_file(fallback()).at("anthropic-api-key"), "sk-ant");

    // A removal nobody confirmed is no success: the secret may still be
    // there. The file's copy goes all the same.
    started = std::chrono::steady_clock::now();
    auto removed = store->write(SecretKind::OpenAiApiKey, "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().find("did not delete openai-api-key"), std::string::npos) << removed.error();
    EXPECT_FALSE(read_secret_fallback_file(fallback()).contains("openai-api-key"));

    auto deleted = store->delete_named("webhook-secret-5");
    ASSERT_FALSE(deleted);
    EXPECT_NE(deleted.error().find("did not delete webhook-secret-5"), std::string::npos) << deleted.error();
    EXPECT_EQ(read_secret_fallback_file(fallback()), (SecretMap{{"anthropic-api-key", "sk-ant"}}));
    logged->expect_not_logged("sk-file");
    logged->expect_not_logged("sk-ant");
}

TEST_F(SecretServiceTest, ARefusedRemovalIsReportedAndNotRememberedAsAbsent) {
    TestKeyring keyring(bus, dir / "home");
    auto store = make_store(std::chrono::milliseconds(2000));
    ASSERT_TRUE(store->write(SecretKind::OpenAiApiKey, "sk-stays"));
    keyring.lock();

    auto removed = store->write(SecretKind::OpenAiApiKey, "");
    ASSERT_FALSE(removed);
    EXPECT_EQ(
        removed.error(),
        "The system credential store did not delete openai-api-key: the entry is in a locked collection");
    // It is still there, and the next read goes to look for it rather than
    // answering "absent" from this run's memory (here it finds the file's).
    ASSERT_TRUE(write_secret_fallback_file(fallback(), {{"openai-api-key", "sk-file"}}));
    EXPECT_EQ(store->read(SecretKind::OpenAiApiKey), "sk-file");
    logged->expect_not_logged("sk-stays");
}

TEST_F(SecretServiceTest, ALockedKeyringFallsBackWithinTheLimit) {
    TestKeyring keyring(bus, dir / "home");
    ASSERT_TRUE(client()->store("elevenlabs-api-key", "el-locked"));
    keyring.lock();
    ASSERT_TRUE(write_secret_fallback_file(fallback(), {{"elevenlabs-api-key", "el-file"}}));
    auto store = make_store(std::chrono::milliseconds(2000));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(store->read(SecretKind::ElevenLabsApiKey), "el-file");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_TRUE(store->write(SecretKind::AnthropicApiKey, "sk-while-locked"));
    EXPECT_EQ(read_secret_fallback_file(fallback()).at("anthropic-api-key"), "sk-while-locked");
    logged->expect_not_logged("el-");
    logged->expect_not_logged("sk-while-locked");
}

// Root writes anywhere: the folder that cannot be written needs an ordinary
// user, so the bus, the keyring and the store all run as one in a child.
TEST(SecretServiceUnprivileged, ASetTheKeyringTookIsASuccessWhenTheFileCannotBeUpdated) {
    TempDir dir;
    brund::test::as_unprivileged(dir.path(), [&] {
        PrivateBus bus(dir / "bus");
        TestKeyring keyring(bus, dir / "home");
        auto logged = std::make_shared<Logged>();
        const brund::Env env = bus_env(bus.address(), logged);
        const fs::path config = dir / "config";
        ASSERT_TRUE(write_secret_fallback_file(
            config / "secrets.json", {{"anthropic-api-key", "sk-old"}, {"openai-api-key", "sk-other"}}));
        SystemSecretStore store(env, config, secret_service_client(env));
        ASSERT_EQ(store.read(SecretKind::AnthropicApiKey), "sk-old");
        ASSERT_EQ(::chmod(config.c_str(), 0500), 0);

        auto written = store.write(SecretKind::AnthropicApiKey, "sk-new");
        EXPECT_TRUE(written) << written.error();
        EXPECT_EQ(store.read(SecretKind::AnthropicApiKey), "sk-new");
        SystemSecretStore later(env, config, secret_service_client(env));
        EXPECT_EQ(later.read(SecretKind::AnthropicApiKey), "sk-new");
        EXPECT_EQ(logged->count("after storing anthropic-api-key in the OS credential store"), 1);
        ::chmod(config.c_str(), 0700);
        logged->expect_not_logged("sk-old");
        logged->expect_not_logged("sk-new");
    });
}

}  // namespace
}  // namespace norv
