/*
 * Runs content_type_of over a table of paths and leading bytes and compares the type it returns. A
 * recognised signature decides even when the extension says otherwise, while plain text and empty
 * content fall back to the extension, and an unknown or missing extension gives
 * application/octet-stream.
 */
#include "norv-web/content_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace norv::web;
using namespace std::string_literals;

TEST(ContentType, FirstBytesWinOverTheExtensionExceptForPlainText) {
    struct Case {
        const char* path;
        std::string bytes;
        std::string_view type;
    };
    // The s suffix keeps NUL bytes inside a literal; without it the font case that begins with \0
    // would be an empty string. The ftyp literals are split after \x20 because a hex escape takes
    // in every hex digit that follows, and the f of ftyp is one.
    const std::vector<Case> cases = {
        {"/a/font.bin", "wOF2\0\1\0\0"s, "application/font-woff"},
        {"/a/font.woff", "wOFF\0\1\0\0"s, "application/font-woff"},
        {"/a/font.dat", "\0\1\0\0\0\x10"s, "application/font-sfnt"},
        {"/a/font", "OTTO\0\x10"s, "application/font-sfnt"},
        {"/index.html", "<!DOCTYPE html><html>", "text/html"},
        {"/a/page.js", "\xEF\xBB\xBF\n  <!doctype HTML>", "text/html"},
        {"/a/page", "<html lang=\"en\">", "text/html"},
        {"/a/page", "<HEAD>", "text/html"},
        // A tag that only begins like one of the document's is no HTML.
        {"/a/header.txt", "<header>", "text/plain"},
        {"/a/shot.bin", "\x89PNG\r\n\x1a\n"s, "image/png"},
        {"/a/photo", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
        {"/a/image", "RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
        {"/a/clip", "RIFF\0\0\0\0WAVEfmt "s, "audio/wav"},
        {"/a/clip", "OggS\0\2"s, "audio/ogg"},
        {"/a/clip", "ID3\4\0"s, "audio/mpeg"},
        {"/a/clip",
         "\0\0\0\x20"
         "ftypM4A "s,
         "audio/mp4"},
        {"/a/video",
         "\0\0\0\x20"
         "ftypisom"s,
         "video/mp4"},
        {"/a/doc", "%PDF-1.7", "application/pdf"},
        // Text and scripts go by their extension.
        {"/assets/index.js", "export const a = 1;", "text/javascript"},
        {"/assets/chunk.MJS", "import x from './a.js';", "text/javascript"},
        {"/assets/index.css", "body{}", "text/css"},
        {"/a/data.json", "true", "application/json"},
        {"/a/clip.wav", "", "audio/wav"},
        {"/a.b/noext", "words", "application/octet-stream"},
        {"/a/file.unknown", "words", "application/octet-stream"},
        {"/a/.hidden", "words", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A dot in a directory name is no extension, as in /a.b/noext, and neither is the leading
        // dot of /a/.hidden.
        EXPECT_EQ(content_type_of(c.path, c.bytes), c.type);
    }
}

}  // namespace
