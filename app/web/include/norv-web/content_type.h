// Content types of served files.
#pragma once

#include <string_view>

namespace norv::web {

inline constexpr std::string_view octet_stream_type = "application/octet-stream";

// The type the first bytes show (fonts, HTML, images, audio, video, PDF,
// archives); empty when they show nothing or only plain text.
std::string_view sniffed_type(std::string_view first_bytes);
// The type of a path's extension; empty when the extension is not known.
std::string_view extension_type(std::string_view path);
// What a file is served as: the sniffed type, else the extension's, else
// application/octet-stream.
std::string_view content_type_of(std::string_view path, std::string_view first_bytes);

}  // namespace norv::web
