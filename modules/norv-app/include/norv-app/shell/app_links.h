// Texts that reach the program from outside: arguments of a later start,
// "norv://" links the desktop opens while it runs, and links it was started
// with. One parser turns each into a request or into nothing; it never
// touches the file system and never fails loudly, so a caller simply ignores
// a text that gives nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norv {

// Open the meeting with this uuid (percent-decoded, never empty; its form is
// not checked here, the opener looks it up).
struct OpenMeeting {
    std::string uuid;
    bool operator==(const OpenMeeting&) const = default;
};

// Open the new-task view.
struct NewTask {
    bool operator==(const NewTask&) const = default;
};

// Import the meeting package at this path; its file name ends in ".norv" or
// ".norv.zip" (ASCII case ignored). The file may not exist.
struct OpenPackage {
    std::string path;
    bool operator==(const OpenPackage&) const = default;
};

using LinkRequest = std::variant<OpenMeeting, NewTask, OpenPackage>;

// A "norv://", "file://" link or a package path, as a request; nothing for
// anything else. `base_folder` is joined to a relative package path given as
// plain text: the working folder of a command line, or nothing for links.
std::optional<LinkRequest> parse_app_link(std::string_view text,
                                          std::optional<std::string_view> base_folder = std::nullopt);

// The steps of parse_app_link, each usable on its own.

// A "norv://" rest split at the first "?", with everything from the first
// "#" dropped. No "?" means no query at all, which differs from an empty one.
struct LinkRest {
    std::string_view path;
    std::optional<std::string_view> query;
};
LinkRest split_link_rest(std::string_view rest);

// "%XX" (either case) replaced by its byte; "+" stays. Nothing when a "%" is
// not followed by two hexadecimal digits or the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// The local path of a "file://" rest: "localhost" or no host gives the path,
// any other host "//host/path"; a drive letter path loses its leading "/".
// Nothing when it does not decode, when the path is empty, or when it
// decodes to a zero byte (no file name can hold one, and C calls would cut
// the path there).
std::optional<std::string> file_url_to_path(std::string_view rest);

// A package request for a path whose file name has a package extension;
// trailing separators are removed and a relative path is joined to
// `base_folder` when one is given.
std::optional<LinkRequest> package_request_from_path(std::string_view path,
                                                     std::optional<std::string_view> base_folder);

// The requests that arrived lately, oldest first, so that one arriving twice
// (as a desktop link and as an argument of a second start) is handled once.
// One per process; the opener guards it with its own mutex.
struct RecentOpenRequests {
    struct Entry {
        LinkRequest request;
        std::chrono::steady_clock::time_point arrived;
    };
    std::vector<Entry> entries;
};

// True (and recorded) when `request` is new; false for a repeat of a request
// that arrived less than 3 whole seconds before `now`. Package paths compare
// component by component.
bool remember_open_request(RecentOpenRequests& recent, const LinkRequest& request,
                           std::chrono::steady_clock::time_point now);

}  // namespace norv
