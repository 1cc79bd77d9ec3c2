/*
 * Measures how much disk the app's data takes, checks a chosen folder, and replaces image files in
 * one step. Filesystem failures come back as values: an unreadable path counts as 0 bytes, a bad
 * folder as an empty optional, a failed write as an IoError.
 */
#include "norv-app/sessions/file_ops.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "brund-support/atomic_file.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

std::uint64_t path_size(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return 0;
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(path, ec);
        return ec ? 0 : size;
    }
    // Links, sockets and absent paths land here and count 0, so the database side files may come
    // and go.
    if (!fs::is_directory(status)) return 0;
    std::uint64_t total = 0;
    // The iterator does not follow links into other folders, so nothing is
    // counted twice and a link loop cannot trap it.
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    // An error while advancing ends the walk, and the sum so far is returned.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // is_regular_file looks through links, hence the second test: a linked file is not
        // counted.
        if (it->is_regular_file(entry_ec) && !it->is_symlink(entry_ec)) {
            const auto size = it->file_size(entry_ec);
            if (!entry_ec) total += size;
        }
    }
    return total;
}

}  // namespace

std::uint64_t data_folder_size(const fs::path& data_dir) {
    const std::array<fs::path, 6> parts = {
        data_dir / "recordings",  data_dir / "dictations",      data_dir / "backups",
        data_dir / "norv.sqlite", data_dir / "norv.sqlite-wal", data_dir / "norv.sqlite-shm",
    };
    std::uint64_t total = 0;
    for (const auto& part : parts) total += path_size(part);
    return total;
}

std::optional<fs::path> existing_directory(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    std::error_code ec;
    if (fs::is_directory(*path, ec) && !ec) return *path;
    return std::nullopt;
}

std::expected<void, brund::IoError> write_png_atomically(const fs::path& target, std::string_view bytes) {
    auto temp = target;
    // cover.png is first written as cover.png.tmp in the same folder, so the rename stays within
    // one filesystem and readers of the target see either the old image or the new one.
    temp.replace_extension("png.tmp");
    if (auto written = brund::overwrite_file(temp, bytes); !written) return std::unexpected(written.error());
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        return std::unexpected(brund::IoError::from_errno(errno, "rename " + temp.string()));
    }
    return {};
}

}  // namespace norv
