#include "brund-http/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-test/loopback_http_server.h"
#include "brund-test/temp_dir.h"

namespace brund::http {
namespace {

namespace fs = std::filesystem;
using brund::test::LoopbackHttpServer;
using brund::test::random_bytes;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using Route = LoopbackHttpServer::Route;
using Kind = DownloadFailure::Kind;

std::string describe(const std::expected<void, DownloadFailure>& result) {
    if (result) return "ok";
    static constexpr const char* kinds[] = {"Transfer",   "Cancelled", "Status", "RangeNotSatisfiable",
                                            "WrongRange", "TooLong",   "Short",  "Io"};
    const DownloadFailure& failure = result.error();
    std::string text = std::string(kinds[static_cast<int>(failure.kind)]) + " " + failure.text;
    if (failure.kind == Kind::Transfer) text += failure.answered ? " (answered)" : " (not answered)";
    return text;
}

// Compares bytes without printing them.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size();
}

TEST(DownloadResumable, ContinuesRestartsOrRefusesAsTheServerAnswers) {
    const std::string content = random_bytes(1000, 11);
    const auto hops = [](int count) {
        std::vector<std::pair<std::string, Route>> routes;
        for (int i = 1; i <= count; ++i)
            routes.emplace_back("/hop" + std::to_string(i),
                                Route{.redirect_to = i == count ? "/f" : "/hop" + std::to_string(i + 1)});
        return routes;
    };
    struct Case {
        std::string name;
        std::optional<std::string> part;  // the part file before the call
        Route route;
        std::string result;
        std::string range_sent;                 // "-": no request at all
        std::optional<std::string> part_after;  // none: no part file
        std::string first_path = "/f";
        std::vector<std::pair<std::string, Route>> more_routes{};
        CompletePart complete_part = CompletePart::Keep;
    };
    const std::vector<Case> cases = {
        {"fresh", std::nullopt, Route{.body = content}, "ok", "", content},
        {"resumed", content.substr(0, 100), Route{.body = content}, "ok", "bytes=100-", content},
        {"200 instead of 206: starts over", std::string(100, 'g'),
         Route{.body = content, .range = LoopbackHttpServer::RangeMode::Ignore}, "ok", "bytes=100-", content},
        {"wrong range: the part file untouched", content.substr(0, 100),
         Route{.body = content, .content_range = "bytes 100-999/1001"},
         "WrongRange the server answered another range than bytes 100-999/1000", "bytes=100-",
         content.substr(0, 100)},
        {"416 to a range", std::string(100, 'p'), Route{.body = std::string(100, 'p')},
         "RangeNotSatisfiable the server has no bytes after 100", "bytes=100-", std::string(100, 'p')},
        {"416 without a range", std::nullopt, Route{.status = 416}, "Status HTTP 416", "", std::nullopt},
        {"declared too long: nothing written", content.substr(0, 10),
         Route{.body = content + "more", .range = LoopbackHttpServer::RangeMode::Ignore},
         "TooLong the server sent more than the expected 1000 bytes", "bytes=10-", content.substr(0, 10)},
        {"sent too long: the excess not written", content.substr(0, 500),
         Route{.body = content + std::string(70000, 'm'),
               .chunked = true,
               .content_range = "bytes 500-999/1000"},
         "TooLong the server sent more than the expected 1000 bytes", "bytes=500-", content.substr(0, 500)},
        {"short body", std::nullopt, Route{.body = content.substr(0, 100)},
         "Short connection closed after 100 of 1000 bytes", "", content.substr(0, 100)},
        {"dropped connection: the bytes stay", std::nullopt, Route{.body = content, .close_after = 300},
         "Transfer transfer closed with 700 bytes remaining to read (answered)", "", content.substr(0, 300)},
        {"complete part kept", content, Route{.body = content}, "ok", "-", content},
        {"complete part fetched again",
         std::string(1000, 'x'),
         Route{.body = content},
         "ok",
         "",
         content,
         "/f",
         {},
         CompletePart::FetchAgain},
        {"longer part: fetched from the start", content + "extra", Route{.body = content}, "ok", "", content},
        {"five redirects", std::nullopt, Route{.body = content}, "ok", "", content, "/hop1", hops(5)},
        {"six redirects: more than a download follows", std::nullopt, Route{.body = content},
         "Transfer more than 5 redirects (not answered)", "", std::nullopt, "/hop1", hops(6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopbackHttpServer server;
        server.serve("/f", c.route);
        for (const auto& [path, route] : c.more_routes) server.serve(path, route);
        const fs::path part = dir / "f.part";
        if (c.part) write_file(part, *c.part);
        auto client = Client::create({.read_timeout = std::chrono::seconds(5)});
        ASSERT_TRUE(client);
        std::vector<std::uint64_t> progress;
        auto digest = Sha256::start();
        ASSERT_TRUE(digest);
        // A digest left from another file must not leak into this one.
        ASSERT_TRUE(digest->update("stale"));
        const auto result =
            download_resumable(*client, server.url(c.first_path), part, content.size(),
                               [&progress](std::uint64_t bytes) { progress.push_back(bytes); },
                               {.complete_part = c.complete_part, .digest = &*digest});
        EXPECT_EQ(describe(result), c.result);
        if (result || result.error().kind == Kind::RangeNotSatisfiable) {
            EXPECT_EQ(digest->hex().value_or("no digest"), sha256_hex(read_file(part)).value());
        }
        std::vector<std::string> ranges;
        for (const auto& request : server.requests())
            if (request.path == "/f") ranges.push_back(request.range);
        if (c.range_sent == "-") {
            EXPECT_TRUE(ranges.empty());
        } else if (c.more_routes.empty() || result) {
            EXPECT_EQ(ranges, std::vector<std::string>{c.range_sent});
        }
        if (c.part_after) {
            EXPECT_TRUE(same_bytes(read_file(part), *c.part_after));
        } else {
            EXPECT_FALSE(fs::exists(part));
        }
        for (std::uint64_t bytes : progress) EXPECT_LE(bytes, content.size());
        if (result) {
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), content.size());
        }
    }
}

TEST(DownloadResumable, TheNextCallContinuesWhereABrokenBodyStopped) {
    const std::string content = random_bytes(200000, 3);
    TempDir dir;
    LoopbackHttpServer server;
    server.serve("/f", Route{.body = content, .close_after = 70000, .faulty_requests = 1});
    auto client = Client::create({.read_timeout = std::chrono::seconds(5)});
    ASSERT_TRUE(client);
    const fs::path part = dir / "f.part";
    auto digest = Sha256::start();
    ASSERT_TRUE(digest);
    const auto first =
        download_resumable(*client, server.url("/f"), part, content.size(), {}, {.digest = &*digest});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, Kind::Transfer);
    EXPECT_EQ(first.error().bytes, 70000u);
    EXPECT_EQ(describe(download_resumable(*client, server.url("/f"), part, content.size(), {},
                                          {.digest = &*digest})),
              "ok");
    EXPECT_TRUE(same_bytes(read_file(part), content));
    // The kept 70000 bytes and the resumed rest make the digest of the whole.
    EXPECT_EQ(digest->hex().value_or("no digest"), sha256_hex(content).value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=70000-");
}

}  // namespace
}  // namespace brund::http
