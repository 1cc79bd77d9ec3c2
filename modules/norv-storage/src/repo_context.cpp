/*
 * Stores and reads a meeting's screenshots and context items, and decides which file paths their
 * rows may name. Relative paths are checked as text, then canonicalised, then tested for lying in
 * the expected folder under the meeting's recording_path. Functions taking a Connection work
 * inside a transaction the caller holds; those taking a Database open one and call them, directly
 * or through each other. A screenshot that no longer resolves is left out of file listings,
 * whereas one bad context item fails the whole read. Staged context entries pass through the
 * ordinary upsert before the staging data is removed.
 */
#include "norv-storage/repo_context.h"

#include <fmt/format.h>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-core/context_staging.h"
#include "paths_internal.h"
#include "repo_context_internal.h"
#include "repo_sql.h"
#include "rows_internal.h"

namespace norv {

namespace fs = std::filesystem;
using namespace repo_detail;

namespace {

constexpr std::string_view screenshot_refused = "Screenshot must be a PNG inside the meeting directory";

// Empty pieces are kept: "a//b" gives "a", "" and "b", and "a/" gives "a" and "". Empty text gives
// one empty piece, so callers can read parts[0] without a size check. The views point into `text`,
// which must outlive them.
std::vector<std::string_view> split_slash(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

// Components of `path` begin with all components of `base`, and `path` has
// more of them.
bool strictly_inside(const fs::path& path, const fs::path& base) {
    // Whole components are compared rather than characters, so "/m/context2/a" does not count as
    // lying in "/m/context", which a plain string prefix test would accept.
    auto ip = path.begin();
    for (auto ib = base.begin(); ib != base.end(); ++ib, ++ip) {
        if (ib->empty()) continue;  // a trailing separator
        while (ip != path.end() && ip->empty()) ++ip;
        if (ip == path.end() || ip->native() != ib->native()) return false;
    }
    // Something non-empty must be left over: a path equal to the base is not inside it, so a clip
    // or context file cannot resolve to the folder itself.
    for (; ip != path.end(); ++ip) {
        if (!ip->empty()) return true;
    }
    return false;
}

// Changes only the bytes A to Z, whatever the locale, so ".PNG" matches ".png" while the bytes of
// multi-byte UTF-8 letters pass through as they are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

ContextItemError invalid_path(const std::optional<std::string>& path) {
    return ContextItemError{ContextItemErrorKind::InvalidRelativePath, 0, path};
}

}  // namespace

StorageResult<std::optional<std::optional<std::string>>> meeting_recording_dir(Connection& c,
                                                                               std::int64_t meeting_id) {
    return query_optional(c, "SELECT recording_path FROM meetings WHERE id = ?", optional_text_at0,
                          meeting_id);
}

// Accepts exactly "screenshots/<name>.png", with the extension in any ASCII case;
// "screenshots/a/b.png" splits into three parts and is turned down. Existence is not tested here,
// so a caller that needs the file must look for it, as list_screenshot_files does.
std::optional<fs::path> resolve_screenshot_path(std::string_view folder, std::string_view relative) {
    const auto parts = split_slash(relative);
    if (parts.size() != 2 || parts[0] != "screenshots") return std::nullopt;
    const auto name = parts[1];
    if (!is_plain_file_name(name) || name.size() < 4 || !ascii_lower(name).ends_with(".png"))
        return std::nullopt;
    // The text checks cannot see where the directories really lead. Both levels are therefore
    // canonicalised, and each must still sit directly under the one before: screenshots under the
    // root, then the file under screenshots.
    const fs::path root = canonicalize_path(fs::path(folder));
    const fs::path shots = canonicalize_path(root / "screenshots");
    if (!same_path(parent_or_self(shots), root)) return std::nullopt;
    const fs::path file = canonicalize_path(root / "screenshots" / fs::path(name));
    if (!same_path(parent_or_self(file), shots)) return std::nullopt;
    return file;
}

// Checks run from cheap to costly: the text first, then the folder, then the file system. A
// missing relative path gives an error without a path; the other refusals carry the text as it was
// given, so the caller can report which item was wrong.
std::expected<fs::path, ContextItemError> resolve_context_file(const std::optional<std::string>& folder,
                                                               const std::optional<std::string>& relative,
                                                               bool must_exist) {
    if (!relative) return std::unexpected(invalid_path(std::nullopt));
    const std::string& rel = *relative;
    // A leading slash has to go before any joining, since appending an absolute path with the /
    // operator of fs::path replaces the left side and would drop the meeting folder.
    if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string::npos ||
        rel.find('\0') != std::string::npos) {
        return std::unexpected(invalid_path(rel));
    }
    const auto parts = split_slash(rel);
    if (!folder || folder->empty() || parts.size() < 2 || parts[0] != "context") {
        return std::unexpected(invalid_path(rel));
    }
    for (const auto part : parts) {
        if (!is_plain_file_name(part)) return std::unexpected(invalid_path(rel));
    }
    const fs::path root = canonicalize_path(fs::path(*folder));
    const fs::path ctx = canonicalize_path(root / "context");
    if (!same_path(parent_or_self(ctx), root)) return std::unexpected(invalid_path(rel));
    // Grows the path one component at a time and refuses a symbolic link at any level. For
    // "context/a/b.txt" it tests root/context, root/context/a and root/context/a/b.txt. This must
    // happen before canonicalize_path is applied to the result, while the components are still the
    // ones the item named.
    fs::path built = root;
    for (const auto part : parts) {
        built /= fs::path(part);
        if (is_symbolic_link(built)) return std::unexpected(invalid_path(rel));
    }
    const fs::path file = canonicalize_path(built);
    if (!strictly_inside(file, ctx)) return std::unexpected(invalid_path(rel));
    // Writers pass true, so an item cannot be stored without its file. Readers pass false, so a
    // file deleted later does not make the meeting's items unreadable.
    if (must_exist && !norv::is_regular_file(file)) {
        return std::unexpected(ContextItemError{ContextItemErrorKind::MissingContextFile, 0, rel});
    }
    return file;
}

// Unlike screenshots and context files, a clip may lie at any depth and in any subfolder of the
// meeting directory. Only its location is checked, not whether the file exists.
StorageResult<fs::path> check_clip_path(const std::optional<std::string>& folder, std::string_view clip) {
    auto refused = [&] {
        return std::unexpected(StorageError::database(
            fmt::format("Speaker clip must lie inside the meeting directory: {}", clip)));
    };
    if (!folder || folder->empty() || clip.empty() || clip.front() == '/' ||
        clip.find('\\') != std::string_view::npos || clip.find('\0') != std::string_view::npos) {
        return refused();
    }
    for (const auto part : split_slash(clip)) {
        if (!is_plain_file_name(part)) return refused();
    }
    const fs::path root = canonicalize_path(fs::path(*folder));
    const fs::path file = canonicalize_path(root / fs::path(clip));
    if (!strictly_inside(file, root)) return refused();
    return file;
}

StorageResult<void> insert_screenshot_rows(Connection& c, std::int64_t meeting_id,
                                           const std::optional<std::string>& folder,
                                           std::span<const ScreenshotFile> files) {
    // No files means success even without a recording directory. That lets a bundle import call
    // this unconditionally for meetings that have neither.
    if (files.empty()) return {};
    if (!folder || folder->empty()) {
        return std::unexpected(
            StorageError::database(fmt::format("Meeting {} has no recording directory", meeting_id)));
    }
    const auto refused = [] {
        return std::unexpected(StorageError::database(std::string(screenshot_refused)));
    };
    const fs::path root = canonicalize_path(fs::path(*folder));
    const fs::path shots = canonicalize_path(root / "screenshots");
    if (!same_path(parent_or_self(shots), root)) return refused();
    for (const auto& file : files) {
        // Callers pass full paths here, so the test works backwards from the canonical path: its
        // parent must be the canonical screenshots folder, and the name stored below is taken from
        // it rather than from the caller's text.
        const fs::path path = canonicalize_path(file.path);
        const fs::path name = path.filename();
        if (name.empty() || ascii_lower(name.extension().string()) != ".png") return refused();
        if (!same_path(parent_or_self(path), shots)) return refused();
        if (!norv::is_regular_file(path)) return refused();
        const std::string name_text = name.string();
        // The name goes into a text column, so one that is not valid UTF-8 is refused rather than
        // altered; an altered name would no longer lead back to the file.
        if (!brund::is_utf8(name_text)) return refused();
        BRUND_TRY(execute(c,
                          "INSERT OR IGNORE INTO meeting_screenshots (meeting_id, timestamp_ms, "
                          "relative_path) VALUES (?, ?, ?)",
                          meeting_id, file.timestamp_ms, fmt::format("{}/{}", "screenshots", name_text)));
    }
    return {};
}

// The join brings the meeting's recording_path along with each row, so the files can be resolved
// without a second query. Equal timestamps are ordered by id, which keeps the list stable.
StorageResult<std::vector<ScreenshotRow>> query_screenshots(Connection& c, std::int64_t meeting_id) {
    return query_list(
        c,
        "SELECT s.id, s.meeting_id, s.timestamp_ms, s.relative_path, m.recording_path FROM "
        "meeting_screenshots s JOIN meetings m ON m.id = s.meeting_id WHERE s.meeting_id = ? ORDER BY "
        "s.timestamp_ms, s.id",
        screenshot_from_row, meeting_id);
}

StorageResult<std::vector<MeetingContextItem>> query_context_items(Connection& c, std::int64_t meeting_id) {
    const auto folder = BRUND_TRY(meeting_recording_dir(c, meeting_id));
    if (!folder)
        return std::unexpected(
            StorageError(ContextItemError{ContextItemErrorKind::MeetingNotFound, meeting_id, {}}));
    auto items = BRUND_TRY(query_list(c,
                                      "SELECT id, meeting_id, kind, timestamp_ms, source, sender, "
                                      "external_id, text, link_url, relative_path FROM "
                                      "meeting_context_items WHERE meeting_id = ? ORDER BY timestamp_ms, id",
                                      context_item_from_row, meeting_id));
    // Stored rows are held to much the same rules as new ones, so callers get either a list in
    // which each item passed or an error for the first that did not, in timestamp order.
    for (const auto& item : items) {
        if (item.source.empty())
            return std::unexpected(StorageError(ContextItemError{ContextItemErrorKind::EmptySource, 0, {}}));
        if (item.external_id.empty()) {
            return std::unexpected(
                StorageError(ContextItemError{ContextItemErrorKind::EmptyExternalId, 0, {}}));
        }
        if (item.kind == ContextItemKind::File) {
            auto resolved = resolve_context_file(*folder, item.relative_path, false);
            if (!resolved) return std::unexpected(StorageError(std::move(resolved).error()));
        } else if (item.relative_path) {
            return std::unexpected(StorageError(invalid_path(item.relative_path)));
        }
    }
    return items;
}

// ---- operations ------------------------------------------------------------------------------

StorageResult<std::vector<ScreenshotRow>> fetch_screenshots(const Database& db, std::int64_t meeting_id) {
    return db.read_transaction([&](Connection& c) { return query_screenshots(c, meeting_id); });
}

// The rows are fetched first and the disk is looked at afterwards, outside the read transaction.
// Rows whose meeting has no recording_path, whose path is refused or whose file is gone are
// skipped without an error, so the result can be shorter than what fetch_screenshots returns.
StorageResult<std::vector<std::pair<MeetingScreenshot, fs::path>>> list_screenshot_files(
    const Database& db, std::int64_t meeting_id) {
    const auto rows = BRUND_TRY(fetch_screenshots(db, meeting_id));
    std::vector<std::pair<MeetingScreenshot, fs::path>> out;
    for (const auto& row : rows) {
        if (!row.recording_path) continue;
        auto path = resolve_screenshot_path(*row.recording_path, row.screenshot.relative_path);
        if (!path || !norv::is_regular_file(*path)) continue;
        out.emplace_back(row.screenshot, std::move(*path));
    }
    return out;
}

StorageResult<std::vector<MeetingScreenshot>> list_meeting_screenshots(const Database& db,
                                                                       std::int64_t meeting_id) {
    // Goes through the file listing rather than the table, so a screenshot is reported only if its
    // file was there at the time of the call.
    const auto files = BRUND_TRY(list_screenshot_files(db, meeting_id));
    std::vector<MeetingScreenshot> out;
    out.reserve(files.size());
    for (const auto& [shot, path] : files) out.push_back(shot);
    return out;
}

StorageResult<std::vector<MeetingContextItem>> fetch_context_items(const Database& db,
                                                                   std::int64_t meeting_id) {
    return db.read_transaction([&](Connection& c) { return query_context_items(c, meeting_id); });
}

// Rows are written under the `meeting_id` argument; the meeting_id inside an item is not
// consulted. Items are handled in order, so if two share source and external id, the later one
// wins.
StorageResult<void> upsert_context_items(const Database& db, std::int64_t meeting_id,
                                         std::span<const MeetingContextItem> items) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        const auto folder = BRUND_TRY(meeting_recording_dir(c, meeting_id));
        if (!folder) {
            return std::unexpected(
                StorageError(ContextItemError{ContextItemErrorKind::MeetingNotFound, meeting_id, {}}));
        }
        for (const auto& item : items) {
            // The trimmed values are both checked and stored. They form the conflict key, so " 42
            // " and "42" from the same source meet in one row instead of making two.
            const std::string source(brund::trim(item.source));
            const std::string external_id(brund::trim(item.external_id));
            if (source.empty())
                return std::unexpected(
                    StorageError(ContextItemError{ContextItemErrorKind::EmptySource, 0, {}}));
            if (external_id.empty()) {
                return std::unexpected(
                    StorageError(ContextItemError{ContextItemErrorKind::EmptyExternalId, 0, {}}));
            }
            // A path belongs to file items only: a File item must have one that resolves to an
            // existing file, and an item of another kind is refused if it carries one.
            if (item.kind == ContextItemKind::File) {
                auto resolved = resolve_context_file(*folder, item.relative_path, true);
                if (!resolved) return std::unexpected(StorageError(std::move(resolved).error()));
            } else if (item.relative_path) {
                return std::unexpected(StorageError(invalid_path(item.relative_path)));
            }
            // A conflict updates the existing row, which keeps its id, and replaces the other
            // columns with the new values, including absent ones: an item sent again without a
            // link loses the old link. Timestamps below 1 are stored as 0, so -250 becomes 0.
            BRUND_TRY(execute(
                c,
                "INSERT INTO meeting_context_items (meeting_id, kind, timestamp_ms, source, sender, "
                "external_id, text, "
                "link_url, relative_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(meeting_id, source, "
                "external_id) "
                "DO UPDATE SET kind = excluded.kind, timestamp_ms = excluded.timestamp_ms, sender = "
                "excluded.sender, "
                "text = excluded.text, link_url = excluded.link_url, relative_path = excluded.relative_path",
                meeting_id, to_text(item.kind), item.timestamp_ms < 1 ? std::int64_t{0} : item.timestamp_ms,
                source, item.sender, external_id, item.text, item.link_url, item.relative_path));
        }
        return {};
    });
}

StorageResult<void> add_screenshots(const Database& db, std::int64_t meeting_id,
                                    std::span<const ScreenshotFile> files) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        const auto folder = BRUND_TRY(meeting_recording_dir(c, meeting_id));
        // A missing meeting and one without a recording_path are treated alike here: both reach
        // insert_screenshot_rows as no folder, which is an error unless `files` is empty.
        return insert_screenshot_rows(c, meeting_id, folder ? *folder : std::nullopt, files);
    });
}

// Returns the number of staged entries handled, not of new rows; entries that updated an existing
// item count too.
StorageResult<std::size_t> import_staged_context_items(const Database& db, std::int64_t meeting_id,
                                                       const fs::path& meeting_folder) {
    const auto entries = read_staged_context(meeting_folder);
    if (entries.empty()) return std::size_t{0};
    std::vector<MeetingContextItem> items;
    items.reserve(entries.size());
    for (const auto& e : entries) items.push_back(context_entry_to_item(e, meeting_id));
    // Staging data may be removed only after the upsert has succeeded. On an error the function
    // leaves here and the entries stay for another attempt; repeating the import is harmless to
    // the rows, because the same source and external id update instead of adding.
    BRUND_TRY(upsert_context_items(db, meeting_id, items));
    remove_staged_context(meeting_folder);
    return entries.size();
}

}  // namespace norv
