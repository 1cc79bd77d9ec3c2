// The staging folder where items from phones are written chunk by chunk
// before they are handed over: one part file per item, which outlives
// connections and restarts so that a transfer resumes, and the reservations
// that keep all incoming items within the folder's budget.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "brund-support/digest.h"
#include "brund-support/env.h"
#include "brund-support/io_error.h"
#include "brund-support/thread_annotations.h"
#include "brund-support/unique_fd.h"

namespace brund::remote {

inline constexpr std::uint64_t largest_plain_len = 524288000;
inline constexpr std::uint64_t staging_budget = 2147483648;
inline constexpr std::int64_t prune_age_seconds = 3600;
inline constexpr std::int64_t purge_age_seconds = 1209600;

class BackgroundSha256;

// One item's part file held open across its chunks, so that a chunk costs
// one write and no open, cut and close; each write leaves the file as
// `StagingStore::part_file_write_chunk` would. It also keeps the SHA-256 of
// the file's bytes as they are written, so that a file written in order need
// not be read back for its digest; a write that does not follow the last one
// (the first of a resumed transfer) reads the bytes before it once instead.
// Used by one thread at a time.
class PartFile {
public:
    PartFile();
    PartFile(PartFile&&) noexcept;
    PartFile& operator=(PartFile&&) noexcept;
    ~PartFile();
    std::expected<void, IoError> write_chunk(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // The digest of the whole file as 64 lower-case hexadecimal digits, as
    // `StagingStore::part_file_sha256_hex` gives it; none before the first
    // write, or when the library refused a step of it.
    std::optional<std::string> kept_sha256_hex() const;
    // Closes the file, reporting what the close reports.
    std::expected<void, IoError> close();

private:
    friend class StagingStore;
    PartFile(UniqueFd fd, std::filesystem::path path);
    // The digest of the file's first `length` bytes, read from the file.
    void digest_from_file(std::uint64_t length);
    void digest_feed(std::span<const std::uint8_t> bytes);
    UniqueFd fd_;
    std::filesystem::path path_;
    std::optional<std::uint64_t> end_;  // the file's length after the last write
    // The digest of the file's bytes up to end_, taken here or, when the
    // file was opened with an Env, on a thread of its own beside the writes.
    std::optional<Sha256> digest_;
    std::unique_ptr<BackgroundSha256> background_;
    bool keeps_digest_ = false;
};

// Shared by all sessions. Items are named by their lower-case hyphenated
// UUID; only one session handles an item at a time, so a part file is
// read and written without the lock.
class StagingStore {
public:
    // Creates the folder and its missing parents.
    static std::expected<std::unique_ptr<StagingStore>, IoError> open(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }

    std::filesystem::path part_file_path(const std::string& item) const;
    // 0 when missing or unreadable.
    std::uint64_t part_file_len(const std::string& item) const;
    // Sizes of all entries in the folder, links not followed.
    std::uint64_t staging_total_len() const;
    void part_file_remove(const std::string& item) const;
    // Cuts the file to `offset`, then writes the bytes there; flushes the data
    // when the write reaches or crosses a 4 MiB boundary.
    std::expected<void, IoError> part_file_write_chunk(const std::string& item, std::uint64_t offset,
                                                       std::span<const std::uint8_t> bytes) const;
    // The part file opened (made when missing) for writes in chunk order.
    // With an Env its digest is taken on a thread started through it, so
    // that the writer does not wait for it.
    std::expected<PartFile, IoError> part_file_open(const std::string& item, const Env* env = nullptr) const;
    std::expected<void, IoError> part_file_sync(const std::string& item) const;
    std::expected<std::string, IoError> part_file_sha256_hex(const std::string& item) const;

    // Room for the item's whole length beside the other reservations and the
    // folder's other files; replaces the item's own reservation, and leaves
    // it with none when refused.
    bool staging_reserve(const std::string& item, std::uint64_t plain_len, std::uint64_t limit);
    void locked_map_remove(const std::string& item);
    // Deletes files older than an hour, oldest first, until `bytes_needed`
    // are freed; never the item's own or a reserved item's part file.
    void staging_prune(std::uint64_t bytes_needed, const std::string& item);
    // Deletes files older than 14 days, but no reserved item's part file.
    void staging_purge_old();

private:
    explicit StagingStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::filesystem::path folder_;
    brund::Mutex lock_;
    std::unordered_map<std::string, std::uint64_t> reservations_ BRUND_GUARDED_BY(lock_);
};

}  // namespace brund::remote
