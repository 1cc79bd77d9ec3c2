// The update service's check of the application's configured updater,
// against an update server over loopback HTTPS.
#include "norv-app/lifecycle/update_service.h"

#include <gtest/gtest.h>

#include "brund-json/json.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

using brund::test::LoopbackHttpsServer;

std::shared_ptr<UpdateApp> app_for(const std::string& updater_json, const LoopbackHttpsServer& server,
                                   const std::filesystem::path& config_dir) {
    PluginSettings plugins;
    // The parse result is dereferenced unchecked, so updater_json has to be valid JSON.
    plugins.emplace("updater", *brund::json::parse(updater_json));
    // The APPIMAGE path is what the check later returns as extract_path, and the current version
    // 1.4.0 is older than the 1.5.0 the first test offers.
    return std::make_shared<UpdateApp>(
        UpdateApp{.env = brund::Env::for_test({{"APPIMAGE", "/a/norv.AppImage"}}),
                  .run_variant = RunVariant::Normal,
                  .plugins = std::move(plugins),
                  .config_dir = config_dir,
                  .current_version = *brund::SemVer::parse("1.4.0"),
                  .automatic_update_checks = [] { return true; },
                  .trusted_ca_file = server.ca_file()});
}

TEST(UpdateServiceCheckTest, TheConfiguredUpdaterFindsTheReleaseAndTheTurnRecordsIt) {
    LoopbackHttpsServer server([](const LoopbackHttpsServer::Received& request) {
        // Answers only the path with both placeholders filled in: {{target}}-{{arch}} must become
        // linux-x86_64. A URL sent out unexpanded would get the 404 and fail the check.
        if (request.path != "/vessa/linux-x86_64/latest.json") return LoopbackHttpsServer::reply(404, "");
        return LoopbackHttpsServer::reply(
            200, R"({"version":"1.5.0","notes":"Faster search","platforms":{"linux-x86_64":)"
                 R"({"url":"https://dl.example/norv-1.5.0.AppImage","signature":"c2ln"}}})");
    });
    const brund::test::TempDir config;
    const std::string updater = R"({"endpoints":[")" + server.url("/vessa/{{target}}-{{arch}}/latest.json") +
                                R"("],"pubkey":"a2V5","requireSignedVersion":true})";
    const auto app = app_for(updater, server, config.path());

    const UpdateCheckResult result = run_update_check(*app);
    ASSERT_EQ(result.kind, UpdateCheckResult::Kind::Found) << result.error;
    EXPECT_EQ(result.update->version, "1.5.0");
    EXPECT_EQ(result.update->extract_path, "/a/norv.AppImage");
    EXPECT_TRUE(result.update->config.require_signed_version);

    // The pending update is kept outside app and schedule, so it is cleared first. Otherwise a
    // value left from before could pass for the one the turn records.
    set_pending_update(std::nullopt);
    // The schedule gets a time 60 seconds before the environment's clock, and its first turn is
    // expected to run a check at once.
    UpdateSchedule schedule(app, brund::UtcTime{app->env.now().seconds - 60, 0});
    ASSERT_EQ(schedule.turn(), UpdateSchedule::Turn::Checked);
    EXPECT_EQ(pending_update(), (PendingUpdate{"1.5.0", "Faster search"}));
    // The turn also writes a record of the check into the config folder, which is read back here
    // from disk.
    EXPECT_TRUE(load_update_check(config.path()));
    EXPECT_EQ(updater_status(*app).update_available, "1.5.0");
    // Leaves no pending update behind for other tests in the same process.
    set_pending_update(std::nullopt);
}

TEST(UpdateServiceCheckTest, FailuresComeBackAsTheUpdatersText) {
    LoopbackHttpsServer server([](const auto&) { return LoopbackHttpsServer::reply(404, ""); });
    const brund::test::TempDir config;
    struct Case {
        std::string updater;
        const char* error;
    };
    // One case each for no endpoint, an endpoint without https, and a good endpoint that answers
    // 404. The last one gives the general text about the release JSON, not the status.
    const Case cases[] = {
        {R"({"pubkey":"k"})", "Updater does not have any endpoints set."},
        {R"({"endpoints":["http://u.example/x"],"pubkey":"k"})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"endpoints":[")" + server.url("/x") + R"("],"pubkey":"k"})",
         "Could not fetch a valid release JSON from the remote"},
    };
    for (const Case& c : cases) {
        const UpdateCheckResult result = run_update_check(*app_for(c.updater, server, config.path()));
        EXPECT_EQ(result.kind, UpdateCheckResult::Kind::Failed) << c.updater;
        EXPECT_EQ(result.error, c.error);
    }
}

}  // namespace
}  // namespace norv
