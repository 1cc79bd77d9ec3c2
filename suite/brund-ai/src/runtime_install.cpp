/*
 * Installs a program file by copying it beside its target, checking the copy's SHA-256 digest and
 * renaming it into place. The target name therefore goes from the old file to a complete, checked
 * one, with no half-written state in between. Errors of the support library and errno are turned
 * into AiError on the way. The blocking functions do the work, and the two coroutines at the end
 * run them through spawn_blocking so that file access does not hold up an I/O thread.
 */
#include "brund-ai/runtime_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "brund-ai/error.h"
#include "brund-support/digest.h"
#include "brund-support/fd_io.h"
#include "brund-support/io_error.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"

namespace brund::ai {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view changed_text = "The bundled runtime changed during installation. Try again.";

// O_CLOEXEC is added to every open here, so a program started meanwhile does not inherit the
// descriptor. The mode matters only with O_CREAT.
std::expected<UniqueFd, AiError> open_fd(const fs::path& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(ai_errno_error(errno));
    return UniqueFd(fd);
}

// Removes the part file unless the copy reached its target.
struct PartFile {
    fs::path path;
    bool keep = false;
    ~PartFile() {
        if (keep) return;
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// Copies until read_some returns 0, the end of the file. Only the n bytes just read are written,
// since the last block is usually shorter than the buffer.
std::expected<void, AiError> copy_into(int from, int to) {
    std::array<char, 8192> buffer{};
    for (;;) {
        const ssize_t n = read_some(from, buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(ai_errno_error(errno));
        if (n == 0) return {};
        auto written = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!written) return std::unexpected(AiError::io(written.error().display_text()));
    }
}

std::expected<void, AiError> sync_fd(int fd) {
    auto synced = sync_file(fd);
    if (!synced) return std::unexpected(AiError::io(synced.error().display_text()));
    return {};
}

}  // namespace

// The part file sits in the target's own folder, because rename cannot cross file systems. With
// the uuid U, "tool.bin" gives "tool.U-part", and ".tool", whose only dot is the first character,
// gives ".tool.U-part".
fs::path runtime_part_path(const fs::path& target, std::string_view uuid) {
    const std::string name = target.filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return target.parent_path() / (stem + "." + std::string(uuid) + "-part");
}

std::expected<std::string, AiError> sha256_file_hex_blocking(const fs::path& path) {
    auto digest = brund::sha256_file_hex(path);
    if (!digest) return std::unexpected(AiError::io(digest.error().display_text()));
    return std::move(*digest);
}

std::expected<void, AiError> install_runtime_program_blocking(const fs::path& source, const fs::path& target,
                                                              const std::string& expected_digest) {
    // A target that already has the expected digest is left untouched. One that is missing or
    // cannot be read counts as not installed, and its error is dropped.
    if (auto present = sha256_file_hex_blocking(target); present && *present == expected_digest) return {};

    PartFile part{runtime_part_path(target, new_uuid_v4())};
    auto from = open_fd(source, O_RDONLY);
    if (!from) return std::unexpected(std::move(from.error()));
    {
        // O_EXCL makes the open fail if the name exists, so the copy never writes into a file it
        // did not create.
        auto to = open_fd(part.path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!to) {
            part.keep = true;  // not ours: an existing name is left alone
            return std::unexpected(std::move(to.error()));
        }
        if (auto copied = copy_into(from->get(), to->get()); !copied) return copied;
        if (auto synced = sync_fd(to->get()); !synced) return synced;
        // Closed by hand because close can still report a write error, which a destructor could
        // not return. The release comes first so that the descriptor is not closed twice.
        if (::close(to->release()) != 0) return std::unexpected(ai_errno_error(errno));
    }
    // The digest is taken from the finished copy, not from the source, so it covers exactly the
    // bytes that will be renamed.
    auto copy_digest = sha256_file_hex_blocking(part.path);
    if (!copy_digest) return std::unexpected(std::move(copy_digest.error()));
    if (*copy_digest != expected_digest)
        return std::unexpected(AiError::backend_unavailable(std::string(changed_text)));
    // The file was created without execute bits and gets them only once its digest has matched.
    if (::chmod(part.path.c_str(), 0700) != 0) return std::unexpected(ai_errno_error(errno));
    {
        // The new mode reaches the disk too.
        auto reopened = open_fd(part.path, O_WRONLY);
        if (!reopened) return std::unexpected(std::move(reopened.error()));
        if (auto synced = sync_fd(reopened->get()); !synced) return synced;
    }
    if (::rename(part.path.c_str(), target.c_str()) != 0) return std::unexpected(ai_errno_error(errno));
    // After the rename the part name is gone, so there is nothing left for the destructor to
    // remove.
    part.keep = true;
    return {};
}

Task<std::expected<std::string, AiError>> sha256_file_hex(fs::path path) {
    auto job = [path = std::move(path)] { return sha256_file_hex_blocking(path); };
    auto result = co_await spawn_blocking(std::move(job));
    if (!result) co_return std::unexpected(AiError::io("background task failed"));
    co_return std::move(*result);
}

Task<std::expected<void, AiError>> install_runtime_program(fs::path source, fs::path target,
                                                           std::string expected_digest) {
    auto job = [source = std::move(source), target = std::move(target), digest = std::move(expected_digest)] {
        return install_runtime_program_blocking(source, target, digest);
    };
    auto result = co_await spawn_blocking(std::move(job));
    if (!result) co_return std::unexpected(AiError::io("background task failed"));
    co_return std::move(*result);
}

}  // namespace brund::ai
