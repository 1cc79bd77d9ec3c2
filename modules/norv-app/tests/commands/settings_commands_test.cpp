// Storing an API key from the settings sheet: the accepted kinds, the
// trimmed value, and a secret store that keeps the window waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "commands/command_call.h"
#include "dispatch_fixture.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

using test::error_of;
using test::json;

// A memory store whose writes wait until the test lets them go, or fail.
class GatedSecretStore : public MemorySecretStore {
public:
    // The wait sits in its own block so that mutex_ is free again before the base store writes.
    // While a write is held back nothing has reached the base store, and a read still gives the
    // old value. The condition variable gives up mutex_ during the wait, which is what lets open()
    // and waiting() lock it from the test's thread.
    std::expected<void, std::string> write(SecretKind kind, std::string_view text) override {
        {
            std::unique_lock lock(mutex_);
            // Raised under the lock before the wait begins, so waiting() counts the writes parked
            // at the gate; with the gate open a write passes without stopping.
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            --waiting_;
            // Looked at only after the gate has let the write through. A failing write returns
            // here and leaves the stored value as it was.
            if (failure_) return std::unexpected(*failure_);
        }
        return MemorySecretStore::write(kind, text);
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
    std::optional<std::string> failure_;
};

class SetSecret : public test::Dispatch {
protected:
    SetSecret() : test::Dispatch(options()) {}
    static test::AppTestOptions options() {
        test::AppTestOptions o;
        o.secret_store = std::make_shared<GatedSecretStore>();
        return o;
    }
    // A write still parked at the gate would wait forever. Opening it here, before the base
    // fixture is torn down, also covers a test that an ASSERT ended early.
    ~SetSecret() override { store->open(); }

    // Quoting the values keeps blanks, newlines and an empty kind intact on their way to the
    // command. The extra field shows that an argument the command has no use for does no harm.
    InvocationPayload secret(const char* kind, const char* value) {
        std::string out = "{\"kind\":";
        brund::json::append_quoted(out, kind);
        out += ",\"value\":";
        brund::json::append_quoted(out, value);
        out += ",\"unused\":1}";
        return brund::json::parse(out).value();
    }

    // The same object that options() handed over, taken back from the state under its real type so
    // that the tests can reach the gate. It relies on the base class having built the app first.
    const std::shared_ptr<GatedSecretStore> store =
        std::dynamic_pointer_cast<GatedSecretStore>(app.state->secrets);
};

TEST_F(SetSecret, OnlyTheFourKindsAreAcceptedExactly) {
    // Near misses: wrong case, a trailing blank, nothing at all. The kind is matched without
    // trimming, unlike the value, and the error repeats it unchanged.
    for (const char* kind : {"OpenAI", "openai", "anthropic ", "", "elevenlabs"}) {
        EXPECT_EQ(error_of(call("set_secret", secret(kind, "sk-1")).answer()),
                  std::string("Unknown secret: ") + kind);
    }
    const std::pair<const char*, SecretKind> kinds[] = {
        {"anthropic", SecretKind::AnthropicApiKey},
        {"elevenLabs", SecretKind::ElevenLabsApiKey},
        {"openAI", SecretKind::OpenAiApiKey},
        {"openAICompatible", SecretKind::OpenAiCompatibleApiKey},
    };
    for (const auto& [kind, stored] : kinds) {
        EXPECT_EQ(value_of("set_secret", secret(kind, "  sk-key \n")), nullptr) << kind;
        EXPECT_EQ(store->read(stored), "sk-key") << kind;
    }
    EXPECT_EQ(error_of(call("set_secret", json(R"({"kind":"openAI"})")).answer()),
              test::missing("value", "set_secret"));
}

TEST_F(SetSecret, ABlankValueRemovesTheKeyAndTheSnapshotFollows) {
    ASSERT_TRUE(store->write(SecretKind::OpenAiApiKey, "sk-old"));
    app.events->clear();
    EXPECT_EQ(value_of("set_secret", secret("openAI", "   ")), nullptr);
    EXPECT_EQ(store->read(SecretKind::OpenAiApiKey), std::nullopt);
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);

    store->fail_with("The key couldn't be saved to the Keychain. Nothing was stored.");
    app.events->clear();
    EXPECT_EQ(error_of(call("set_secret", secret("openAI", "sk-new")).answer()),
              "The key couldn't be saved to the Keychain. Nothing was stored.");
    EXPECT_EQ(app.events->count("norv://snapshot"), 0u);
}

TEST_F(SetSecret, AStoreThatDoesNotAnswerKeepsTheWindowWaitingOnlyBriefly) {
    store->close();
    app.events->clear();
    const auto before = std::chrono::steady_clock::now();
    auto answered = call("set_secret", secret("anthropic", "sk-late")).answer();
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(error_of(answered), commands::secret_still_saving_text);
    // The lower bound proves that the command used up its whole limit; the two seconds above it
    // leave room for a slow machine.
    EXPECT_GE(waited, commands::set_secret_wait_limit);
    EXPECT_LT(waited, commands::set_secret_wait_limit + std::chrono::seconds(2));
    // The answer did not cancel the write, which is still parked.
    EXPECT_EQ(store->waiting(), 1);
    // Once the store answers the key is kept and the page learns of it.
    store->open();
    EXPECT_TRUE(brund::test::wait_until([&] { return app.events->count("norv://snapshot") == 1; }));
    EXPECT_EQ(store->read(SecretKind::AnthropicApiKey), "sk-late");
}

}  // namespace
}  // namespace norv
