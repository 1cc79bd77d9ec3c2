#include "brund-support/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>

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

std::expected<Context, IoError> start() {
    Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(IoError::other("SHA-256 is not available"));
    return context;
}

std::expected<std::string, IoError> finish(EVP_MD_CTX* context, std::string_view what) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1)
        return std::unexpected(IoError::other("SHA-256 of " + std::string(what) + " failed"));
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

}  // namespace

std::expected<std::string, IoError> sha256_file_hex(const std::filesystem::path& path,
                                                    std::size_t block_size) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
    auto context = start();
    if (!context) return std::unexpected(std::move(context.error()));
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

}  // namespace brund
