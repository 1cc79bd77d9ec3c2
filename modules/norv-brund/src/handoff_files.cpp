/*
 * Turns the file references of a hand-off into canonical paths of regular files below the hand-off
 * folder, and prepares names for copied files. Relative and absolute references are both split at
 * slashes and end in `file_below`, which holds the rules about links and segments. A refused
 * reference and a missing file look the same to the caller, as nullopt. The name helpers work on
 * text alone and never touch the disk.
 */
#include "norv-brund/handoff_files.h"

#include <sys/stat.h>

#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "brund-support/digest.h"
#include "brund-support/text.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// Keeps empty segments: "a//b/" gives "a", "", "b", "". `file_below` relies on that to refuse
// doubled and trailing slashes. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_segments(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// False also when the path does not exist; `file_below` notices that afterwards through
// `fs::canonical`.
bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether `inner` has every segment of `outer` in front and at least one more.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
    // Compares whole segments, not characters, so "/h/call2" is not inside "/h/call". Equal paths
    // are not inside either.
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
        if (in == inner.end() || *in != *out) return false;
    }
    return in != inner.end();
}

// Covers the control characters and a few punctuation marks. Slash and backslash are not among
// them and pass unchanged.
bool is_unsafe_in_name(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"':
        case U'*':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'|':
            return true;
        default:
            return false;
    }
}

// The regular file `segments` name below the hand-off folder, refusing
// empty, "." and ".." segments, ":" and every link below the folder.
std::optional<fs::path> file_below(std::span<const std::string_view> segments,
                                   const fs::path& handoff_folder) {
    for (std::string_view segment : segments) {
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    std::error_code ec;
    // Links on the way to the folder itself are resolved here and thus allowed; the refusal
    // applies from the folder downwards.
    const fs::path folder = fs::canonical(handoff_folder, ec);
    if (ec) return std::nullopt;
    // A link anywhere below the folder could lead out of it later, even one
    // that points inside now: refused outright rather than followed.
    fs::path built = folder;
    for (std::string_view segment : segments) {
        built /= std::string(segment);
        // Tested after each segment, since a test of the finished path would see only a link in
        // last place.
        if (is_link(built)) return std::nullopt;
    }
    const fs::path resolved = fs::canonical(built, ec);
    if (ec || !strictly_inside(resolved, folder)) return std::nullopt;
    return canonical_regular_file(resolved);
}

}  // namespace

std::optional<fs::path> handoff_relative_file(std::string_view reference, const fs::path& handoff_folder,
                                              std::string_view first_segment) {
    // The length 2 is needed because the text contains a NUL: without it the view would end there
    // and only the backslash would be looked for.
    if (reference.starts_with('/') ||
        reference.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
        return std::nullopt;
    const auto segments = split_segments(reference);
    // With "files" as first segment, "files/a.txt" passes, while "files" alone and "other/a.txt"
    // do not.
    if (segments.size() < 2 || segments.front() != first_segment) return std::nullopt;
    return file_below(segments, handoff_folder);
}

std::optional<fs::path> handoff_absolute_file(const fs::path& path, const fs::path& handoff_folder) {
    const std::string& text = path.native();
    if (!text.starts_with('/') || text.find_first_of(std::string_view("\\\0", 2)) != std::string::npos)
        return std::nullopt;
    const auto segments = split_segments(std::string_view(text).substr(1));
    std::error_code ec;
    const fs::path canonical = fs::canonical(handoff_folder, ec);
    if (ec) return std::nullopt;
    // The path may spell the folder as given or with its links resolved. If /tmp/h is a link to
    // /data/h, both "/tmp/h/a" and "/data/h/a" leave the segment "a".
    for (const fs::path& folder : {fs::absolute(handoff_folder, ec), canonical}) {
        std::size_t skip = 0;
        bool prefix = true;
        for (const fs::path& part : folder.relative_path()) {
            if (part.empty()) continue;
            if (skip >= segments.size() || segments[skip] != part.native()) {
                prefix = false;
                break;
            }
            ++skip;
        }
        // With no segments left, the path names the folder itself and not a file in it.
        if (!prefix || skip == segments.size()) continue;
        return file_below(std::span(segments).subspan(skip), handoff_folder);
    }
    return std::nullopt;
}

// Follows links, so a caller that refuses them must check beforehand, as `file_below` does. A NUL
// is turned down because system calls would read the path only up to it.
std::optional<fs::path> canonical_regular_file(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    if (!fs::is_regular_file(resolved, ec) || ec) return std::nullopt;
    return resolved;
}

// Trailing dots and spaces go after the replacement: "a?. " becomes "a_", and "..." leaves nothing
// and becomes "attachment".
std::string safe_file_name(std::string_view name) {
    std::string out = attachment_name_chars(name);
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    return out.empty() ? "attachment" : out;
}

std::string attachment_name_chars(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const brund::Utf8Char c = brund::decode_utf8(name, at);
        // Malformed bytes are copied as they are; only characters that decode properly can be
        // replaced, as in "a:b.pdf" to "a_b.pdf".
        if (c.well_formed && is_unsafe_in_name(c.value)) {
            out += '_';
        } else {
            out.append(name.substr(at, c.size));
        }
        at += c.size;
    }
    return out;
}

// Accepts both kinds of slash: "C:\docs\a.pdf" gives "a.pdf", "docs/" gives "docs", and "//" gives
// an empty string.
std::string last_path_segment(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    const std::size_t cut = text.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

std::string sha256_of_bytes(std::string_view bytes) {
    auto digest = brund::sha256_hex(bytes);
    // Only a crypto library that cannot start fails here; a fixed name would
    // make every copied file collide.
    if (!digest) throw std::runtime_error("sha256: " + digest.error().display_text());
    // Keeps 24 of the 64 hex digits, which is 96 bits. `store_one` builds its temporary names from
    // this, so a given name leads to the same temporary file in each run.
    return digest->substr(0, 24);
}

}  // namespace norv
