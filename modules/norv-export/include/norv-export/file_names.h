// File names of exported documents and packages, made from a meeting's
// title. Pure; may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv {

// A readable file-name stem for `title`: forbidden ("/\?%*|"<>:"), control,
// format and white-space characters act as separators, each run of them
// becomes one "-" (none at either end), the stem keeps at most 150
// characters and 200 bytes (so that "<stem>-<id>.md" and the temporary
// names built from it stay within a file name's 255 bytes), trailing dots
// go, a reserved device name ("con", "nul.txt") gets a trailing "_", and a
// title that leaves nothing gives "Meeting". Never empty.
std::string sanitize_file_name(std::string_view title);

// "<stem>-<id>.md": the name of a meeting's Markdown export.
std::string markdown_export_file_name(std::string_view title, std::int64_t id);

// "<stem>-<id>": the Markdown name without its extension, which the PDF and
// package dialogs extend with their own.
std::string export_file_stem(std::string_view title, std::int64_t id);

}  // namespace norv
