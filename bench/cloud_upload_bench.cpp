// A one-hour meeting track (16 kHz mono) prepared as a cloud upload body and
// streamed to a loopback server that reads and discards every byte, beside
// `curl -F file=@...` sending the same WAV to the same server. Counters:
// body_mb (MiB sent), mb_per_s (writing and sending), prepare_s (writing the
// body file alone), stream_mb_per_s (sending alone), and extra_peak_mb: how far the process's
// peak resident memory rose above what it held before (the track itself);
// curl_peak_mb is curl's own peak (at least this process's, which a spawned
// child starts with). Run each benchmark in its own process
// (--benchmark_filter) in a Release build: a process's peak never falls.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/cloud_upload.h"
#include "norv-asr/wav_input.h"

namespace {

using namespace norv;

// One hour of track: 57,600,000 samples, which is 230.4 MB held as floats and 115.2 MB, about 110
// MiB, as 16-bit samples in the WAV.
constexpr std::size_t sample_count = 60ULL * 60ULL * 16'000ULL;

// Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB. For RUSAGE_CHILDREN the value is
// that of the largest child already waited for.
double peak_megabytes(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Reads each request's head and its Content-Length bytes (or, for a chunked
// body, until the terminating chunk) into one small buffer, then answers
// 200 with "{}". One connection at a time.
class DiscardingServer {
public:
    // The address asks for port 0, so the kernel picks a free one and getsockname reads it back
    // for url(). The thread starts last, when the listener and port are set.
    DiscardingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // A thread blocked in accept4 is not woken by close alone, so the shutdown comes first:
    // accept4 then fails and serve() returns. If a client is still being read, join() waits until
    // that connection ends.
    ~DiscardingServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
    // Body bytes of all requests so far, without their heads.
    std::uint64_t received() const { return received_; }

private:
    // Finds the end of the head, takes the body length from it, counts body bytes until that many
    // have come or the client closes, then answers and closes.
    void serve() {
        std::vector<char> buffer(1 << 16);
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string head;
            std::size_t end = std::string::npos;
            // The head may come in several reads. Searching the whole text again each time also
            // finds a blank line that was split between two of them.
            while (end == std::string::npos) {
                const ssize_t n = ::read(client, buffer.data(), buffer.size());
                if (n <= 0) break;
                head.append(buffer.data(), static_cast<std::size_t>(n));
                end = head.find("\r\n\r\n");
            }
            if (end == std::string::npos) {
                ::close(client);
                continue;
            }
            std::uint64_t wanted = 0;
            const auto field = head.find("Content-Length: ");
            // A match past the end of the head would be body data that came in the same read,
            // hence the check against end. The 16 skips the field name, colon and space, and
            // stoull stops at the line break.
            if (field != std::string::npos && field < end) wanted = std::stoull(head.substr(field + 16));
            // Header names are case-insensitive, so a client may write this one in lower case.
            // Lowering also touches body bytes held in head, which does no harm: they are only
            // counted, and end stays valid because the length is unchanged.
            if (wanted == 0) {
                for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const auto lower = head.find("content-length: ");
                if (lower != std::string::npos && lower < end) wanted = std::stoull(head.substr(lower + 16));
            }
            // Body bytes that arrived with the head count too. With 1,000 bytes read and the blank
            // line at 196, 1000 - 196 - 4 = 800 are already here.
            std::uint64_t got = head.size() - end - 4;
            while (got < wanted) {
                const ssize_t n = ::read(client, buffer.data(), buffer.size());
                if (n <= 0) break;
                got += static_cast<std::uint64_t>(n);
            }
            // Added before the answer is written, so a client that has its answer can read a total
            // that includes its own body.
            received_ += got;
            // The connection serves one request, which the answer announces with Connection:
            // close.
            static constexpr std::string_view answer =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            (void)::write(client, answer.data(), answer.size());
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    // Set by the destructor's thread and read by the serving thread; received_ goes the other way,
    // so both are atomic.
    std::atomic<bool> stopping_ = false;
    std::atomic<std::uint64_t> received_ = 0;
    std::thread thread_;
};

// Depends on the index alone, so one benchmark can build the track whole and the other piece by
// piece with the same samples.
float sample_at(std::size_t i) {
    return static_cast<float>(0.3 *
                              std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / 16000.0));
}

Samples meeting_track() {
    auto samples = std::make_shared<std::vector<float>>(sample_count);
    for (std::size_t i = 0; i < samples->size(); ++i) (*samples)[i] = sample_at(i);
    return samples;
}

// Times one upload from the samples in memory to the server's answer, and separately the part
// spent on the body file.
void BM_PrepareAndStreamUpload(benchmark::State& state) {
    brund::test::TempDir temp;
    const brund::Env env = brund::Env::for_test({{"XDG_RUNTIME_DIR", temp.path().string()}});
    auto runtime = brund::test::start_runtime(1, 2);
    const Samples samples = meeting_track();
    DiscardingServer server;
    // Read after the track has been filled, so its memory belongs to the baseline and only a
    // further rise is reported.
    const double before = peak_megabytes(RUSAGE_SELF);
    double seconds = 0;
    double prepare_seconds = 0;
    const auto bodies = std::make_shared<UploadBodies>();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The lambda captures nothing: a coroutine keeps its parameters in its own frame, but
        // captures would stay in the lambda object. The prepared pointer stays valid because
        // block_on waits for the end.
        auto task = [](brund::Env env, std::shared_ptr<UploadBodies> bodies, Samples samples, std::string url,
                       double* prepared) -> AsrTask<UploadOutcome> {
            const auto begin = std::chrono::steady_clock::now();
            // The body and the request must name the same boundary, so one value goes to both
            // calls.
            const std::string boundary = new_multipart_boundary();
            std::vector<FormField> fields{{"model_id", "scribe_v2"}};
            auto body = co_await prepare_upload_body(env, bodies, boundary, std::move(fields), samples, 0,
                                                     samples->size());
            if (!body) co_return std::unexpected(std::move(body.error()));
            *prepared = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            CloudServices services;
            auto client = cloud_http_client(services);
            if (!client) co_return std::unexpected(std::move(client.error()));
            std::vector<std::pair<std::string, std::string>> headers{{"xi-api-key", "bench"}};
            // The body object stays in the coroutine's frame until the upload has ended, since the
            // path comes from it.
            auto outcome = co_await multipart_upload(*client, env, services, url, std::move(headers),
                                                     body->path(), boundary);
            co_return outcome;
        };
        auto outcome = runtime->block_on(task(env, bodies, samples, server.url(), &prepare_seconds));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Two ways to fail: an error instead of an outcome, or an outcome other than accepted.
        if (!outcome || !std::holds_alternative<UploadAccepted>(*outcome)) {
            state.SkipWithError(outcome ? "refused" : outcome.error().message().c_str());
            return;
        }
    }
    const double mb = static_cast<double>(server.received()) / (1024.0 * 1024.0);
    state.counters["body_mb"] = mb;
    state.counters["mb_per_s"] = mb / seconds;
    state.counters["prepare_s"] = prepare_seconds;
    // What remains after preparation, making the client included. If 110 MiB took 0.5 s with 0.3 s
    // of preparing, mb_per_s would be 220 and this 550.
    state.counters["stream_mb_per_s"] = mb / (seconds - prepare_seconds);
    state.counters["extra_peak_mb"] = peak_megabytes(RUSAGE_SELF) - before;
}
// One iteration, because the byte total covers all of them while seconds holds only the last. Real
// time, because the calling thread mostly waits for the runtime.
BENCHMARK(BM_PrepareAndStreamUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlFormUpload(benchmark::State& state) {
    brund::test::TempDir temp;
    // The same WAV as the body holds, written piece by piece: a spawned
    // child starts out with its parent's peak, so the track is never whole here.
    const auto wav = temp.path() / "track.wav";
    {
        FILE* out = std::fopen(wav.c_str(), "wb");
        // The header comes first in the file and holds the data size, so the sample count must be
        // known before any sample is written.
        const auto header = wav_pcm16_header(sample_count, 16000);
        std::fwrite(header.data(), 1, header.size(), out);
        std::vector<std::int16_t> block(65'536);
        // 879 blocks: 878 full ones and a last one of 59,392 samples, which is why n is taken anew
        // each time.
        for (std::size_t at = 0; at < sample_count; at += block.size()) {
            const std::size_t n = std::min(block.size(), sample_count - at);
            for (std::size_t i = 0; i < n; ++i) block[i] = wav_pcm16_sample(sample_at(at + i));
            std::fwrite(block.data(), 2, n, out);
        }
        // Closing flushes the buffered tail, so curl finds the complete file.
        std::fclose(out);
    }
    DiscardingServer server;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The empty "Expect:" stops curl from asking for a 100 Continue, which this server never
        // sends and curl would wait for before the body. The time includes starting the process.
        auto child =
            brund::spawn({.program = "/usr/bin/curl",
                          .arguments = {"-s", "-o", "/dev/null", "-H", "Expect:", "-F", "model_id=scribe_v2",
                                        "-F", "file=@" + wav.string(), server.url()},
                          .environment = {},
                          .output = brund::Stdio::null()});
        if (!child) {
            state.SkipWithError("curl did not start");
            return;
        }
        (void)child->wait();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mb = static_cast<double>(server.received()) / (1024.0 * 1024.0);
    state.counters["body_mb"] = mb;
    state.counters["mb_per_s"] = mb / seconds;
    // Available only because wait() has collected the child.
    state.counters["curl_peak_mb"] = peak_megabytes(RUSAGE_CHILDREN);
}
BENCHMARK(BM_CurlFormUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
