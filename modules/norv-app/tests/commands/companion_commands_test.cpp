// The companion commands over a scripted companion service: the order of
// the steps, the suite's switch before and during a pairing, and the texts.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "brund-remote/pairing_offer.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"
#include "norv-app/shell/companion_service.h"

namespace norv {
namespace {

namespace remote = brund::remote;
using test::error_of;
using test::json;
using Steps = std::vector<std::string>;

// The public fields script what the commands get back, and the calls that pass through step() are
// recorded in order as text. load_state(), honours_switch() and the plain getters leave no trace,
// so an empty step list proves that none of the recorded calls was reached, not that the service
// was never asked.
class ScriptedCompanion : public CompanionService {
public:
    explicit ScriptedCompanion(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // In this and the next two fields an empty optional means success. A set one is the error text
    // the matching call returns, and it stays in force until the test changes it.
    std::optional<std::string> load_failure;
    std::optional<std::string> store_failure;
    std::optional<std::string> revoke_failure;
    // Decides whether offered_addresses() has an address to give. It is not copied into status,
    // which a test sets separately.
    bool listening = false;
    // Run by start(), as another program could switch the companion off then.
    std::function<void()> while_starting;
    CompanionStatus status;

    // Hands out a copy made under the lock, so the test can compare it without holding the mutex.
    Steps steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::vector<remote::PendingPairing> stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }

    std::optional<std::filesystem::path> companion_folder() const override { return folder_; }
    bool honours_switch() const override { return true; }
    // Records no step, so a state that fails to load shows up as an answer with an empty step
    // list.
    std::expected<void, std::string> load_state() override {
        if (load_failure) return std::unexpected(*load_failure);
        return {};
    }
    brund::Task<CompanionStatus> status_read() override {
        step("status");
        co_return status;
    }
    // A fixed clock lets a test compare the expiry exactly: 1'767'000'000 plus 600 seconds is the
    // 1'767'000'600 expected of a new pairing.
    std::int64_t now() const override { return 1'767'000'000; }
    std::string display_name() const override { return "Desk"; }
    remote::RemoteApp own_app() const override { return remote::RemoteApp::Norv; }
    // The step is recorded before the scripted failure is looked at, so a failed store counts as
    // one step but adds nothing to stored_. step() has released the mutex by the time it is locked
    // here again; std::mutex is not recursive, so calling step() under that lock would deadlock.
    brund::Task<std::expected<void, std::string>> store_pending(const remote::PendingPairing& offer,
                                                                std::string hex_id) override {
        step("store " + hex_id);
        if (store_failure) co_return std::unexpected(*store_failure);
        std::lock_guard lock(mutex_);
        stored_.push_back(offer);
        co_return std::expected<void, std::string>{};
    }
    // Records the call and leaves stored_ alone, which is why a test can still read the id of a
    // pairing that was discarded.
    brund::Task<void> discard_pending(std::string hex_id) override {
        step("discard " + hex_id);
        co_return;
    }
    brund::Task<std::expected<void, std::string>> revoke(std::string id) override {
        step("revoke " + id);
        if (revoke_failure) co_return std::unexpected(*revoke_failure);
        co_return std::expected<void, std::string>{};
    }
    // The hook runs after the step is recorded and with no lock held, so it may itself call
    // steps() or stored().
    brund::Task<void> start() override {
        step("start");
        if (while_starting) while_starting();
        co_return;
    }
    brund::Task<void> stop_if_idle() override {
        step("stop if idle");
        co_return;
    }
    // The step is recorded whether or not there is an address, so the order of steps is the same
    // in both cases.
    brund::Task<std::vector<remote::SocketAddressV4>> offered_addresses() override {
        step("addresses");
        if (!listening) co_return std::vector<remote::SocketAddressV4>{};
        co_return std::vector<remote::SocketAddressV4>{{{192, 168, 1, 9}, 47001}};
    }
    void notify_changed() override { step("notify"); }

private:
    void step(std::string what) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(what));
    }
    std::filesystem::path folder_;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    Steps steps_;
    std::vector<remote::PendingPairing> stored_;
};

// Made before the state, which logs through it.
struct CompanionLog {
    brund::test::EnvLog log;
};

// Base classes are constructed in the order listed here. CompanionLog has to stay first, because
// log.env is passed to Dispatch in the constructor's initialiser list.
class CompanionCommands : public CompanionLog, public test::Dispatch {
protected:
    // The members below are constructed after the bases but before this body runs, so companion is
    // ready to be placed in the host. The host replaces the services the dispatch fixture had.
    CompanionCommands() : test::Dispatch(test::AppTestOptions{.env = log.env}) {
        AppServicesHost host;
        host.companion = companion;
        services.services = std::make_shared<AppServices>(std::move(host));
    }
    // The file's presence is the switch; its content is left empty.
    void switch_off() const { brund::test::write_file(folder / "disabled", ""); }

    // Declared before companion, whose initialiser reads the folder's path.
    brund::test::TempDir folder;
    std::shared_ptr<ScriptedCompanion> companion = std::make_shared<ScriptedCompanion>(folder.path());
};

// The whole step list is compared, so the test also fails if a successful pairing discards,
// notifies or reads the status.
TEST_F(CompanionCommands, APairingIsStoredThenTheServiceStartsThenTheQrCodeIsAnswered) {
    companion->listening = true;
    auto answered = value_of("companion_start_pairing");
    ASSERT_EQ(companion->stored().size(), 1u);
    const std::string id = remote::hex_encode(companion->stored().front().id);
    // Two hex digits for each byte: 32 digits stand for an id of 16 bytes.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(answered["id"].get<std::string>(), id);
    EXPECT_EQ(answered["expiresAt"].get<std::int64_t>(), 1'767'000'600);
    EXPECT_TRUE(answered["qrSvg"].get<std::string>().starts_with("<?xml"));
    EXPECT_EQ(companion->steps(), (Steps{"store " + id, "start", "addresses"}));
}

// Both commands have to refuse before any recorded call, so the list is checked again after the
// revoke.
TEST_F(CompanionCommands, TheSwitchedOffCompanionStoresNoPairing) {
    switch_off();
    EXPECT_EQ(error_of(call("companion_start_pairing").answer()),
              "Brund Remote is switched off on this computer.");
    EXPECT_TRUE(companion->steps().empty());
    EXPECT_EQ(error_of(call("companion_revoke", json(R"({"id":"ab"})")).answer()),
              "Brund Remote is switched off on this computer.");
    EXPECT_TRUE(companion->steps().empty());
}

// The switch is off only once start() runs, so the first check passes and the pairing is stored.
// The refusal must then come from a second check after the start, which takes the pairing back and
// never asks for the addresses.
TEST_F(CompanionCommands, SwitchedOffWhileStartingTheNewPairingIsDiscardedAgain) {
    companion->while_starting = [this] { switch_off(); };
    EXPECT_EQ(error_of(call("companion_start_pairing").answer()),
              "Brund Remote is switched off on this computer.");
    ASSERT_EQ(companion->stored().size(), 1u);
    const std::string id = remote::hex_encode(companion->stored().front().id);
    EXPECT_EQ(companion->steps(), (Steps{"store " + id, "start", "discard " + id}));
}

TEST_F(CompanionCommands, AStoreThatFailsIsLoggedOnceAndAnsweredWithTheCredentialStoreHint) {
    companion->store_failure = "the collection is locked";
    EXPECT_EQ(error_of(call("companion_start_pairing").answer()),
              "The QR code could not be created. Is the system's credential store unlocked?");
    EXPECT_EQ(log.count("brund remote: pairing failed: the collection is locked"), 1);
    // The one step is the store itself: after it fails, nothing is started and nothing is
    // discarded.
    EXPECT_EQ(companion->steps().size(), 1u);
}

// Between the two calls the test changes nothing but listening, so the difference in size is put
// down to the address.
TEST_F(CompanionCommands, WithoutAListenerTheQrCodeCarriesNoAddress) {
    auto answered = value_of("companion_start_pairing");
    EXPECT_FALSE(answered["qrSvg"].get<std::string>().empty());
    companion->listening = true;
    auto with = value_of("companion_start_pairing");
    // The address makes the link, and so the symbol, larger.
    EXPECT_GT(with["qrSvg"].get<std::string>().size(), answered["qrSvg"].get<std::string>().size());
}

// The status answer is built without status_read(), as the empty step list at the end shows. The
// other two commands give the same load error as a failure.
TEST_F(CompanionCommands, AnUnreadableStateIsAStatusWithItsErrorNotAFailure) {
    companion->load_failure = "The Brund Remote pairings could not be read.";
    auto status = value_of("companion_status");
    EXPECT_EQ(status.dump(),
              R"({"enabled":true,"error":"The Brund Remote pairings could not be read.","listening":false,)"
              R"("pairings":[],"port":null,"receivedThisSession":0})");
    EXPECT_EQ(error_of(call("companion_start_pairing").answer()),
              "The Brund Remote pairings could not be read.");
    EXPECT_EQ(error_of(call("companion_revoke", json(R"({"id":"ab"})")).answer()),
              "The Brund Remote pairings could not be read.");
    EXPECT_TRUE(companion->steps().empty());
}

TEST_F(CompanionCommands, ARevokeStopsAnIdleServiceNotifiesAndAnswersTheNewStatus) {
    companion->status.enabled = true;
    auto status = value_of("companion_revoke", json(R"({"id":"00112233445566778899aabbccddeeff"})"));
    EXPECT_FALSE(status["listening"].get<bool>());
    // The status is read last, after the revoke and the possible stop, so the answer describes
    // what they left behind.
    EXPECT_EQ(companion->steps(),
              (Steps{"revoke 00112233445566778899aabbccddeeff", "stop if idle", "notify", "status"}));
    // Set after the step list was compared, since failing revokes record steps as well. The
    // service's text has to reach the caller unchanged.
    companion->revoke_failure = "pairings.json: duplicate field `id`";
    EXPECT_EQ(error_of(call("companion_revoke", json(R"({"id":"x"})")).answer()),
              "pairings.json: duplicate field `id`");
    // Here the service itself reports the switch, although the switch file does not exist in this
    // test.
    companion->revoke_failure = std::string(remote::remote_switched_off_text);
    EXPECT_EQ(error_of(call("companion_revoke", json(R"({"id":"x"})")).answer()),
              "Brund Remote is switched off on this computer.");
}

}  // namespace
}  // namespace norv
