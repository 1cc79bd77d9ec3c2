// The Markdown recaps of meetings in the suite container:
// <container>/recaps/<uuid lower-cased>.md, written whole through a hidden
// temporary sibling. Blocking; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "brund-graph/error.h"

namespace norv {

// The recap file's path; nothing is touched on disk.
std::filesystem::path recap_markdown_path(const std::filesystem::path& container, std::string_view name);

// True when the path, links followed, is a regular file; false for every
// error.
bool recap_markdown_exists(const std::filesystem::path& container, std::string_view name);

// Creates recaps/ when missing, writes `contents` byte for byte to
// recaps/.<name>.md.tmp and renames it over recaps/<name>.md. After a failed
// rename the temporary file is removed; an earlier recap stays as it was on
// every failure.
std::expected<void, brund::graph::GraphError> recap_markdown_write(const std::filesystem::path& container,
                                                                   std::string_view name,
                                                                   std::string_view contents);

}  // namespace norv
