#include "norv-asr/model_archive.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "brund-support/fd_io.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "bz2_reader.h"
#include "tar_reader.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t digest_block = 1048576;
constexpr std::size_t write_buffer = 8192;

ModelArchiveError io_failure(brund::IoError error) {
    return ModelArchiveError::io(std::move(error));
}
ModelArchiveError archive_failure(const brund::IoError& error) {
    return ModelArchiveError::download_failed("archive: " + error.display_text());
}

std::expected<brund::UniqueFd, ModelArchiveError> open_for_reading(const fs::path& path) {
    brund::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(io_failure(brund::IoError::from_errno(errno, "open " + path.string())));
    return fd;
}

std::expected<void, ModelArchiveError> make_folders(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        return std::unexpected(io_failure(brund::IoError::from_error_code(error, "create " + path.string())));
    return {};
}

// The path below the top folder as plain components joined by "/", or
// nothing for an entry that is the top folder itself or is not plain: a
// root, "." or ".." anywhere could point outside the destination.
std::optional<std::string> plain_relative_path(std::string_view stored, std::string_view top_folder) {
    if (stored.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> parts;
    while (!stored.empty()) {
        const auto slash = stored.find('/');
        const std::string_view part = stored.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        stored.remove_prefix(slash == std::string_view::npos ? stored.size() : slash + 1);
    }
    if (!parts.empty() && !top_folder.empty() && parts.front() == top_folder) parts.erase(parts.begin());
    if (parts.empty()) return std::nullopt;
    std::string joined;
    for (std::string_view part : parts) {
        if (part == "." || part == "..") return std::nullopt;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined;
}

std::expected<void, ModelArchiveError> copy_entry(TarReader& tar, const fs::path& target) {
    BRUND_TRY(make_folders(target.parent_path()));
    brund::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (out.get() < 0)
        return std::unexpected(io_failure(brund::IoError::from_errno(errno, "open " + target.string())));
    std::array<char, write_buffer> buffer;
    for (;;) {
        auto got = tar.read(buffer);
        if (!got) return std::unexpected(archive_failure(got.error()));
        if (*got == 0) break;
        auto written = brund::write_all(out.get(), std::string_view(buffer.data(), *got));
        if (!written) return std::unexpected(archive_failure(written.error()));
    }
    if (::close(out.release()) != 0) {
        return std::unexpected(io_failure(brund::IoError::from_errno(errno, "close " + target.string())));
    }
    return {};
}

}  // namespace

std::string ModelArchiveError::message() const {
    if (kind_ == Kind::Io) return "I/O error: " + io_.display_text();
    return "Model download failed: " + text_;
}

std::expected<std::string, ModelArchiveError> file_sha256(const fs::path& path) {
    auto fd = BRUND_TRY(open_for_reading(path));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(io_failure(brund::IoError::other("SHA-256 is not available")));
    }
    std::vector<char> buffer(digest_block);
    for (;;) {
        const ssize_t got = brund::read_some(fd.get(), buffer.data(), buffer.size());
        if (got < 0)
            return std::unexpected(io_failure(brund::IoError::from_errno(errno, "read " + path.string())));
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

std::expected<void, ModelArchiveError> extract_model_archive(const fs::path& archive,
                                                             const fs::path& destination,
                                                             std::string_view top_folder,
                                                             const std::vector<std::string>& wanted,
                                                             const ArchiveProgress& progress,
                                                             const std::function<bool()>& cancelled) {
    auto fd = BRUND_TRY(open_for_reading(archive));
    BRUND_TRY(make_folders(destination));
    Bz2Reader bz2(fd.get(), progress, cancelled);
    TarReader tar([&bz2](std::span<char> out) { return bz2.read(out); });
    for (;;) {
        auto next = tar.next();
        if (!next) return std::unexpected(archive_failure(next.error()));
        if (!*next) return {};
        const TarEntry& entry = **next;
        const auto relative = plain_relative_path(entry.path, top_folder);
        if (!relative) continue;
        std::string name = *relative;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
        if (!entry.is_regular_file()) continue;
        BRUND_TRY(copy_entry(tar, destination / *relative));
    }
}

}  // namespace norv
