/*
 * Builds the zip a user can attach to a problem report: a readme, a system report, the settings
 * with personal values cut down, and the recent part of each log file. diagnostics_folder drives
 * it, taking one state snapshot and one time for all entries. Each log passes through the same
 * chain: its tail is read, old lines are filtered out, and the home folder is replaced. Only then
 * is it added to the archive, whose writer must be opened first and finished last.
 */
#include "norv-app/shell/diagnostics_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/url.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/diagnostics.h"
#include "norv-core/snapshot.h"

namespace norv {

namespace fs = std::filesystem;
using brund::json::Value;

namespace diagnostics_detail {

// Prefix of every entry name, so that unpacking yields a single folder.
constexpr std::string_view entry_folder = "norv-diagnostics/";
// The readme below tells the user the same number of days, so the two must change together.
constexpr std::int64_t log_days = 7;
constexpr std::int64_t day_seconds = 86'400;

constexpr std::string_view readme =
    "norv diagnostics\n"
    "=================\n"
    "\n"
    "This folder was made by norv (Settings > Help & community > Report a problem).\n"
    "Nothing was sent anywhere. Look through the files before you share them.\n"
    "\n"
    "system.json    app version, operating system, what this computer supports, shortcut status\n"
    "settings.json  your settings; calendar addresses, own terms and similar values are removed\n"
    "logs/          what norv noted in the last 7 days (text files)\n"
    "\n"
    "Not included: meetings, transcripts, summaries, notes, dictations, audio, API keys.\n";

// Keeps the host, so a reader can tell which calendar service is meant, and drops the rest of the
// address. If no host can be read, "?" takes its place.
std::string feed_without_address(std::string_view feed) {
    std::string text(feed);
    if (const std::size_t at = text.find("webcal://"); at != std::string::npos)
        text.replace(at, 9, "https://");
    auto url = brund::parse_url(text);
    const std::string host = url && !url->host.empty() ? url->host : "?";
    return fmt::format("{} (address removed)", host);
}

// A base address keeps where it points, not who logs in or what it asks.
std::string address_without_credentials(const std::string& text) {
    auto url = brund::parse_url(text);
    // An address with none of these four parts is returned exactly as typed. Otherwise it is
    // rebuilt from scheme, host, port and path, which leaves out the login, query and fragment.
    if (!url || (url->username.empty() && url->password.empty() && !url->query && !url->fragment))
        return text;
    std::string out = url->scheme + "://" + url->host;
    if (url->port) out += fmt::format(":{}", *url->port);
    return out + url->path;
}

// Swaps the array under key for whatever replace makes of it, which may be another type, such as a
// string. A key that is absent or holds no array is left alone.
void replace_list(Value& settings, const char* key, const auto& replace) {
    auto found = settings.find(key);
    if (found == settings.end() || !found->is_array()) return;
    *found = replace(*found);
}

std::string entries_removed(const Value& list) {
    return fmt::format("{} entries (removed)", list.size());
}

// The entry's archive; every failure is the archive's own text.
class ZipWriter {
public:
    ZipWriter() : archive_(archive_write_new(), archive_write_free) {}

    std::expected<void, std::string> open(const fs::path& file) {
        // archive_write_new gives null when memory runs out. A constructor cannot return that, so
        // it is reported here, before the first use.
        if (!archive_) return std::unexpected(std::string("out of memory"));
        if (archive_write_set_format_zip(archive_.get()) != ARCHIVE_OK ||
            archive_write_open_filename(archive_.get(), file.c_str()) != ARCHIVE_OK) {
            return failure();
        }
        return {};
    }

    std::expected<void, std::string> add(const std::string& name, std::string_view content,
                                         std::int64_t mtime) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
        if (!entry) return std::unexpected(std::string("out of memory"));
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size belongs to the header, so it has to be set before archive_write_header, and the
        // data that follows must match it.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
        archive_entry_set_mtime(entry.get(), mtime, 0);
        if (archive_write_header(archive_.get(), entry.get()) != ARCHIVE_OK) return failure();
        // One call may take only part of the data, so the loop drops what was written and offers
        // the rest. Zero counts as a failure, since it would otherwise loop forever.
        while (!content.empty()) {
            const la_ssize_t written = archive_write_data(archive_.get(), content.data(), content.size());
            if (written <= 0) return failure();
            content.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    // Closing writes the zip's directory at the end of the file. Freeing the archive would close
    // it as well, but from the destructor an error could not be reported.
    std::expected<void, std::string> finish() {
        if (archive_write_close(archive_.get()) != ARCHIVE_OK) return failure();
        return {};
    }

private:
    std::unexpected<std::string> failure() {
        // libarchive may have no text for an error, and building a string from null is undefined,
        // hence the fallback.
        const char* text = archive_error_string(archive_.get());
        return std::unexpected(std::string(text ? text : "the archive could not be written"));
    }

    std::unique_ptr<archive, int (*)(archive*)> archive_;
};

Value system_object(const AppSnapshot& snapshot, brund::UtcTime now, const DiagnosticsSources& sources) {
    SystemReport report;
    report.capabilities = snapshot.capabilities;
    report.created_at = now;
    report.dictation_typing = snapshot.dictation.injection;
    // Only the number of meetings goes into the report; a snapshot without a list counts as 0.
    report.meeting_count = snapshot.meetings ? static_cast<std::int64_t>(snapshot.meetings->size()) : 0;
    report.live_ready = snapshot.model.is_focus_model_downloaded;
    report.speech_ready = snapshot.model.is_downloaded;
    report.os_version = os_release_pretty_name(sources.os_release);
    report.shortcuts = {snapshot.dictation.hotkey, snapshot.shortcuts.panel, snapshot.quick_note.hotkey,
                        snapshot.shortcuts.record_meeting};
    report.version = snapshot.app_version;
    return system_report_to_value(report);
}

}  // namespace diagnostics_detail

namespace dd = diagnostics_detail;

fs::path app_log_folder(const AppFolders& folders) {
    return folders.data_dir / "logs";
}

Value redacted_settings(const AppSettings& settings) {
    // Works on a JSON copy, so the settings themselves are not changed.
    Value value = settings_to_value(settings);
    dd::replace_list(value, "calendarICSURLs", [](const Value& feeds) {
        Value out = Value::array();
        for (const Value& feed : feeds)
            out.push_back(feed.is_string() ? Value(dd::feed_without_address(feed.get<std::string>())) : feed);
        return out;
    });
    for (const char* key : {"customVocabulary", "dismissedVocabularySuggestions", "ignoredAppIDs"}) {
        // The array becomes one string, so a list of three terms reads "3 entries (removed)". The
        // count stays because it can help explain a problem.
        dd::replace_list(value, key, [](const Value& list) { return Value(dd::entries_removed(list)); });
    }
    if (auto found = value.find("dictationCustomInstruction"); found != value.end() && found->is_string()) {
        *found = fmt::format("{} characters (removed)", brund::char_count(found->get<std::string>()));
    }
    for (const char* key : {"ollamaBaseUrl", "openAICompatibleBaseURL"}) {
        if (auto found = value.find(key); found != value.end() && found->is_string()) {
            *found = dd::address_without_credentials(found->get<std::string>());
        }
    }
    return value;
}

std::string filter_recent_log_lines(std::string_view text, brund::UtcTime now, std::int64_t days) {
    // With days at 7, a call at noon on the 10th keeps lines from noon on the 3rd onwards; a stamp
    // equal to the cut-off is kept.
    const brund::UtcTime cut_off{now.seconds - days * dd::day_seconds, now.nanos};
    std::string out;
    bool keeping = false;  // lines before the first stamp are dropped
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view rest = line;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
        // A line whose first word is no time stamp follows the last stamped line. The further
        // lines of a multi-line message are thus kept or dropped together with their first.
        if (auto stamp = brund::parse_rfc3339(word)) keeping = *stamp >= cut_off;
        if (!keeping) continue;
        out.append(line);
        // Each kept line ends with a plain line feed, even if it had a carriage return or was the
        // last one without a line end.
        out += '\n';
    }
    return out;
}

// Reads at most log_tail_limit bytes from the end of the file, which bounds the memory used for a
// large log. Nothing is returned if the file cannot be opened or read.
std::optional<std::string> read_log_tail(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    const std::streamoff start =
        std::max<std::streamoff>(0, size - static_cast<std::streamoff>(log_tail_limit));
    in.seekg(start);
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reaching the end early is no error: the file may have become shorter since its size was
    // taken. The resize below then cuts the buffer to the bytes really read.
    if (!in && !in.eof()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A start inside the file most likely falls within a line, perhaps within a character, so
    // everything up to the first line feed goes. If there is no line feed, nothing is left.
    if (start > 0) {
        const std::size_t line_feed = bytes.find('\n');
        bytes.erase(0, line_feed == std::string::npos ? bytes.size() : line_feed + 1);
    }
    return brund::to_valid_utf8(bytes);
}

std::vector<fs::path> list_log_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return files;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // The name later becomes part of a zip entry name that is set as UTF-8, so other names are
        // passed over. The two endings cover the current log and the rotated one.
        if (!brund::is_utf8(name) || !(name.ends_with(".log") || name.ends_with(".log.1"))) continue;
        std::error_code kind;
        if (!fs::is_regular_file(entry.path(), kind)) continue;
        files.push_back(entry.path());
    }
    // Directory order is not defined; sorting makes the archive's order repeatable, with
    // "norv.log" ahead of "norv.log.1".
    std::ranges::sort(files, [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return files;
}

std::string mask_home_folder(std::string_view text, std::string_view home) {
    // An empty home would match at once without moving forward, so the loop would never end, and
    // "/" would turn every slash into "~". With home "/home/me", the text "/home/me/a.txt" becomes
    // "~/a.txt".
    if (home.size() < 2) return std::string(text);
    std::string out;
    out.reserve(text.size());
    while (true) {
        const std::size_t at = text.find(home);
        if (at == std::string_view::npos) break;
        out.append(text.substr(0, at));
        out += '~';
        text.remove_prefix(at + home.size());
    }
    out.append(text);
    return out;
}

// Returns the value of the first PRETTY_NAME line without its quotes, or nothing if the file
// cannot be read or has no such line.
std::optional<std::string> os_release_pretty_name(const fs::path& file) {
    auto text = brund::read_file(file, 1 << 20);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // 12 is the length of "PRETTY_NAME=".
        line.remove_prefix(12);
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (line.starts_with('"')) line.remove_prefix(1);
        while (line.ends_with('"')) line.remove_suffix(1);
        return std::string(line);
    }
    return std::nullopt;
}

std::expected<void, std::string> diagnostics_folder(AppState& state, const fs::path& file,
                                                    const DiagnosticsSources& sources) {
    const AppSnapshot snapshot = state_snapshot(state);
    const brund::UtcTime now = state.env.now();
    // Both JSON texts are made before the archive is opened, so a failure here leaves no file
    // behind.
    auto system = write_pretty_json(dd::system_object(snapshot, now, sources));
    if (!system) return std::unexpected(system.error());
    auto settings = write_pretty_json(redacted_settings(snapshot.settings));
    if (!settings) return std::unexpected(settings.error());

    dd::ZipWriter zip;
    if (auto opened = zip.open(file); !opened) return opened;
    const std::string folder(dd::entry_folder);
    if (auto added = zip.add(folder + "README.txt", dd::readme, now.seconds); !added) return added;
    if (auto added = zip.add(folder + "system.json", *system, now.seconds); !added) return added;
    if (auto added = zip.add(folder + "settings.json", *settings, now.seconds); !added) return added;

    // The log lines name files under the home folder; they go in as "~".
    const std::string home(state.env.non_empty("HOME").value_or(""));
    for (const fs::path& log : list_log_files(app_log_folder(state.folders))) {
        auto tail = read_log_tail(log);
        // A log that cannot be read is left out, so one bad file does not cost the user the whole
        // report. One with no recent lines still goes in, as an empty entry.
        if (!tail) continue;
        const std::string text = mask_home_folder(filter_recent_log_lines(*tail, now, dd::log_days), home);
        if (auto added = zip.add(folder + "logs/" + log.filename().string(), text, now.seconds); !added)
            return added;
    }
    return zip.finish();
}

std::string diagnostics_file_name(brund::UtcTime now) {
    const brund::CivilDateTime civil = brund::to_civil(now);
    // Padding to fixed widths makes the file names sort by date.
    return fmt::format("norv-diagnostics-{:04}-{:02}-{:02}.zip", civil.year, civil.month, civil.day);
}

// Makes sure the chosen name ends in zip: "report.ZIP" stays, "report" and "report.txt" both
// become "report.zip". A dot in first place marks a hidden file and no extension, so ".report"
// becomes ".report.zip".
fs::path with_zip_extension(const fs::path& chosen) {
    const std::string name = chosen.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && brund::equals_ignore_ascii_case(name.substr(dot + 1), "zip"))
        return chosen;
    fs::path out = chosen;
    if (dot == std::string::npos || dot == 0) return out += ".zip";
    return out.replace_extension(".zip");
}

}  // namespace norv
