/*
 * Builds a ZIP archive through libzip, with the output file and the input files plugged in as
 * callbacks. ArchiveWriter walks the contents and registers entries, but the bytes move later,
 * inside zip_close, when libzip pulls from the FileSource objects and pushes into ArchiveSink. The
 * sink, the writer and the contents must therefore stay alive until the archive is closed or
 * discarded. Both sides share one IoFailure, whose system error takes the place of libzip's vaguer
 * message.
 */
#include "package_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"

namespace norv {

namespace {

namespace fs = std::filesystem;

// A DOS date is packed as (year - 1980) * 512 + month * 32 + day, here 0 + 32 + 1. Zero would name
// month 0 and day 0, which is no date.
constexpr zip_uint16_t dos_date_1980 = 33;  // 1980-01-01
constexpr zip_uint16_t dos_time_midnight = 0;
constexpr std::size_t buffer_bytes = std::size_t{1} << 20;
// Pages already written are handed to the disk in runs of this size.
constexpr off_t writeback_bytes = off_t{8} << 20;

// The suffix must be given in lower case, since only the text's tail is folded. The size test
// comes first because the start passed to substr would otherwise wrap around.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           brund::ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// The first I/O error met by the archive's own file or by a file read into
// it; libzip only reports that writing failed.
struct IoFailure {
    std::optional<brund::IoError> error;
    void note(brund::IoError e) {
        if (!error) error = std::move(e);
    }
};

// The -1 only signals failure; libzip then sends ZIP_SOURCE_ERROR and gets the codes from the same
// error object.
zip_int64_t fail(zip_error_t& error, int zip_code, int code) {
    zip_error_set(&error, zip_code, code);
    return -1;
}

// The archive file, written at the positions libzip asks for: appends go
// through the buffer, the rewrites of earlier headers straight to the file.
class ArchiveSink {
public:
    ArchiveSink(int fd, IoFailure& failure) : fd_(fd), failure_(failure) { zip_error_init(&error_); }
    ~ArchiveSink() { zip_error_fini(&error_); }

    // libzip keeps the bare self pointer given at registration, so the object must neither move
    // nor die before the source is freed.
    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<ArchiveSink*>(self)->command(data, len, cmd);
    }

private:
    zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE;
            // Nothing to open, close or free here, because the descriptor belongs to the caller.
            // Rollback undoes nothing either, so after a failure the file may hold part of an
            // archive.
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
            case ZIP_SOURCE_ROLLBACK_WRITE:
            case ZIP_SOURCE_REMOVE:
                return 0;
            case ZIP_SOURCE_READ:
            case ZIP_SOURCE_TELL:
                return 0;  // a new archive: nothing to read
            case ZIP_SOURCE_SEEK:
                return zip_source_seek_compute_offset(0, 0, data, len, &error_) < 0 ? -1 : 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
                if (!st) return -1;
                zip_stat_init(st);
                st->valid |= ZIP_STAT_SIZE;
                st->size = 0;
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, len);
            case ZIP_SOURCE_BEGIN_WRITE:
                // The positions go back to zero together with the file; a leftover run_start_ or
                // written_back_ would put appends or write-back hints at the wrong offset.
                if (::ftruncate(fd_, 0) != 0) return io_fail(ZIP_ER_WRITE, "truncate");
                position_ = end_ = run_start_ = written_back_ = 0;
                run_.clear();
                run_.reserve(buffer_bytes);
                return 0;
            case ZIP_SOURCE_WRITE:
                return write(static_cast<const char*>(data), len);
            case ZIP_SOURCE_SEEK_WRITE: {
                // Computed against end_, so a seek from the end counts bytes that are still in the
                // buffer. An offset beyond end_ is refused, hence writes leave no gaps.
                const zip_int64_t to = zip_source_seek_compute_offset(position_, end_, data, len, &error_);
                if (to < 0) return -1;
                position_ = static_cast<zip_uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return static_cast<zip_int64_t>(position_);
            case ZIP_SOURCE_COMMIT_WRITE:
                // The last, partly filled run reaches the file here; without this flush the end of
                // the archive would be missing.
                return flush() ? 0 : -1;
            default:
                return fail(error_, ZIP_ER_OPNOTSUPP, 0);
        }
    }

    zip_int64_t io_fail(int zip_code, const char* step) {
        // Copied first, because building the message may change errno.
        const int code = errno;
        failure_.note(brund::IoError::from_errno(code, std::string(step) + " the package archive"));
        return fail(error_, zip_code, code);
    }

    // pwrite may take fewer bytes than asked, so the loop advances until none are left. It does
    // not use the descriptor's own offset, which lets appends and header rewrites mix.
    bool write_at(const char* data, std::size_t len, zip_uint64_t at) {
        while (len > 0) {
            const ssize_t wrote = ::pwrite(fd_, data, len, static_cast<off_t>(at));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                io_fail(ZIP_ER_WRITE, "write");
                return false;
            }
            data += wrote;
            len -= static_cast<std::size_t>(wrote);
            at += static_cast<zip_uint64_t>(wrote);
        }
        return true;
    }

    // Moves run_start_ past the written run, so the next append continues at the same file
    // position. On failure the run is kept as it was.
    bool flush() {
        if (!run_.empty() && !write_at(run_.data(), run_.size(), run_start_)) return false;
        run_start_ += run_.size();
        run_.clear();
        write_back(run_start_);
        return true;
    }

    // Only a hint: the final sync still waits for every page.
    void write_back(zip_uint64_t written) {
        const auto upto = static_cast<off_t>(written);
        if (upto - written_back_ < writeback_bytes) return;
        (void)::sync_file_range(fd_, written_back_, upto - written_back_, SYNC_FILE_RANGE_WRITE);
        written_back_ = upto;
    }

    // Keeps run_start_ + run_.size() equal to end_, so an append is known by position_ == run_end.
    // Say 5000 bytes are buffered from 1048576: 30 bytes for 1048600 are copied to offset 24 of
    // the run, while 30 bytes for 100 flush the run and go straight to the file. The next append,
    // at 1053576, then starts a new run.
    zip_int64_t write(const char* data, zip_uint64_t len) {
        const auto size = static_cast<std::size_t>(len);
        const zip_uint64_t run_end = run_start_ + run_.size();
        if (position_ >= run_start_ && position_ + size <= run_end) {
            std::memcpy(run_.data() + (position_ - run_start_), data, size);  // a header rewritten
        } else if (position_ == run_end) {
            // libzip writes in pieces of a few kilobytes.
            run_.insert(run_.end(), data, data + size);
            if (run_.size() >= buffer_bytes && !flush()) return -1;
        } else {
            // The flush comes first so that older buffered bytes cannot land on top of newer ones.
            if (!flush() || !write_at(data, size, position_)) return -1;
            // A rewrite may reach past the end: 300 bytes at 4900 in a 5000-byte file move the
            // start to 5200. One that ends earlier must not pull it back, hence the max.
            run_start_ = std::max(run_start_, position_ + size);
        }
        position_ += size;
        end_ = std::max(end_, position_);
        return static_cast<zip_int64_t>(len);
    }

    int fd_;
    IoFailure& failure_;
    zip_error_t error_;
    zip_uint64_t position_ = 0;
    zip_uint64_t end_ = 0;
    zip_uint64_t run_start_ = 0;  // where the buffered run begins in the file
    std::vector<char> run_;
    off_t written_back_ = 0;
};

// One meeting file read into its entry in large pieces.
class FileSource {
public:
    FileSource(fs::path path, IoFailure& failure) : path_(std::move(path)), failure_(failure) {
        zip_error_init(&error_);
    }
    ~FileSource() { zip_error_fini(&error_); }

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<FileSource*>(self)->command(data, len, cmd);
    }

private:
    zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_READABLE;
            case ZIP_SOURCE_OPEN:
                // Opened when libzip starts on the entry and released on close, so a package of
                // many files does not hold a descriptor and a 1 MiB buffer for each of them at
                // once.
                fd_ = brund::UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
                if (!fd_) return io_fail(ZIP_ER_OPEN, "open ");
                (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
                buffer_ = std::make_unique<char[]>(buffer_bytes);
                start_ = filled_ = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return read(static_cast<char*>(data), static_cast<std::size_t>(len));
            case ZIP_SOURCE_CLOSE:
                fd_ = brund::UniqueFd();
                buffer_.reset();
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
                if (!st) return -1;
                struct stat info {};
                // Asked by path, since the size may be wanted while the file is not open.
                if (::stat(path_.c_str(), &info) != 0) return io_fail(ZIP_ER_READ, "stat ");
                zip_stat_init(st);
                st->valid |= ZIP_STAT_SIZE;
                st->size = static_cast<zip_uint64_t>(info.st_size);
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, len);
            case ZIP_SOURCE_FREE:
                return 0;
            default:
                return fail(error_, ZIP_ER_OPNOTSUPP, 0);
        }
    }

    zip_int64_t io_fail(int zip_code, const char* step) {
        const int code = errno;
        failure_.note(brund::IoError::from_errno(code, step + path_.string()));
        return fail(error_, zip_code, code);
    }

    // Refills the buffer only when it is used up, and may return less than wanted. At the end of
    // the file got is 0, so n is 0 too, which libzip takes as the end of the entry.
    zip_int64_t read(char* out, std::size_t want) {
        if (start_ == filled_) {
            ssize_t got;
            do {
                got = ::read(fd_.get(), buffer_.get(), buffer_bytes);
            } while (got < 0 && errno == EINTR);
            if (got < 0) return io_fail(ZIP_ER_READ, "read ");
            start_ = 0;
            filled_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(want, filled_ - start_);
        std::memcpy(out, buffer_.get() + start_, n);
        start_ += n;
        return static_cast<zip_int64_t>(n);
    }

    fs::path path_;
    IoFailure& failure_;
    zip_error_t error_;
    brund::UniqueFd fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t start_ = 0;
    std::size_t filled_ = 0;
};

// Gives an entry a time and mode that do not depend on the source file. The Unix mode sits in the
// upper 16 bits of the external attributes: S_IFREG | 0644 is 0x81A4 and becomes 0x81A40000.
PackageResult<void> settle_entry(zip_t* archive, zip_int64_t index, mode_t mode) {
    if (zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), dos_time_midnight, dos_date_1980,
                             0) != 0 ||
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16) != 0)
        return std::unexpected(damaged_archive_error(zip_strerror(archive)));
    return {};
}

class ArchiveWriter {
public:
    ArchiveWriter(zip_t* archive, const PackageContents& contents, IoFailure& failure)
        : archive_(archive), contents_(contents), failure_(failure) {}

    PackageResult<void> add_directory(const std::string& name) {
        const zip_int64_t index = zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) return std::unexpected(damaged_archive_error(zip_strerror(archive_)));
        return settle_entry(archive_, index, S_IFDIR | 0755);
    }

    PackageResult<void> add_file(const std::string& name, const PackageContents::Item& item) {
        zip_source_t* source = nullptr;
        if (item.text) {
            // The text is not copied and the final 0 leaves its ownership here, so contents must
            // outlive zip_close.
            source = zip_source_buffer(archive_, item.text->data(), item.text->size(), 0);
        } else {
            // Held by pointer, so the address given to libzip stays valid while files_ grows. The
            // file is not opened yet; a failure to read it shows up in zip_close.
            files_.push_back(std::make_unique<FileSource>(item.source, failure_));
            source = zip_source_function(archive_, &FileSource::callback, files_.back().get());
        }
        if (!source) return std::unexpected(damaged_archive_error(zip_strerror(archive_)));
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when the add succeeds, so a refused one is
            // freed here.
            zip_source_free(source);
            return std::unexpected(damaged_archive_error(zip_strerror(archive_)));
        }
        const bool stored = stored_in_package(name);
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index),
                                     stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 6) != 0)
            return std::unexpected(damaged_archive_error(zip_strerror(archive_)));
        return settle_entry(archive_, index, S_IFREG | 0644);
    }

    // Depth first: a folder's children in byte order, then its subfolders
    // in the same order, each wholly before the next.
    PackageResult<void> add_tree(const std::string& folder_name) {
        BRUND_TRY(add_directory(folder_name + "/"));
        // The empty string stands for the root. If the root holds b.txt, c and a, the entries a/,
        // b.txt and c/ are written first, then what is inside a, then what is inside c.
        std::vector<std::string> stack{std::string()};
        while (!stack.empty()) {
            const std::string inside_folder = std::move(stack.back());
            stack.pop_back();
            // Copied so that sorting leaves contents_ alone. The lookups require an item for the
            // root and for each listed child.
            std::vector<std::string> names = contents_.items().find(inside_folder)->second.children;
            std::sort(names.begin(), names.end());
            std::vector<std::string> folders;
            for (const auto& name : names) {
                const std::string inside = inside_folder.empty() ? name : inside_folder + "/" + name;
                // Checked before the name is used, as entries are marked UTF-8. The folder part
                // passed the same check before it went onto the stack.
                if (!brund::is_utf8(name))
                    return package_failure(PackageErrorKind::UnsafePath,
                                           brund::to_valid_utf8(contents_.shown(inside).native()));
                const PackageContents::Item& item = contents_.items().find(inside)->second;
                if (item.folder) {
                    BRUND_TRY(add_directory(folder_name + "/" + inside + "/"));
                    folders.push_back(inside);
                } else {
                    BRUND_TRY(add_file(folder_name + "/" + inside, item));
                }
            }
            // Pushed in reverse, so the first folder in byte order is popped next.
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back(std::move(*it));
        }
        return {};
    }

private:
    zip_t* archive_;
    const PackageContents& contents_;
    IoFailure& failure_;
    std::vector<std::unique_ptr<FileSource>> files_;  // outlive the archive's close
};

}  // namespace

// These formats are compressed already, so deflating them would cost time for little gain.
bool stored_in_package(std::string_view path) {
    return ends_with_ascii_ci(path, ".png") || ends_with_ascii_ci(path, ".m4a") ||
           ends_with_ascii_ci(path, ".mp4");
}

PackageResult<void> write_package_archive(int fd, const PackageContents& contents,
                                          const std::string& folder_name) {
    IoFailure failure;
    ArchiveSink sink(fd, failure);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* file = zip_source_function_create(&ArchiveSink::callback, &sink, &error);
    zip_t* archive = file ? zip_open_from_source(file, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // A failed open leaves the source with the caller, whereas a successful one hands it to
        // the archive.
        if (file) zip_source_free(file);
        return std::unexpected(damaged_archive_error(text));
    }
    zip_error_fini(&error);
    ArchiveWriter writer(archive, contents, failure);
    if (auto added = writer.add_tree(folder_name); !added) {
        zip_discard(archive);
        return added;
    }
    // The whole archive is written here. On failure zip_close leaves the archive open, so it still
    // has to be discarded, after its message has been copied.
    if (zip_close(archive) != 0) {
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        if (failure.error) return package_io_failure(std::move(*failure.error));
        return std::unexpected(damaged_archive_error(text));
    }
    return {};
}

}  // namespace norv
