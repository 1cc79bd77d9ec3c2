// A phone recording over the companion's secure channel on loopback: a phone
// stand-in claims nothing (it holds the pairing key already), offers one
// recording and sends it chunk by chunk; the desktop's real service stages
// it, syncs it, checks its digest and hands it over. bytes_per_second is the
// recording's size over the whole transfer; max_rss_mib is the process's
// peak resident size, which stays flat however large the recording is.
// Compare with `openssl speed -evp chacha20-poly1305` at 16384 bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstring>
#include <filesystem>
#include <random>

#include "brund-remote/channel.h"
#include "brund-remote/companion_service.h"
#include "brund-test/temp_dir.h"

namespace {

namespace remote = brund::remote;
namespace fs = std::filesystem;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// Takes every recording and keeps nothing of it.
class Discard : public remote::ItemReceiver {
public:
    bool accepts_kind(remote::ItemKind) const override { return true; }
    // Reports success at once without opening the file, so the measured time holds no work of a
    // receiver.
    remote::ReceiveOutcome receive_item(const remote::ItemMeta&, const fs::path&) override {
        return remote::ReceiveOutcome::done();
    }
    std::optional<remote::LaterCode> readiness() const override { return std::nullopt; }
    // 4 GiB, well above the largest recording sent here, 400 MiB.
    std::uint64_t max_item_bytes(remote::ItemKind) const override { return 1ull << 32; }
    std::optional<remote::Catalog> catalog(std::optional<std::int64_t>) const override {
        return std::nullopt;
    }
};

// The read, write and erase functions share one map and one mutex through shared pointers, so the
// entries live as long as any of the functions does. The lock lets them be called from different
// threads.
remote::CredentialStore memory_store() {
    auto entries = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    auto mutex = std::make_shared<std::mutex>();
    return {[entries, mutex](std::string_view e) -> std::expected<std::optional<std::string>, std::string> {
                std::lock_guard lock(*mutex);
                auto found = entries->find(e);
                // A missing entry is a successful, empty result, distinct from the error a store
                // can report. Erasing a missing entry succeeds as well.
                if (found == entries->end()) return std::optional<std::string>();
                return std::optional<std::string>(found->second);
            },
            [entries, mutex](std::string_view e, std::string_view t) -> std::expected<void, std::string> {
                std::lock_guard lock(*mutex);
                (*entries)[std::string(e)] = std::string(t);
                return {};
            },
            [entries, mutex](std::string_view e) -> std::expected<void, std::string> {
                std::lock_guard lock(*mutex);
                entries->erase(std::string(e));
                return {};
            }};
}

// Hashes the block repeated up to size bytes, which is exactly what send_recording sends, without
// holding the recording in memory. A size of 10 with a block of 4 hashes 4, 4 and 2 bytes. The
// block must not be empty, or the loop would not advance.
std::string digest_of_pattern(std::uint64_t size, const Bytes& block) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (std::uint64_t done = 0; done < size; done += block.size()) {
        EVP_DigestUpdate(ctx, block.data(), std::min<std::uint64_t>(block.size(), size - done));
    }
    unsigned char out[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, out, &length);
    EVP_MD_CTX_free(ctx);
    return remote::hex_encode({out, 32});
}

// The phone: opens with the pairing key, offers, sends every chunk, waits
// for the answer. True when the recording was delivered.
brund::Task<bool> send_recording(tcp::socket& socket, const remote::noise::Key& key,
                                 const remote::ItemMeta& meta, const Bytes& block) {
    // The hint and the prologue both derive from this nonce, which travels in the hello so that
    // the desktop can derive them too. A Noise handshake fails if the two sides' prologues differ.
    remote::HelloNonce nonce{};
    nonce.fill(7);
    const auto hint = remote::key_hint(key, nonce);
    const auto prologue = remote::session_prologue(nonce, hint);
    remote::noise::Handshake handshake(remote::noise::Handshake::Role::Initiator, key, prologue);
    const auto first = handshake.write_first({});
    // Layout: the tag at 0, the nonce at 4, the hint at 20, the first handshake message at 36. The
    // fixed offsets fit a nonce and a hint of 16 bytes each; if either length changes, they must
    // change with it.
    Bytes hello(4 + nonce.size() + hint.size() + first->size());
    std::memcpy(hello.data(), "BDR1", 4);
    std::memcpy(hello.data() + 4, nonce.data(), nonce.size());
    std::memcpy(hello.data() + 20, hint.data(), hint.size());
    std::memcpy(hello.data() + 36, first->data(), first->size());
    const auto sent = co_await remote::frame_write(socket, std::move(hello));
    if (!sent) co_return false;
    auto reply = co_await remote::frame_read(socket);
    // The reply's first byte is not part of the handshake message and is skipped.
    if (!reply || !handshake.read_second(std::span(*reply).subspan(1))) co_return false;
    // One cipher for each direction. Each counts its messages, so frames must be encrypted in the
    // order they are sent and decrypted in the order they arrive, with none left out.
    auto transport = handshake.split();
    // A failed read, decryption or decoding all become an empty result. The references it captures
    // stay valid because it is awaited only inside this coroutine.
    auto receive = [&]() -> brund::Task<std::optional<remote::Msg>> {
        auto frame = co_await remote::frame_read(socket);
        if (!frame) co_return std::nullopt;
        auto plain = transport.receive.decrypt({}, *frame);
        if (!plain) co_return std::nullopt;
        auto decoded = remote::msg_decode(*plain);
        if (!decoded) co_return std::nullopt;
        co_return decoded->message;
    };
    // The content is not used, but the frame must be read and decrypted to keep the receiving
    // cipher in step.
    co_await receive();  // welcome
    Bytes offer = *transport.send.encrypt({}, remote::msg_encode(remote::msg::Offer{meta}, {}));
    co_await remote::frame_write(socket, std::move(offer));
    // Waits for the desktop's reply to the offer before sending data. Its content is not examined:
    // sending starts at chunk 0 in any case.
    co_await receive();  // need
    // Rounds up, so one byte beyond a full chunk makes a second chunk, and an empty recording has
    // none.
    const std::uint64_t chunks = (meta.plain_len + remote::chunk_size - 1) / remote::chunk_size;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        const std::size_t length =
            std::min<std::uint64_t>(remote::chunk_size, meta.plain_len - i * remote::chunk_size);
        const remote::Msg chunk = remote::msg::Chunk{meta.item_id, static_cast<std::uint32_t>(i)};
        // Each chunk carries the same block, cut short for the last one; only the index differs.
        // This must stay in line with digest_of_pattern, or the digest in the offer would not
        // match.
        Bytes frame = *transport.send.encrypt({}, remote::msg_encode(chunk, std::span(block).first(length)));
        const auto sent = co_await remote::frame_write(socket, std::move(frame));
        if (!sent) co_return false;
    }
    auto answer = co_await receive();
    // False for a lost connection as well as for any other message.
    co_return answer&& std::holds_alternative<remote::msg::Delivered>(*answer);
}

void BM_RecordingOverTheChannel(benchmark::State& state) {
    // The argument is in MiB: 64 becomes 67,108,864 bytes.
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
    brund::test::TempDir dir;
    auto runtime = std::move(*brund::Runtime::start(brund::Env::for_test()));
    remote::CompanionLoadOptions options;
    options.companion_folder = dir.path() / "companion";
    options.remote_folder = dir.path() / "remote";
    // The clock stands still at the time given to the pairing calls below, so the pairing does not
    // age during the run.
    options.clock = [] { return std::int64_t{1767000000}; };
    options.store = memory_store();
    options.receiver = std::make_shared<Discard>();
    auto state_made = remote::CompanionState::load(brund::Env::for_test(), std::move(options));
    auto companion = *state_made;
    remote::CompanionServiceOptions service_options;
    // Port 0 lets the system choose a free port, which is asked for once the service has started.
    service_options.listen_address = tcp::endpoint(asio::ip::address_v4::loopback(), 0);
    service_options.advertise = false;
    service_options.watch = false;
    auto service = remote::CompanionService::create(companion, service_options);

    // A confirmed pairing, as after a claim.
    const auto offer = remote::pending_pairing_new("Desk", remote::RemoteApp::Norv, 1767000000);
    const std::string id = remote::hex_encode(offer.id);
    (void)companion->pairing_store_pending(offer, 1767000000);
    // Stored under the pairing's id and also handed to the phone side, so both ends hold the same
    // key without a claim.
    const remote::noise::Key key = remote::noise::random_key();
    (void)companion->pairing_secret_put(id, remote::SecretKind::Key, key);
    runtime->block_on(service->start());
    const std::uint16_t port = *runtime->block_on(service->listening_port());

    // Exactly one chunk long, as send_recording cuts every chunk from its start. The fixed seed
    // gives the same bytes on each run.
    Bytes block(remote::chunk_size);
    std::mt19937 random(5);
    for (auto& b : block) b = static_cast<std::uint8_t>(random());
    // Computed once, outside the timed loop, as every round sends the same content.
    const std::string digest = digest_of_pattern(size, block);
    int round = 0;
    for (auto _ : state) {
        char item[37];
        // 24 characters of prefix and 12 digits make 36, plus the terminating zero. The counter
        // gives each round its own id, so no round offers an item already delivered.
        std::snprintf(item, sizeof item, "6f1c2b3a-4d5e-4f60-8172-%012d", ++round);
        const remote::ItemMeta meta{item, remote::ItemKind::Recording, 0, size, digest, std::nullopt};
        tcp::socket socket(runtime->io());
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        // get() blocks until the coroutine has ended, which keeps the socket, key, meta and block
        // it refers to alive. Connecting and the handshake are part of the measured time.
        const bool delivered =
            asio::co_spawn(runtime->io(), send_recording(socket, key, meta, block), asio::use_future).get();
        if (!delivered) state.SkipWithError("the recording was not delivered");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The peak covers the whole process so far: with both sizes in one run, the 400 MiB case
    // starts from the peak of the 64 MiB case.
    state.counters["max_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // The service stops first, because its shutdown runs on the runtime.
    runtime->block_on(service->shutdown());
    runtime->shutdown();
}
// Two sizes show whether the peak grows with the recording. Real time is used because the transfer
// runs on the runtime while this thread waits.
BENCHMARK(BM_RecordingOverTheChannel)
    ->ArgName("mib")
    ->Arg(64)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
