/*
 * Answers requests for local files by turning a URL path into a real path, testing that against
 * glob patterns, and describing the reply as headers plus slices of an open file. serve_asset()
 * runs the checks in a fixed order: method, decoding, path form, scope of the real path, open,
 * file type, and the descriptor's own path. Only then does it read the first bytes for the content
 * type and resolve the Range header. The patterns from default_asset_scope() are built from
 * resolved folders, because they are compared with resolved file paths. The bytes of the body are
 * not read here; the response takes over the descriptor for that.
 */
#include "norv-web/asset_access.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <span>

#include "brund-support/uuid.h"
#include "norv-web/content_type.h"
#include "norv-web/http_range.h"

namespace norv::web {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t sniff_length = 8192;

// One pattern component against one path component: "*" any run, "\" takes
// the next character literally, everything else itself. Dots are ordinary.
bool component_matches(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) {
        return name.empty();
    }
    if (pattern.front() == '*') {
        // Tries each length for the run, from nothing to the whole rest of the name. For "*.png"
        // against "a.png", a run of one character leaves ".png" to match ".png".
        for (std::size_t skip = 0; skip <= name.size(); ++skip) {
            if (component_matches(pattern.substr(1), name.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    std::size_t width = 1;
    char literal = pattern.front();
    // A backslash at the very end of the pattern has nothing to escape and stands for itself.
    if (literal == '\\' && pattern.size() > 1) {
        literal = pattern[1];
        width = 2;
    }
    return !name.empty() && name.front() == literal &&
           component_matches(pattern.substr(width), name.substr(1));
}

// Splits at slashes and keeps empty parts, which is_safe_absolute() depends on to notice "//" and
// a trailing "/": "a//b" gives "a", "" and "b", and "a/" gives "a" and "". The parts are views
// into the argument, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

bool glob_parts(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
    if (pattern.empty()) {
        return path.empty();
    }
    if (pattern.front() == "**") {
        for (std::size_t skip = 0; skip <= path.size(); ++skip) {
            if (glob_parts(pattern.subspan(1), path.subspan(skip))) {
                return true;
            }
        }
        return false;
    }
    return !path.empty() && component_matches(pattern.front(), path.front()) &&
           glob_parts(pattern.subspan(1), path.subspan(1));
}

// Makes a folder name usable as literal pattern text: a folder "a*b" becomes "a\*b" and matches
// only that name. The matcher gives "?" and "[" no special meaning, but a backslash before them
// still yields the plain character.
std::string glob_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// The folder as its real path where it exists, so that it compares with
// the real paths of the files asked for.
std::string real_folder(const std::string& folder) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(folder, error);
    return error ? folder : real.string();
}

// An absolute path whose components are all proper names.
bool is_safe_absolute(std::string_view path) {
    // A NUL must be refused because the path is later passed on as a C string, which would end
    // there.
    if (path.size() < 2 || path.front() != '/' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    for (std::string_view part : components(path.substr(1))) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

// Denied patterns are tested first and win over allowed ones; a path that matches neither list is
// outside, so an empty scope admits nothing.
bool in_scope(const AssetScope& scope, std::string_view path) {
    for (const std::string& pattern : scope.denied) {
        if (glob_matches(pattern, path)) {
            return false;
        }
    }
    for (const std::string& pattern : scope.allowed) {
        if (glob_matches(pattern, path)) {
            return true;
        }
    }
    return false;
}

WebResponse status_only(int status) {
    WebResponse response;
    response.status = status;
    return response;
}

// The reason goes to the log only; the page gets the same empty 403 whatever the cause.
WebResponse refuse(const brund::Env& env, std::string_view path, std::string_view why) {
    env.log({brund::LogLevel::Info, fmt::format("asset request refused: {}", why), "", std::string(path)});
    return status_only(403);
}

std::string random_boundary() {
    std::string uuid = brund::new_uuid_v4();
    std::erase(uuid, '-');
    return uuid;
}

}  // namespace

// The leading slash is cut from both sides before splitting, as it would otherwise give an empty
// first component.
bool glob_matches(std::string_view pattern, std::string_view path) {
    if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/') {
        return false;
    }
    std::vector<std::string_view> pattern_parts = components(pattern.substr(1));
    std::vector<std::string_view> path_parts = components(path.substr(1));
    return glob_parts(pattern_parts, path_parts);
}

AssetScope default_asset_scope(const brund::Env& env) {
    AssetScope scope;
    std::optional<std::string_view> home = env.non_empty("HOME");
    std::optional<std::string> data;
    std::optional<std::string_view> xdg = env.non_empty("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the folder under HOME is used instead. With neither
    // usable, the scope stays empty and serve_asset() finds no file in it.
    if (xdg && xdg->front() == '/') {
        data = std::string(*xdg);
    } else if (home) {
        data = std::string(*home) + "/.local/share";
    }
    if (data) {
        // The folder is resolved first and escaped second, since the resolved path may itself
        // contain pattern characters.
        std::string folder = glob_escape(real_folder(*data));
        scope.allowed.push_back(folder + "/app.norv.desktop/**");
        scope.allowed.push_back(folder + "/norv/**");
        scope.allowed.push_back(folder + "/norv/**");
    }
    if (home) {
        scope.allowed.push_back(glob_escape(real_folder(std::string(*home) + "/.local/share")) + "/norv/**");
    }
    return scope;
}

WebResponse serve_asset(const WebRequest& request, const AssetServing& serving, const brund::Env& env) {
    bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
        return status_only(405);
    }
    if (request.path.empty() || request.path.front() != '/') {
        return refuse(env, request.path, "not a path");
    }
    // Only the URL's own slash is removed before decoding: "/%2Fhome%2Fu%2Fa.png" becomes
    // "/home/u/a.png". The path is checked after decoding, so a ".." written as "%2e%2e" is seen
    // as well.
    std::optional<std::string> path = percent_decode(std::string_view(request.path).substr(1));
    if (!path || !is_safe_absolute(*path)) {
        return refuse(env, request.path, "not a safe absolute path");
    }

    // Links are followed before the scope is tested, so a link inside the
    // scope cannot lend its place to a file outside it.
    std::error_code error;
    fs::path real = fs::canonical(*path, error);
    if (error) {
        // Nothing there: the part of the path that exists is resolved all
        // the same, so a link to a folder outside does not tell which of its
        // files exist.
        fs::path nearest = fs::weakly_canonical(*path, error);
        if (error || !in_scope(serving.scope, nearest.string())) {
            return refuse(env, *path, "outside the asset scope");
        }
        return status_only(404);
    }
    std::string real_path = real.string();
    if (!in_scope(serving.scope, real_path)) {
        return refuse(env, *path, "outside the asset scope");
    }

    // The real path is opened without following a link at its end, and the
    // descriptor's own path is tested again: a component swapped for a link
    // between the test and the open is caught here.
    brund::UniqueFd fd(::open(real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // The file may have vanished since its path was resolved, which is an ordinary 404. Other
        // failures, such as a link now at the end of the path, are refused.
        if (errno == ENOENT || errno == ENOTDIR) {
            return status_only(404);
        }
        return refuse(env, *path, "cannot be opened");
    }
    struct stat info {};
    // Folders, pipes and devices end here. O_NONBLOCK in the open above keeps a pipe without a
    // writer from blocking before this test is reached.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return status_only(404);
    }
    std::array<char, PATH_MAX> opened{};
    // This entry is a link to the path the kernel knows for the open descriptor. readlink adds no
    // closing NUL, so the returned length bounds the text.
    std::string proc = fmt::format("/proc/self/fd/{}", fd.get());
    ssize_t opened_length = ::readlink(proc.c_str(), opened.data(), opened.size());
    if (opened_length > 0 && static_cast<std::size_t>(opened_length) < opened.size() &&
        std::string_view(opened.data(), static_cast<std::size_t>(opened_length)) != real_path) {
        return refuse(env, *path, "changed while it was opened");
    }

    auto length = static_cast<std::uint64_t>(info.st_size);
    std::string first(std::min<std::uint64_t>(length, sniff_length), '\0');
    // Reads from offset 0 without moving the descriptor's position. After a failed read the buffer
    // is empty, and the type then rests on the path's extension.
    ssize_t got = first.empty() ? 0 : ::pread(fd.get(), first.data(), first.size(), 0);
    first.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::string type(content_type_of(real_path, first));

    WebResponse response;
    response.headers.emplace_back("Access-Control-Allow-Origin", serving.origin);
    // The pages are of another origin: without this they see no Content-Range,
    // so a reader by ranges would not learn the file's length.
    response.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
    std::optional<std::string_view> range_header = header_value(request.headers, "Range");
    RangeAnswer ranges = range_header ? resolve_ranges(*range_header, length) : RangeAnswer{};

    switch (ranges.kind) {
        case RangeAnswer::Kind::Whole:
            response.status = 200;
            response.headers.emplace_back("Content-Type", type);
            response.body.emplace_back(FileSlice{0, length});
            break;
        case RangeAnswer::Kind::Unsatisfiable:
            response.status = 416;
            response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", length));
            break;
        case RangeAnswer::Kind::Partial:
            response.status = 206;
            response.headers.emplace_back("Accept-Ranges", "bytes");
            if (ranges.ranges.size() == 1) {
                const ByteRange& r = ranges.ranges.front();
                response.headers.emplace_back("Content-Type", type);
                response.headers.emplace_back("Content-Range",
                                              fmt::format("bytes {}-{}/{}", r.first, r.last, length));
                // Both ends of a range are inclusive, hence the plus one: bytes 0-499 of a
                // 1000-byte file give "bytes 0-499/1000" and a slice of 500 bytes.
                response.body.emplace_back(FileSlice{r.first, r.last - r.first + 1});
                break;
            }
            std::string boundary = serving.boundary ? serving.boundary() : random_boundary();
            response.headers.emplace_back("Content-Type",
                                          fmt::format("multipart/byteranges; boundary={}", boundary));
            for (std::size_t i = 0; i < ranges.ranges.size(); ++i) {
                const ByteRange& r = ranges.ranges[i];
                // The line break before a boundary belongs to the delimiter and not to the
                // preceding bytes, so each part after the first starts with one.
                response.body.emplace_back(
                    fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                                i == 0 ? "" : "\r\n", boundary, type, r.first, r.last, length));
                response.body.emplace_back(FileSlice{r.first, r.last - r.first + 1});
            }
            response.body.emplace_back(fmt::format("\r\n--{}--\r\n", boundary));
            break;
    }
    // An empty file would otherwise leave a slice of length 0 in the body.
    std::erase_if(response.body, [](const BodyPart& part) {
        const auto* slice = std::get_if<FileSlice>(&part);
        return slice != nullptr && slice->length == 0;
    });
    // Counted while the body is still there, so that HEAD reports the length GET would send;
    // clearing the body first would make it 0. For several ranges it includes the part headers and
    // boundaries.
    response.headers.emplace_back("Content-Length", std::to_string(response.body_length()));
    if (head) {
        response.body.clear();
    } else {
        // The slices are offsets into this file, so the descriptor must go with the response. For
        // HEAD it is closed on return.
        response.file = std::move(fd);
    }
    return response;
}

}  // namespace norv::web
