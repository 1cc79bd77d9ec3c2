/*
 * Chooses a MIME type for content from its leading bytes and, when those tell nothing, from the
 * extension of its path. An empty view means "unknown" between the steps, and the final fallback
 * is the octet-stream type. The bytes win over the name, so a PNG stored as "shot.txt" is still
 * reported as image/png. The returned views refer to constants rather than to the arguments.
 */
#include "norv-web/content_type.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace norv::web {

namespace {

// The size test comes first because substr throws when its start lies past the end; input shorter
// than the signature simply does not match.
bool starts(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Only the input is lowered, so `word` must already be in lower case or its capitals can never
// match.
bool starts_nocase(std::string_view bytes, std::string_view word) {
    if (bytes.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(bytes[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// A document that opens with one of the tags an HTML file starts with,
// after white space and a byte-order mark.
bool looks_like_html(std::string_view bytes) {
    // The mark is removed before white space is skipped, so it counts only as the very first three
    // bytes.
    if (starts(bytes, "\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    std::size_t skip = 0;
    while (skip < bytes.size() && (bytes[skip] == ' ' || bytes[skip] == '\t' || bytes[skip] == '\n' ||
                                   bytes[skip] == '\r' || bytes[skip] == '\f')) {
        ++skip;
    }
    bytes.remove_prefix(skip);
    static constexpr std::array<std::string_view, 6> tags = {"<!doctype html", "<html",   "<head",
                                                             "<body",          "<script", "<!--"};
    for (std::string_view tag : tags) {
        if (starts_nocase(bytes, tag)) {
            std::size_t end = tag.size();
            // The tag's name must end there ("<header" is no "<head").
            return tag == "<!--" || end == bytes.size() || bytes[end] == ' ' || bytes[end] == '>' ||
                   bytes[end] == '\t' || bytes[end] == '\n' || bytes[end] == '\r';
        }
    }
    return false;
}

}  // namespace

std::string_view sniffed_type(std::string_view b) {
    if (starts(b, "wOF2") || starts(b, "wOFF")) {
        return "application/font-woff";
    }
    // The length is given because this signature begins with a NUL, and a view made from the bare
    // literal would be empty and match all input.
    if (starts(b, std::string_view("\x00\x01\x00\x00", 4)) || starts(b, "OTTO") || starts(b, "ttcf")) {
        return "application/font-sfnt";
    }
    if (starts(b, "\x89PNG\r\n\x1a\n")) {
        return "image/png";
    }
    if (starts(b, "\xFF\xD8\xFF")) {
        return "image/jpeg";
    }
    if (starts(b, "GIF87a") || starts(b, "GIF89a")) {
        return "image/gif";
    }
    // RIFF is a shared container: bytes 4 to 7 hold a size that varies, and the form name at
    // offset 8 tells WebP from WAVE. A RIFF file of another form falls through to the later tests.
    if (starts(b, "RIFF") && starts(b, "WEBP", 8)) {
        return "image/webp";
    }
    if (starts(b, "RIFF") && starts(b, "WAVE", 8)) {
        return "audio/wav";
    }
    if (starts(b, "OggS")) {
        return "audio/ogg";
    }
    if (starts(b, "fLaC")) {
        return "audio/flac";
    }
    if (starts(b, "ID3")) {
        return "audio/mpeg";
    }
    // The box name follows a four-byte size, hence offset 4. The brand at offset 8 separates M4A
    // audio; other brands count as video.
    if (starts(b, "ftyp", 4)) {
        return starts(b, "M4A ", 8) ? "audio/mp4" : "video/mp4";
    }
    if (starts(b, "\x1A\x45\xDF\xA3")) {
        return "video/webm";
    }
    if (starts(b, "%PDF-")) {
        return "application/pdf";
    }
    if (starts(b, "PK\x03\x04")) {
        return "application/zip";
    }
    if (looks_like_html(b)) {
        return "text/html";
    }
    // Formats without a signature here, such as JSON, CSS and SVG, come out empty and are left to
    // the extension.
    return {};
}

std::string_view extension_type(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension, while
    // "notes.md.json" yields "json".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    std::string ext;
    for (char c : path.substr(dot + 1)) {
        ext.push_back(lower(c));
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types = {{
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"ogg", "audio/ogg"},
        {"flac", "audio/flac"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"woff2", "application/font-woff"},
        {"woff", "application/font-woff"},
        {"ttf", "application/font-sfnt"},
        {"txt", "text/plain"},
    }};
    // `ext` is local, but the result is taken from the static table, so it outlives this call. A
    // path ending in a dot gives an empty `ext`, which matches no row.
    auto it = std::ranges::find(types, std::string_view(ext),
                                &std::pair<std::string_view, std::string_view>::first);
    return it == types.end() ? std::string_view{} : it->second;
}

std::string_view content_type_of(std::string_view path, std::string_view first_bytes) {
    std::string_view type = sniffed_type(first_bytes);
    if (type.empty()) {
        type = extension_type(path);
    }
    return type.empty() ? octet_stream_type : type;
}

}  // namespace norv::web
