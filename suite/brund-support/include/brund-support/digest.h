// SHA-256 digests as 64 lower-case hexadecimal characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "brund-support/io_error.h"

namespace brund {

// A digest fed piece by piece, for bytes that pass by once (a download as
// it is written), so that nothing has to read them again.
class Sha256 {
public:
    // Fails only where the crypto library has no SHA-256.
    static std::expected<Sha256, IoError> start();

    // Forgets what was fed: the digest of nothing again.
    std::expected<void, IoError> restart();
    std::expected<void, IoError> update(std::string_view bytes);
    // The first `length` bytes of the open file `fd` from its start (pread:
    // the descriptor's offset stays); a file shorter than that is an error.
    std::expected<void, IoError> update_from_file(int fd, std::uint64_t length);
    // The digest of everything fed since the start or the last restart; the
    // feeding may go on after it.
    std::expected<std::string, IoError> hex() const;

private:
    struct ContextFree {
        void operator()(void* context) const;
    };
    explicit Sha256(std::unique_ptr<void, ContextFree> context) : context_(std::move(context)) {}
    std::unique_ptr<void, ContextFree> context_;
};

// The digest of a file's bytes, read from its start to its end through one
// buffer of `block_size` bytes, so a file of any size takes the same memory.
// Open and read failures carry the system's error; a digest that cannot be
// computed is an IoError of code 0.
std::expected<std::string, IoError> sha256_file_hex(const std::filesystem::path& path,
                                                    std::size_t block_size = 131072);

// The digest of `bytes`.
std::expected<std::string, IoError> sha256_hex(std::string_view bytes);

// SipHash-1-3 of `bytes` with both keys zero, read as a little-endian
// number: a fast fingerprint of content, not a secret; 0 when OpenSSL
// cannot compute it.
std::uint64_t siphash_1_3(std::string_view bytes);

}  // namespace brund
