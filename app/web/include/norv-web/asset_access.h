// The asset scheme: local files a page may load (screenshots, audio), within
// a fixed scope of folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "norv-web/web_response.h"

namespace norv::web {

// Glob patterns over absolute paths: "**" matches any number of path
// components, "*" any run of characters within one, and both match names
// that begin with a dot.
struct AssetScope {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

bool glob_matches(std::string_view pattern, std::string_view path);

// The user's data folder joined with "app.norv.desktop", and the folders
// "norv" of the data folder (twice: as local and as roaming data) and of
// .local/share in the home folder, each with "/**". The data folder is
// XDG_DATA_HOME, by default .local/share in HOME.
AssetScope default_asset_scope(const brund::Env& env);

struct AssetServing {
    AssetScope scope;
    std::string origin;  // the requesting window's, for Access-Control-Allow-Origin
    // The multipart boundary of a several-range answer; random by default.
    std::function<std::string()> boundary;
};

// The answer to one request of the asset scheme: the URL path names an
// absolute file path after its leading "/", percent-decoded.
//  - 403, empty, for a path that is not absolute or not canonical (a "..",
//    "." or empty component, a trailing "/"), holds a NUL, or whose real
//    place (links followed) lies outside the scope;
//  - 404, empty, when there is no such file (a folder is no file);
//  - the file (GET) or its headers (HEAD), with its content type,
//    Content-Length and Access-Control-Allow-Origin; with a Range header 206
//    (Content-Range, Accept-Ranges), multipart/byteranges for several
//    ranges, 416 with "Content-Range: bytes */{length}" when none fits;
//  - 405, empty, for any other method.
// Refusals are logged through `env`.
WebResponse serve_asset(const WebRequest& request, const AssetServing& serving, const brund::Env& env);

}  // namespace norv::web
