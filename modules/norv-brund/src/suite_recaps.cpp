/*
 * Keeps recap texts as Markdown files in a "recaps" folder below a container. A write first fills
 * a hidden temporary file and then renames it over the final name, so a failed write leaves an
 * earlier recap untouched. Lookup and writing both lower-case the name, so they agree on one file.
 */
#include "norv-brund/suite_recaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "brund-support/text.h"

namespace fs = std::filesystem;

namespace norv {
namespace {

using brund::graph::GraphError;

constexpr std::string_view recaps_folder = "recaps";

GraphError io_error(int error_number, std::string context) {
    return GraphError::io(std::error_code(error_number, std::generic_category()).message(),
                          std::move(context));
}

std::expected<void, GraphError> write_whole(const fs::path& path, std::string_view contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io_error(errno, "create " + path.string()));
    std::size_t done = 0;
    while (done < contents.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from the count already
        // written.
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may set errno itself and hide the reason for the failed
            // write.
            const int error_number = errno;
            ::close(fd);
            return std::unexpected(io_error(error_number, "write " + path.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a write error only on close, so a failure here must stop the later
    // rename.
    if (::close(fd) != 0) return std::unexpected(io_error(errno, "write " + path.string()));
    return {};
}

}  // namespace

fs::path recap_markdown_path(const fs::path& container, std::string_view name) {
    return container / recaps_folder / (brund::to_lower(name) + ".md");
}

bool recap_markdown_exists(const fs::path& container, std::string_view name) {
    std::error_code error;
    return fs::is_regular_file(fs::status(recap_markdown_path(container, name), error)) && !error;
}

std::expected<void, GraphError> recap_markdown_write(const fs::path& container, std::string_view name,
                                                     std::string_view contents) {
    const fs::path folder = container / recaps_folder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(GraphError::io(error.message(), "create folder " + folder.string()));
    const std::string lower = brund::to_lower(name);
    const fs::path final_path = folder / (lower + ".md");
    // The temporary file sits beside its target because rename cannot cross file systems.
    const fs::path temporary = folder / ("." + lower + ".md.tmp");
    if (auto written = write_whole(temporary, contents); !written) return written;
    if (std::rename(temporary.c_str(), final_path.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(io_error(error_number, "rename " + temporary.string()));
    }
    return {};
}

}  // namespace norv
