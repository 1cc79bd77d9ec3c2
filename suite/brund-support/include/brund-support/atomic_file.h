// Whole files: reading one, replacing one so that readers see one step, and
// setting aside files that could not be read. Every descriptor opened here is
// close-on-exec. Any thread may call any of these.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "brund-support/io_error.h"
#include "brund-support/time.h"
#include "brund-support/unique_fd.h"

namespace brund {

// Who may read a new file: everyone the umask allows (0666 less the umask),
// or its owner alone (0600 less the umask, for files holding secrets).
enum class FileAccess { Shared, OwnerOnly };

// The whole content of `file`, read to its end (a file may grow while it is
// read); a symbolic link is followed. A file of more than `limit` bytes is
// an error (EFBIG), found before reading when the file's size tells.
// Errors name the step: "open {file}", "read {file}".
std::expected<std::string, IoError> read_file(const std::filesystem::path& file,
                                              std::size_t limit = std::numeric_limits<std::size_t>::max());

// Copies the regular file `from` (a symbolic link is followed) to `to`,
// which is created or, when it is a regular file, truncated; the copy gets
// the permission bits of `from`, whatever the umask. No flush. Errors are
// the system's: EEXIST when both name one file, ENOTSUP when either is not
// a regular file; `to` may then hold part of the content.
std::expected<void, IoError> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a replacement waits for the disk.
enum class Durability {
    // The new file and its rename are flushed to disk before the call
    // returns: after a crash the target holds the old or the new content.
    // Blocks on two disk flushes: meant for small files.
    Flushed,
    // No flush: readers see the old or the new content, never a mix, but
    // after a crash the target may be empty or old.
    Unflushed,
};

// Where a replacement writes the new content before renaming it over the
// target; always in the target's folder.
enum class TempName {
    // ".{name}.{pid}-{counter}-{nanos}.tmp" (see create_temp_beside), a new
    // file each time; removed when the replacement fails.
    Hidden,
    // "{name}.{pid}-{counter}-{nanos}.tmp" with the whole file name, a new
    // file each time; removed when the replacement fails.
    Suffixed,
    // "{name}.tmp", created or truncated; when the replacement fails it stays
    // behind, and the next replacement truncates it. Two writers of one
    // target at once may then fail; only for formats that fix this name.
    Fixed,
};

// A whole-file replacement in two steps, for callers that act on a failed
// rename themselves (try it again, or write the target in place): prepare()
// writes the new content to the temporary file and closes it, commit()
// renames it over the target. One that is not committed removes its
// temporary file when it goes (TempName::Fixed leaves it). Move-only.
class FileReplacement {
public:
    static std::expected<FileReplacement, IoError> prepare(const std::filesystem::path& target,
                                                           std::string_view bytes, Durability durability,
                                                           FileAccess access = FileAccess::Shared,
                                                           TempName temp_name = TempName::Hidden);

    // The rename ("replace {target}" on failure), then with
    // Durability::Flushed the folder's flush. May be called again after a
    // failure; once it succeeded, the replacement is done.
    std::expected<void, IoError> commit();

    const std::filesystem::path& temp_path() const { return temp_; }

    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

private:
    FileReplacement(std::filesystem::path target, std::filesystem::path temp, Durability durability,
                    TempName temp_name);
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temp_;  // empty once committed, discarded or moved from
    Durability durability_ = Durability::Flushed;
    TempName temp_name_ = TempName::Hidden;
};

// Replaces `target` with `bytes` through a temporary file (prepare, then
// commit). A reader finds the old or the new content, never a mix. The
// folder must exist. The new file gets the mode of `access` whatever the
// replaced target had; a symbolic link at the target is replaced, not
// followed. On failure the target is untouched. Errors name the step and
// the file: "create {temp}", "write {temp}", "flush {temp}", "close {temp}",
// "replace {target}". Safe for the same target at once (the later rename
// wins), TempName::Fixed aside.
std::expected<void, IoError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                          Durability durability, FileAccess access = FileAccess::Shared,
                                          TempName temp_name = TempName::Hidden);

// replace_file with Durability::Flushed and TempName::Hidden: after a crash
// too, the target holds the old or the new content.
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                               FileAccess access = FileAccess::Shared);

// write_file_atomic with FileAccess::OwnerOnly.
std::expected<void, IoError> write_file_atomic_private(const std::filesystem::path& target,
                                                       std::string_view bytes);

// Writes `bytes` into `file` itself: created with the mode of `access`, or
// truncated, then written; no temporary file and no flush, so a reader may
// find it empty or in part. For markers, and as the fallback of a
// replacement whose rename failed. Errors: "create {file}", "write {file}",
// "close {file}".
std::expected<void, IoError> overwrite_file(const std::filesystem::path& file, std::string_view bytes,
                                            FileAccess access = FileAccess::Shared);

struct TempFile {
    std::filesystem::path path;
    UniqueFd file;  // open for writing
};

// Creates a new temporary file for `target` in `folder` (create-new, close-on-
// exec), trying up to 16 fresh names while a name is taken; after that the
// error is EEXIST. The caller owns the file and removes it when done.
std::expected<TempFile, IoError> create_temp_beside(const std::filesystem::path& folder,
                                                    const std::filesystem::path& target, FileAccess access);

// Flushes a folder's entries to disk. Never reports an error.
void fsync_dir(const std::filesystem::path& folder);

// ---- setting aside ------------------------------------------------------------
// A state file that cannot be read is kept for the user under the name
// "{file name}.{marker}-{YYYYMMDDTHHMMSSZ}" in its own folder, for example
// "settings.json.unreadable-20261219T115402Z". When that name is taken (by a
// file, folder or link) "-1", "-2", … is appended to it until it is free.

// The first free name for `file` (its final component must not be empty),
// checked against the folder as it is now.
std::filesystem::path aside_path(const std::filesystem::path& file, std::string_view marker, UtcTime when);

// Moves `file` to its first free aside name in one rename that never replaces
// an existing entry, and returns the new path. A file that is missing or
// cannot be moved gives the system's error and stays where it is.
std::expected<std::filesystem::path, IoError> set_aside(const std::filesystem::path& file,
                                                        std::string_view marker, UtcTime when);

}  // namespace brund
