#include "brund-remote/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <tuple>
#include <vector>

#include "brund-support/digest.h"
#include "brund-support/unique_fd.h"

namespace brund::remote {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t flush_boundary = 4194304;
constexpr std::size_t digest_block = 262144;

// One listed entry with what pruning sorts by.
struct Entry {
    fs::path path;
    std::uint64_t size = 0;
    struct timespec modified {};
};

// The folder's entries whose metadata (links not followed) can be read.
std::vector<Entry> list_entries(const fs::path& folder, bool& listed) {
    std::vector<Entry> out;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    listed = !error;
    if (error) return out;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        out.push_back({it->path(), static_cast<std::uint64_t>(info.st_size), info.st_mtim});
    }
    return out;
}

struct timespec now_real() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// True when `modified` lies more than `seconds` before `now`; a time in the
// future never does.
bool older_than(const struct timespec& modified, const struct timespec& now, std::int64_t seconds) {
    const std::int64_t whole =
        static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(modified.tv_sec);
    if (whole > seconds + 1) return true;
    if (whole < seconds) return false;
    const std::int64_t nanos = (whole - seconds) * 1000000000 + (now.tv_nsec - modified.tv_nsec);
    return nanos > 0;
}

std::expected<void, IoError> retry_truncate(int fd, std::uint64_t length) {
    while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno, "truncate part file"));
    }
    return {};
}

}  // namespace

std::expected<std::unique_ptr<StagingStore>, IoError> StagingStore::open(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(IoError::from_error_code(error, "create " + folder.string()));
    return std::unique_ptr<StagingStore>(new StagingStore(folder));
}

fs::path StagingStore::part_file_path(const std::string& item) const {
    return folder_ / (item + ".part");
}

std::uint64_t StagingStore::part_file_len(const std::string& item) const {
    struct stat info {};
    if (::stat(part_file_path(item).c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t StagingStore::staging_total_len() const {
    bool listed = false;
    std::uint64_t total = 0;
    for (const auto& entry : list_entries(folder_, listed)) total += entry.size;
    return total;
}

void StagingStore::part_file_remove(const std::string& item) const {
    std::error_code ignored;
    fs::remove(part_file_path(item), ignored);
}

std::expected<PartFile, IoError> StagingStore::part_file_open(const std::string& item) const {
    fs::path path = part_file_path(item);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
    return PartFile(std::move(fd), std::move(path));
}

std::expected<void, IoError> StagingStore::part_file_write_chunk(const std::string& item,
                                                                 std::uint64_t offset,
                                                                 std::span<const std::uint8_t> bytes) const {
    auto file = part_file_open(item);
    if (!file) return std::unexpected(std::move(file).error());
    if (auto written = file->write_chunk(offset, bytes); !written) return written;
    return file->close();
}

std::expected<void, IoError> PartFile::write_chunk(std::uint64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
    if (!fd_) return std::unexpected(IoError::other("part file closed", "write " + path_.string()));
    // Chunks in order follow each other; only a first or repeated chunk cuts.
    if (end_ != offset) {
        end_.reset();
        if (auto cut = retry_truncate(fd_.get(), offset); !cut) return cut;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(IoError::from_errno(errno, "write " + path_.string()));
        if (n == 0)
            return std::unexpected(IoError::other("write accepted no bytes", "write " + path_.string()));
        done += static_cast<std::size_t>(n);
    }
    if (offset / flush_boundary != (offset + bytes.size()) / flush_boundary && ::fdatasync(fd_.get()) != 0) {
        return std::unexpected(IoError::from_errno(errno, "flush " + path_.string()));
    }
    end_ = offset + bytes.size();
    return {};
}

std::expected<void, IoError> PartFile::close() {
    if (!fd_) return {};
    if (::close(fd_.release()) != 0)
        return std::unexpected(IoError::from_errno(errno, "close " + path_.string()));
    return {};
}

std::expected<void, IoError> StagingStore::part_file_sync(const std::string& item) const {
    const fs::path path = part_file_path(item);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
    if (::fsync(fd.get()) != 0) return std::unexpected(IoError::from_errno(errno, "sync " + path.string()));
    if (::close(fd.release()) != 0)
        return std::unexpected(IoError::from_errno(errno, "close " + path.string()));
    return {};
}

std::expected<std::string, IoError> StagingStore::part_file_sha256_hex(const std::string& item) const {
    return sha256_file_hex(part_file_path(item), digest_block);
}

bool StagingStore::staging_reserve(const std::string& item, std::uint64_t plain_len, std::uint64_t limit) {
    const brund::MutexLock guard(lock_);
    reservations_.erase(item);
    std::uint64_t others = 0;
    std::uint64_t others_held = 0;
    for (const auto& [id, length] : reservations_) {
        others += length;
        others_held += part_file_len(id);
    }
    const std::uint64_t total = staging_total_len();
    const std::uint64_t own = part_file_len(item);
    const std::uint64_t stale = total > own + others_held ? total - own - others_held : 0;
    const std::uint64_t need = others + stale + plain_len;
    if (need > limit) return false;
    reservations_[item] = plain_len;
    return true;
}

void StagingStore::locked_map_remove(const std::string& item) {
    const brund::MutexLock guard(lock_);
    reservations_.erase(item);
}

void StagingStore::staging_prune(std::uint64_t bytes_needed, const std::string& item) {
    const brund::MutexLock guard(lock_);
    bool listed = false;
    auto entries = list_entries(folder_, listed);
    if (!listed) return;
    std::vector<fs::path> spared = {part_file_path(item)};
    for (const auto& [id, length] : reservations_) spared.push_back(part_file_path(id));
    const auto now = now_real();
    std::erase_if(entries, [&](const Entry& e) {
        return std::ranges::find(spared, e.path) != spared.end() ||
               !older_than(e.modified, now, prune_age_seconds);
    });
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.size, a.path) <
               std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.size, b.path);
    });
    std::uint64_t freed = 0;
    for (const auto& entry : entries) {
        if (freed >= bytes_needed) break;
        std::error_code error;
        if (fs::remove(entry.path, error) && !error) freed += entry.size;
    }
}

void StagingStore::staging_purge_old() {
    const brund::MutexLock guard(lock_);
    bool listed = false;
    const auto entries = list_entries(folder_, listed);
    if (!listed) return;
    std::vector<fs::path> spared;
    for (const auto& [id, length] : reservations_) spared.push_back(part_file_path(id));
    const auto now = now_real();
    for (const auto& entry : entries) {
        if (std::ranges::find(spared, entry.path) != spared.end()) continue;
        if (!older_than(entry.modified, now, purge_age_seconds)) continue;
        std::error_code ignored;
        fs::remove(entry.path, ignored);
    }
}

}  // namespace brund::remote
