// The diagnostics bundle of "Report a problem": a ZIP archive with a short
// explanation, a summary of the system and of norv's state, the settings
// with personal values replaced by counts or host names, and the log lines
// of the last seven days with the home folder written as "~". No meeting
// content, no dictations and no keys go in. All of it is blocking file work
// for the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/forward.h"
#include "brund-support/time.h"
#include "norv-core/folders.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

// "logs" in the data folder: where the program's log files are written.
std::filesystem::path app_log_folder(const AppFolders& folders);

// The settings as one object with sorted keys; calendar feeds become
// "{host} (address removed)", the word lists "{n} entries (removed)", the
// own dictation instruction "{n} characters (removed)", and the two AI
// base addresses lose their user name, password, query and fragment.
brund::json::Value redacted_settings(const AppSettings& settings);

// The lines of a log text stamped at or after now - days (each line's first
// word read as an RFC 3339 time), with the unstamped lines that follow a
// kept line; each kept line ends with a line feed.
std::string filter_recent_log_lines(std::string_view text, brund::UtcTime now, std::int64_t days);

// At most the last 2,000,000 bytes of a log file as text (bytes that are not
// UTF-8 replaced by U+FFFD); from a larger file only what follows the first
// line feed of that part. None when the file cannot be read.
inline constexpr std::uint64_t log_tail_limit = 2'000'000;
std::optional<std::string> read_log_tail(const std::filesystem::path& file);

// The regular files (links followed) of the folder whose UTF-8 names end in
// ".log" or ".log.1", sorted by name byte by byte; an unreadable folder
// gives none.
std::vector<std::filesystem::path> list_log_files(const std::filesystem::path& folder);

// Every occurrence of `home` (at least two bytes long, else nothing is
// replaced) written as "~".
std::string mask_home_folder(std::string_view text, std::string_view home);

// The PRETTY_NAME value of an os-release file without its surrounding
// double quotes; none when the file cannot be read or has no such line.
std::optional<std::string> os_release_pretty_name(const std::filesystem::path& file);

// Where the bundle reads what it describes; tests point them elsewhere.
struct DiagnosticsSources {
    std::filesystem::path os_release = "/etc/os-release";
};

// Writes the bundle at `file` (created, or truncated): README.txt,
// system.json, settings.json, then one entry per log file. Only a failure
// of the archive itself ends it, with the failure's text; a partly written
// file stays.
std::expected<void, std::string> diagnostics_folder(AppState& state, const std::filesystem::path& file,
                                                    const DiagnosticsSources& sources = {});

// "norv-diagnostics-2026-03-05.zip" for that day in UTC.
std::string diagnostics_file_name(brund::UtcTime now);

// The chosen path with the extension "zip" (in any letter case it stays):
// "report" and "report.txt" become "report.zip", ".zip" becomes ".zip.zip".
std::filesystem::path with_zip_extension(const std::filesystem::path& chosen);

}  // namespace norv
