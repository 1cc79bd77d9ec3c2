// The signature check of a 200 MB update package, beside `minisign -V` on the
// same file in the same run. The package is random bytes written once into a
// folder of the bench under the system's temporary folder, with a key pair
// and a signature made there by `minisign -G` and `minisign -S` (the hashed
// form, as releases are signed). Both sides read the file from the page
// cache: ours maps it as the updater maps a downloaded package and checks the
// signature with verify_update_signature; the reference starts minisign,
// which reads and checks it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-support/unique_fd.h"
#include "norv-app/lifecycle/update_signature.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks draw on one Fixture, made on the first call of fixture() and removed at exit, so
// neither the 200 MB package nor the keys count as measured work. The constructor has an order to
// keep: package first, then the key pair, then the signature over both, then the base64 texts.
// From there the paths diverge: our check takes the mapped bytes and the texts from memory, while
// minisign is given the file paths. A failed step throws instead of leaving a time for work that
// was not done.
constexpr std::uint64_t package_bytes = 200ull * 1000 * 1000;

std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8. The
    // encoder also writes a closing NUL, which lands on the string's own terminator, and leaves it
    // out of the length it returns.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first element is the program and the rest its arguments, so `command` must not be empty. It
// waits for the child to end, and a nonzero exit throws just as a failed start does.
void run(const std::vector<std::string>& command) {
    brund::SpawnOptions options;
    options.program = command.front();
    options.arguments.assign(command.begin() + 1, command.end());
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    options.output = brund::Stdio::null();
    auto child = brund::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    auto status = child->wait();
    if (!status || !status->success()) throw std::runtime_error(command.front() + " failed");
}

struct Fixture {
    fs::path folder;
    fs::path package;
    fs::path public_key;
    fs::path signature;
    std::string public_key_text;
    std::string signature_text;

    Fixture() {
        // mkdtemp replaces the six X's inside `name` itself, so the folder's path is taken from it
        // only afterwards.
        std::string name = (fs::temp_directory_path() / "norv-signature-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
        folder = name;
        package = folder / "norv.AppImage";
        public_key = folder / "release.pub";
        signature = folder / "norv.AppImage.minisig";
        {
            std::ofstream out(package, std::ios::binary);
            std::vector<std::uint64_t> block(1 << 17);
            // A fixed seed gives the same package in each run. It must not be zero, since the
            // shifts and xors below would then yield zeros for ever.
            std::uint64_t state = 0x9E3779B97F4A7C15ull;
            for (std::uint64_t written = 0; written < package_bytes; written += block.size() * 8) {
                for (auto& word : block) {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                    word = state;
                }
                // A block is 131072 words, or 1048576 bytes. 190 full blocks make 199229440 bytes,
                // so the 191st is cut to 770560 and the file ends at exactly 200000000. The braces
                // around the stream close it, so the whole file is written out before minisign
                // signs it.
                out.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(
                              std::min<std::uint64_t>(block.size() * 8, package_bytes - written)));
            }
        }
        const std::string secret = (folder / "release.key").string();
        // -W makes a key without a password, so neither this command nor the signing stops to ask
        // for one.
        run({"/usr/bin/minisign", "-G", "-W", "-p", public_key.string(), "-s", secret});
        run({"/usr/bin/minisign", "-S", "-s", secret, "-m", package.string(), "-x", signature.string(), "-t",
             "timestamp:1\tfile:norv.AppImage\tversion:1.4.0"});
        // The text of each file is encoded whole, comment lines included, and once only, so the
        // timed loop pays nothing for it.
        public_key_text = base64(read_whole(public_key));
        signature_text = base64(read_whole(signature));
    }
    ~Fixture() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_VerifyUpdateSignature(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Opening, mapping and unmapping are inside the timing, as the reference also opens the
        // file anew each time. A fresh mapping means its page faults are counted too.
        brund::UniqueFd fd(::open(f.package.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) throw std::runtime_error("open the package");
        const auto size = static_cast<std::size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (map == MAP_FAILED) throw std::runtime_error("map the package");
        ::madvise(map, size, MADV_SEQUENTIAL);
        // The version given here is the one in the comment signed by the fixture; change both
        // together. The result is kept so that the mapping is released before a failure throws.
        const auto verified =
            norv::updater::verify_update_signature({static_cast<const std::uint8_t*>(map), size},
                                                   f.signature_text, f.public_key_text, "1.4.0", true);
        ::munmap(map, size);
        if (!verified) throw std::runtime_error(verified.error().message());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_bytes));
}
// Wall time, to be comparable with the reference, whose work is done in another process.
BENCHMARK(BM_VerifyUpdateSignature)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinisignVerify(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // The time includes starting the process and waiting for its end. A rejected signature is
        // a nonzero exit, which run() turns into an exception.
        run({"/usr/bin/minisign", "-V", "-q", "-p", f.public_key.string(), "-m", f.package.string(), "-x",
             f.signature.string()});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_bytes));
}
// The checking burns CPU time in the child, which this process's own CPU clock does not show; only
// wall time measures it.
BENCHMARK(BM_MinisignVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
