// The file side of recording screenshots and the screenshot editor: a new
// PNG file that never replaces one already there, and the mixed list of
// pasted or dropped entries that become meeting context.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-support/io_error.h"

namespace norv {

// The eight bytes every PNG file starts with.
bool has_png_signature(std::string_view bytes);

// Writes `bytes` as the new file `target`: missing folders above it are made
// private (0700), the bytes go to a private temporary file beside it, are
// flushed, and the file is renamed into place by a rename that refuses a
// taken name, so two savers (in this process or another) never overwrite
// each other. A taken target is the EEXIST error "the screenshot file
// already exists"; the temporary file is removed on every failure.
std::expected<void, brund::IoError> write_new_png(const std::filesystem::path& target,
                                                  std::string_view bytes);

// Creates `folder` and its missing parents as private folders (0700); one
// that exists is no error.
std::expected<void, brund::IoError> make_private_folders(const std::filesystem::path& folder);

// Moves `from` to `to` in one step that fails with EEXIST (0 on success,
// else the errno value) rather than replace an entry.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

struct ContextEntry {
    enum class Kind { File, Link, Text };
    Kind kind = Kind::Text;
    std::string value;  // a path, a link or a text
};

// Adds one entry; nothing or the error text shown to the user.
using ContextAdder = std::function<std::optional<std::string>(const std::string& value)>;

// Hands every entry in order to its adder: files to `add_files`, web links
// and texts to `add_text`; any other link fails with `refused_link_error`.
// Every entry is tried; the first error is returned, or nothing.
std::optional<std::string> add_context_entries(std::span<const ContextEntry> entries,
                                               const ContextAdder& add_files, const ContextAdder& add_text,
                                               const std::string& refused_link_error);

}  // namespace norv
