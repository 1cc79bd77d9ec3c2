/*
 * Checks the upload of audio as a multipart body, from the temporary file that holds it to the
 * answer of the service. The first group of tests writes bodies straight into a temporary folder
 * and compares bytes, file names and the sweep of leftover files. The second group sends such a
 * file to a local scripted HTTP server and looks at the attempts made, the waits between them and
 * the kind of result. Waits and log lines are recorded by the fixture, so retries cost no time. A
 * body's file lives as long as its owning object, which therefore has to outlast the upload that
 * reads it by path.
 */
#include "norv-asr/cloud_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"
#include "cloud_service.h"
#include "wav_bytes.h"

namespace norv {
namespace {

using brund::test::ScriptedHttpServer;
using cloud_test::CloudFixture;

using test::le32;

// Builds the 44 bytes before 16-bit mono PCM at 16 kHz: 32,000 bytes a second and 2 bytes a
// sample. The RIFF size leaves out its own first 8 bytes, hence 36 + 2 x samples; for 100,000
// samples it is 200,036 and the data size 200,000. The explicit length 4 is needed because the
// literals contain zero bytes, at which a plain C string would end.
std::string wav_header(std::uint32_t samples) {
    return "RIFF" + le32(36 + 2 * samples) + "WAVE" + "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) +
           le32(16000) + le32(32000) + std::string("\x02\x00\x10\x00", 4) + "data" + le32(2 * samples);
}

// With no samples the WAV part is just its 44-byte header, so the whole file can be compared
// literally. Fields come first in the order given, then the file part, then the closing delimiter.
TEST(MultipartBody, TheBodyFileHoldsTheFieldsTheWavPartAndTheClosingDelimiter) {
    brund::test::TempDir dir;
    const std::vector<FormField> fields = {{"a", "1"}, {"b", "2"}};
    auto body = multipart_body_write(dir.path(), "B", "track.wav", {}, 16000, fields,
                                     std::make_shared<UploadBodies>());
    ASSERT_TRUE(body) << body.error().message();
    const std::string expected =
        "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"track.wav\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        wav_header(0) + "\r\n--B--\r\n";
    EXPECT_EQ(brund::test::read_file(body->path()), expected);
    EXPECT_EQ(body->path().parent_path(), dir.path());
    const std::string name = body->path().filename().string();
    // The name is the 12 characters of the prefix, 36 varying ones and the 4 of the suffix, 52 in
    // all. The sweep goes by such names, so a change here has to be made there too.
    EXPECT_TRUE(name.starts_with("norv-upload-") && name.ends_with(".tmp") && name.size() == 12 + 36 + 4)
        << name;
    struct stat st {};
    ASSERT_EQ(::stat(body->path().c_str(), &st), 0);
    // The file holds a user's audio, so group and others get no access at all.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without fields the body opens with the file part.
    auto bare =
        multipart_body_write(dir.path(), "B", "track.wav", {}, 16000, {}, std::make_shared<UploadBodies>());
    ASSERT_TRUE(bare);
    EXPECT_TRUE(brund::test::read_file(bare->path())
                    .starts_with("--B\r\nContent-Disposition: form-data; name=\"file\""));

    // The path is copied before the move, because the file goes with the object that now owns it:
    // the inner scope ends, its owner is destroyed and the file is removed.
    const auto path = body->path();
    { auto gone = std::move(*body); }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The sample count is chosen to exceed one conversion block of 65,536, so that both a full block
// and a shorter last one are written. Values out of range and NaN sit at the front, and the very
// last sample differs from its neighbours to show that the tail is neither lost nor shifted.
TEST(MultipartBody, SamplesBecomeSixteenBitValuesAcrossConversionBlocks) {
    brund::test::TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> samples = {1.5f, -1.5f, 0.5f, -0.5f, 0.0f, nan};
    samples.resize(100'000, 0.25f);  // 65,536 + 34,464
    samples.back() = -1.0f;
    auto body = multipart_body_write(dir.path(), "B", "track.wav", samples, 16000, {},
                                     std::make_shared<UploadBodies>());
    ASSERT_TRUE(body);
    const std::string bytes = brund::test::read_file(body->path());
    const std::string head = multipart_part_header("B", "track.wav", {});
    // 200,044 is the 44-byte WAV header plus 2 bytes for each of 100,000 samples.
    ASSERT_EQ(bytes.size(), head.size() + 200'044 + std::string("\r\n--B--\r\n").size());
    EXPECT_EQ(bytes.substr(head.size(), 44), wav_header(100'000));
    const auto sample_at = [&](std::size_t i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + head.size() + 44 + 2 * i, 2);
        return v;
    };
    // Samples are held to -1..1 and scaled by 32,767, so 1.5 gives 32767 and -1.5 gives -32767,
    // not -32768. 0.5 x 32767 = 16383.5 rounds to 16384, and NaN becomes silence.
    const std::vector<std::int16_t> first = {32767, -32767, 16384, -16384, 0, 0};
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(sample_at(i), first[i]) << i;
    // The last sample of the first block and the first of the second: a gap or a repeat at the
    // seam would show here or in the total size.
    EXPECT_EQ(sample_at(65'535), 8192);  // 0.25 x 32767 = 8191.75
    EXPECT_EQ(sample_at(65'536), 8192);
    EXPECT_EQ(sample_at(99'999), -32767);
}

// With SIGXFSZ ignored, a write beyond the limit fails with an error instead of ending the
// process. The body would need about 2,000,000 bytes against a limit of 300,000, so the failure
// comes after part of the file has been written, and that part has to be removed again.
TEST(MultipartBody, AWriteThatFailsPartWayLeavesNoFile) {
    brund::test::TempDir dir;
    // A file size limit stands in for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = 300'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::vector<float> samples(1'000'000, 0.1f);
    auto body = multipart_body_write(dir.path(), "B", "track.wav", samples, 16000, {},
                                     std::make_shared<UploadBodies>());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The old limit is back before the first check, since a failing ASSERT returns at once and
    // would leave later tests with the small limit.
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), AsrError::Kind::Io);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A file is spared for one of three reasons: its name is not that of an upload body, someone holds
// a lock on it, or the owner's set lists it. Only the first path has none of these, so the first
// sweep counts 1.
TEST(MultipartBody, TheSweepRemovesOnlyBodiesNoRunHolds) {
    brund::test::TempDir dir;
    const auto stale = dir / "norv-upload-0b0c5d6e-1111-4222-8333-944445555666.tmp";
    const auto held_elsewhere = dir / "norv-upload-1b0c5d6e-1111-4222-8333-944445555666.tmp";
    const auto other = dir / "norv-import-2b0c5d6e-1111-4222-8333-944445555666.wav";
    for (const auto& path : {stale, held_elsewhere, other}) brund::test::write_file(path, "audio");
    // Another run's live upload: a shared lock on its own open file.
    const int foreign = ::open(held_elsewhere.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(foreign, 0);
    // flock ties the lock to this open file, not to the process, so it conflicts with an exclusive
    // lock asked for through another descriptor even within this one process. That lets a single
    // test play two runs.
    ASSERT_EQ(::flock(foreign, LOCK_SH), 0);
    const auto bodies = std::make_shared<UploadBodies>();
    auto live = multipart_body_write(dir.path(), "B", "track.wav", {}, 16000, {}, bodies);
    ASSERT_TRUE(live);

    EXPECT_EQ(sweep_stale_upload_files(dir.path(), *bodies), 1u);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(held_elsewhere));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(live->path()));
    ::close(foreign);
    // Closing the descriptor dropped the lock, so the file that was spared before is now stale.
    // The live body is still in the set and is not counted.
    EXPECT_EQ(sweep_stale_upload_files(dir.path(), *bodies), 1u);
    EXPECT_FALSE(std::filesystem::exists(held_elsewhere));
}

// Each owner's set protects only its own bodies, and each owner sweeps once.
TEST(MultipartBody, EachOwnerHoldsItsOwnBodiesAndSweepsOnce) {
    brund::test::TempDir dir;
    const auto first = std::make_shared<UploadBodies>();
    const auto second = std::make_shared<UploadBodies>();
    // Held by the first owner only: no lock, so only its set keeps it.
    const auto held = dir / "norv-upload-3b0c5d6e-1111-4222-8333-944445555666.tmp";
    brund::test::write_file(held, "audio");
    first->hold(held);
    EXPECT_TRUE(first->held(held));
    EXPECT_FALSE(second->held(held));
    EXPECT_EQ(sweep_stale_upload_files(dir.path(), *first), 0u);
    EXPECT_TRUE(std::filesystem::exists(held));

    // This call uses up the first owner's single sweep although it finds nothing to remove. The
    // stale file is made only afterwards, so the next call would delete it if the sweep ran again.
    first->sweep_once(dir.path());
    const auto stale = dir / "norv-upload-4b0c5d6e-1111-4222-8333-944445555666.tmp";
    brund::test::write_file(stale, "audio");
    first->sweep_once(dir.path());
    EXPECT_TRUE(std::filesystem::exists(stale)) << "the first owner has swept already";
    second->sweep_once(dir.path());
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(held)) << "the second owner does not hold it";

    // A body written for one owner leaves its set when it goes.
    {
        // Writing a body enters its path in the set passed in, and destroying the owner takes it
        // out again. A path left behind in the set would keep a later file of that name from being
        // swept.
        auto body = multipart_body_write(dir.path(), "B", "track.wav", {}, 16000, {}, second);
        ASSERT_TRUE(body);
        EXPECT_TRUE(second->held(body->path()));
        EXPECT_FALSE(first->held(body->path()));
        const auto path = body->path();
        { auto done = std::move(*body); }
        EXPECT_FALSE(second->held(path));
    }
}

// Blanks around the number are dropped, a single sign is allowed and letter case does not matter.
// The whole rest has to be a decimal number, so "5s" and "0x10" count for nothing. "1e999"
// overflows to infinity and still counts, while NaN does not, as it could not be ordered against
// the limits of a wait.
TEST(MultipartBody, RetryAfterValuesThatCountAndThoseThatDoNot) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"7", 7.0},
        {" 0.5\t", 0.5},
        {"+2", 2.0},
        {"-3", -3.0},
        {"1e1", 10.0},
        {"INF", inf},
        {"Infinity", inf},
        {"-inf", -inf},
        {"1e999", inf},
        {"NaN", std::nullopt},
        {"nan", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
        {"+-1", std::nullopt},
        {"5s", std::nullopt},
        {"\xc2\xb5", std::nullopt},
    };
    for (const auto& [value, seconds] : cases) EXPECT_EQ(retry_after_seconds(value), seconds) << value;
}

// Sends real body files through the upload with the fixture's recorded waits. Both helpers use the
// boundary "norv-b": the one in the request's header has to match the one written into the file,
// or a service could not split the parts.
class MultipartUpload : public CloudFixture {
protected:
    // A body file of this test's own, as the engines' bodies are.
    ScratchFile body_file(const std::vector<FormField>& fields = {{"model", "m"}}) {
        // prepare_upload_body makes the private folder itself; this helper writes the body
        // directly, so it makes the folder first.
        std::filesystem::create_directories(folder());
        std::vector<float> samples(300'000, 0.1f);  // larger than one read
        auto body = multipart_body_write(folder(), "norv-b", "track.wav", samples, 16000, fields,
                                         std::make_shared<UploadBodies>());
        EXPECT_TRUE(body);
        return std::move(*body);
    }

    // Runs one upload to its end, retries included, on a client of its own. An HTTP answer,
    // accepted or refused, comes back as a value; the error side is for uploads that got no usable
    // answer or could not read the file.
    std::expected<UploadOutcome, AsrError> upload(const ScriptedHttpServer& server, const ScratchFile& body) {
        auto client = cloud_http_client(services);
        EXPECT_TRUE(client);
        return run(multipart_upload(*client, env, services, server.url("/v1/audio/transcriptions"),
                                    {{"Authorization", "Bearer k"}}, body.path(), "norv-b"));
    }
};

// The range is half open: 100 to 200 means samples 100 through 199. The markers sit on the first
// and last sample inside and on the first one beyond, so an end taken one too far would bring in
// the 1.0 at index 200.
TEST_F(MultipartUpload, APreparedBodyHoldsItsRangeAndLetsTheTrackGo) {
    auto track = std::make_shared<std::vector<float>>(1000, 0.0f);
    (*track)[100] = 0.5f;
    (*track)[199] = -0.5f;
    (*track)[200] = 1.0f;
    const Samples samples = track;
    auto body = run(prepare_upload_body(env, std::make_shared<UploadBodies>(), "norv-b", {{"a", "1"}},
                                        samples, 100, 200));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(samples.use_count(), 2);  // this test's two handles, none kept by the job
    const std::string bytes = brund::test::read_file(body->path());
    const auto parts = cloud_test::read_multipart(bytes, "norv-b");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "a");
    EXPECT_EQ(parts[0].value, "1");
    EXPECT_EQ(parts[1].file_name, "track.wav");
    ASSERT_EQ(parts[1].value.size(), 44u + 200u);
    std::int16_t first = 0;
    std::int16_t last = 0;
    std::memcpy(&first, parts[1].value.data() + 44, 2);
    // The last of the 100 samples starts at byte 2 x 99 = 198 after the header.
    std::memcpy(&last, parts[1].value.data() + 44 + 198, 2);
    EXPECT_EQ(first, 16384);
    EXPECT_EQ(last, -16384);
    EXPECT_EQ(body->path().parent_path(), folder());
    EXPECT_EQ(leftovers().size(), 1u);
    { auto done = std::move(*body); }
    EXPECT_TRUE(leftovers().empty());

    // A folder that cannot be made: the I/O error, and the track let go too.
    const auto blocked =
        brund::Env::for_test({{"XDG_RUNTIME_DIR", "/proc/self/none"}, {"TMPDIR", "/proc/self/none"}});
    auto failed =
        run(prepare_upload_body(blocked, std::make_shared<UploadBodies>(), "norv-b", {}, samples, 0, 1000));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AsrError::Kind::Io);
    EXPECT_EQ(samples.use_count(), 2);
}

TEST_F(MultipartUpload, ServerTroubleIsTriedAgainAfterTheDefaultWaitsWithTheWholeBody) {
    std::atomic<int> calls = 0;
    ScriptedHttpServer server([&](const ScriptedHttpServer::Received&) {
        return ++calls < 3 ? ScriptedHttpServer::reply(503, "busy")
                           : ScriptedHttpServer::reply(200, "{\"ok\":1}");
    });
    const ScratchFile body = body_file();
    const auto outcome = upload(server, body);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, UploadOutcome(UploadAccepted{"{\"ok\":1}"}));
    EXPECT_EQ(wait_seconds(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"cloud transcription: HTTP 503, retrying in 1.0s (attempt 1)",
                                        "cloud transcription: HTTP 503, retrying in 2.0s (attempt 2)"}));
    const std::string sent = brund::test::read_file(body.path());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/audio/transcriptions");
        // Each attempt has to send the file from its first byte; a reader left at the end by the
        // first attempt would send an empty or short body on the second.
        EXPECT_EQ(request.body, sent);
        EXPECT_EQ(request.header("content-length"), std::to_string(sent.size()));
        EXPECT_EQ(request.header("content-type"), "multipart/form-data; boundary=norv-b");
        EXPECT_EQ(request.header("authorization"), "Bearer k");
        EXPECT_FALSE(request.has_header("transfer-encoding"));
    }
}

// 503 and 429 are worth another try, up to three attempts in all; the other statuses here end the
// upload with the first answer. A refusal is a value, not an error, and carries the status and an
// excerpt of the reply.
TEST_F(MultipartUpload, TheThirdRefusalIsGivenBackAndOtherStatusesAtOnce) {
    const std::vector<std::pair<int, int>> cases = {{503, 3}, {429, 3}, {400, 1},
                                                    {401, 1}, {404, 1}, {413, 1}};
    for (const auto& [status, attempts] : cases) {
        // The record of waits belongs to the fixture and would otherwise grow from case to case.
        waits->seconds.clear();
        // The blanks in front are trimmed before the text is cut to 300 characters, so the excerpt
        // is all x and the bad byte near the end falls outside it.
        const std::string reply = "  \n" + std::string(1000, 'x') + "\xff \n";
        ScriptedHttpServer server([status = status, &reply](const ScriptedHttpServer::Received&) {
            return ScriptedHttpServer::reply(status, reply);
        });
        const ScratchFile body = body_file();
        const auto outcome = upload(server, body);
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(*outcome,
                  UploadOutcome(UploadRefused{static_cast<std::uint16_t>(status), std::string(300, 'x')}))
            << status;
        EXPECT_EQ(server.request_count(), attempts) << status;
        // Waits lie between attempts: three attempts make two waits, and none follows the last.
        EXPECT_EQ(wait_seconds().size(), static_cast<std::size_t>(attempts - 1)) << status;
    }
    // A bad byte within the excerpt shows as U+FFFD.
    ScriptedHttpServer server(
        [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::reply(400, " bad \xff key "); });
    const ScratchFile body = body_file();
    EXPECT_EQ(*upload(server, body), UploadOutcome(UploadRefused{400, "bad \xef\xbf\xbd key"}));
}

// Numbers are held to 0..60 seconds, so "120" waits 60 and "-3" waits 0. A date or NaN is no
// number here, and the first default wait of 1 second applies.
TEST_F(MultipartUpload, TheServersRetryAfterIsClampedAndOnlyNumbersCount) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"7", 7.0}, {"120", 60.0}, {"-3", 0.0}, {"Wed, 21 Oct 2015 07:28:00 GMT", 1.0}, {"NaN", 1.0}};
    for (const auto& [value, seconds] : cases) {
        waits->seconds.clear();
        std::atomic<int> calls = 0;
        ScriptedHttpServer server([&, value = value](const ScriptedHttpServer::Received&) {
            return ++calls == 1 ? ScriptedHttpServer::reply(429, "slow down", {{"Retry-After", value}})
                                : ScriptedHttpServer::reply(200, "{}");
        });
        const ScratchFile body = body_file();
        ASSERT_TRUE(upload(server, body));
        EXPECT_EQ(wait_seconds(), std::vector<double>{seconds}) << value;
    }
}

TEST_F(MultipartUpload, TransportFailuresAreNotTriedAgain) {
    // Closed before answering.
    ScriptedHttpServer dropped(
        [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::Answer{}; });
    const ScratchFile body = body_file();
    auto outcome = upload(dropped, body);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), AsrError::Kind::Network);
    EXPECT_EQ(dropped.request_count(), 1);

    // A head, then silence beyond the read limit.
    ScriptedHttpServer stalled([](const ScriptedHttpServer::Received&) {
        auto answer = ScriptedHttpServer::streamed(200, {"{"});
        // Six seconds is well over the fixture's read limit of two, so the upload gives up while
        // the answer is still open.
        answer.stall = std::chrono::seconds(6);
        return answer;
    });
    outcome = upload(stalled, body);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), AsrError::Kind::Network);
    EXPECT_EQ(stalled.request_count(), 1);
    EXPECT_TRUE(wait_seconds().empty());
}

// The handler removes the file while the first attempt is being answered. The 503 asks for a
// retry, which has to open the path again and fails there, so the server sees one request. The
// second upload starts with the file already missing and fails before it sends anything, which
// leaves the count at 1.
TEST_F(MultipartUpload, ABodyFileGoneBeforeOrBetweenAttemptsIsAnIoFailure) {
    std::atomic<int> calls = 0;
    std::filesystem::path path;
    ScriptedHttpServer server([&](const ScriptedHttpServer::Received&) {
        ++calls;
        std::filesystem::remove(path);  // gone before the next attempt
        return ScriptedHttpServer::reply(503, "busy");
    });
    {
        ScratchFile body = body_file();
        path = body.path();
        const auto outcome = upload(server, body);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), AsrError::Kind::Io);
        EXPECT_EQ(calls.load(), 1);
    }
    const auto outcome = upload(server, ScratchFile(path));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), AsrError::Kind::Io);
    EXPECT_EQ(calls.load(), 1);
}

// A line break inside a value would end that header and start another one in the request. The
// upload fails before anything reaches the server, and the error text must not repeat the value,
// as it may be a key.
TEST_F(MultipartUpload, AHeaderValueWithALineBreakIsNeverSent) {
    ScriptedHttpServer server(
        [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::reply(200, "{}"); });
    const ScratchFile body = body_file();
    auto client = cloud_http_client(services);
    ASSERT_TRUE(client);
    const auto outcome =
        run(multipart_upload(*client, env, services, server.url("/x"),
                             {{"xi-api-key", "secret\r\nX-Evil: 1"}}, body.path(), "norv-b"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), AsrError::Kind::Network);
    EXPECT_EQ(outcome.error().message().find("secret"), std::string::npos);
    EXPECT_EQ(server.request_count(), 0);
}

}  // namespace
}  // namespace norv
