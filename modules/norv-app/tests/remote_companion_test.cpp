/*
 * Checks the life of a companion pairing and the cases in which there is no companion at all. An
 * offer is stored with its secret, the listener is started and reports its port, and revoking the
 * offer removes the secret and lets the listener stop. The companion takes its folders and run
 * variant from the linked app state, so it is linked and then loaded before anything else is asked
 * of it. The asynchronous calls are run to their end on the app's runtime, so nothing has to be
 * polled.
 */
#include "norv-app/shell/remote_companion.h"

#include <gtest/gtest.h>

#include "app_test_state.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::remote::RemoteApp;

test::AppTestOptions with_suite(RunVariant variant = RunVariant::Normal) {
    test::AppTestOptions options;
    options.with_suite_container = true;
    options.run_variant = variant;
    return options;
}

std::shared_ptr<RemoteCompanion> companion_for(const test::AppTestState& app) {
    auto companion =
        std::make_shared<RemoteCompanion>(brund::Env::for_test(), RemoteCompanionOptions{{}, false});
    // The link supplies the app state whose folders and run variant decide how load_state ends, so
    // it has to come before any load.
    companion->link(app.state);
    return companion;
}

TEST(RemoteCompanion, AnOfferIsListenedForAndItsRevokeStopsTheListener) {
    test::AppTestState app(with_suite());
    auto companion = companion_for(app);
    ASSERT_TRUE(companion->load_state().has_value());
    EXPECT_EQ(companion->companion_folder(), app.dir.path() / "suite" / "remote");

    const CompanionStatus idle = app.runtime->block_on(companion->status_read());
    EXPECT_TRUE(idle.enabled);
    EXPECT_FALSE(idle.listening);
    EXPECT_TRUE(idle.pairings.empty());

    const auto offer = brund::remote::pending_pairing_new("Desk", RemoteApp::Norv, companion->now());
    // The hex form of the offer's id is the key everywhere below: in the name of the stored
    // secret, in the status and for the revoke.
    const std::string id = brund::remote::hex_encode(offer.id);
    ASSERT_TRUE(app.runtime->block_on(companion->store_pending(offer, id)).has_value());
    EXPECT_TRUE(app.secrets->read_named("brund-remote-" + id + "-qr").has_value());
    app.runtime->block_on(companion->start());
    const CompanionStatus waiting = app.runtime->block_on(companion->status_read());
    EXPECT_TRUE(waiting.listening);
    ASSERT_TRUE(waiting.port.has_value());
    // The port file must name the port the listener really has, since the status and the file are
    // two separate ways to learn it.
    EXPECT_EQ(brund::remote::port_file_read(*companion->companion_folder(), RemoteApp::Norv), waiting.port);
    ASSERT_EQ(waiting.pairings.size(), 1u);
    EXPECT_EQ(waiting.pairings[0].id, id);
    EXPECT_EQ(waiting.pairings[0].state, PairingState::Waiting);
    // The loop does not demand an address: on a machine that offers none it checks nothing,
    // otherwise each one must carry the listener's port.
    for (const auto& address : app.runtime->block_on(companion->offered_addresses())) {
        EXPECT_EQ(address.port, *waiting.port);
    }

    ASSERT_TRUE(app.runtime->block_on(companion->revoke(id)).has_value());
    EXPECT_FALSE(app.secrets->read_named("brund-remote-" + id + "-qr").has_value());
    // The revoked offer was the sole pairing, so nothing is left to listen for and stop_if_idle
    // ends the listener.
    app.runtime->block_on(companion->stop_if_idle());
    const CompanionStatus after = app.runtime->block_on(companion->status_read());
    EXPECT_FALSE(after.listening);
    EXPECT_TRUE(after.pairings.empty());
    // A second revoke of the same id is an error and not a silent success.
    EXPECT_EQ(app.runtime->block_on(companion->revoke(id)).error(), "Diese Kopplung gibt es nicht mehr.");
    app.runtime->block_on(companion->shutdown());
}

TEST(RemoteCompanion, ProbeAndCiRunsHaveNoCompanionAndWithdrawTheirKey) {
    for (RunVariant variant : {RunVariant::Ci, RunVariant::Probe}) {
        test::AppTestState app(with_suite(variant));
        const fs::path key = app.dir.path() / "suite" / "remote" / "apps" / "norv.pub";
        fs::create_directories(key.parent_path());
        // The key file must exist before the load, because the load is expected to delete it as
        // well as to refuse.
        brund::test::write_file(key, std::string(32, 'k'));
        auto companion = companion_for(app);
        EXPECT_EQ(companion->load_state().error(), "Brund Remote is not available in this build.");
        EXPECT_FALSE(fs::exists(key));
    }
    // Of these values only "1" turns the companion off; "true" and "0" leave it available.
    EXPECT_FALSE(companion_available(brund::Env::for_test({{"NORV_DEMO", "1"}}), RunVariant::Normal));
    EXPECT_TRUE(companion_available(brund::Env::for_test({{"NORV_DEMO", "true"}}), RunVariant::Normal));
    EXPECT_TRUE(companion_available(brund::Env::for_test({{"NORV_DEMO", "0"}}), RunVariant::Normal));
}

TEST(RemoteCompanion, AFailedLoadIsNotTriedAgain) {
    test::AppTestState app(with_suite());
    const fs::path own = app.state->folders.data_dir / "companion" / "pairings.json";
    fs::create_directories(own.parent_path());
    brund::test::write_file(own, R"({"received": {"not a uuid": 1}})");
    auto companion = companion_for(app);
    EXPECT_EQ(companion->load_state().error(), "The Brund Remote pairings could not be read.");
    // The file is readable now, yet the same object still gives the first error: the outcome of
    // the load is kept and the file is not read again.
    brund::test::write_file(own, "{}");
    EXPECT_EQ(companion->load_state().error(), "The Brund Remote pairings could not be read.");

    // Without the suite container the load fails for another reason, with its own text, before any
    // pairings matter.
    test::AppTestState without(test::AppTestOptions{});
    auto lonely = companion_for(without);
    EXPECT_EQ(lonely->load_state().error(), "The shared brund folder is not available");
}

}  // namespace
}  // namespace norv
