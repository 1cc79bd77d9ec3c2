/*
 * Checks where a webhook's signing secret is kept: its value in the credential store, and a marker
 * in its place in the database row. The store_ methods work on the row as it is, while
 * save_config, get_config and configs_for_event swap secret and marker on the way. The tests write
 * through one side and look through the other, or straight into the in-memory credential store.
 * Each test gets a database in its own temporary directory, which must be let go before the
 * directory is removed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../webhook_rows.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-app/shell/webhook_store.h"
#include "norv-app/state/services.h"
#include "norv-storage/open.h"

namespace norv {
namespace {

using brund::WebhookConfig;

// A credential store that refuses every write and holds nothing.
class RefusingSecretStore final : public SecretStore {
public:
    std::optional<std::string> read(SecretKind) const override { return std::nullopt; }
    std::expected<void, std::string> write(SecretKind, std::string_view) override {
        return std::unexpected("the keyring is locked");
    }
    std::optional<std::string> read_named(std::string_view) const override { return std::nullopt; }
    std::expected<void, std::string> write_named(std::string_view, std::string_view) override {
        return std::unexpected("the keyring is locked");
    }
    // Deleting succeeds, so a failure in the tests using this store can only come from a write.
    std::expected<void, std::string> delete_named(std::string_view) override { return {}; }
};

class WebhookSecretsTest : public ::testing::Test {
protected:
    // May be called again within a test: it opens the same database file and puts a new adapter
    // over the given credential store. A failed ASSERT leaves only this helper, and `store` then
    // keeps its earlier value.
    void open(std::shared_ptr<SecretStore> secrets) {
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        ASSERT_TRUE(opened) << opened.error().message();
        store = std::make_shared<WebhookStoreAdapter>(*opened, std::move(secrets));
    }
    void SetUp() override { open(memory); }
    // The database's background check must end before its handles go.
    void TearDown() override {
        store.reset();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    // The id is fixed, so repeated saves replace one row and share the credential entry
    // webhook-secret-w9.
    static WebhookConfig hook(std::optional<std::string> secret) {
        return test::saved_webhook("w9", "Hook", "https://hooks.example.com/in", std::move(secret));
    }
    // The secret column as stored.
    std::optional<std::string> column() const {
        auto rows = store->store_list_configs();
        // EXPECT is used because ASSERT cannot appear in a function that returns a value; the
        // return line therefore has to cope with a failed query itself.
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows && !rows->empty() ? rows->front().secret : std::nullopt;
    }
    // The secret as a sender would get it, with the marker already replaced. There are two layers
    // to unwrap: the query may fail, and it may find no such webhook.
    std::optional<std::string> resolved() const {
        auto found = store->get_config("w9");
        EXPECT_TRUE(found && *found);
        return found && *found ? (**found).secret : std::nullopt;
    }

    brund::test::TempDir dir;
    // The tests keep this pointer to look at the entries behind the adapter's back.
    std::shared_ptr<MemorySecretStore> memory = std::make_shared<MemorySecretStore>();
    std::shared_ptr<WebhookStoreAdapter> store;
};

const std::string marker(brund::webhook_secret_marker);

TEST_F(WebhookSecretsTest, ASavedSecretLivesInTheCredentialStoreAndTheRowHoldsTheMarker) {
    ASSERT_TRUE(store->save_config(hook("s3cr3t")));
    EXPECT_EQ(memory->read_named("webhook-secret-w9"), "s3cr3t");
    EXPECT_EQ(column(), marker);
    EXPECT_EQ(resolved(), "s3cr3t");

    // Saving the marker back (an edit that kept the secret) leaves the entry alone.
    ASSERT_TRUE(store->save_config(hook(marker)));
    EXPECT_EQ(memory->read_named("webhook-secret-w9"), "s3cr3t");
    EXPECT_EQ(resolved(), "s3cr3t");

    // Clearing it removes the entry.
    ASSERT_TRUE(store->save_config(hook("")));
    EXPECT_EQ(memory->read_named("webhook-secret-w9"), std::nullopt);
    EXPECT_EQ(column(), "");
    EXPECT_EQ(resolved(), "");
}

TEST_F(WebhookSecretsTest, APlainSecretInARowMovesOutWhenRead) {
    // One character off the marker is a secret like any other.
    std::string near_marker = marker;
    near_marker.back() = '2';
    for (const std::string& plain : {std::string("old-plain"), near_marker}) {
        // Puts the secret into the row in plain text, past the credential store. In the second
        // round this also replaces the marker left by the first.
        ASSERT_TRUE(store->store_save_config(hook(plain)));
        // Reading is what moves the secret: the caller gets the plain value, while the row is
        // rewritten to the marker and the entry is created or overwritten.
        auto listed = store->configs_for_event("task_created");
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().secret, plain);
        EXPECT_EQ(column(), marker) << plain;
        EXPECT_EQ(memory->read_named("webhook-secret-w9"), plain);
    }
}

TEST_F(WebhookSecretsTest, AMarkerWithoutItsSecretIsHeldNotSentUnsigned) {
    brund::test::LogCapture log;
    ASSERT_TRUE(store->store_save_config(hook(marker)));
    // With no entry to replace it, the marker itself comes back. The result is not an absent
    // secret, so this webhook can be told from one that was never given a secret.
    EXPECT_EQ(resolved(), marker);
    EXPECT_TRUE(log.contains("webhook secrets: credential store unavailable (read)"));
}

TEST_F(WebhookSecretsTest, ARefusingCredentialStoreNeverLeavesTheSecretInTheClear) {
    open(std::make_shared<RefusingSecretStore>());
    brund::test::LogCapture log;
    EXPECT_FALSE(store->save_config(hook("s3cr3t")));
    // The second failure is there for the log check at the end, which allows the message only
    // once.
    EXPECT_FALSE(store->save_config(hook("s3cr3t")));
    auto rows = store->store_list_configs();
    ASSERT_TRUE(rows);
    // A failed save writes no row at all, not even one without its secret.
    EXPECT_TRUE(rows->empty());
    const std::string text = log.text();
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    const auto first = text.find("credential store unavailable (save): the keyring is locked");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("credential store unavailable", first + 1), std::string::npos) << "logged twice";
}

TEST_F(WebhookSecretsTest, DeletingAWebhookRemovesItsSecret) {
    ASSERT_TRUE(store->save_config(hook("s3cr3t")));
    ASSERT_TRUE(store->delete_config("w9"));
    EXPECT_EQ(memory->read_named("webhook-secret-w9"), std::nullopt);
    // Deleting an id that does not exist counts as success.
    EXPECT_TRUE(store->delete_config("never-there"));
}

}  // namespace
}  // namespace norv
