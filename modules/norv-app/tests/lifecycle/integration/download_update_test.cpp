// The program's own download and install pair on its real parts: the
// configured updater's check against a loopback HTTPS endpoint, the download
// of a package signed by the minisign program, and the AppImage replaced.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../install_fixture.h"
#include "../minisign_fixture.h"
#include "brund-json/json.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/lifecycle/update_downloads.h"
#include "norv-core/system_effects_guard.h"

namespace norv::updater {
namespace {

namespace fs = std::filesystem;
using brund::test::LoopbackHttpsServer;

// Takes an update from its announcement to the replaced program file. The fixture writes an old
// AppImage, signs a random package and serves both the announcement and the package, while app()
// bundles environment, updater configuration and test CA into an UpdateApp. Each test builds an
// UpdateDownloads from that and runs it with block_on; the installing test calls download_update
// first, then install_update_body on the same object. The server reads package_ and signature_
// when a request arrives, so SetUp can still fill them after the server member has been
// constructed.
class DownloadUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "apps");
        fs::create_directories(folder_ / "tmp");
        brund::test::write_file(app_, "previous");
        fs::permissions(app_, fs::perms(0755));
        package_ = brund::test::random_bytes(200'000, 2);
        brund::test::write_file(folder_ / "release.AppImage", package_);
        // The version inside the signed text equals the 1.5.0 that the endpoint announces, because
        // app() turns requireSignedVersion on.
        signature_ = key_.sign(folder_ / "release.AppImage", "timestamp:1\tversion:1.5.0");
    }

    std::shared_ptr<UpdateApp> app(brund::Env::Variables variables) {
        // emplace keeps a TMPDIR the caller has already set. The map is a copy, so the caller's
        // own variables stay as they were.
        variables.emplace("TMPDIR", (folder_ / "tmp").string());
        PluginSettings plugins;
        // The URL and the key are pasted into the JSON without escaping, so neither may contain a
        // quote or a backslash.
        plugins.emplace("updater",
                        brund::json::Value::parse(R"({"endpoints":[")" + server_.url("/latest.json") +
                                                  R"("],"pubkey":")" + key_.public_key() +
                                                  R"(","requireSignedVersion":true})"));
        // 1.4.0 is below the announced 1.5.0, which makes the endpoint's version an update.
        return std::make_shared<UpdateApp>(UpdateApp{.env = brund::Env::for_test(std::move(variables)),
                                                     .plugins = std::move(plugins),
                                                     .config_dir = folder_.path(),
                                                     .current_version = *brund::SemVer::parse("1.4.0"),
                                                     .automatic_update_checks = [] { return true; },
                                                     .trusted_ca_file = certificates_->ca_file()});
    }

    brund::test::TempDir folder_;
    test::MinisignKey key_{folder_.path(), "release"};
    fs::path app_ = folder_ / "apps" / "norv.AppImage";
    std::string package_;
    std::string signature_;
    std::shared_ptr<const brund::test::TestCertificates> certificates_ =
        std::make_shared<const brund::test::TestCertificates>();
    // Every path but /norv.AppImage gets the announcement, /latest.json included. The handler uses
    // server_ itself, which works because it runs only once a request comes in.
    LoopbackHttpsServer server_{[this](const LoopbackHttpsServer::Received& request) {
                                    if (request.path == "/norv.AppImage")
                                        return LoopbackHttpsServer::reply(200, package_);
                                    return LoopbackHttpsServer::reply(
                                        200, R"({"version":"1.5.0","url":")" + server_.url("/norv.AppImage") +
                                                 R"(","signature":")" + signature_ + R"("})");
                                },
                                certificates_};
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
    std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
};

TEST_F(DownloadUpdateTest, AnAppImageRunDownloadsVerifiesAndInstalls) {
    const auto update_app = app({{"APPIMAGE", app_.string()}});
    UpdateDownloads downloads(update_app->env, update_download_parts(update_app, events_));
    EXPECT_EQ(runtime_->block_on(downloads.download_update()), "1.5.0");
    EXPECT_EQ(downloads.state_text(), "Downloaded 1.5.0");
    const auto progress = events_->payloads("brund://update-progress");
    ASSERT_FALSE(progress.empty());
    // The last event must count the whole package: 200000 is the size SetUp gave it.
    EXPECT_EQ(progress.back(), R"({"downloaded":200000,"total":200000,"installing":false})");

    EXPECT_TRUE(runtime_->block_on(downloads.install_update_body()));
    EXPECT_EQ(brund::test::read_file(app_), package_);
    // The new file must keep the 0755 of the old one, or the replaced AppImage could not be
    // started.
    EXPECT_EQ(test::mode_of(app_), 0755u);
}

// Refused runs ask no server at all.
TEST_F(DownloadUpdateTest, RefusedAndUnsupportedRunsStayInside) {
    struct Case {
        brund::Env::Variables variables;
        std::string text;
    };
    // The first case sets APPIMAGE as well, so BRUND_HERMETIC alone causes its refusal. The second
    // has no APPIMAGE and gets the text for unsupported systems.
    const Case cases[] = {
        {{{"APPIMAGE", app_.string()}, {"BRUND_HERMETIC", "1"}},
         std::string(message(SystemEffectsRefusal::Hermetic))},
        {{},
         "norv does not update itself on this system. New versions come as an installer or through your "
         "package "
         "manager."},
    };
    for (const auto& c : cases) {
        const auto update_app = app(c.variables);
        UpdateDownloads downloads(update_app->env, update_download_parts(update_app, events_));
        EXPECT_EQ(runtime_->block_on(downloads.download_update()), std::unexpected(c.text));
    }
    // One server serves both cases, so this zero covers the two runs together.
    EXPECT_EQ(server_.request_count(), 0);
}

}  // namespace
}  // namespace norv::updater
