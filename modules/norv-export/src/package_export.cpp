/*
 * Writes a meeting out as a package, either as a plain folder or as a single zip archive.
 * gather_package first lists what goes in (folders, source files and the manifest text) and
 * refuses a meeting without a valid uuid; package_write_folder then copies that list to disk,
 * while package_export hands it to the archive writer. Both build under a hidden temporary name
 * beside the target and rename it at the end, so a failed run leaves nothing half-written under
 * the final name. A missing screenshot stops the export, whereas tracks, speaker clips and context
 * files that do not qualify are left out.
 */
#include "norv-export/package_export.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "brund-support/text.h"
#include "brund-support/time.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"
#include "norv-core/media_layout.h"
#include "norv-export/package_manifest.h"
#include "package_contents.h"
#include "package_zip.h"
#include "removal_guard.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view track_names[] = {"me.m4a", "me.wav", "others.m4a", "others.wav", "note.wav"};

brund::IoError io_from(const std::error_code& code, std::string context) {
    return brund::IoError::from_error_code(code, std::move(context));
}

// Looks at the path itself, not at what a link points to, so a dangling link also counts as
// something in the way.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A bare name such as "talk.norv" has an empty parent path; "." stands in for it so that folder
// creation and joining still work.
fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Creates one level only and fails when the path already exists, unlike create_directories.
// Callers rely on this to know that the folder is new and theirs to remove.
std::expected<void, brund::IoError> make_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0)
        return std::unexpected(brund::IoError::from_errno(errno, "create " + path.string()));
    return {};
}

// The path's "/"-separated parts joined onto `base`; empty parts are skipped.
fs::path join_parts(fs::path base, std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty()) base /= std::string(part);
        if (slash == std::string_view::npos) return base;
        start = slash + 1;
    }
}

// Only `text` is lower-cased, so `suffix` must be given in lower case or it never matches.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           brund::ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// ---- the package folder ----------------------------------------------------------------------

PortableMeeting portable_meeting(const Meeting& m) {
    return PortableMeeting{m.title,
                           m.app_source,
                           m.started_at,
                           m.ended_at,
                           m.duration_seconds,
                           m.template_id,
                           m.language,
                           m.summary_model,
                           m.created_at,
                           m.status,
                           m.attendees,
                           m.inter_track_offset_ms,
                           m.seeded_speaker_names,
                           m.kind};
}

// A segment without word timings keeps `words` unset, which stays distinct from a segment whose
// word list is empty.
PortableSegment portable_segment(const TranscriptSegment& s) {
    PortableSegment out{s.speaker_label, s.start_ms, s.end_ms, s.text, s.confidence, std::nullopt};
    if (s.words) {
        out.words.emplace();
        for (const auto& w : *s.words) out.words->push_back({w.text, w.start_ms, w.end_ms, w.confidence});
    }
    return out;
}

// Adds each screenshot to the contents and lists it in `out`, with two kinds of outcome. No media
// folder, an unsafe path or a missing file fails the export, because the meeting would be
// incomplete; a link, a non-file or a name that is not a UTF-8 ".png" is skipped and does not
// appear in the manifest either.
PackageResult<void> gather_screenshots(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                       PackageContents& contents, std::vector<PortableScreenshot>& out) {
    for (const auto& shot : bundle.screenshots) {
        if (!media) return package_failure(PackageErrorKind::Incomplete, shot.relative_path);
        auto file = join_asset_path(*media, shot.relative_path);
        if (!file) return package_failure(PackageErrorKind::UnsafePath, shot.relative_path);
        std::error_code ec;
        (void)fs::status(*file, ec);
        // status() follows links and sets the error code for a missing file, so a dangling link
        // ends here as Incomplete. A link whose target exists gets past this and is dropped by the
        // symlink_status test below.
        if (ec) return package_failure(PackageErrorKind::Incomplete, shot.relative_path);
        if (!fs::is_regular_file(fs::symlink_status(*file, ec))) continue;
        const std::string name = file->filename().native();
        if (!brund::is_utf8(name) || !brund::to_lower(name).ends_with(".png")) continue;
        BRUND_TRY(as_package(contents.add_folders("media/screenshots")));
        BRUND_TRY(as_package(contents.add_file("media/screenshots/" + name, *file)));
        out.push_back({shot.timestamp_ms, "media/screenshots/" + name});
    }
    return {};
}

// Lists every speaker in order, with or without a clip. A clip that is absent, unresolvable or
// outside the clips folder only leaves clip_path unset, while a failure to add a qualifying clip
// fails the export.
PackageResult<void> gather_speakers(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                    bool include_media, PackageContents& contents,
                                    std::vector<PortableSpeaker>& out) {
    std::map<fs::path, std::string> copied;  // canonical source -> package path
    for (std::size_t position = 0; position < bundle.speakers.size(); ++position) {
        const Speaker& speaker = bundle.speakers[position];
        PortableSpeaker portable{speaker.label, speaker.display_name, std::nullopt};
        if (include_media && speaker.clip_path && media) {
            std::optional<fs::path> clip;
            // An absolute clip path is taken as it stands and a relative one is joined to the
            // media folder. Both must then pass the same test of lying directly in "clips", so an
            // absolute path gains no extra reach.
            if (speaker.clip_path->starts_with('/')) {
                clip = fs::path(*speaker.clip_path);
            } else if (auto joined = join_asset_path(*media, *speaker.clip_path)) {
                clip = std::move(*joined);
            }
            if (clip && is_regular_file_in_folder(*clip, *media / "clips")) {
                std::error_code ec;
                const fs::path canonical = fs::canonical(*clip, ec);
                if (ec) return package_io_failure(io_from(ec, "resolve " + clip->string()));
                // Speakers that share one clip file share one package entry. The key is the
                // canonical path, so two spellings of the same file, one absolute and one
                // relative, are still recognised as one.
                if (auto known = copied.find(canonical); known != copied.end()) {
                    portable.clip_path = known->second;
                } else {
                    BRUND_TRY(as_package(contents.add_folders("media/clips")));
                    std::string name = clip->filename().native();
                    if (!brund::is_utf8(name)) name = "clip";
                    // The sources all lie directly in one folder, so names clash mainly through
                    // the "clip" fallback above. If "clip" is taken, the speaker at position 3
                    // gets "3-clip".
                    if (contents.contains("media/clips/" + name))
                        name = std::to_string(position) + "-" + name;
                    BRUND_TRY(as_package(contents.add_file("media/clips/" + name, *clip)));
                    portable.clip_path = "media/clips/" + name;
                    copied.emplace(canonical, *portable.clip_path);
                }
            }
        }
        out.push_back(std::move(portable));
    }
    return {};
}

// Accepts only relative paths below "context/" with no backslash and no ".." part.
// "context/a/b.txt" passes, while "context/../x" and "./context/x" are refused. This is a test of
// the text alone; context_file checks the disk afterwards.
bool plain_context_path(std::string_view path) {
    if (path.empty() || path.starts_with('/') || path.starts_with('\\') || path.starts_with("./"))
        return false;
    if (path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) ==
            "..")
            return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return path.starts_with("context/");
}

// Compares whole path components, not characters, so "/a/bc" does not count as inside "/a/b". The
// final test makes the folder itself fail, since nothing of the file path is left over. Both paths
// should be canonical, or links and ".." would defeat the comparison.
bool inside_folder(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

// The meeting file of a context item that goes into a package, and its
// path there; none, with a warning, when the path or the file does not
// qualify.
std::optional<std::pair<fs::path, std::string>> context_file(const MeetingContextItem& item,
                                                             const std::optional<fs::path>& meeting_folder) {
    if (!item.relative_path || item.kind != ContextItemKind::File || !meeting_folder) return std::nullopt;
    const std::string& stored = *item.relative_path;
    if (!plain_context_path(stored)) {
        spdlog::warn("package export: skipping unsafe context path {}", stored);
        return std::nullopt;
    }
    fs::path file = join_parts(*meeting_folder, stored);
    std::error_code ec;
    // symlink_status refuses a link in the last component. A link in a folder on the way is not
    // seen here; the canonical comparison below catches it if it leads out of the meeting folder.
    const bool regular = fs::is_regular_file(fs::symlink_status(file, ec)) && !ec;
    const fs::path canonical = regular ? fs::canonical(file, ec) : fs::path();
    // Each step runs only if the one before succeeded, because canonical() clears the shared error
    // code when it succeeds and would otherwise hide an earlier failure.
    const fs::path canonical_folder = regular && !ec ? fs::canonical(*meeting_folder, ec) : fs::path();
    if (!regular || ec || !inside_folder(canonical, canonical_folder)) {
        spdlog::warn("package export: context file {} missing or not a regular file", stored);
        return std::nullopt;
    }
    return std::pair{std::move(file), "media/" + stored};
}

// Returns the package path to record in the manifest, or none. Failures become warnings here, so a
// context item whose file cannot be added still goes into the manifest with its text and link.
std::optional<std::string> gather_context_file(const MeetingContextItem& item,
                                               const std::optional<fs::path>& meeting_folder,
                                               PackageContents& contents) {
    auto found = context_file(item, meeting_folder);
    if (!found) return std::nullopt;
    auto& [file, package_path] = *found;
    // The parent folders are entered before the file. For "media/context/a.txt" the part up to the
    // last slash gives "media/context".
    auto added = contents.add_folders(package_path.substr(0, package_path.rfind('/')));
    if (added) added = contents.add_file(package_path, file);
    if (!added) {
        spdlog::warn("package export: copying context file {} failed: {}", *item.relative_path,
                     added.error().message());
        return std::nullopt;
    }
    return package_path;
}

// Everything a package folder holds, its manifest included; nothing is
// copied yet. `shown_root` stands for the package folder in error texts.
PackageResult<PackageContents> gather_package(const MeetingExport& bundle,
                                              const std::optional<fs::path>& media,
                                              const fs::path& shown_root, PackageExportOptions options) {
    const brund::UtcTime exported_at = brund::utc_now();
    // package_export does not check the uuid itself and depends on this test; package_write_folder
    // tests earlier as well, before it creates any folder.
    if (!bundle.meeting.uuid || !is_package_uuid(*bundle.meeting.uuid))
        return package_failure(PackageErrorKind::NoStableIdentity);

    PackageContents contents(shown_root);
    BRUND_TRY(as_package(contents.add_folders("media")));
    if (options.include_media && media) {
        for (std::string_view track : track_names) {
            const fs::path file = *media / track;
            // Tracks are optional: a meeting may have any of these names or none. One that is
            // missing, a link or not a regular file is passed over without an error.
            if (!is_regular_file_in_folder(file, *media)) continue;
            BRUND_TRY(as_package(contents.add_file("media/" + std::string(track), file)));
        }
    }

    MeetingPackageManifest manifest;
    manifest.format_version = 1;
    // is_package_uuid accepts both cases, so the uuid is lower-cased to give one meeting the same
    // spelling in every package.
    manifest.meeting_uuid = brund::ascii_lower(*bundle.meeting.uuid);
    manifest.exported_at = exported_at;
    // include_media governs the tracks and the speaker clips but not the screenshots. A meeting
    // that has screenshots therefore needs a media folder even when that option is off.
    BRUND_TRY(gather_screenshots(bundle, media, contents, manifest.screenshots));
    BRUND_TRY(gather_speakers(bundle, media, options.include_media, contents, manifest.speakers));
    manifest.meeting = portable_meeting(bundle.meeting);
    for (const auto& segment : bundle.segments) manifest.transcript.push_back(portable_segment(segment));
    if (bundle.summary) {
        const Summary& s = *bundle.summary;
        manifest.summary = PortableSummary{s.template_id, s.markdown, s.model, s.generated_at};
    }
    if (options.include_action_items) {
        for (const auto& item : bundle.action_items)
            manifest.action_items.push_back(
                {item.kind, item.text, item.assignee, item.done, item.source_quote});
    }
    for (const auto& item : bundle.context_items) {
        manifest.context_items.push_back({item.kind, item.timestamp_ms, item.source, item.sender,
                                          item.external_id, item.text, item.link_url,
                                          gather_context_file(item, media, contents)});
    }

    // The manifest text is made last, because the gather steps above fill in its package paths and
    // these must match the entries that were really added.
    auto text = manifest_to_json(manifest);
    if (!text) return package_failure(PackageErrorKind::Json, text.error());
    BRUND_TRY(as_package(contents.add_text("manifest.json", std::move(*text))));
    return contents;
}

// O_EXCL makes the call fail if anything already exists at the path, so an existing file is never
// overwritten. A failed write leaves the partial file behind for the caller to remove.
std::expected<void, brund::IoError> write_new_file(const fs::path& path, std::string_view bytes) {
    brund::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(brund::IoError::from_errno(errno, "create " + path.string()));
    while (!bytes.empty()) {
        // write() may take fewer bytes than offered, so the loop drops what was written and goes
        // on with the rest. A call interrupted by a signal before it wrote anything is simply
        // repeated.
        const ssize_t wrote = ::write(fd.get(), bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(brund::IoError::from_errno(errno, "write " + path.string()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

// Copies the contents into a fresh, empty folder.
PackageResult<void> copy_contents(const PackageContents& contents, const fs::path& folder) {
    // make_folder does not create missing parents, so items() has to yield a folder before
    // anything inside it. The empty path stands for the package folder, which already exists.
    for (const auto& [path, item] : contents.items()) {
        if (path.empty()) continue;
        const fs::path at = join_parts(folder, path);
        if (item.folder) {
            BRUND_TRY(as_package(make_folder(at)));
        } else if (item.text) {
            BRUND_TRY(as_package(write_new_file(at, *item.text)));
        } else {
            BRUND_TRY(as_package(copy_to_new_file(item.source, at)));
        }
    }
    return {};
}

std::expected<void, brund::IoError> sync_file(int fd, const fs::path& file) {
    if (::fsync(fd) != 0) return std::unexpected(brund::IoError::from_errno(errno, "sync " + file.string()));
    return {};
}

}  // namespace

// Checks the 8-4-4-4-12 layout: 36 characters, dashes at indexes 8, 13, 18 and 23, hex digits of
// either case elsewhere. The version and variant digits are not examined.
bool is_package_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Finds the last component that is neither empty nor ".", so "out/talk.norv/." gives "talk.norv".
// A path such as "/" or "a/..", or a name that is not UTF-8, fails with EINVAL, since no file
// could be named after it.
std::expected<std::string, brund::IoError> destination_file_name(const fs::path& path) {
    const std::string& text = path.native();
    std::string_view last;
    std::size_t start = 0;
    // Using <= lets the scan visit the empty component after a trailing slash; start then becomes
    // size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        const std::string_view component(text.data() + start, slash - start);
        if (!component.empty() && component != ".") last = component;
        start = slash + 1;
    }
    if (last.empty() || last == ".." || !brund::is_utf8(last))
        return std::unexpected(brund::IoError::with_text(EINVAL, "destination has no file name"));
    return std::string(last);
}

// Never overwrites: the first test gives a clear EEXIST text, and copy_options::none makes
// copy_file itself fail on an existing destination.
std::expected<void, brund::IoError> copy_to_new_file(const fs::path& source, const fs::path& destination) {
    if (exists_no_follow(destination))
        return std::unexpected(brund::IoError::with_text(EEXIST, destination.string() + " exists"));
    std::error_code ec;
    fs::copy_file(source, destination, fs::copy_options::none, ec);
    if (ec) return std::unexpected(io_from(ec, "copy " + source.string() + " to " + destination.string()));
    return {};
}

// True only for a file directly in `folder`, not in a subfolder, because the canonical parent must
// equal the canonical folder. The last component may not be a link, but `folder` may be reached
// through one, since both sides are resolved. Any error counts as false.
bool is_regular_file_in_folder(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return false;
    const fs::path file = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec) return false;
    return file.parent_path() == canonical_folder;
}

// Copies one context file into a folder on disk, choosing it by the same rules as the package
// contents. The returned path is relative to `staging` and starts with "media/"; none means the
// file was skipped or could not be copied, with the item itself unaffected.
std::optional<std::string> export_context_file(const MeetingContextItem& item,
                                               const std::optional<fs::path>& meeting_folder,
                                               const fs::path& staging) {
    auto found = context_file(item, meeting_folder);
    if (!found) return std::nullopt;
    auto& [file, package_path] = *found;
    const fs::path destination = join_parts(staging, package_path);
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) {
        spdlog::warn("package export: copying context file {} failed: {}", *item.relative_path, ec.message());
        return std::nullopt;
    }
    if (auto copied = copy_to_new_file(file, destination); !copied) {
        spdlog::warn("package export: copying context file {} failed: {}", *item.relative_path,
                     copied.error().message());
        return std::nullopt;
    }
    return package_path;
}

// Creates a package folder at `target`, which must not exist yet. The uuid and the name are
// checked before anything is created, but the parent folders made here stay in place if a later
// step fails.
PackageResult<void> package_write_folder(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                         const fs::path& target, PackageExportOptions options) {
    if (!bundle.meeting.uuid || !is_package_uuid(*bundle.meeting.uuid))
        return package_failure(PackageErrorKind::NoStableIdentity);
    const std::string name = BRUND_TRY(as_package(destination_file_name(target)));
    const fs::path parent = folder_of(target);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return package_io_failure(io_from(ec, "create " + parent.string()));
    if (exists_no_follow(target)) return package_failure(PackageErrorKind::AlreadyExists, target.string());

    const PackageContents contents = BRUND_TRY(gather_package(bundle, media, target, options));
    // The staging folder shares its parent with the target, so the closing rename stays on one
    // filesystem and needs no copying. The fresh uuid keeps parallel exports apart: "talk.norv" is
    // built in ".talk.norv-" followed by the uuid.
    const fs::path staging = parent / ("." + name + "-" + brund::new_uuid_v4());
    BRUND_TRY(as_package(make_folder(staging)));
    RemovalGuard guard(staging);
    BRUND_TRY(copy_contents(contents, staging));

    // Gathering and copying can take long, so the target is tested again. Without this, rename()
    // would quietly replace an empty folder that appeared in the meantime.
    if (exists_no_follow(target)) return package_failure(PackageErrorKind::AlreadyExists, target.string());
    if (::rename(staging.c_str(), target.c_str()) != 0)
        return package_io_failure(brund::IoError::from_errno(errno, "rename " + staging.string()));
    // From here the staging path no longer exists and the package belongs to the caller. Each
    // earlier return leaves the guard armed, so the staging folder is removed.
    guard.disarm();
    return {};
}

// The archive is zipped straight from the meeting's files: a package folder
// copied first would only double the disk traffic of the audio.
PackageResult<void> package_export(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                   const fs::path& destination, std::string_view folder_name,
                                   PackageExportOptions options) {
    const std::string name = BRUND_TRY(as_package(destination_file_name(destination)));
    const fs::path folder = folder_of(destination);
    auto components = safe_relative_path(folder_name);
    // The archive has a single top folder, so the name must be exactly one safe component:
    // "talk.norv" is accepted, "a/b" and ".." are not.
    if (!components || components->size() != 1)
        return package_failure(PackageErrorKind::UnsafePath, std::string(folder_name));
    const PackageContents contents = BRUND_TRY(gather_package(bundle, media, folder_name, options));

    const fs::path temp = folder / ("." + name + "-" + brund::new_uuid_v4() + ".tmp");
    // The guard is set before the file is opened, so a failed open has to disarm it; O_EXCL may
    // have failed because the path belongs to another file.
    RemovalGuard temp_guard(temp);
    brund::UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        temp_guard.disarm();  // someone else's file
        return package_io_failure(brund::IoError::from_errno(errno, "create " + temp.string()));
    }
    BRUND_TRY(write_package_archive(fd.get(), contents, std::string(folder_name)));
    // The data is forced to disk before the rename, so that a crash cannot leave the final name
    // pointing at an archive whose contents were never stored.
    BRUND_TRY(as_package(sync_file(fd.get(), temp)));
    // release() gives up ownership first, so the descriptor is not closed a second time on return.
    // The result matters because some filesystems report a failed write only at close.
    if (::close(fd.release()) != 0)
        return package_io_failure(brund::IoError::from_errno(errno, "close " + temp.string()));
    // Unlike package_write_folder, this replaces an existing file at the destination, in one step:
    // a reader sees either the old archive or the new one.
    if (::rename(temp.c_str(), destination.c_str()) != 0)
        return package_io_failure(brund::IoError::from_errno(errno, "rename " + temp.string()));
    temp_guard.disarm();
    return {};
}

// Derives the folder name inside an archive from the file name, ignoring ASCII case in the
// endings. "Talk.ZIP" and "Talk.norv.zip" both give "Talk.norv", and "Talk.NORV" stays as it is.
std::string package_folder_name(std::string_view file_name) {
    std::string name(file_name);
    if (ends_with_ascii_ci(name, ".zip")) name.resize(name.size() - 4);
    if (!ends_with_ascii_ci(name, ".norv")) name += ".norv";
    return name;
}

// Exports with media and action items included. The parent folder is created here because
// package_export expects it to exist.
PackageResult<void> package_export_to_path(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                           const fs::path& destination) {
    const std::string name = BRUND_TRY(as_package(destination_file_name(destination)));
    const fs::path folder = folder_of(destination);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return package_io_failure(io_from(ec, "create " + folder.string()));
    return package_export(bundle, media, destination, package_folder_name(name),
                          {.include_media = true, .include_action_items = true});
}

}  // namespace norv
