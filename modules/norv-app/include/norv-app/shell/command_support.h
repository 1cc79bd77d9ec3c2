// Small routines the commands and dialogs share: clipboard text as meeting
// context, stored media paths made usable, the default name of a meeting
// export, a meeting package imported from a file, and the size of a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brund-support/env.h"
#include "norv-core/records.h"
#include "norv-storage/database.h"

namespace norv {

class AppState;

struct ClipboardFileItem {
    std::string path;
    friend bool operator==(const ClipboardFileItem&, const ClipboardFileItem&) = default;
};
struct ClipboardTextItem {
    std::string text;
    friend bool operator==(const ClipboardTextItem&, const ClipboardTextItem&) = default;
};
using ClipboardContextItem = std::variant<ClipboardFileItem, ClipboardTextItem>;

// What the context commands answer when the list below is empty.
inline constexpr std::string_view clipboard_context_missing =
    "Copy text, a link, or a file before adding meeting context.";

// At most one item: none for blank text; a file item when the text, without
// surrounding white space, double quotes and a leading "file://", is one
// line naming an existing regular file (links followed); otherwise a text
// item with the clipboard text as it was.
std::vector<ClipboardContextItem> clipboard_items_from_text(std::string_view text);

// The command exists for the page's sake; `pane` is not looked at.
std::expected<void, std::string> open_privacy_settings(std::string_view pane);

// A stored media path made usable: empty stays empty; an absolute path, or
// any path without a base, is returned as stored; a relative one is joined
// to `base`, or returned as stored when the join is refused (a path that
// would leave the base).
std::string resolve_stored_path(const std::optional<std::filesystem::path>& base, std::string_view stored);

// The meeting's recording folder when it names an existing directory.
std::optional<std::string> existing_recording_folder(const Meeting& meeting);

// "{sanitized title}-{id}" (id 0 when the meeting has none), ready for an
// extension.
std::string export_file_stem(const Meeting& meeting);

// Imports a package file as a new meeting into `recordings`: the new id, or
// the import error's text.
using PackageFileImporter = std::function<std::expected<std::int64_t, std::string>(
    const Database& db, const std::filesystem::path& recordings, const std::filesystem::path& package)>;

// The importer of meeting packages: run_package_import with the extraction
// folders in the environment's temporary folder, its failure as the
// package error's text.
PackageFileImporter package_file_importer(const brund::Env& env);

// Imports into the data folder's "recordings", then reads the meeting list
// again. A failure answers the localized "Could not import Norv meeting: %@"
// with the import error's text. On a blocking task.
std::expected<std::int64_t, std::string> import_meeting_package_file(AppState& state,
                                                                     const std::filesystem::path& package,
                                                                     const PackageFileImporter& importer);

// Bytes of the regular files at or below `path`. Symbolic links are not
// followed and count 0, as do other non-directories and whatever cannot be
// read or listed. On a blocking task.
std::uint64_t directory_size(const std::filesystem::path& path);

}  // namespace norv
