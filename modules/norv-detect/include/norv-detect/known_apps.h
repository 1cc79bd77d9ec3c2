// The meeting and chat applications and web browsers the meeting detector
// knows, compiled in. Order matters: lookups answer the first matching row,
// and the detector offers the first active one. Pure functions, any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norv {

struct KnownMeetingApp {
    // Reverse-domain identifier, unique in the table, compared case-sensitively.
    std::string_view bundle_id;
    std::string_view display_name;
    // Lowercase Windows executable names and package family names.
    std::span<const std::string_view> windows_exes;
    // Lowercase Linux process and executable names and Flatpak identifiers.
    std::span<const std::string_view> linux_names;
    bool is_browser = false;
};

// The 22 rows, in table order.
extern const std::span<const KnownMeetingApp> KNOWN_MEETING_APPS;

// The row whose bundle identifier is exactly `id` (no trimming, no case folding).
std::optional<std::reference_wrapper<const KnownMeetingApp>> known_app_by_bundle_id(std::string_view id);

// The first row with a name that matches `name`, a process name or a
// Windows or Linux executable path.
std::optional<std::reference_wrapper<const KnownMeetingApp>> known_app_by_process_name(std::string_view name);

// The form every name is compared in: trimmed of Unicode white space, the
// part after the last '/' or '\', in full Unicode lower case. Empty when
// nothing is left, which matches no row.
std::string normalize_process_name(std::string_view name);

// Whether one listed name matches a normalised query: equal bytes, or, for a
// listed name with an underscore, a query that starts with it or whose
// package family name it is.
bool process_name_matches(std::string_view listed, std::string_view query);

// A Windows package full name reduced to its family name: the first and last
// of the '_'-separated parts; text with fewer than three parts unchanged.
std::string package_family_name(std::string_view text);

// The first row, in table order, with a name that matches the normalised
// query (empty: none).
const KnownMeetingApp* known_app_matching(std::string_view normalized);

}  // namespace norv
