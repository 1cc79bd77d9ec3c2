/*
 * Exercises the download, verification and installation of a local model file against an HTTP
 * server on the loopback interface. The shared fixture makes random content, records its real
 * digest and size in the model entry, and serves it at the route the downloader should ask for. A
 * test then plants files on disk or swaps the served route, runs a download to completion, and
 * checks three things: the result, the range sent with each request, and the files left in the
 * model's folder. Because the server records requests across attempts, a second download in the
 * same test shows whether the first one left something to resume.
 */
#include "brund-ai/local_model_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "brund-ai/runtime_install.h"
#include "brund-test/loopback_http_server.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace brund::ai;
using brund::test::LoopbackHttpServer;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using Route = LoopbackHttpServer::Route;
namespace fs = std::filesystem;

// Spells out the repository, revision and file name given to the model entry in SetUp, so the two
// must be changed together or the server will have nothing at the requested path.
constexpr std::string_view model_route = "/org/tiny-GGUF/resolve/0123abcd/tiny.gguf";

class ModelStore : public testing::Test {
protected:
    void SetUp() override {
        content_ = brund::test::random_bytes(200'000, 7);
        write_file(dir_ / "content", content_);
        // The digest comes from the same bytes that are served, so changing even one served byte
        // must fail verification.
        digest_ = *sha256_file_hex_blocking(dir_ / "content");
        model_ = LocalModel{"tiny",      "Tiny",  "org/tiny-GGUF", "0123abcd",
                            "tiny.gguf", digest_, "MIT",           content_.size()};
        server_.serve_bytes(std::string(model_route), content_);
        options_.hub = server_.url("");
        // Has to stay well above the time a slow download takes in the two-installations test,
        // where one task waits for the other.
        options_.lock_limit = std::chrono::seconds(5);
    }

    std::expected<fs::path, AiError> download(brund::Env::Variables variables = {}) {
        return runtime_->block_on(
            download_local_model(brund::Env::for_test(variables), root(), model_, options_));
    }
    // SetUp does not create this directory, which is why tests that plant a file call
    // create_directories on the model folder first.
    fs::path root() const { return dir_ / "ai"; }
    fs::path folder() const { return local_model_path(root(), model_).parent_path(); }
    fs::path part() const { return local_model_sibling(root(), model_, "part"); }
    // Holds one entry per recorded request, so comparing the whole vector checks the number of
    // requests as well as their offsets.
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& request : server_.requests()) out.push_back(request.range);
        return out;
    }
    // The names in the model's folder, rejected files as "rejected".
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (auto name : names_in(folder()))
            out.push_back(name.starts_with("tiny.rejected-") ? "rejected" : name);
        // Directory order is unspecified; sorting gives a fixed order to compare, with "rejected"
        // ahead of the "tiny." names.
        std::sort(out.begin(), out.end());
        return out;
    }
    const AiError invalid = AiError::model_unavailable("tiny: download or repair the model in Settings");

    TempDir dir_;
    std::string content_;
    std::string digest_;
    LocalModel model_;
    LoopbackHttpServer server_;
    ModelDownloadOptions options_;
    // Declared last, so it is destroyed first, while the server, options and temporary directory
    // its tasks may use still exist.
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
};

TEST_F(ModelStore, DownloadsVerifiesAndInstallsAPrivateModelFolder) {
    EXPECT_EQ(local_model_downloaded_bytes(root(), model_), 0u);
    EXPECT_EQ(download(), local_model_path(root(), model_));
    EXPECT_EQ(ranges(), std::vector<std::string>{""});
    EXPECT_EQ(read_file(local_model_path(root(), model_)), content_);
    // An exact list, so it also proves that the partial file is gone after installation while the
    // lock file stays.
    EXPECT_EQ(files(), (std::vector<std::string>{"tiny.gguf", "tiny.oslock"}));
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(local_model_file_ok(root(), model_));
    EXPECT_EQ(local_model_downloaded_bytes(root(), model_), content_.size());
    // Installed and valid: nothing is asked again.
    EXPECT_TRUE(download());
    EXPECT_EQ(server_.total_requests(), 1);
}

TEST_F(ModelStore, ResumesAPartialDownloadWithARange) {
    fs::create_directories(folder());
    write_file(part(), content_.substr(0, 1234));
    EXPECT_EQ(local_model_downloaded_bytes(root(), model_), 1234u);
    EXPECT_TRUE(download());
    // The 1234 bytes on disk are offsets 0 to 1233, so the first missing byte is at offset 1234.
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1234-"});
    EXPECT_EQ(read_file(local_model_path(root(), model_)), content_);
}

TEST_F(ModelStore, APartialFileOfTheWholeSizeStartsOver) {
    fs::create_directories(folder());
    write_file(part(), content_ + "more");
    // The file holds 200,004 bytes, but the reported progress is capped at the model's 200,000.
    EXPECT_EQ(local_model_downloaded_bytes(root(), model_), content_.size());
    EXPECT_TRUE(download());
    EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

TEST_F(ModelStore, AFullAnswerToARangeRewritesThePartialFile) {
    fs::create_directories(folder());
    // Seven wrong bytes are planted and the server ignores the range. Appending the full answer
    // would give 200,007 bytes, so the partial file has to be truncated first.
    write_file(part(), "garbage");
    server_.serve(std::string(model_route),
                  Route{.body = content_, .range = LoopbackHttpServer::RangeMode::Ignore});
    EXPECT_TRUE(download());
    EXPECT_EQ(read_file(local_model_path(root(), model_)), content_);
}

// Failures that keep the partial file for a later attempt.
struct FailureCase {
    const char* label;
    Route route;
    std::string part_before;  // "" : none
    AiError error;
    std::optional<std::size_t> part_after;  // none: some bytes, never more than the model's size
};

// Found by GoogleTest through argument-dependent lookup, so a failing case prints its label
// instead of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class ModelDownloadFailure : public ModelStore, public testing::WithParamInterface<FailureCase> {};

TEST_P(ModelDownloadFailure, KeepsWhatWasWritten) {
    Route route = GetParam().route;
    // The parameters are built before a fixture exists, so "*" in a case stands for the content
    // that SetUp generates. The route is copied because GetParam returns a const reference.
    if (route.body == "*") route.body = content_;
    server_.serve(std::string(model_route), route);
    fs::create_directories(folder());
    if (!GetParam().part_before.empty()) write_file(part(), GetParam().part_before);
    EXPECT_EQ(download(), std::unexpected(GetParam().error));
    // The throwing file_size overload fails on a missing file, so a missing partial file counts as
    // 0 bytes.
    const std::size_t kept = fs::exists(part()) ? fs::file_size(part()) : 0u;
    if (GetParam().part_after) {
        EXPECT_EQ(kept, *GetParam().part_after);
    } else {
        EXPECT_LE(kept, content_.size());
    }
    EXPECT_FALSE(fs::exists(local_model_path(root(), model_)));
}

// Cases are named by index because their labels contain spaces, which GoogleTest does not accept
// in test names. The oversized bodies are 300,000 bytes against a model of 200,000. Without a
// planted partial file, the amount written before the refusal is left open up to the model's size;
// with one, its 10 bytes must survive.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelDownloadFailure,
    testing::Values(
        FailureCase{"another range", Route{.body = "*", .content_range = "bytes 10-199999/*"}, "0123456789",
                    AiError::io("The model server returned an invalid download range."), 10},
        FailureCase{"not found", Route{.status = 404}, "", AiError::io("Model download failed (HTTP 404)."),
                    0},
        FailureCase{"more than the size", Route{.body = std::string(300'000, 'x')}, "",
                    AiError::io("Model download exceeds its expected size."), std::nullopt},
        // Refused by its declared length before the partial file is rewritten.
        FailureCase{"a whole answer longer than the size",
                    Route{.body = std::string(300'000, 'x'), .range = LoopbackHttpServer::RangeMode::Ignore},
                    "0123456789", AiError::io("Model download exceeds its expected size."), 10},
        FailureCase{"dropped part-way", Route{.body = "*", .close_after = 100'000}, "",
                    AiError::io("Model download interrupted; retry to resume."), 100'000}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::to_string(info.index); });

// A partial file the server has nothing after cannot be continued: kept, it
// would be refused the same way by every later attempt.
TEST_F(ModelStore, APartialFileTheServerCannotContinueIsSetAsideAndTheNextAttemptStartsOver) {
    // Only the first request gets the 416; the second attempt is served normally. The two planted
    // bytes make the first request start at offset 2.
    server_.serve(std::string(model_route), Route{.body = content_, .status = 416, .faulty_requests = 1});
    fs::create_directories(folder());
    write_file(part(), "01");
    EXPECT_EQ(download(), std::unexpected(AiError::io("Model download failed (HTTP 416).")));
    EXPECT_EQ(files(), (std::vector<std::string>{"rejected", "tiny.oslock"}));
    EXPECT_TRUE(download());
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=2-", ""}));
    EXPECT_EQ(read_file(local_model_path(root(), model_)), content_);
}

TEST_F(ModelStore, InterruptedDownloadIsResumedByTheNextAttempt) {
    server_.serve(std::string(model_route),
                  Route{.body = content_, .close_after = 50'000, .faulty_requests = 1});
    EXPECT_FALSE(download());
    EXPECT_TRUE(download());
    // The first attempt leaves exactly 50,000 bytes, offsets 0 to 49,999, and the second continues
    // from there.
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=50000-"}));
    EXPECT_EQ(read_file(local_model_path(root(), model_)), content_);
}

TEST_F(ModelStore, WrongDigestIsSetAsideAndTheNextAttemptStartsOver) {
    std::string wrong = content_;
    // Flips a single bit and keeps the length, so a size check cannot notice it and only the
    // digest can.
    wrong[5] ^= 1;
    server_.serve_bytes(std::string(model_route), wrong);
    EXPECT_EQ(download(), std::unexpected(invalid));
    EXPECT_EQ(files(), (std::vector<std::string>{"rejected", "tiny.oslock"}));
    server_.serve_bytes(std::string(model_route), content_);
    EXPECT_TRUE(download());
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", ""}));
}

TEST_F(ModelStore, AnInvalidInstalledFileIsReplacedAndSetAside) {
    fs::create_directories(folder());
    // Has the right size but the wrong bytes, so the installed file must be judged by its digest,
    // not by its length.
    write_file(local_model_path(root(), model_), std::string(content_.size(), 'z'));
    EXPECT_TRUE(download());
    EXPECT_EQ(read_file(local_model_path(root(), model_)), content_);
    EXPECT_EQ(files(), (std::vector<std::string>{"rejected", "tiny.gguf", "tiny.oslock"}));
}

TEST_F(ModelStore, DownloadsCanBeSwitchedOff) {
    // The switch is passed through the test environment, leaving the variables of the test process
    // alone.
    EXPECT_EQ(download({{"BRUND_AI_NO_DOWNLOAD", ""}}),
              std::unexpected(
                  AiError::backend_unavailable("Model downloads are disabled in this build or session.")));
    EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(ModelStore, TwoInstallationsOfOneModelFetchItOnce) {
    // Ten pieces of 20,000 bytes with a 5 ms delay keep the first download running long enough for
    // the second task to overlap it, yet far below the 5 second lock limit.
    server_.serve(std::string(model_route),
                  Route{.body = content_, .piece_delay = std::chrono::milliseconds(5), .piece_size = 20'000});
    const auto env = brund::Env::for_test();
    auto first = runtime_->spawn(download_local_model(env, root(), model_, options_));
    auto second = runtime_->spawn(download_local_model(env, root(), model_, options_));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Whichever task comes second must wait, then find the finished file and succeed without a
    // request of its own.
    EXPECT_EQ(server_.total_requests(), 1);
}

TEST_F(ModelStore, InstallationNeedsTheRuntimeFirst) {
    // Neither missing path is ever created, and the request count of zero shows that the runtime
    // is checked before the model is fetched.
    LocalRuntimeLocation location{root(), dir_ / "missing-runtime", dir_ / "missing-engine", "norv"};
    auto installed =
        runtime_->block_on(install_local_model_task(brund::Env::for_test(), location, model_, options_));
    EXPECT_EQ(installed,
              std::unexpected(AiError::backend_unavailable(
                  "The bundled local AI runtime is missing. Rebuild or reinstall the application.")));
    EXPECT_EQ(server_.total_requests(), 0);
}

}  // namespace
