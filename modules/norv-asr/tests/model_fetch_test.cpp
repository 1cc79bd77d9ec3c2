/*
 * Tests the three steps that bring a model file to disk: fetch_to_file, which fills a ".part" file
 * from a loopback server, verify_download, which checks size and digest, and replace_model_folder,
 * which moves a staged folder into place. The fetch tests set up a partial file and a server
 * route, then compare the outcome, the Range header sent, the bytes left on disk and the progress
 * reported. What a failed fetch leaves behind matters as much as its error, because the next call
 * resumes from it.
 */
#include "norv-asr/model_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/loopback_http_server.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/model_archive.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::LoopbackHttpServer;
using brund::test::random_bytes;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using Route = LoopbackHttpServer::Route;

// Compares bytes without printing them.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // If one string is a prefix of the other, the scan stops at the shorter length: "abc" against
    // "abcd" reports a first difference at 3.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure()
           << actual.size() << " bytes, expected " << expected.size() << ", first difference at " << at;
}

// The read timeout makes a stalled transfer fail after five seconds instead of hanging the test
// run. An empty cancelled function stands for a client that nobody cancels.
brund::http::Client client(std::function<bool()> cancelled = {}) {
    auto made = brund::http::Client::create({.user_agent = "norv/test",
                                             .read_timeout = std::chrono::seconds(5),
                                             .cancelled = std::move(cancelled)});
    EXPECT_TRUE(made);
    return std::move(*made);
}

std::string describe(const std::expected<void, DownloadError>& result) {
    if (result) return "ok";
    // Indexed by the numeric value of the error's kind, so the names must keep the order of the
    // enumerators in DownloadError::Kind. A kind added or moved there needs the same change here,
    // or the index picks a wrong name or runs past the end.
    static constexpr const char* kinds[] = {"Asr", "Network", "BadStatus", "Corrupt"};
    return std::string(kinds[static_cast<int>(result.error().kind())]) + " " + result.error().log_text();
}

TEST(FetchToFile, ContinuesRewritesOrTakesThePartialFileAsTheServerAnswers) {
    const std::string content = random_bytes(1000, 7);
    struct Case {
        std::string name;
        std::optional<std::string> partial;  // the ".part" file before the call
        Route route;
        std::string result;
        // Empty means one request without a Range header; "-" means that no request may be made at
        // all.
        std::string range_sent;
        std::optional<std::string> file_after;  // nullopt: no file
        // Empty means the callback must not run; otherwise it holds exactly the first and last
        // value. Resuming from 100 kept bytes gives {100, 1000}, while a server that ignores the
        // range gives {0, 1000}, since the file is rewritten from its start.
        std::vector<std::uint64_t> first_and_last_progress;
    };
    // The two oversized cases differ in when the excess shows. A declared length above 1000 is
    // refused before any progress is reported. The chunked reply declares no length and claims
    // bytes 500-999, so the excess shows only as the body arrives, after progress has been
    // reported at 500. Both remove the file, because resuming from it could not give a right one.
    const std::vector<Case> cases = {
        {"fresh", std::nullopt, Route{.body = content}, "ok", "", content, {0, 1000}},
        {"resumed", content.substr(0, 100), Route{.body = content}, "ok", "bytes=100-", content, {100, 1000}},
        {"range ignored: rewritten",
         std::string(100, 'g'),
         Route{.body = content, .range = LoopbackHttpServer::RangeMode::Ignore},
         "ok",
         "bytes=100-",
         content,
         {0, 1000}},
        {"complete: no request", content, Route{.body = content}, "ok", "-", content, {1000, 1000}},
        {"longer than the file: fetched anew",
         content + "extra",
         Route{.body = content},
         "ok",
         "",
         content,
         {0, 1000}},
        {"416 with a partial file: taken as complete",
         std::string(100, 'p'),
         Route{.body = std::string(100, 'p')},
         "ok",
         "bytes=100-",
         std::string(100, 'p'),
         {100, 100}},
        {"416 without a partial file",
         std::nullopt,
         Route{.status = 416},
         "BadStatus x.bin: HTTP 416",
         "",
         std::nullopt,
         {}},
        {"206 of another range: refused, partial kept",
         content.substr(0, 100),
         Route{.body = content, .content_range = "bytes 200-999/1000"},
         "Corrupt x.bin: the server answered another range than bytes 100-999/1000",
         "bytes=100-",
         content.substr(0, 100),
         {}},
        {"206 of another length: refused, partial kept",
         content.substr(0, 100),
         Route{.body = content, .content_range = "bytes 100-999/1001"},
         "Corrupt x.bin: the server answered another range than bytes 100-999/1000",
         "bytes=100-",
         content.substr(0, 100),
         {}},
        {"not found", std::nullopt, Route{.status = 404}, "BadStatus x.bin: HTTP 404", "", std::nullopt, {}},
        {"server error keeps the partial",
         content.substr(0, 10),
         Route{.status = 500},
         "BadStatus x.bin: HTTP 500",
         "bytes=10-",
         content.substr(0, 10),
         {}},
        {"short body",
         std::nullopt,
         Route{.body = content.substr(0, 100)},
         "Network x.bin: connection closed after 100 of 1000 bytes",
         "",
         content.substr(0, 100),
         {0, 100}},
        {"dropped connection",
         std::nullopt,
         Route{.body = content, .close_after = 300},
         "Network x.bin: transfer closed with 700 bytes remaining to read",
         "",
         content.substr(0, 300),
         {0, 300}},
        {"declared too long",
         std::nullopt,
         Route{.body = content + "more"},
         "Corrupt x.bin: the server sent more than the expected 1000 bytes",
         "",
         std::nullopt,
         {}},
        {"sent too long",
         content.substr(0, 500),
         // The head claims the rest; the body goes on past it.
         Route{.body = content + std::string(70000, 'm'),
               .chunked = true,
               .content_range = "bytes 500-999/1000"},
         "Corrupt x.bin: the server sent more than the expected 1000 bytes",
         "bytes=500-",
         std::nullopt,
         {500, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and server for each case, so the recorded requests and the file on disk
        // belong to this case alone.
        TempDir dir;
        LoopbackHttpServer server;
        server.serve("/x.bin", c.route);
        const fs::path target = dir / "x.bin.part";
        if (c.partial) write_file(target, *c.partial);
        std::vector<std::uint64_t> progress;
        auto http = client();
        // The expected size is 1000 in each case, whatever the route serves, and there is no
        // digest. A result of "ok" therefore does not prove the content: the 416 case ends "ok"
        // with 100 bytes, and it is left to verify_download to judge the file.
        const ModelDownload download{server.url("/x.bin"), "x.bin", 1000, std::nullopt};
        const auto result =
            fetch_to_file(http, download, target, [&](std::uint64_t bytes) { progress.push_back(bytes); });
        EXPECT_EQ(describe(result), c.result);
        const auto requests = server.requests();
        if (c.range_sent == "-") {
            EXPECT_TRUE(requests.empty());
        } else {
            // Fatal on a mismatch, because the next lines index the first request.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].range, c.range_sent);
            EXPECT_EQ(requests[0].user_agent, "norv/test");
        }
        if (c.file_after) {
            EXPECT_TRUE(same_bytes(read_file(target), *c.file_after));
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        if (c.first_and_last_progress.empty()) {
            EXPECT_TRUE(progress.empty());
        } else {
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.front(), c.first_and_last_progress[0]);
            EXPECT_EQ(progress.back(), c.first_and_last_progress[1]);
        }
        // Holds for the oversized replies too: bytes past the expected size are not reported as
        // progress.
        for (std::uint64_t bytes : progress) EXPECT_LE(bytes, 1000u);
    }
}

TEST(FetchToFile, TheNextCallContinuesWhereABrokenBodyStopped) {
    const std::string content = random_bytes(200000, 3);
    TempDir dir;
    LoopbackHttpServer server;
    server.serve("/model.onnx", Route{.body = content, .close_after = 70000, .faulty_requests = 1});
    auto http = client();
    const ModelDownload download{server.url("/model.onnx"), "model.onnx", content.size(), std::nullopt};
    const fs::path target = dir / "model.onnx.part";
    // Only the first 19 characters, the kind and the file name, are compared; the rest of the text
    // depends on how the transfer broke.
    EXPECT_EQ(describe(fetch_to_file(http, download, target)).substr(0, 19), "Network model.onnx:");
    EXPECT_EQ(fs::file_size(target), 70000u);
    EXPECT_EQ(describe(fetch_to_file(http, download, target)), "ok");
    EXPECT_TRUE(same_bytes(read_file(target), content));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first request was cut after 70000 of 200000 bytes and those stayed on disk, so the
    // second asks for byte 70000 onwards and appends.
    EXPECT_EQ(requests[1].range, "bytes=70000-");
}

TEST(FetchToFile, FollowsRedirectsOnlyWithinTheSchemeRule) {
    const std::string content = random_bytes(5000, 5);
    TempDir dir;
    LoopbackHttpServer server;
    server.serve_bytes("/real", content);
    server.serve("/moved", Route{.redirect_to = "/real"});
    // The .invalid domain is reserved and never resolves, so the test cannot reach a real host.
    // The expected text names the address rule, which shows that the refusal is not a failed name
    // lookup.
    server.serve("/away", Route{.redirect_to = "http://example.invalid/real"});
    auto http = client();

    ASSERT_EQ(
        describe(fetch_to_file(http, {server.url("/moved"), "a.bin", 5000, std::nullopt}, dir / "a.part")),
        "ok");
    EXPECT_TRUE(same_bytes(read_file(dir / "a.part"), content));

    const auto refused =
        fetch_to_file(http, {server.url("/away"), "b.bin", 5000, std::nullopt}, dir / "b.part");
    EXPECT_EQ(describe(refused),
              "Network b.bin: refused address http://example.invalid/real: only https (or http on loopback)");
    // A refused redirect must not leave an empty ".part" file behind.
    EXPECT_FALSE(fs::exists(dir / "b.part"));
}

TEST(FetchToFile, CancellationStopsTheTransferAndKeepsWhatArrived) {
    const std::string content = random_bytes(64 * 1024 * 50, 9);
    TempDir dir;
    LoopbackHttpServer server;
    // The body is 3,276,800 bytes long and the pause between pieces keeps the transfer going long
    // enough for the cancellation to be noticed before it ends.
    server.serve("/big", Route{.body = content, .piece_delay = std::chrono::milliseconds(10)});
    std::atomic<bool> quit{false};
    auto http = client([&quit] { return quit.load(); });
    const fs::path target = dir / "big.part";
    const auto result = fetch_to_file(http, {server.url("/big"), "big", content.size(), std::nullopt}, target,
                                      [&](std::uint64_t bytes) {
                                          // The callback only raises the flag; the client sees it
                                          // through its cancelled function, so some more bytes may
                                          // arrive after the first 65536.
                                          if (bytes >= 64 * 1024) quit = true;
                                      });
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), DownloadError::Kind::Asr);
    EXPECT_EQ(result.error().asr_error()->kind(), AsrError::Kind::Cancelled);
    // How much arrives before the stop varies from run to run, so the size is only bounded. What
    // was kept must be an exact prefix of the content, or a later resume would build a wrong file.
    const auto kept = fs::file_size(target);
    EXPECT_GE(kept, 64u * 1024);
    EXPECT_LT(kept, content.size());
    EXPECT_TRUE(same_bytes(read_file(target), content.substr(0, kept)));
}

TEST(VerifyDownload, ChecksTheSizeThenTheDigestInEitherLetterCase) {
    TempDir dir;
    write_file(dir / "abc", "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    // toupper is defined only for values of unsigned char and EOF, hence the inner cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string file;
        std::uint64_t size;
        std::optional<std::string> sha256;
        std::string message;  // "" when it passes
    };
    // The size is checked before the digest: with the right digest but an expected size of 4, the
    // message speaks of the size. A digest of 63 digits counts as a mismatch, and without a digest
    // the size alone decides.
    for (const Case& c : {
             Case{"abc", 3, digest, ""},
             Case{"abc", 3, upper, ""},
             Case{"abc", 3, std::nullopt, ""},
             Case{"abc", 3, std::string(64, '0'), "Model download failed: abc: checksum mismatch"},
             Case{"abc", 3, digest.substr(0, 63), "Model download failed: abc: checksum mismatch"},
             Case{"abc", 4, digest, "Model download failed: abc: size 3 \u2260 expected 4"},
             Case{"gone", 3, digest, "Model download failed: gone missing"},
         }) {
        const auto result =
            verify_download(dir / c.file, {"https://example.com/x", c.file, c.size, c.sha256});
        EXPECT_EQ(result ? "" : result.error().message(), c.message) << c.file << " " << c.size;
    }
}

TEST(ReplaceModelFolder, PutsTheNewFolderInPlaceOfTheOldOrOfNothing) {
    TempDir dir;
    fs::create_directories(dir / "staged");
    write_file(dir / "staged" / "new.onnx", "new");
    fs::create_directories(dir / "models" / "m");
    write_file(dir / "models" / "m" / "old.onnx", "old");
    ASSERT_TRUE(replace_model_folder(dir / "staged", dir / "models" / "m"));
    // The old folder is replaced, not merged: old.onnx is gone although the new folder has no file
    // of that name.
    EXPECT_EQ(brund::test::names_in(dir / "models" / "m"), std::vector<std::string>{"new.onnx"});
    EXPECT_FALSE(fs::exists(dir / "staged"));

    fs::create_directories(dir / "staged2");
    write_file(dir / "staged2" / "a", "a");
    // Neither "missing" nor "parent" exists yet, so the call has to create the folders above its
    // target.
    ASSERT_TRUE(replace_model_folder(dir / "staged2", dir / "missing" / "parent" / "m"));
    EXPECT_EQ(read_file(dir / "missing" / "parent" / "m" / "a"), "a");
}

TEST(ReplaceModelFolder, KeepsTheOldModelWhenTheNewOneCannotTakeItsPlace) {
    TempDir dir;
    fs::create_directories(dir / "models" / "m");
    write_file(dir / "models" / "m" / "model.onnx", "old");
    // The staged folder does not exist, so the move cannot succeed; whatever was done to the old
    // folder by then has to be undone before the error is returned.
    const auto result = replace_model_folder(dir / "no-such-staged-folder", dir / "models" / "m");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AsrError::Kind::Io);
    EXPECT_EQ(read_file(dir / "models" / "m" / "model.onnx"), "old");
}

}  // namespace
}  // namespace norv
