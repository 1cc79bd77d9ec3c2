/*
 * Turns text from outside, such as a command-line argument or a clicked link, into a request to
 * open a meeting, open a package or start a new task. parse_app_link splits off the scheme and
 * sends norv links, file URLs and plain paths down separate routes; text that fits none gives
 * nullopt. remember_open_request then drops a request that repeats one seen moments before. The
 * parsing keeps no state; the recent requests belong to the caller, who must also guard them if
 * threads share them.
 */
#include "norv-app/shell/app_links.h"

#include <algorithm>
#include <cstddef>

#include "brund-support/text.h"
#include "brund-support/url.h"

namespace norv {
namespace {

bool is_link_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_link_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !is_link_letter(text.front())) return false;
    return std::ranges::all_of(text.substr(1), [](char c) {
        return is_link_letter(c) || is_link_digit(c) || c == '+' || c == '-' || c == '.';
    });
}

bool ends_with_ignore_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           brund::equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

std::optional<LinkRequest> meeting_request(std::string_view query) {
    std::size_t start = 0;
    // "<=" lets an empty last pair through, and the loop still ends because start moves past the
    // end of the query. The first key equal to "uuid" decides: "x=1&uuid=a%2Db" gives "a-b", while
    // "uuid=&uuid=b" gives nothing.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        std::size_t equals = pair.find('=');
        std::string_view key = pair.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        auto decoded_key = percent_decode(key);
        if (!decoded_key || !brund::equals_ignore_ascii_case(*decoded_key, "uuid")) continue;
        auto uuid = percent_decode(value);
        if (uuid && !uuid->empty()) return OpenMeeting{std::move(*uuid)};
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<LinkRequest> norv_request(std::string_view rest) {
    auto [path, query] = split_link_rest(rest);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (brund::equals_ignore_ascii_case(path, "meeting") && query && !query->empty()) {
        if (auto meeting = meeting_request(*query)) return meeting;
    }
    // A new-task link must have no query at all: "tasks/new/" matches, "tasks/new?" does not,
    // because its query is present though empty.
    if (!query && brund::equals_ignore_ascii_case(path, "tasks/new")) return NewTask{};
    return std::nullopt;
}

// The non-empty components of a path, so "a//b" and "a/b/" match "a/b".
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    // The root counts as a component, so "/a/b" and "a/b" stay different paths.
    if (path.starts_with('/')) components.emplace_back("/");
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

bool same_request(const LinkRequest& a, const LinkRequest& b) {
    if (a.index() != b.index()) return false;
    if (const auto* package = std::get_if<OpenPackage>(&a))
        return path_components(package->path) == path_components(std::get<OpenPackage>(b).path);
    return a == b;
}

}  // namespace

LinkRest split_link_rest(std::string_view rest) {
    // The fragment goes first, so a '?' behind '#' is not taken for a query. "meeting?uuid=1#top"
    // splits into "meeting" and "uuid=1".
    rest = rest.substr(0, rest.find('#'));
    std::size_t question = rest.find('?');
    if (question == std::string_view::npos) return {rest, std::nullopt};
    return {rest.substr(0, question), rest.substr(question + 1)};
}

std::optional<std::string> percent_decode(std::string_view text) {
    auto out = brund::percent_decode_strict(text);
    // Decoded bytes must also form valid UTF-8, so malformed escapes and stray bytes both give
    // nullopt.
    if (!out || !brund::is_utf8(*out)) return std::nullopt;
    return out;
}

std::optional<std::string> file_url_to_path(std::string_view rest) {
    rest = rest.substr(0, rest.find('#'));
    rest = rest.substr(0, rest.find('?'));
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    auto decoded_host = percent_decode(host);
    auto decoded_path = percent_decode(path);
    if (!decoded_host || !decoded_path) return std::nullopt;
    // Checked after decoding, because "%00" becomes a zero byte only then.
    if (decoded_host->contains('\0') || decoded_path->contains('\0')) return std::nullopt;
    std::string& result = *decoded_path;
    // A drive path arrives as "/C:/a.norv"; without its first slash it is the usable "C:/a.norv".
    if (result.size() > 2 && result[0] == '/' && is_link_letter(result[1]) && result[2] == ':')
        result.erase(0, 1);
    if (decoded_host->empty() || brund::equals_ignore_ascii_case(*decoded_host, "localhost")) {
        if (result.empty()) return std::nullopt;
        return std::move(result);
    }
    // Any other host becomes a network path: host "server" with "/share/a.norv" gives
    // "//server/share/a.norv".
    return "//" + *decoded_host + result;
}

std::optional<LinkRequest> package_request_from_path(std::string_view path,
                                                     std::optional<std::string_view> base_folder) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    std::size_t separator = path.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    // The sizes are those of the suffixes, 9 and 5 characters, so a name that is nothing but
    // ".norv" is not a package.
    bool package = (ends_with_ignore_case(name, ".norv.zip") && name.size() > 9) ||
                   (ends_with_ignore_case(name, ".norv") && name.size() > 5);
    if (!package) return std::nullopt;
    bool absolute = path.starts_with('/') || path.starts_with("\\\\") ||
                    (path.size() >= 2 && path[1] == ':' && is_link_letter(path[0]));
    // Only a relative path with a known base is joined: "a.norv" in "/home/x" becomes
    // "/home/x/a.norv". Without a base it is passed on relative.
    if (absolute || !base_folder || base_folder->empty()) return OpenPackage{std::string(path)};
    std::string joined(*base_folder);
    if (!joined.ends_with('/')) joined.push_back('/');
    joined.append(path);
    return OpenPackage{std::move(joined)};
}

std::optional<LinkRequest> parse_app_link(std::string_view text,
                                          std::optional<std::string_view> base_folder) {
    if (text.empty() || text.contains('\0')) return std::nullopt;
    std::size_t marker = text.find("://");
    // Text with a valid but unknown scheme is rejected here and not retried as a path. Where the
    // part before "://" is no scheme, the whole text is treated as a path.
    if (marker != std::string_view::npos && marker > 0 && is_scheme(text.substr(0, marker))) {
        std::string_view scheme = text.substr(0, marker);
        std::string_view rest = text.substr(marker + 3);
        if (brund::equals_ignore_ascii_case(scheme, "file")) {
            auto path = file_url_to_path(rest);
            if (!path) return std::nullopt;
            return package_request_from_path(*path, std::nullopt);
        }
        if (brund::equals_ignore_ascii_case(scheme, "norv")) return norv_request(rest);
        return std::nullopt;
    }
    return package_request_from_path(text, base_folder);
}

bool remember_open_request(RecentOpenRequests& recent, const LinkRequest& request,
                           std::chrono::steady_clock::time_point now) {
    // The cast drops fractions, so an entry 2.9 seconds old counts as 2 and still blocks a repeat;
    // at 3 seconds it is gone. A blocked repeat does not renew the entry's time.
    std::erase_if(recent.entries, [now](const RecentOpenRequests::Entry& entry) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - entry.arrived).count() > 2;
    });
    bool repeat = std::ranges::any_of(recent.entries, [&request](const RecentOpenRequests::Entry& entry) {
        return same_request(entry.request, request);
    });
    if (repeat) return false;
    recent.entries.push_back({request, now});
    return true;
}

}  // namespace norv
