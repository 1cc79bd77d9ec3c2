/*
 * Helps the shell commands with files: clipboard text becomes context items, stored paths are
 * resolved, meeting packages are imported and folders measured. The path probes use the error_code
 * overloads, so a missing or unreadable path gives an empty or zero result instead of an
 * exception. Import runs through an importer passed in by the caller, which keeps the AppState
 * work apart from reading the package.
 */
#include "norv-app/shell/command_support.h"

#include <system_error>

#include "brund-support/text.h"
#include "norv-app/processing/package_export.h"
#include "norv-app/shell/command_errors.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/media_layout.h"
#include "norv-export/file_names.h"
#include "norv-export/package_read.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view file_scheme = "file://";

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

}  // namespace

std::vector<ClipboardContextItem> clipboard_items_from_text(std::string_view text) {
    if (brund::trim(text).empty()) return {};
    std::string_view stripped = strip_quotes(brund::trim(text));
    // Three slashes after "file:" leave a path that starts with "/", because only the first two
    // belong to the scheme.
    if (stripped.size() > 6 && stripped.starts_with(file_scheme)) stripped.remove_prefix(file_scheme.size());
    // Text with a line break is never probed as a path, so several copied lines stay text.
    if (stripped.find_first_of("\r\n") == std::string_view::npos) {
        std::error_code error;
        if (fs::is_regular_file(fs::path(stripped), error) && !error) {
            return {ClipboardFileItem{std::string(stripped)}};
        }
    }
    // The fallback hands back the caller's text as it came, with its outer spaces and quotes.
    return {ClipboardTextItem{std::string(text)}};
}

std::expected<void, std::string> open_privacy_settings(std::string_view) {
    return std::unexpected(std::string("the privacy panes of System Settings exist only on macOS"));
}

std::string resolve_stored_path(const std::optional<fs::path>& base, std::string_view stored) {
    if (stored.empty()) return {};
    // An absolute path needs no base, and without a base there is nothing to join, so both come
    // back unchanged.
    if (stored.starts_with('/') || !base) return std::string(stored);
    const auto joined = join_asset_path(*base, stored);
    if (!joined) return std::string(stored);
    return brund::to_valid_utf8(joined->native());
}

std::optional<std::string> existing_recording_folder(const Meeting& meeting) {
    if (!meeting.recording_path) return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(fs::path(*meeting.recording_path), error) || error) return std::nullopt;
    return meeting.recording_path;
}

std::string export_file_stem(const Meeting& meeting) {
    // A meeting without an id yet is named with 0.
    return export_file_stem(meeting.title, meeting.id.value_or(0));
}

PackageFileImporter package_file_importer(const brund::Env& env) {
    // TMPDIR is read once, here; each later import by this function uses the same temp folder.
    const fs::path temp = package_temp_folder(env.variable("TMPDIR"));
    return [temp](const Database& db, const fs::path& recordings,
                  const fs::path& package) -> std::expected<std::int64_t, std::string> {
        auto imported = run_package_import(db, recordings, package, temp);
        if (!imported) return std::unexpected(package_error_message(imported.error()));
        return imported->meeting_id;
    };
}

std::expected<std::int64_t, std::string> import_meeting_package_file(AppState& state, const fs::path& package,
                                                                     const PackageFileImporter& importer) {
    const fs::path recordings = state.folders.data_dir / "recordings";
    auto imported = importer(state.db, recordings, package);
    if (!imported)
        return std::unexpected(localize_with_string(package_import_failed, std::move(imported).error()));
    // The list is refreshed only after a successful import, so a failure leaves the state as it
    // was.
    refresh_meetings(state);
    return *imported;
}

std::uint64_t directory_size(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a link counts as 0 and a link back to a parent
    // cannot cause endless recursion.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return 0;
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(path, error);
        return error ? 0 : static_cast<std::uint64_t>(size);
    }
    if (!fs::is_directory(status)) return 0;
    fs::directory_iterator entries(path, error);
    if (error) return 0;
    std::uint64_t total = 0;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        // A listing that fails midway returns the sum reached so far.
        if (error) break;
        total += directory_size(entries->path());
    }
    return total;
}

}  // namespace norv
