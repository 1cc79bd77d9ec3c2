/*
 * Holds the file steps behind screenshots and the sorting of added context entries. An image is
 * written to a temporary file, synced and then renamed to a name that must still be free, in
 * folders made for the owner only. Context entries are passed one by one to the adder for files or
 * the one for text.
 */
#include "norv-app/sessions/screenshot_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "brund-support/fd_io.h"
#include "norv-core/context_staging.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::array<unsigned char, 8> png_signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

// A file system without the flag gets a hard link, which refuses a taken
// name too.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel checks and renames in one step, so no other writer can take the name in between.
    // Returns 0 or an errno value.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file briefly has both names; the old one is removed only after the new one exists.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

std::expected<void, brund::IoError> make_private_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    // Parents are made first, each with mode 0700. Folders that already exist keep their mode, and
    // the parent != folder test ends the recursion at the root.
    if (auto parent = folder.parent_path(); !parent.empty() && parent != folder) {
        auto made = make_private_folders(parent);
        if (!made) return made;
    }
    // EEXIST counts as success, since someone else may have made the folder after the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(brund::IoError::from_errno(errno, "create folder " + folder.string()));
    }
    return {};
}

bool has_png_signature(std::string_view bytes) {
    // The length is tested first, so memcmp never reads past a short input.
    return bytes.size() >= png_signature.size() &&
           std::memcmp(bytes.data(), png_signature.data(), png_signature.size()) == 0;
}

std::expected<void, brund::IoError> write_new_png(const fs::path& target, std::string_view bytes) {
    // A bare name such as shot.png has no parent, so the current folder is used.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (auto made = make_private_folders(target.parent_path()); !made) return made;
    auto temp = brund::create_temp_beside(folder, target, brund::FileAccess::OwnerOnly);
    if (!temp) return std::unexpected(std::move(temp.error()));
    // Closes and deletes the temporary file, so a failed write leaves nothing behind.
    auto fail = [&](brund::IoError error) -> std::expected<void, brund::IoError> {
        temp->file.reset();
        ::unlink(temp->path.c_str());
        return std::unexpected(std::move(error));
    };
    if (auto written = brund::write_all(temp->file.get(), bytes); !written)
        return fail(std::move(written.error()));
    // Synced before the rename, so that after a crash the final name doesn't stand for data that
    // never reached the disk.
    if (auto synced = brund::sync_file(temp->file.get()); !synced) return fail(std::move(synced.error()));
    temp->file.reset();
    if (int error = rename_no_replace(temp->path, target); error != 0) {
        if (error == EEXIST)
            return fail(brund::IoError::with_text(EEXIST, "the screenshot file already exists"));
        return fail(brund::IoError::from_errno(error, "rename to " + target.string()));
    }
    // Syncing the folder makes the new name itself last through a crash.
    brund::fsync_dir(folder);
    return {};
}

// One bad entry doesn't stop the others. With a refused link followed by a text, the text is still
// added and the link's error is returned.
std::optional<std::string> add_context_entries(std::span<const ContextEntry> entries,
                                               const ContextAdder& add_files, const ContextAdder& add_text,
                                               const std::string& refused_link_error) {
    std::optional<std::string> first_error;
    for (const ContextEntry& entry : entries) {
        std::optional<std::string> error;
        switch (entry.kind) {
            case ContextEntry::Kind::File:
                error = add_files(entry.value);
                break;
            case ContextEntry::Kind::Link:
                error = is_web_link(entry.value) ? add_text(entry.value) : std::optional(refused_link_error);
                break;
            case ContextEntry::Kind::Text:
                error = add_text(entry.value);
                break;
        }
        if (error && !first_error) first_error = std::move(error);
    }
    return first_error;
}

}  // namespace norv
