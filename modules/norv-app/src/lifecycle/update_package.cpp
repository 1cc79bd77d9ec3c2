#include "norv-app/lifecycle/update_package.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "brund-support/fd_io.h"

namespace norv::updater {

namespace fs = std::filesystem;

namespace {

// An unnamed file where the kernel makes them; else a named one removed at once.
std::expected<brund::UniqueFd, int> unnamed_file(const fs::path& folder) {
    brund::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
    std::string name = (folder / "norv-update-XXXXXX").string();
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    ::unlink(name.c_str());
    return fd;
}

}  // namespace

std::vector<fs::path> UpdatePackage::folders_for(const brund::Env& env) {
    std::vector<fs::path> folders;
    if (auto cache = env.non_empty("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute())
        folders.emplace_back(std::string(*cache));
    else if (auto home = env.non_empty("HOME"))
        folders.push_back(fs::path(std::string(*home)) / ".cache");
    folders.emplace_back(std::string(env.non_empty("TMPDIR").value_or("/tmp")));
    return folders;
}

std::expected<UpdatePackage, brund::IoError> UpdatePackage::create(const std::vector<fs::path>& folders) {
    int last = ENOENT;
    for (const auto& folder : folders) {
        auto fd = unnamed_file(folder);
        if (fd) return UpdatePackage(std::move(*fd));
        last = fd.error();
    }
    return std::unexpected(brund::IoError::from_errno(last, "create the update's file"));
}

std::expected<UpdatePackage, brund::IoError> UpdatePackage::from_bytes(const brund::Env& env,
                                                                       std::string_view bytes) {
    auto package = create(folders_for(env));
    if (!package) return std::unexpected(std::move(package.error()));
    if (auto appended = package->append(bytes); !appended)
        return std::unexpected(std::move(appended.error()));
    if (auto done = package->complete(); !done) return std::unexpected(std::move(done.error()));
    return package;
}

UpdatePackage::UpdatePackage(UpdatePackage&& other) noexcept
    : fd_(std::move(other.fd_)),
      size_(std::exchange(other.size_, 0)),
      map_(std::exchange(other.map_, nullptr)),
      mapped_(std::exchange(other.mapped_, false)) {}

UpdatePackage& UpdatePackage::operator=(UpdatePackage&& other) noexcept {
    if (this != &other) {
        if (mapped_ && map_ != nullptr) ::munmap(map_, size_);
        fd_ = std::move(other.fd_);
        size_ = std::exchange(other.size_, 0);
        map_ = std::exchange(other.map_, nullptr);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

UpdatePackage::~UpdatePackage() {
    if (mapped_ && map_ != nullptr) ::munmap(map_, size_);
}

std::expected<void, brund::IoError> UpdatePackage::append(std::string_view piece) {
    if (mapped_) return std::unexpected(brund::IoError::from_errno(EBADF, "write the update's file"));
    if (auto written = brund::write_all(fd_.get(), piece); !written)
        return std::unexpected(std::move(written.error()).with_context("write the update's file"));
    size_ += piece.size();
    return {};
}

std::expected<void, brund::IoError> UpdatePackage::complete() {
    if (mapped_) return {};
    if (size_ > 0) {
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
        if (map == MAP_FAILED)
            return std::unexpected(brund::IoError::from_errno(errno, "map the update's file"));
        ::madvise(map, size_, MADV_SEQUENTIAL);
        map_ = map;
    }
    mapped_ = true;
    return {};
}

}  // namespace norv::updater
