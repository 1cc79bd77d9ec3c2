/*
 * Computes SHA-256 as lower-case hex text through OpenSSL, for a file, for bytes in memory, or
 * step by step with a Sha256 object, and a 64-bit SipHash of bytes. The SHA-256 paths share one
 * pattern: start gives an initialised context, updates feed it, and finish turns it into text.
 * Contexts are held by unique_ptr, so early error returns free them. A Sha256 object can be fed
 * from memory or from a file, asked for its hash along the way, and restarted.
 */
#include "brund-support/digest.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "brund-support/fd_io.h"
#include "brund-support/unique_fd.h"

namespace brund {

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Gives a context that is ready for updates; a failed allocation and a failed initialisation
// report the same error.
std::expected<Context, IoError> start() {
    Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(IoError::other("SHA-256 is not available"));
    return context;
}

// Uses the context up: it needs a new initialisation before it can be fed again. `what` only names
// the input in the error.
std::expected<std::string, IoError> finish(EVP_MD_CTX* context, std::string_view what) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1)
        return std::unexpected(IoError::other("SHA-256 of " + std::string(what) + " failed"));
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0xAF becomes "af"; the 32 bytes of a SHA-256
        // give 64 characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

EVP_MD_CTX* as_context(void* context) {
    return static_cast<EVP_MD_CTX*>(context);
}

}  // namespace

void Sha256::ContextFree::operator()(void* context) const {
    EVP_MD_CTX_free(as_context(context));
}

std::expected<Sha256, IoError> Sha256::start() {
    // Qualified, because a plain start() in here would find the member function itself.
    auto context = brund::start();
    if (!context) return std::unexpected(std::move(context.error()));
    // release() hands the context over without freeing it; from now on ContextFree does that.
    return Sha256(std::unique_ptr<void, ContextFree>(context->release()));
}

// Initialises the same context again, which drops everything fed so far and needs no new
// allocation.
std::expected<void, IoError> Sha256::restart() {
    if (EVP_DigestInit_ex(as_context(context_.get()), EVP_sha256(), nullptr) != 1)
        return std::unexpected(IoError::other("SHA-256 is not available"));
    return {};
}

std::expected<void, IoError> Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(as_context(context_.get()), bytes.data(), bytes.size()) != 1)
        return std::unexpected(IoError::other("SHA-256 of a download failed"));
    return {};
}

// Feeds the first `length` bytes of the file. pread takes its own offset, so reading starts at
// byte 0 and the descriptor's position does not move. On an error the bytes already fed stay in
// the hash, so restart before using it for something else.
std::expected<void, IoError> Sha256::update_from_file(int fd, std::uint64_t length) {
    // At most 1 MiB at a time. A length of 0 gives an empty buffer, but then the loop does not
    // run.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 20)));
    std::uint64_t done = 0;
    while (done < length) {
        // The last piece is cut to what is left, so bytes beyond `length` are not hashed.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(IoError::from_errno(errno, "read"));
        // Without this a file shorter than `length` would keep the loop running for ever, since
        // `done` would stop growing.
        if (got == 0) return std::unexpected(IoError::other("the file ended before its kept bytes"));
        if (auto fed = update(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !fed)
            return fed;
        done += static_cast<std::uint64_t>(got);
    }
    return {};
}

std::expected<std::string, IoError> Sha256::hex() const {
    // Finishing consumes a context: finish a copy so the feeding may go on.
    Context copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), as_context(context_.get())) != 1)
        return std::unexpected(IoError::other("SHA-256 of a download failed"));
    return finish(copy.get(), "a download");
}

std::expected<std::string, IoError> sha256_file_hex(const std::filesystem::path& path,
                                                    std::size_t block_size) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
    auto context = start();
    if (!context) return std::unexpected(std::move(context.error()));
    // A block size of 0 is raised to 1: a read of 0 bytes returns 0, which the loop would take for
    // the end of the file.
    std::vector<char> buffer(std::max<std::size_t>(1, block_size));
    for (;;) {
        const ssize_t got = read_some(fd.get(), buffer.data(), buffer.size());
        if (got < 0) return std::unexpected(IoError::from_errno(errno, "read " + path.string()));
        if (got == 0) break;
        if (EVP_DigestUpdate(context->get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return std::unexpected(IoError::other("SHA-256 of " + path.string() + " failed"));
    }
    return finish(context->get(), path.string());
}

std::expected<std::string, IoError> sha256_hex(std::string_view bytes) {
    auto context = start();
    if (!context) return std::unexpected(std::move(context.error()));
    if (EVP_DigestUpdate(context->get(), bytes.data(), bytes.size()) != 1)
        return std::unexpected(IoError::other("SHA-256 of a text failed"));
    return finish(context->get(), "a text");
}

// SipHash with one compression round per block and three final rounds, as a number. The result
// stays 0 if OpenSSL does not offer the algorithm or a step fails.
std::uint64_t siphash_1_3(std::string_view bytes) {
    std::uint64_t result = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    if (context) {
        std::array<unsigned char, 16> key{};
        // The round counts are passed explicitly because OpenSSL's own defaults are 2 and 4. The
        // parameters keep pointers to these variables, which must therefore live until
        // EVP_MAC_init has read them.
        unsigned int c_rounds = 1;
        unsigned int d_rounds = 3;
        std::size_t size = 8;
        std::array<OSSL_PARAM, 4> params = {
            OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
            OSSL_PARAM_construct_end(),
        };
        std::array<unsigned char, 8> out{};
        std::size_t written = 0;
        if (EVP_MAC_init(context, key.data(), key.size(), params.data()) == 1 &&
            EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ==
                1 &&
            EVP_MAC_final(context, out.data(), &written, out.size()) == 1 && written == out.size()) {
            // Puts the bytes together with the lowest first, whatever the byte order of the
            // machine: 01 02 followed by zeros gives 0x0201.
            for (std::size_t i = 0; i < out.size(); ++i) result |= std::uint64_t{out[i]} << (8 * i);
        }
    }
    // Both free functions accept null, so the paths where the fetch or the allocation failed end
    // here too.
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    return result;
}

}  // namespace brund
