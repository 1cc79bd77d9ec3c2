/*
 * Keeps partly received items as files in one folder, limits the space they may take, and digests
 * their bytes as they arrive. A PartFile feeds each written chunk to a digest, on a separate
 * thread where one could be started and in place otherwise. When the file's contents or the digest
 * are in doubt, no kept digest is given and the caller has to read the whole file. The store's
 * reservations, guarded by lock_, decide whether an item fits and which files pruning and purging
 * leave alone.
 */
#include "brund-remote/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "brund-support/digest.h"
#include "brund-support/unique_fd.h"

namespace brund::remote {
namespace {

namespace fs = std::filesystem;

// This is 4 MiB. write_chunk flushes whenever a write reaches or crosses a multiple of it, which
// bounds how much unflushed data a long transfer builds up.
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
    // Tells an empty folder from one that could not be opened. A failure partway leaves this true
    // and returns the entries gathered so far; an entry that vanishes before lstat is skipped.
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
    // Whole seconds settle all but the close cases, so the product below stays small. With a limit
    // of 60, now at 100.2 and modified at 40.5, whole is 60 and nanos is -300000000: only 59.7
    // seconds have passed, so the answer is false. An age of exactly the limit is also false.
    if (whole > seconds + 1) return true;
    if (whole < seconds) return false;
    const std::int64_t nanos = (whole - seconds) * 1000000000 + (now.tv_nsec - modified.tv_nsec);
    return nanos > 0;
}

// Sets the length exactly: a longer file is cut and a shorter one is extended with zero bytes. A
// call interrupted by a signal is repeated.
std::expected<void, IoError> retry_truncate(int fd, std::uint64_t length) {
    while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno, "truncate part file"));
    }
    return {};
}

}  // namespace

// The SHA-256 of bytes handed over in order, taken on a thread of its own:
// each piece is copied into one of a few blocks, so the caller goes on at
// once and waits only when all blocks are still being digested.
class BackgroundSha256 {
public:
    // None when no thread can be started or the library has no SHA-256.
    static std::unique_ptr<BackgroundSha256> start(const Env& env) {
        auto digest = Sha256::start();
        if (!digest) return nullptr;
        std::unique_ptr<BackgroundSha256> made(new BackgroundSha256(std::move(*digest)));
        // The raw pointer holds because the object keeps its heap address when the unique_ptr is
        // moved, and because the destructor joins the thread before the members go.
        auto thread = env.start_thread("brund-digest", [raw = made.get()] { raw->run(); });
        if (!thread) return nullptr;
        made->thread_ = std::move(*thread);
        return made;
    }
    ~BackgroundSha256() {
        {
            const std::lock_guard lock(mutex_);
            // Changed under the mutex, so the thread cannot test the old value and then sleep
            // through the notify.
            stopping_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    void feed(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            if (filled_ == 0) {
                // The next block to fill must be free: the thread reads only queued blocks.
                std::unique_lock lock(mutex_);
                room_.wait(lock, [this] { return queued_ < block_count; });
                // The blocks form a ring: with first_ at 3 and two queued, blocks 3 and 0 are
                // taken and 1 is filled next. The sum stays the same modulo block_count when the
                // thread finishes a block, so the choice holds while the caller copies without the
                // lock.
                filling_ = (first_ + queued_) % block_count;
            }
            const std::size_t n = std::min(bytes.size(), block_size - filled_);
            std::memcpy(blocks_[filling_].data() + filled_, bytes.data(), n);
            filled_ += n;
            bytes = bytes.subspan(n);
            if (filled_ == block_size) queue_filled();
        }
    }
    // The digest of everything fed since the start or the last reset; none
    // once the library refused a step.
    std::optional<std::string> hex() {
        wait_idle();
        if (failed_) return std::nullopt;
        auto text = digest_.hex();
        if (!text) return std::nullopt;
        return std::move(*text);
    }

    // Starts again from the first `length` bytes of the open file `fd`,
    // read on the caller's thread; false when they cannot be read.
    bool reset_from_file(int fd, std::uint64_t length) {
        // The caller may touch the digest only when nothing is queued, hence the wait. A
        // successful restart also clears an earlier failure.
        wait_idle();
        failed_ = !digest_.restart() || (length > 0 && !digest_.update_from_file(fd, length));
        return !failed_;
    }

private:
    // Whole blocks go over, so that the thread is woken once per eight
    // chunks and not for each.
    static constexpr std::size_t block_count = 4;
    static constexpr std::size_t block_size = 262144;

    explicit BackgroundSha256(Sha256 digest) : digest_(std::move(digest)) {
        for (auto& block : blocks_) block.resize(block_size);
    }

    void queue_filled() {
        {
            const std::lock_guard lock(mutex_);
            // The size must be in place when the count goes up, since the count hands the block to
            // the thread. Zeroing filled_ afterwards makes the next feed choose a new block.
            sizes_[filling_] = filled_;
            ++queued_;
        }
        filled_ = 0;
        ready_.notify_one();
    }

    void wait_idle() {
        // A partly filled block goes over with its true size, so the digest covers the last bytes
        // fed as well.
        if (filled_ > 0) queue_filled();
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return queued_ == 0; });
    }

    void run() {
        for (;;) {
            std::size_t slot = 0;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || queued_ > 0; });
                // A file let go of needs no digest: what is queued is dropped.
                if (stopping_) return;
                slot = first_;
            }
            // Digested without holding the lock. The block counts as queued until this is done, so
            // feed cannot overwrite it. After a failure blocks are still taken off the queue, only
            // undigested, or a waiting caller would not get room again.
            const auto& block = blocks_[slot];
            if (!failed_ && !digest_.update(std::string_view(reinterpret_cast<const char*>(block.data()),
                                                             sizes_[slot]))) {
                failed_ = true;
            }
            {
                const std::lock_guard lock(mutex_);
                first_ = (first_ + 1) % block_count;
                --queued_;
            }
            room_.notify_one();
        }
    }

    // The digest, its failure and the queued blocks with their sizes belong
    // to the thread while blocks are queued and to the caller once none are.
    Sha256 digest_;
    bool failed_ = false;
    std::array<std::vector<std::uint8_t>, block_count> blocks_;
    std::array<std::size_t, block_count> sizes_{};
    // The caller's: the block being filled and how far.
    std::size_t filling_ = 0;
    std::size_t filled_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;  // a block queued, or stopping
    std::condition_variable room_;   // a block digested
    // Under mutex_ (a std::mutex, which the condition variables wait on).
    std::size_t first_ = 0;
    std::size_t queued_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// Defined here because background_ owns a BackgroundSha256, and destroying it needs the complete
// type.
PartFile::PartFile() = default;
PartFile::PartFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
PartFile::PartFile(PartFile&&) noexcept = default;
PartFile& PartFile::operator=(PartFile&&) noexcept = default;
PartFile::~PartFile() = default;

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
    // A file that is missing or cannot be examined counts as empty, so handle_offer starts such an
    // item from chunk 0.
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

// Opens without truncating, so bytes from an earlier session survive for a resume. The first
// write_chunk then cuts the file to its offset and digests what stays.
std::expected<PartFile, IoError> StagingStore::part_file_open(const std::string& item, const Env* env) const {
    fs::path path = part_file_path(item);
    // Read as well: a resumed file's kept bytes go into its digest.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
    PartFile file(std::move(fd), std::move(path));
    file.keeps_digest_ = true;
    // Without a thread the digest is taken in place.
    if (env) file.background_ = BackgroundSha256::start(*env);
    return file;
}

std::expected<void, IoError> StagingStore::part_file_write_chunk(const std::string& item,
                                                                 std::uint64_t offset,
                                                                 std::span<const std::uint8_t> bytes) const {
    fs::path path = part_file_path(item);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
    PartFile file(std::move(fd), std::move(path));
    if (auto written = file.write_chunk(offset, bytes); !written) return written;
    // Closed by hand so that an error which shows up only at close is reported; a destructor could
    // not return it.
    return file.close();
}

// Brings the digest to the state it would have after the file's first `length` bytes. A failure is
// not reported but drops the digest, so kept_sha256_hex later yields none.
void PartFile::digest_from_file(std::uint64_t length) {
    if (background_) {
        digest_.reset();
        if (!background_->reset_from_file(fd_.get(), length)) background_.reset();
        return;
    }
    if (!digest_) {
        auto started = Sha256::start();
        if (!started) return;
        digest_.emplace(std::move(*started));
    } else if (!digest_->restart()) {
        digest_.reset();
        return;
    }
    if (length > 0 && !digest_->update_from_file(fd_.get(), length)) digest_.reset();
}

std::expected<void, IoError> PartFile::write_chunk(std::uint64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
    if (!fd_) return std::unexpected(IoError::other("part file closed", "write " + path_.string()));
    // Chunks in order follow each other; only a first or repeated chunk cuts.
    if (end_ != offset) {
        // end_ is the offset just past the last good write, and when unset it matches no offset.
        // Clearing it before the cut makes the next write cut again if this one fails. Resuming a
        // file of 70000 bytes at offset 65536 drops 4464 bytes and digests the 65536 that stay.
        end_.reset();
        if (auto cut = retry_truncate(fd_.get(), offset); !cut) return cut;
        if (keeps_digest_) digest_from_file(offset);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because dropping the digests below may change errno.
            const int error = errno;
            // What the file now holds past the offset is not known.
            end_.reset();
            digest_.reset();
            background_.reset();
            if (n < 0) return std::unexpected(IoError::from_errno(error, "write " + path_.string()));
            return std::unexpected(IoError::other("write accepted no bytes", "write " + path_.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    // Fed only once the whole chunk is written, so the digest does not run ahead of the file.
    digest_feed(bytes);
    const std::uint64_t end = offset + bytes.size();
    // From offset 4161536, 32768 bytes end at 4194304: the quotient goes from 0 to 1 and the file
    // is flushed. A failed flush clears end_, which also withholds the kept digest until a later
    // write rebuilds it.
    if (offset / flush_boundary != end / flush_boundary && ::fdatasync(fd_.get()) != 0) {
        end_.reset();
        return std::unexpected(IoError::from_errno(errno, "flush " + path_.string()));
    }
    end_ = end;
    return {};
}

void PartFile::digest_feed(std::span<const std::uint8_t> bytes) {
    if (background_) {
        background_->feed(bytes);
    } else if (digest_ && !digest_->update(
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        digest_.reset();
    }
}

std::optional<std::string> PartFile::kept_sha256_hex() const {
    if (!end_) return std::nullopt;
    if (background_) return background_->hex();
    if (!digest_) return std::nullopt;
    auto hex = digest_->hex();
    if (!hex) return std::nullopt;
    return std::move(*hex);
}

std::expected<void, IoError> PartFile::close() {
    if (!fd_) return {};
    // release() gives the descriptor up before it is closed, so the destructor cannot close the
    // same number again, even after a failure. A second call finds no descriptor and succeeds.
    if (::close(fd_.release()) != 0)
        return std::unexpected(IoError::from_errno(errno, "close " + path_.string()));
    return {};
}

std::expected<void, IoError> StagingStore::part_file_sync(const std::string& item) const {
    const fs::path path = part_file_path(item);
    // Without O_CREAT a missing file is an error here. fsync acts on the file and not on one
    // descriptor, so it covers bytes written through a descriptor closed earlier.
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
    // An earlier reservation of this item is replaced, and a refusal leaves the item with none.
    reservations_.erase(item);
    std::uint64_t others = 0;
    std::uint64_t others_held = 0;
    for (const auto& [id, length] : reservations_) {
        others += length;
        others_held += part_file_len(id);
    }
    const std::uint64_t total = staging_total_len();
    const std::uint64_t own = part_file_len(item);
    // Stale bytes belong neither to this item nor to a reserved one. With 350 in the folder, 50 of
    // them own and 100 held by another item that reserved 400, 200 are stale. An item of 300 then
    // needs 400 + 200 + 300 = 900. Reservations count in full, so their held bytes are left out of
    // the stale part.
    const std::uint64_t stale = total > own + others_held ? total - own - others_held : 0;
    const std::uint64_t need = others + stale + plain_len;
    if (need > limit) return false;
    reservations_[item] = plain_len;
    return true;
}

// Gives back only the reservation. The part file stays, and counts as stale for other items until
// this one is reserved again.
void StagingStore::locked_map_remove(const std::string& item) {
    const brund::MutexLock guard(lock_);
    reservations_.erase(item);
}

// Takes only files that are past the minimum age, not reserved and not the given item's, so it may
// free less than asked. staging_reserve decides afterwards whether the item fits.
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
    // Oldest first, with size and path breaking ties so that the order is fully determined.
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.size, a.path) <
               std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.size, b.path);
    });
    std::uint64_t freed = 0;
    for (const auto& entry : entries) {
        // To free 500 bytes from files of 300 each, two are removed and the third stays. A file
        // that could not be removed adds nothing to the sum.
        if (freed >= bytes_needed) break;
        std::error_code error;
        if (fs::remove(entry.path, error) && !error) freed += entry.size;
    }
}

// Works by age alone, whatever space is left. Holding the lock keeps a new reservation from
// appearing between the spared list and the removals.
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
