// Whole-file replacement that readers see as one step, and setting aside
// files that could not be read.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "brund-support/io_error.h"
#include "brund-support/time.h"
#include "brund-support/unique_fd.h"

namespace brund {

// Who may read a new file: everyone the umask allows (0666 less the umask),
// or its owner alone (0600 less the umask, for files holding secrets).
enum class FileAccess { shared, owner_only };

// Replaces `target` with `bytes`: writes them to a new temporary file in the
// target's folder (".{name}.{pid}-{counter}-{nanos}.tmp"), flushes it to
// disk, renames it over the target and flushes the folder. A reader finds
// the old or the new content, never a mix, also after a crash. The folder
// must exist. The new file gets the mode of `access` whatever the replaced
// target had; a symbolic link at the target is replaced, not followed.
// On failure the temporary file is removed and the target is untouched.
// Any thread may call it, also for the same target at once (the later
// rename wins). Blocks on two disk flushes: meant for small files.
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                               FileAccess access = FileAccess::shared);

// write_file_atomic with FileAccess::owner_only.
std::expected<void, IoError> write_file_atomic_private(const std::filesystem::path& target,
                                                       std::string_view bytes);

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
