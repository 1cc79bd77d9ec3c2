/*
 * Brings an opened package into the recordings folder and returns the meeting data that belongs to
 * it. package_import unpacks an archive first, checks every file the manifest names, copies the
 * files into a staging folder, renames that to its final name and only then builds the bundle,
 * whose paths refer to the final place. Nothing is written to the recordings folder until all
 * checks have passed. ImportUuidLock lets callers keep two imports of the same uuid from running
 * at once; package_import does not take the lock itself.
 */
#include "norv-export/package_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "removal_guard.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view import_track_names[] = {"me.m4a", "me.wav", "others.m4a", "others.wav",
                                                   "note.wav"};

bool path_taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string join(const std::vector<std::string>& components) {
    std::string out;
    for (const auto& c : components) {
        if (!out.empty()) out += '/';
        out += c;
    }
    return out;
}

// Compares component by component, so "/a/bc" is not inside "/a/b", and equal paths give false.
// Both sides should be canonical.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end();
}

bool is_png_name(const std::string& name) {
    return name.size() >= 4 && brund::ascii_lower(name.substr(name.size() - 4)) == ".png";
}

// Where a package path lands in the meeting folder, and how it is stored.
std::string without_media(const std::string& path) {
    // Packages keep files under "media/", while a meeting folder holds them at its top:
    // "media/clips/a.wav" becomes "clips/a.wav". The 6 is the length of the prefix.
    if (path.starts_with("media/")) return path.substr(6);
    return path;
}

// Checks a path named by the manifest for form and then on disk, and adds it to `out`. With
// `at_least` the file may lie deeper than `parts`, as context files do; otherwise the depth must
// match exactly.
PackageResult<void> check_named(const fs::path& root, const std::string& path, std::size_t parts,
                                std::string_view folder, bool png_only, bool at_least,
                                std::set<std::string>& out) {
    const auto components = BRUND_TRY(safe_relative_path(path));
    // The size test comes first and guards the indexing of components[0] and [1], so `parts` must
    // be at least 2.
    const bool shape = (at_least ? components.size() >= parts : components.size() == parts) &&
                       components[0] == "media" && components[1] == folder &&
                       (!png_only || is_png_name(components.back()));
    if (!shape) return package_failure(PackageErrorKind::UnsafePath, path);
    BRUND_TRY(package_file_check(root, components));
    out.insert(path);
    return {};
}

}  // namespace

// Walks from the root to the file with lstat, so a link at any step below the root is refused.
// Every step but the last must be a folder and the last a regular file. The components must
// already have come through safe_relative_path or be fixed names, since they are joined as they
// are.
PackageResult<void> package_file_check(const fs::path& root, const std::vector<std::string>& components) {
    const std::string relative = join(components);
    fs::path step = root;
    for (std::size_t i = 0; i < components.size(); ++i) {
        step /= components[i];
        struct stat info {};
        if (::lstat(step.c_str(), &info) != 0) return package_failure(PackageErrorKind::Incomplete, relative);
        if (S_ISLNK(info.st_mode)) return package_failure(PackageErrorKind::UnsafePath, relative);
        const bool last = i + 1 == components.size();
        if (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
            return package_failure(PackageErrorKind::Incomplete, relative);
    }
    std::error_code ec;
    const fs::path file = fs::canonical(step, ec);
    if (ec) return package_failure(PackageErrorKind::Incomplete, relative);
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return package_failure(PackageErrorKind::NotPackage);
    // It is the parent that must lie strictly inside the root, so a file directly at the top of
    // the package fails even though it is inside.
    if (!strictly_inside(file.parent_path(), canonical_root))
        return package_failure(PackageErrorKind::UnsafePath, relative);
    return {};
}

PackageResult<ImportedMeetingBundle> package_import(const OpenedPackage& package, const fs::path& recordings,
                                                    const fs::path& temp_folder) {
    // Declared ahead of everything that reads the unpacked files, so it is destroyed last. It
    // stays empty for a package opened as a folder, because that folder is the user's own and must
    // not be removed.
    std::optional<RemovalGuard> extraction;
    fs::path root = package.source.path;
    if (package.source.kind == PackageSource::Kind::Archive) {
        root = BRUND_TRY(
            package_extract_to_staging(package.source.path, package.source.root_prefix, temp_folder));
        extraction.emplace(root);
    }
    const MeetingPackageManifest& manifest = package.manifest;

    std::set<std::string> paths;  // sorted, each once
    for (std::string_view track : import_track_names) {
        const std::string path = "media/" + std::string(track);
        std::error_code ec;
        // Tracks are not named in the manifest, so they are looked up by name and a missing one is
        // fine. One that exists must pass the full check: a link to a real file is found here and
        // then fails the import.
        if (!fs::exists(fs::status(root / "media" / track, ec))) continue;
        BRUND_TRY(package_file_check(root, {"media", std::string(track)}));
        paths.insert(path);
    }
    for (const auto& shot : manifest.screenshots)
        BRUND_TRY(check_named(root, shot.relative_path, 3, "screenshots", true, false, paths));
    for (const auto& speaker : manifest.speakers) {
        if (speaker.clip_path)
            BRUND_TRY(check_named(root, *speaker.clip_path, 3, "clips", false, false, paths));
    }
    for (const auto& item : manifest.context_items) {
        if (item.relative_path)
            BRUND_TRY(check_named(root, *item.relative_path, 3, "context", false, true, paths));
    }

    std::error_code ec;
    fs::create_directories(recordings, ec);
    if (ec) return package_io_failure(brund::IoError::from_error_code(ec, "create " + recordings.string()));
    // Staging inside the recordings folder keeps the later rename on one filesystem, so the
    // finished meeting appears in one step.
    const fs::path staging = recordings / ("staging-" + brund::new_uuid_v4());
    if (::mkdir(staging.c_str(), 0777) != 0)
        return package_io_failure(brund::IoError::from_errno(errno, "create " + staging.string()));
    // Covers each early return below. It is not disarmed after the rename, by which time nothing
    // is left at the staging path.
    RemovalGuard staging_guard(staging);
    for (const auto& path : paths) {
        fs::path destination = staging;
        for (const auto& part : BRUND_TRY(safe_relative_path(without_media(path)))) destination /= part;
        fs::create_directories(destination.parent_path(), ec);
        if (ec)
            return package_io_failure(brund::IoError::from_error_code(ec, "create " + destination.string()));
        fs::path source = root;
        for (const auto& part : BRUND_TRY(safe_relative_path(path))) source /= part;
        fs::copy_file(source, destination, fs::copy_options::none, ec);
        if (ec) return package_io_failure(brund::IoError::from_error_code(ec, "copy " + path));
        // copy_file carries over the mode of the source; this replaces it with read and write for
        // the owner, whatever the package had.
        fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write, ec);
        if (ec)
            return package_io_failure(brund::IoError::from_error_code(ec, "chmod " + destination.string()));
    }

    const std::string kind = manifest.meeting.kind == MeetingKind::Note ? "note" : "rec";
    fs::path folder = recordings / (kind + "-" + package.meeting_uuid);
    bool placed = false;
    // The plain name is tried first, such as "rec-" plus the uuid. If it is taken, or becomes
    // taken between the test and the rename, the code below adds a fresh uuid, so an existing
    // meeting folder is kept. A rename that fails with the name still free is a real error.
    if (!path_taken(folder)) {
        if (::rename(staging.c_str(), folder.c_str()) == 0) {
            placed = true;
        } else if (!path_taken(folder)) {
            return package_io_failure(brund::IoError::from_errno(errno, "rename " + staging.string()));
        }
    }
    if (!placed) {
        folder = recordings / (kind + "-" + package.meeting_uuid + "-" + brund::new_uuid_v4());
        if (::rename(staging.c_str(), folder.c_str()) != 0)
            return package_io_failure(brund::IoError::from_errno(errno, "rename " + staging.string()));
    }

    ImportedMeetingBundle bundle;
    bundle.folder = folder;
    const PortableMeeting& m = manifest.meeting;
    Meeting& meeting = bundle.meeting;
    meeting.uuid = package.meeting_uuid;
    meeting.title = m.title;
    meeting.app_source = m.app_source;
    meeting.started_at = m.started_at;
    meeting.ended_at = m.ended_at;
    meeting.duration_seconds = m.duration_seconds;
    meeting.template_id = m.template_id;
    meeting.language = m.language;
    meeting.summary_model = m.summary_model;
    meeting.created_at = m.created_at;
    meeting.status = m.status;
    meeting.attendees = m.attendees;
    meeting.inter_track_offset_ms = m.inter_track_offset_ms;
    meeting.seeded_speaker_names = m.seeded_speaker_names;
    meeting.kind = m.kind;
    // Holds the final folder, which is known only after the rename; the staging path would already
    // be stale.
    meeting.recording_path = folder.string();
    for (const auto& s : manifest.transcript) {
        TranscriptSegment segment;
        segment.speaker_label = s.speaker_label;
        segment.text = s.text;
        segment.start_ms = s.start_ms;
        segment.end_ms = s.end_ms;
        segment.confidence = s.confidence;
        if (s.words) {
            segment.words.emplace();
            for (const auto& w : *s.words)
                segment.words->push_back({w.text, w.start_ms, w.end_ms, w.confidence});
        }
        bundle.segments.push_back(std::move(segment));
    }
    for (const auto& s : manifest.speakers) {
        Speaker speaker;
        speaker.label = s.label;
        speaker.display_name = s.display_name;
        // Paths in the bundle are relative to the meeting folder and must match where the copy
        // loop put the files, so both use without_media.
        if (s.clip_path) speaker.clip_path = without_media(*s.clip_path);
        bundle.speakers.push_back(std::move(speaker));
    }
    if (manifest.summary) {
        Summary summary;
        summary.template_id = manifest.summary->template_id;
        summary.markdown = manifest.summary->markdown;
        summary.model = manifest.summary->model;
        summary.generated_at = manifest.summary->generated_at;
        bundle.summary = std::move(summary);
    }
    for (const auto& a : manifest.action_items) {
        ActionItem item;
        item.kind = a.kind;
        item.text = a.text;
        item.assignee = a.assignee;
        item.done = a.done;
        item.source_quote = a.source_quote;
        // The package does not record where an action item came from, so each imported one is
        // marked as coming from the meeting.
        item.source = ActionItemSource::Meeting;
        bundle.action_items.push_back(std::move(item));
    }
    for (const auto& s : manifest.screenshots) {
        MeetingScreenshot shot;
        // A negative screenshot time is raised to 0, so -250 becomes 0. Context item times below
        // are taken over unchanged.
        shot.timestamp_ms = s.timestamp_ms < 0 ? 0 : s.timestamp_ms;
        shot.relative_path = without_media(s.relative_path);
        bundle.screenshots.push_back(std::move(shot));
    }
    for (const auto& c : manifest.context_items) {
        MeetingContextItem item;
        item.kind = c.kind;
        item.timestamp_ms = c.timestamp_ms;
        item.source = c.source;
        item.external_id = c.external_id;
        item.sender = c.sender;
        item.text = c.text;
        item.link_url = c.link_url;
        if (c.relative_path) item.relative_path = without_media(*c.relative_path);
        bundle.context_items.push_back(std::move(item));
    }
    return bundle;
}

// Deletes the folder of an import with everything in it. A folder that is already gone counts as
// success, but after an error some of the files may remain.
std::expected<void, brund::IoError> remove_imported_folder(ImportedMeetingBundle bundle) {
    std::error_code ec;
    fs::remove_all(bundle.folder, ec);
    if (ec) return std::unexpected(brund::IoError::from_error_code(ec, "remove " + bundle.folder.string()));
    return {};
}

ImportUuidLock& ImportUuidLock::instance() {
    static auto* lock = new ImportUuidLock;  // never freed: imports may run until the process ends
    return *lock;
}

// Blocks until no one else holds this uuid, then marks it busy; imports of different uuids do not
// wait for each other. A thread that asks again for a uuid it still holds would wait forever.
ImportUuidLock::Guard ImportUuidLock::acquire(std::string uuid) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !busy_.contains(uuid); });
    busy_.insert(uuid);
    return Guard(*this, std::move(uuid));
}

void ImportUuidLock::release(const std::string& uuid) {
    {
        std::lock_guard lock(mutex_);
        busy_.erase(uuid);
    }
    // Waiters may be after different uuids, so all are woken and each tests its own. Waking just
    // one could pick a thread whose uuid is still busy and leave the right one asleep.
    released_.notify_all();
}

}  // namespace norv
