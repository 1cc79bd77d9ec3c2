// The updater's page commands as the window shell calls them, against a
// loopback HTTPS server with a package signed by the minisign program, and
// the real AppImage installation in a temporary folder.
#include "norv-app/lifecycle/updater_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../install_fixture.h"
#include "../minisign_fixture.h"
#include "brund-json/json.h"
#include "brund-support/url.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"

namespace norv::updater {
namespace {

namespace fs = std::filesystem;
using brund::test::LoopbackHttpsServer;

// Plays the page's end of the event channel. Messages are sent while the runtime works and read by
// the test, hence the lock around the list.
class RecordedChannel : public PageChannel {
public:
    std::expected<void, std::string> send(std::string_view json) override {
        std::lock_guard lock(mutex_);
        // Stores a string of its own, because the view is only good for the duration of the call.
        messages_.emplace_back(json);
        return {};
    }
    // Returns a copy, so the caller can walk the messages without holding the lock.
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

class UpdaterCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        package_ = brund::test::random_bytes(300'000, 5);
        brund::test::write_file(folder_ / "norv.AppImage.new", package_);
        // The signed version must equal the one in update(), whose config requires a signed
        // version.
        signature_ = key_.sign(folder_ / "norv.AppImage.new", "timestamp:1\tversion:1.4.0");
        fs::create_directories(folder_ / "apps");
        fs::create_directories(folder_ / "tmp");
        // The old content shows whether an install took place: tests read back either "previous"
        // or package_.
        brund::test::write_file(app_, "previous");
        // The last test with this fixture expects the same mode on the file after the install.
        fs::permissions(app_, fs::perms(0755));
        update_rid_ = updates_.add(update(server_.url("/norv.AppImage")));
    }

    // The update as the component's check stores it for the page.
    Update update(std::string url) {
        Config config;
        config.pubkey = key_.public_key();
        config.require_signed_version = true;
        return {.env = brund::Env::for_test({{"TMPDIR", (folder_ / "tmp").string()}}),
                .version = "1.4.0",
                .download_url = std::move(url),
                .signature = signature_,
                .headers = {{"X-Stored", "from the check"}},
                .extract_path = app_,
                .config = std::move(config),
                .trusted_ca_file = certificates_->ca_file()};
    }

    // Runs one page command to its end and returns the reply. The arguments must be valid JSON, as
    // the parse happens here and not in the command under test.
    PageReply call(std::string command, const std::string& arguments) {
        PageCall page_call{.command = std::move(command),
                           .payload = brund::json::Value::parse(arguments),
                           .channel = [channel = channel_](std::uint32_t id) -> std::shared_ptr<PageChannel> {
                               // Only id 7 leads to the recorded channel, which is the onEvent
                               // value the tests send. Other ids get a null channel.
                               return id == 7 ? channel : nullptr;
                           }};
        return runtime_->block_on(updater_page_command({}, updates_, resources_, std::move(page_call)));
    }
    // The text in more is pasted in before the closing brace, so it must be empty or begin with a
    // comma. The id is read at each call, so a test can point later downloads at another update by
    // setting update_rid_.
    std::string download_args(const std::string& more = "") {
        return "{\"rid\":" + std::to_string(update_rid_) + ",\"onEvent\":7" + more + "}";
    }

    // The events, with the progress pieces added up into one.
    std::vector<std::string> event_summary() {
        std::vector<std::string> out;
        std::uint64_t progress = 0;
        for (const auto& message : channel_->messages()) {
            const auto event = brund::json::Value::parse(message);
            if (event["event"] == "Progress") {
                progress += event["data"]["chunkLength"].get<std::uint64_t>();
                continue;
            }
            // A sum is written out when the next other event comes, which keeps its place in the
            // order and separates the transfers of two downloads.
            if (progress > 0) out.push_back("Progress " + std::to_string(progress));
            progress = 0;
            out.push_back(message);
        }
        // Covers a transfer that broke off, where no event follows the last piece.
        if (progress > 0) out.push_back("Progress " + std::to_string(progress));
        return out;
    }

    brund::test::TempDir folder_;
    test::MinisignKey key_{folder_.path(), "release"};
    std::string package_;
    std::string signature_;
    fs::path app_ = folder_ / "apps" / "norv.AppImage";
    std::shared_ptr<const brund::test::TestCertificates> certificates_ =
        std::make_shared<const brund::test::TestCertificates>();
    std::mutex served_mutex_;
    std::string served_;  // guarded by served_mutex_; the package unless a test changes it
    // The handler reads served_ and package_ under served_mutex_, and the server uses
    // certificates_, so all of these are declared before it and destroyed after it.
    LoopbackHttpsServer server_{[this](const auto&) {
                                    std::lock_guard lock(served_mutex_);
                                    return LoopbackHttpsServer::reply(200,
                                                                      served_.empty() ? package_ : served_);
                                },
                                certificates_};
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
    UpdateResources updates_;
    PageResources resources_;
    PageResources::Rid update_rid_ = 0;
    std::shared_ptr<RecordedChannel> channel_ = std::make_shared<RecordedChannel>();
};

TEST_F(UpdaterCommandsTest, DownloadKeepsEachPackageUnderItsOwnIdUntilInstalled) {
    const auto first = call("download", download_args());
    const auto second = call("download", download_args());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    for (const auto& rid : {*first, *second}) {
        // The reply to "download" is the id as plain JSON digits, so the same text can be parsed
        // here and pasted into the install arguments below.
        const auto kept = resources_.find<DownloadedBytes>(static_cast<PageResources::Rid>(std::stoul(rid)));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->package->bytes(), package_);
    }
    const std::string once[] = {R"({"event":"Started","data":{"contentLength":300000}})", "Progress 300000",
                                R"({"event":"Finished"})"};
    // Both downloads report to the same channel, so the full sequence is expected twice, one after
    // the other.
    std::vector<std::string> expected(std::begin(once), std::end(once));
    expected.insert(expected.end(), std::begin(once), std::end(once));
    EXPECT_EQ(event_summary(), expected);

    const std::string install =
        "{\"updateRid\":" + std::to_string(update_rid_) + ",\"bytesRid\":" + *first + "}";
    EXPECT_EQ(call("install", install), "null");
    EXPECT_EQ(brund::test::read_file(app_), package_);
    // The first install used up the package's id, so repeating the call fails on it. The update
    // itself and the second package keep theirs, as the next two checks show.
    EXPECT_EQ(call("install", install), std::unexpected("\"The resource id " + *first + " is invalid.\""));
    EXPECT_TRUE(updates_.get(update_rid_));
    EXPECT_TRUE(resources_.find<DownloadedBytes>(static_cast<PageResources::Rid>(std::stoul(*second))));
}

TEST_F(UpdaterCommandsTest, DownloadAndInstallKeepsNothing) {
    EXPECT_EQ(call("download_and_install", download_args(",\"restartAfterInstall\":true")), "null");
    EXPECT_EQ(brund::test::read_file(app_), package_);
    // The combined command installs the package directly and must not leave it in the table, as no
    // id is returned with which the page could let go of it.
    EXPECT_EQ(resources_.size(), 0u);
}

TEST_F(UpdaterCommandsTest, GivenHeadersReplaceTheStoredOnes) {
    ASSERT_TRUE(
        call("download", download_args(R"(,"headers":[["X-Pass","a"],["x-pass","b"]],"timeout":null)")));
    // back() is the latest request. Both spellings of the name arrive as two values in order, and
    // the stored header is gone, because the given list replaces the stored one instead of being
    // merged.
    const auto request = server_.requests().back();
    EXPECT_EQ(request.header_values("x-pass"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(request.header_values("x-stored").empty());

    // The replacement held for that one call only: without headers, the next download sends the
    // stored one again.
    ASSERT_TRUE(call("download", download_args()));
    EXPECT_EQ(server_.requests().back().header("x-stored"), "from the check");
}

TEST_F(UpdaterCommandsTest, RefusedCallsStoreNothing) {
    {
        // The lock ends with this block. The server's handler takes the same mutex, so holding it
        // during the downloads below would block every answer.
        std::lock_guard lock(served_mutex_);
        served_ = package_;
        // Changes one bit and keeps the length, so the transfer succeeds and only the signature
        // check refuses the package.
        served_[100] ^= 1;
    }
    struct Case {
        std::string command;
        std::string arguments;
        std::string rejection;
    };
    // An empty rejection means that only the beginning of the message is compared. The ids 99 and
    // 41 were never handed out, and with both ids wrong the update's is the one reported.
    const std::vector<Case> cases = {
        {"download", download_args(R"(,"headers":[["X Bad","a"]])"), R"("invalid HTTP header name")"},
        {"download", download_args(R"(,"headers":[["X-Bad","a\nb"]])"), R"("failed to parse header value")"},
        {"download", R"({"rid":99,"onEvent":7})", R"("The resource id 99 is invalid.")"},
        {"download", R"({"onEvent":7})",
         R"("invalid args `rid` for command `download`: command download missing required key rid")"},
        {"download", download_args(R"(,"timeout":"soon")"), ""},
        {"download", download_args(R"(,"headers":[["X-A"]])"), ""},
        {"download_and_install", download_args(R"(,"restartAfterInstall":"yes")"), ""},
        {"install", "{\"updateRid\":" + std::to_string(update_rid_) + ",\"bytesRid\":41}",
         R"("The resource id 41 is invalid.")"},
        {"install", R"({"updateRid":99,"bytesRid":0})", R"("The resource id 99 is invalid.")"},
        {"download", download_args(), R"("The signature verification failed")"},
        {"download_and_install", download_args(), R"("The signature verification failed")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.arguments);
        const auto reply = call(c.command, c.arguments);
        ASSERT_FALSE(reply) << *reply;
        if (c.rejection.empty())
            EXPECT_TRUE(reply.error().starts_with("\"invalid args `")) << reply.error();
        else
            EXPECT_EQ(reply.error(), c.rejection);
        // Checked after each case, so a package stored by a refused call is caught at the call
        // that left it.
        EXPECT_EQ(resources_.size(), 0u);
    }
    // Only the two signature failures reached the server, and the page saw
    // each transfer to its end.
    EXPECT_EQ(server_.request_count(), 2);
    const auto events = event_summary();
    // Two transfers with Started, one summed Progress and Finished each make six, so index 2 is
    // the end of the first.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[2], R"({"event":"Finished"})");
    EXPECT_EQ(brund::test::read_file(app_), "previous");
}

TEST_F(UpdaterCommandsTest, TheTimeoutLimitsTheWholeTransfer) {
    LoopbackHttpsServer endless(
        [](const auto&) {
            return LoopbackHttpsServer::Answer{.status = 200, .endless = std::string(4096, 'e')};
        },
        certificates_);
    // This update points at the endless server, so its id is used in place of update_rid_.
    const auto rid = updates_.add(update(endless.url("/p")));
    PageCall page_call{
        .command = "download",
        .payload =
            brund::json::Value::parse("{\"rid\":" + std::to_string(rid) + ",\"onEvent\":7,\"timeout\":300}"),
        .channel = [channel = channel_](std::uint32_t) -> std::shared_ptr<PageChannel> { return channel; }};
    const auto reply =
        runtime_->block_on(updater_page_command({}, updates_, resources_, std::move(page_call)));
    // The body has no end, so the download can't succeed. Only the refusal is checked, not its
    // text.
    ASSERT_FALSE(reply);
    EXPECT_EQ(resources_.size(), 0u);
}

// The whole way a page goes: "check" keeps the offered update, "download"
// its verified package, "install" puts it in place of the AppImage.
TEST_F(UpdaterCommandsTest, CheckThenDownloadThenInstall) {
    // The signature is pasted between quotes without escaping, so it has to be text that JSON can
    // hold as it is.
    const std::string manifest = R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":")" +
                                 server_.url("/norv.AppImage") + R"(","signature":")" + signature_ +
                                 R"("}}})";
    LoopbackHttpsServer endpoint([&](const auto&) { return LoopbackHttpsServer::reply(200, manifest); },
                                 certificates_);
    // 1.3.0 is older than the 1.4.0 in the manifest, so the check has an update to offer.
    UpdaterBuilder builder{.env = brund::Env::for_test({{"TMPDIR", (folder_ / "tmp").string()}}),
                           .current_version = *brund::SemVer::parse("1.3.0")};
    builder.config.endpoints = {*brund::parse_url(endpoint.url("/latest.json"))};
    builder.config.pubkey = key_.public_key();
    builder.config.require_signed_version = true;
    // No APPIMAGE variable is set here. The install at the end must still replace app_, and this
    // path is what names it.
    builder.executable_path = app_;
    builder.trusted_ca_file = certificates_->ca_file();
    const auto checked =
        check_command(builder, brund::json::Value::object(), updates_, {.package_kind = std::nullopt});
    ASSERT_TRUE(checked) << checked.error().message();
    const auto rid = brund::json::Value::parse(*checked)["rid"].get<std::uint32_t>();

    // From here download_args() names the update that the check stored, not the one from SetUp.
    update_rid_ = rid;
    const auto bytes_rid = call("download", download_args());
    ASSERT_TRUE(bytes_rid) << bytes_rid.error();
    EXPECT_EQ(call("install", "{\"updateRid\":" + std::to_string(rid) + ",\"bytesRid\":" + *bytes_rid + "}"),
              "null");
    EXPECT_EQ(brund::test::read_file(app_), package_);
    EXPECT_EQ(test::mode_of(app_), 0755u);
}

TEST(TransferEventJson, TheThreeEvents) {
    EXPECT_EQ(transfer_event_json({.kind = TransferEvent::Kind::Started, .content_length = 12}),
              R"({"event":"Started","data":{"contentLength":12}})");
    // Without a length the key stays and its value is null, so the page can tell an unknown length
    // from 0.
    EXPECT_EQ(transfer_event_json({.kind = TransferEvent::Kind::Started}),
              R"({"event":"Started","data":{"contentLength":null}})");
    EXPECT_EQ(transfer_event_json({.kind = TransferEvent::Kind::Progress, .chunk_length = 4096}),
              R"({"event":"Progress","data":{"chunkLength":4096}})");
    EXPECT_EQ(transfer_event_json({.kind = TransferEvent::Kind::Finished}), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace norv::updater
