// Two suite programs, norv and wesk, each with its own companion folder and
// credential store, sharing one remote folder: pairing keys travel sealed
// from a holder to the other program, revocations reach both, and a program
// whose published key changed gets nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "brund-remote/companion_state.h"
#include "brund-test/temp_dir.h"
#include "memory_store.h"

namespace brund::remote::sharing {
namespace {

namespace fs = std::filesystem;

// Where the fixture's clock starts, in seconds. It stands still until a test sets it.
constexpr std::int64_t start_time = 1767000000;
// Thirty days of 86,400 seconds.
constexpr std::int64_t month = 2'592'000;

using fixtures::MemoryStore;

// One simulated program. `state` works through callables that point into `store` and a log sink
// that points at this object, so it is declared last and released first, and a Program has to stay
// where it is.
struct Program {
    MemoryStore store;
    std::mutex log_mutex;
    std::vector<std::string> warnings;
    std::shared_ptr<CompanionState> state;

    // Counts messages equal to the whole text, not those that merely contain it.
    std::size_t warned(std::string_view text) {
        std::lock_guard lock(log_mutex);
        return static_cast<std::size_t>(std::ranges::count(warnings, text));
    }
    // An absent key reads as "", so a test can check for absence with a plain comparison.
    std::string key_entry(const std::string& id) {
        return store.get(pairing_secret_entry(id, SecretKind::Key)).value_or("");
    }
};

// A view without a copy; the text must outlive the span.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class SharingTest : public ::testing::Test {
protected:
    // The suite file has to be there before the programs load. Each load also publishes that
    // program's public key, so from the start both find the other's key in the remote folder.
    SharingTest() {
        brund::test::write_file(remote() / "pairings.json", "{}");
        load(norv_, RemoteApp::Norv);
        load(wesk_, RemoteApp::Wesk);
    }

    fs::path remote() const { return dir_.path() / "suite" / "remote"; }

    // `process` is added to the folder name: "-again" gives norv a second companion folder,
    // "norv-again", beside the same remote folder, as if another process of it had started.
    void load(Program& program, RemoteApp app, std::string_view process = "") {
        CompanionLoadOptions options;
        options.companion_folder = dir_.path() / fmt::format("{}{}", to_text(app), process) / "companion";
        options.remote_folder = remote();
        options.own_app = app;
        // Reads the fixture's clock at each call, so a test moves time for loaded programs by
        // assigning clock_.
        options.clock = [this] { return clock_.load(); };
        options.store = program.store.operations();
        // Keeps warnings and drops other levels. The sink refers to `program`, which therefore has
        // to outlive the state.
        Env env = Env::for_test().with_log_sink([&program](const LogEvent& event) {
            if (event.level != LogLevel::Warn) return;
            std::lock_guard lock(program.log_mutex);
            program.warnings.push_back(event.message);
        });
        auto loaded = CompanionState::load(env, std::move(options));
        // Thrown because the constructor calls this too, and a fatal gtest assertion cannot be
        // used there.
        if (!loaded) throw std::runtime_error(loaded.error());
        program.state = *loaded;
        program.state->app_public_key_publish();
    }

    // A pairing in the suite file, with its key in `holder`'s store.
    noise::Key add_pairing(Program* holder, RemoteApp holder_app, const std::string& id,
                           bool claimed = true) {
        // With no holder the key is stored nowhere and the holders stay empty, yet origin_app is
        // still set. The key is returned so that a test can compare it with what arrives.
        const noise::Key key = app_keypair_generate().private_key;
        if (holder) holder->store.put(pairing_secret_entry(id, SecretKind::Key), key_to_base64url(key));
        // Read, extended and written back, so pairings, holders and revocations already in the
        // file survive. No program's state takes part, so the change is news to each at its next
        // sync.
        auto file = suite_file_read(remote());
        SuitePairing p;
        p.id = id;
        // Created 100 seconds ago, claimed 50 seconds ago and good for 500 more. Without
        // claimed_at the pairing is an offer still open.
        p.created_at = clock_ - 100;
        p.expires_at = clock_ + 500;
        p.origin_app = holder_app;
        if (claimed) p.claimed_at = clock_ - 50;
        if (holder) p.holders = {holder_app};
        file->pairings.push_back(p);
        brund::test::write_file(remote() / "pairings.json", suite_file_to_json(*file));
        return key;
    }

    // An unknown pairing and one without holders both give an empty list.
    std::vector<RemoteApp> holders_of(const std::string& id) {
        const auto file = suite_file_read(remote());
        for (const SuitePairing& p : file->pairings)
            if (p.id == id) return p.holders;
        return {};
    }

    // Needs an id that has a path; the test of an invalid id lists the folder instead.
    fs::path sealed(const std::string& id, RemoteApp app) { return *sealed_key_path(remote(), id, app); }

    // Declared before the programs, so folder and clock are still there when their states are
    // released.
    brund::test::TempDir dir_;
    std::atomic<std::int64_t> clock_{start_time};
    Program norv_;
    Program wesk_;
};

// Both ids are 32 lowercase hex digits; an id such as "not-hex" is refused when its key is to be
// sealed.
const std::string id_a = "0123456789abcdef0123456789abcdef";
const std::string id_b = "fedcba9876543210fedcba9876543210";

TEST_F(SharingTest, AClaimedKeyTravelsSealedToTheOtherProgramWhichBecomesAHolder) {
    const noise::Key key = add_pairing(&norv_, RemoteApp::Norv, id_a);
    add_pairing(&norv_, RemoteApp::Norv, id_b, false);  // an offer not yet claimed stays here

    EXPECT_TRUE(norv_.state->shared_pairings_sync());  // the file differed from the cache
    ASSERT_TRUE(fs::exists(sealed(id_a, RemoteApp::Wesk)));
    // The length of a sealed key; a file of 79 or 81 bytes is refused in a test further down.
    EXPECT_EQ(fs::file_size(sealed(id_a, RemoteApp::Wesk)), 80u);
    EXPECT_FALSE(fs::exists(sealed(id_b, RemoteApp::Wesk)));
    EXPECT_FALSE(fs::exists(sealed(id_a, RemoteApp::Sorle)));  // sorle publishes no key
    // wesk's key is pinned in norv's store on first sight.
    EXPECT_EQ(norv_.store.get("brund-remote-pin-wesk"),
              key_to_base64url(*public_key_read(remote(), RemoteApp::Wesk)));

    // In this one round wesk opens the file, stores the key, deletes the file and adds itself to
    // the holders. The checks below follow these steps.
    EXPECT_TRUE(wesk_.state->shared_pairings_sync());
    EXPECT_EQ(wesk_.key_entry(id_a), key_to_base64url(key));
    EXPECT_EQ(wesk_.state->pairing_secrets_get(id_a).key, key);
    EXPECT_FALSE(fs::exists(sealed(id_a, RemoteApp::Wesk)));
    EXPECT_EQ(holders_of(id_a), (std::vector{RemoteApp::Norv, RemoteApp::Wesk}));
    EXPECT_EQ(wesk_.key_entry(id_b), "");

    // Nothing is sealed again for a holder, and a quiet round changes nothing.
    EXPECT_TRUE(norv_.state->shared_pairings_sync());  // the holders changed
    EXPECT_FALSE(fs::exists(sealed(id_a, RemoteApp::Wesk)));
    EXPECT_FALSE(norv_.state->shared_pairings_sync());
    EXPECT_FALSE(wesk_.state->shared_pairings_sync());
    EXPECT_TRUE(norv_.warnings.empty());
    EXPECT_TRUE(wesk_.warnings.empty());
}

TEST_F(SharingTest, AnIdOutsideTheRuleHasNoSealedFile) {
    // The suite file takes the odd id and the sync reports the change; it is the sealing that
    // refuses it. One warning is expected, since wesk is the only other program with a published
    // key.
    add_pairing(&norv_, RemoteApp::Norv, "not-hex");
    EXPECT_TRUE(norv_.state->shared_pairings_sync());
    EXPECT_EQ(norv_.warned("brund remote: pairing key not sealed for wesk: invalid pairing id"), 1u);
    EXPECT_TRUE(brund::test::names_in(remote() / "sealed").empty());
}

TEST_F(SharingTest, AChangedPublicKeyGetsNothingUntilANewPairingStarts) {
    // These two rounds pin wesk's first key in norv's store and make wesk a holder of id_a. Later
    // rounds then have just id_b to share, which is why each adds exactly one warning.
    add_pairing(&norv_, RemoteApp::Norv, id_a);
    EXPECT_TRUE(norv_.state->shared_pairings_sync());
    EXPECT_TRUE(wesk_.state->shared_pairings_sync());

    // wesk's key is replaced (a new store, say); norv has a second pairing.
    const AppKeyPair replaced = app_keypair_generate();
    // Written past wesk's state, straight into the remote folder, so norv meets a key that differs
    // from its pin.
    ASSERT_TRUE(public_key_write(remote(), RemoteApp::Wesk, replaced.public_key).has_value());
    add_pairing(&norv_, RemoteApp::Norv, id_b);
    const std::string warning = "brund remote: public key of wesk changed; not sharing the pairing with it";
    norv_.state->shared_pairings_sync();
    norv_.state->shared_pairings_sync();
    EXPECT_EQ(norv_.warned(warning), 2u);  // once a round for the one pairing wesk lacks
    EXPECT_FALSE(fs::exists(sealed(id_b, RemoteApp::Wesk)));

    // Starting a pairing forgets the pins; the key published now is trusted.
    norv_.state->pins_clear();
    // The pin has to be gone from the store too, or the next round would compare with the old key
    // again.
    EXPECT_EQ(norv_.store.get("brund-remote-pin-wesk"), std::nullopt);
    norv_.state->shared_pairings_sync();
    EXPECT_EQ(norv_.warned(warning), 2u);
    ASSERT_TRUE(fs::exists(sealed(id_b, RemoteApp::Wesk)));
    // Opening with the replaced private key proves that the seal was made for the key published
    // now and not for the one pinned before. The context must be id_b, the pairing's own id.
    const std::string bytes = brund::test::read_file(sealed(id_b, RemoteApp::Wesk));
    EXPECT_TRUE(
        seal_open_with_private_key(replaced.private_key, text_bytes(bytes), text_bytes(id_b), RemoteApp::Wesk)
            .has_value());
}

TEST_F(SharingTest, APinStoredBeforeThisProcessIsHonoured) {
    // Put in before norv's first sync, so the pin can come from nowhere but the store. Were it
    // overlooked, wesk's key would count as seen for the first time and the file would be sealed.
    norv_.store.put("brund-remote-pin-wesk", key_to_base64url(app_keypair_generate().public_key));
    add_pairing(&norv_, RemoteApp::Norv, id_a);
    norv_.state->shared_pairings_sync();
    EXPECT_EQ(norv_.warned("brund remote: public key of wesk changed; not sharing the pairing with it"), 1u);
    EXPECT_FALSE(fs::exists(sealed(id_a, RemoteApp::Wesk)));
}

TEST_F(SharingTest, ASealedFileThatDoesNotOpenIsDeletedWithOneWarning) {
    // Without a holder no program can seal this key, so the sealed files wesk meets are the ones
    // written below.
    add_pairing(nullptr, RemoteApp::Norv, id_a);
    const noise::Key wesk_public = *public_key_read(remote(), RemoteApp::Wesk);
    const noise::Key key = app_keypair_generate().private_key;
    struct Case {
        std::string name;
        std::string bytes;
    };
    // Seals the same key for a given public key, context and recipient; a seal opens only where
    // all three fit.
    auto sealed_text = [&](const noise::Key& to, std::string_view context, RemoteApp recipient) {
        const SealedKey s = *seal_to_public_key(to, key, text_bytes(context), recipient);
        return std::string(s.begin(), s.end());
    };
    // Fits wesk in all three respects. The cases are cut from it or differ from it in one thing:
    // 79, 81 or 0 bytes, a wrong id, a wrong program or a wrong key.
    const std::string good = sealed_text(wesk_public, id_a, RemoteApp::Wesk);
    const Case cases[] = {
        {"short", good.substr(0, 79)},
        {"long", good + "x"},
        {"empty", ""},
        {"another pairing's", sealed_text(wesk_public, id_b, RemoteApp::Wesk)},
        {"another program's", sealed_text(wesk_public, id_a, RemoteApp::Sorle)},
        {"another key's", sealed_text(app_keypair_generate().public_key, id_a, RemoteApp::Wesk)},
    };
    std::size_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brund::test::write_file(sealed(id_a, RemoteApp::Wesk), c.bytes);
        wesk_.state->shared_pairings_sync();
        EXPECT_FALSE(fs::exists(sealed(id_a, RemoteApp::Wesk)));
        // The warnings add up over the cases, so after the third exactly 3 are expected: one for
        // each file, and none repeated for a file already deleted.
        EXPECT_EQ(wesk_.warned("brund remote: sealed pairing key could not be opened"), ++round);
        EXPECT_EQ(wesk_.key_entry(id_a), "");
    }
    // The intact seal still works after six failures, so a bad file does not bar the pairing. It
    // also shows that the cases failed through their one difference.
    brund::test::write_file(sealed(id_a, RemoteApp::Wesk), good);
    EXPECT_TRUE(wesk_.state->shared_pairings_sync());
    EXPECT_EQ(wesk_.key_entry(id_a), key_to_base64url(key));
}

TEST_F(SharingTest, AHolderDropsASealedFileUnreadAndRegistersItself) {
    // wesk holds the key but is not yet in the holders (its registration failed).
    const noise::Key key = add_pairing(&norv_, RemoteApp::Norv, id_a);
    wesk_.store.put(pairing_secret_entry(id_a, SecretKind::Key), key_to_base64url(key));
    // These bytes would fail to open and raise a warning. The count of 0 below therefore shows
    // that wesk, having the key already, deleted the file without trying it.
    brund::test::write_file(sealed(id_a, RemoteApp::Wesk), "not a seal");
    EXPECT_TRUE(wesk_.state->shared_pairings_sync());
    EXPECT_FALSE(fs::exists(sealed(id_a, RemoteApp::Wesk)));
    EXPECT_EQ(wesk_.warned("brund remote: sealed pairing key could not be opened"), 0u);
    EXPECT_EQ(holders_of(id_a), (std::vector{RemoteApp::Norv, RemoteApp::Wesk}));
}

TEST_F(SharingTest, AKeyThatCannotBeStoredIsSealedBackForTheNextRound) {
    const noise::Key key = add_pairing(&norv_, RemoteApp::Norv, id_a);
    norv_.state->shared_pairings_sync();
    const std::string first = brund::test::read_file(sealed(id_a, RemoteApp::Wesk));

    // Matched as part of the entry name, so writing the pairing key fails while reads from the
    // store go on working.
    wesk_.store.refuse = "-key";
    wesk_.state->shared_pairings_sync();
    EXPECT_EQ(wesk_.warned("brund remote: pairing key not stored: the keyring is locked"), 1u);
    ASSERT_TRUE(fs::exists(sealed(id_a, RemoteApp::Wesk)));
    // Different bytes show that wesk took the file and wrote a new one; a file left alone would
    // still equal `first`.
    EXPECT_NE(brund::test::read_file(sealed(id_a, RemoteApp::Wesk)), first);  // sealed afresh
    // A program without the key must not be listed as a holder, or nobody would seal the key for
    // it again.
    EXPECT_EQ(holders_of(id_a), std::vector{RemoteApp::Norv});

    wesk_.store.refuse.clear();
    // wesk recovers from the file it sealed for itself; norv runs no round in between.
    EXPECT_TRUE(wesk_.state->shared_pairings_sync());
    EXPECT_EQ(wesk_.key_entry(id_a), key_to_base64url(key));
    EXPECT_FALSE(fs::exists(sealed(id_a, RemoteApp::Wesk)));
}

TEST_F(SharingTest, RevocationsReachEveryProgramAndArePrunedAfterThirtyDays) {
    const noise::Key key = add_pairing(&norv_, RemoteApp::Norv, id_a);
    norv_.state->shared_pairings_sync();
    wesk_.state->shared_pairings_sync();
    ASSERT_EQ(wesk_.key_entry(id_a), key_to_base64url(key));
    // A stray copy for another program is removed with the pairing too.
    brund::test::write_file(sealed(id_a, RemoteApp::Sorle), "x");

    // norv forgets its key at once and records the revocation in the suite file, where wesk finds
    // it at its next sync.
    ASSERT_TRUE(norv_.state->pairing_revoke(id_a).has_value());
    EXPECT_EQ(norv_.key_entry(id_a), "");
    EXPECT_TRUE(wesk_.state->shared_pairings_sync());
    EXPECT_EQ(wesk_.key_entry(id_a), "");
    // The key has to be gone from what the state hands out as well as from the store.
    EXPECT_EQ(wesk_.state->pairing_secrets_get(id_a).key, std::nullopt);
    EXPECT_FALSE(fs::exists(sealed(id_a, RemoteApp::Sorle)));
    // Nothing left to forget: the revocation makes no change.
    EXPECT_FALSE(wesk_.state->shared_pairings_sync());

    // Exactly thirty days old it stays; a second older it goes.
    clock_ = start_time + month;
    EXPECT_FALSE(wesk_.state->shared_pairings_sync());
    // Revoked at start_time, so its age is now exactly 2,592,000 seconds, the last at which it is
    // kept.
    ASSERT_EQ(suite_file_read(remote())->revoked.size(), 1u);
    clock_ = start_time + month + 1;
    EXPECT_FALSE(wesk_.state->shared_pairings_sync());  // pruning is no change
    EXPECT_TRUE(suite_file_read(remote())->revoked.empty());
    // The cached copy has to follow the file although the sync reported no change.
    EXPECT_TRUE(wesk_.state->cached_suite_file().revoked.empty());
}

TEST_F(SharingTest, AnUnreadableStoreNeverReplacesTheProgramsKey) {
    // A fresh process of norv whose store is locked.
    const std::string stored = *norv_.store.get("brund-remote-app-private");
    Program again;
    again.store.put("brund-remote-app-private", stored);
    // Locked before load(), so loading and publishing already meet the unreadable store.
    again.store.locked = true;
    load(again, RemoteApp::Norv, "-again");
    // It has to fail and not make a new pair: a new key would overwrite the stored one, and
    // programs that pinned the old one would stop sharing.
    EXPECT_FALSE(again.state->app_keypair_load().has_value());
    EXPECT_EQ(again.warned("brund remote: credential store not readable: the keyring is locked"), 2u);
    again.store.locked = false;
    EXPECT_EQ(again.store.get("brund-remote-app-private"), stored);
    // The same state succeeds once the store opens, without a new load, and its key still matches
    // the published one.
    EXPECT_EQ(again.state->app_keypair_load()->public_key, *public_key_read(remote(), RemoteApp::Norv));

    // A stored key that is not Base64 of 32 bytes is replaced.
    Program broken;
    // This store can be read but its content is no key, so waiting would not help and a new key is
    // made, unlike with the locked store above.
    broken.store.put("brund-remote-app-private", "short");
    load(broken, RemoteApp::Wesk, "-broken");
    EXPECT_EQ(broken.warned("brund remote: app key unreadable, creating a new one"), 1u);
    EXPECT_NE(broken.store.get("brund-remote-app-private"), "short");
}

}  // namespace
}  // namespace brund::remote::sharing
