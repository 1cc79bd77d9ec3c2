// Webhook secrets over a real Secret Service: the keyring daemon with an
// unlocked test keyring on a private bus, and the same bus before any
// provider has come, with a configuration folder nothing can be written in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../webhook_rows.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-app/lifecycle/secret_store.h"
#include "norv-app/shell/webhook_store.h"
#include "norv-storage/open.h"
#include "secret_bus.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::WebhookConfig;
using test::PrivateBus;
using test::TestKeyring;

const std::string marker(brund::webhook_secret_marker);

class WebhookSecretServiceTest : public ::testing::Test {
protected:
    WebhookSecretServiceTest() : bus(dir / "bus") {}

    brund::Env env() const {
        return brund::Env::for_test({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}})
            .with_log_sink([logged = logged](const brund::LogEvent& event) {
                std::lock_guard lock(logged->mutex);
                logged->lines.push_back(event.message);
            });
    }
    // The program's store over the keyring, its fallback file in `config`.
    void open(const fs::path& config) {
        const brund::Env bus_env = env();
        auto secrets = std::make_shared<SystemSecretStore>(bus_env, config, secret_service_client(bus_env));
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        ASSERT_TRUE(opened) << opened.error().message();
        store = std::make_shared<WebhookStoreAdapter>(*opened, std::move(secrets));
    }
    void TearDown() override {
        store.reset();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    static WebhookConfig hook(std::optional<std::string> secret) {
        return test::saved_webhook("w7", "Hook", "https://hooks.example.com/in", std::move(secret));
    }
    // The secret column as the database holds it.
    std::optional<std::string> column() const {
        auto rows = store->store_list_configs();
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows && !rows->empty() ? rows->front().secret : std::nullopt;
    }
    std::optional<std::string> in_keyring(std::string_view entry) const {
        auto found = secret_service_client(env())->lookup(entry);
        EXPECT_TRUE(found) << found.error().text;
        return found ? *found : std::nullopt;
    }
    void expect_nowhere_in_the_logs(std::string_view secret) {
        std::lock_guard lock(logged->mutex);
        for (const auto& line : logged->lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(captured.text().find(secret), std::string::npos) << captured.text();
    }

    struct Logged {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    brund::test::TempDir dir;
    PrivateBus bus;
    std::shared_ptr<Logged> logged = std::make_shared<Logged>();
    brund::test::LogCapture captured;
    std::shared_ptr<WebhookStoreAdapter> store;
};

TEST_F(WebhookSecretServiceTest, TheSecretLivesInTheKeyringAndTheRowHoldsOnlyTheMarker) {
    TestKeyring keyring(bus, dir / "home");
    open(dir / "config");
    ASSERT_TRUE(store->save_config(hook("s3cr3t-saved")));
    EXPECT_EQ(in_keyring("webhook-secret-w7"), "s3cr3t-saved");
    EXPECT_EQ(column(), marker);
    EXPECT_FALSE(fs::exists(dir / "config" / "secrets.json"));
    auto loaded = store->get_config("w7");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->secret, "s3cr3t-saved");

    // A row written before secrets left the database moves out when read,
    // and the delivery made from that read still signs with it.
    ASSERT_TRUE(store->store_save_config(hook("s3cr3t-plain")));
    auto listed = store->configs_for_event("task_created");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().secret, "s3cr3t-plain");
    EXPECT_EQ(column(), marker);
    EXPECT_EQ(in_keyring("webhook-secret-w7"), "s3cr3t-plain");

    ASSERT_TRUE(store->delete_config("w7"));
    EXPECT_EQ(in_keyring("webhook-secret-w7"), std::nullopt);
    expect_nowhere_in_the_logs("s3cr3t");
}

TEST_F(WebhookSecretServiceTest, APlainSecretStaysInItsRowUntilAStoreHasTakenIt) {
    // No provider on the bus, and the fallback file's folder is a file.
    const fs::path config = dir / "not-a-folder";
    std::ofstream(config) << "x";
    open(config);
    ASSERT_TRUE(store->store_save_config(hook("s3cr3t-plain")));
    auto loaded = store->get_config("w7");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->secret, "s3cr3t-plain");
    EXPECT_EQ(column(), "s3cr3t-plain");
    EXPECT_TRUE(captured.contains("webhook secrets: credential store unavailable (migrate)"));

    // A save that no store can keep is refused rather than kept in the clear.
    EXPECT_FALSE(store->save_config(hook("s3cr3t-new")));
    EXPECT_EQ(column(), "s3cr3t-plain");

    // Once the keyring is there, the next read moves it and empties the row.
    TestKeyring keyring(bus, dir / "home");
    loaded = store->get_config("w7");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->secret, "s3cr3t-plain");
    EXPECT_EQ(in_keyring("webhook-secret-w7"), "s3cr3t-plain");
    EXPECT_EQ(column(), marker);
    expect_nowhere_in_the_logs("s3cr3t");
}

TEST_F(WebhookSecretServiceTest, ALockedKeyringHoldsTheDeliveriesInsteadOfSendingThemUnsigned) {
    TestKeyring keyring(bus, dir / "home");
    open(dir / "config");
    ASSERT_TRUE(store->save_config(hook("s3cr3t-locked")));
    keyring.lock();
    auto loaded = store->get_config("w7");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->secret, marker);
    expect_nowhere_in_the_logs("s3cr3t");
}

}  // namespace
}  // namespace norv
