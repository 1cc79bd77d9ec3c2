#include "norv-export/package_export.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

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
#include "removal_guard.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view track_names[] = {"me.m4a", "me.wav", "others.m4a", "others.wav", "note.wav"};

brund::IoError io_from(const std::error_code& code, std::string context) {
    return brund::IoError::from_error_code(code, std::move(context));
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::expected<void, brund::IoError> make_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0)
        return std::unexpected(brund::IoError::from_errno(errno, "create " + path.string()));
    return {};
}

std::expected<void, brund::IoError> make_folder_if_missing(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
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

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           brund::ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// ---- the archive -----------------------------------------------------------------------------

constexpr zip_uint16_t dos_date_1980 = 33;  // 1980-01-01
constexpr zip_uint16_t dos_time_midnight = 0;

bool stored_name(std::string_view path) {
    return ends_with_ascii_ci(path, ".png") || ends_with_ascii_ci(path, ".m4a") ||
           ends_with_ascii_ci(path, ".mp4");
}

std::string zip_error_text(zip_t* archive) {
    return zip_strerror(archive);
}

PackageResult<void> settle_entry(zip_t* archive, zip_int64_t index, mode_t mode) {
    if (zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), dos_time_midnight, dos_date_1980,
                             0) != 0 ||
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16) != 0)
        return std::unexpected(damaged_archive_error(zip_error_text(archive)));
    return {};
}

PackageResult<void> add_directory(zip_t* archive, const std::string& name) {
    const zip_int64_t index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) return std::unexpected(damaged_archive_error(zip_error_text(archive)));
    return settle_entry(archive, index, S_IFDIR | 0755);
}

PackageResult<void> add_file(zip_t* archive, const std::string& name, const fs::path& file) {
    // The file's bytes are read in pieces when the archive is written.
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source)
        return package_io_failure(brund::IoError::other(zip_error_text(archive), "read " + file.string()));
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return std::unexpected(damaged_archive_error(zip_error_text(archive)));
    }
    const bool stored = stored_name(name);
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 6) != 0)
        return std::unexpected(damaged_archive_error(zip_error_text(archive)));
    return settle_entry(archive, index, S_IFREG | 0644);
}

// Depth first: a folder's children in byte order, then its subfolders in
// the same order, each wholly before the next.
PackageResult<void> add_tree(zip_t* archive, const fs::path& package_folder, const std::string& folder_name) {
    BRUND_TRY(add_directory(archive, folder_name + "/"));
    struct Pending {
        fs::path folder;
        std::string inside;
    };
    std::vector<Pending> stack{{package_folder, {}}};
    while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(pending.folder, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().native());
        if (ec) return package_io_failure(io_from(ec, "list " + pending.folder.string()));
        std::sort(names.begin(), names.end());
        std::vector<Pending> children;
        for (const auto& name : names) {
            const fs::path full = pending.folder / name;
            if (!brund::is_utf8(name))
                return package_failure(PackageErrorKind::UnsafePath, brund::to_valid_utf8(full.native()));
            const std::string inside = pending.inside.empty() ? name : pending.inside + "/" + name;
            const fs::file_status status = fs::symlink_status(full, ec);
            if (ec) return package_io_failure(io_from(ec, "stat " + full.string()));
            if (fs::is_regular_file(status)) {
                BRUND_TRY(add_file(archive, folder_name + "/" + inside, full));
            } else if (fs::is_directory(status)) {
                BRUND_TRY(add_directory(archive, folder_name + "/" + inside + "/"));
                children.push_back({full, inside});
            }
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
    return {};
}

PackageResult<void> write_archive(const fs::path& file, const fs::path& package_folder,
                                  const std::string& folder_name) {
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(damaged_archive_error(text));
    }
    if (auto added = add_tree(archive, package_folder, folder_name); !added) {
        zip_discard(archive);
        return added;
    }
    if (zip_close(archive) != 0) {
        std::string text = zip_error_text(archive);
        zip_discard(archive);
        return std::unexpected(damaged_archive_error(text));
    }
    return {};
}

std::expected<void, brund::IoError> sync_file(const fs::path& file) {
    brund::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(brund::IoError::from_errno(errno, "open " + file.string()));
    if (::fsync(fd.get()) != 0)
        return std::unexpected(brund::IoError::from_errno(errno, "sync " + file.string()));
    return {};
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

PortableSegment portable_segment(const TranscriptSegment& s) {
    PortableSegment out{s.speaker_label, s.start_ms, s.end_ms, s.text, s.confidence, std::nullopt};
    if (s.words) {
        out.words.emplace();
        for (const auto& w : *s.words) out.words->push_back({w.text, w.start_ms, w.end_ms, w.confidence});
    }
    return out;
}

PackageResult<void> copy_screenshots(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                     const fs::path& staging, std::vector<PortableScreenshot>& out) {
    for (const auto& shot : bundle.screenshots) {
        if (!media) return package_failure(PackageErrorKind::Incomplete, shot.relative_path);
        auto file = join_asset_path(*media, shot.relative_path);
        if (!file) return package_failure(PackageErrorKind::UnsafePath, shot.relative_path);
        std::error_code ec;
        (void)fs::status(*file, ec);
        if (ec) return package_failure(PackageErrorKind::Incomplete, shot.relative_path);
        if (!fs::is_regular_file(fs::symlink_status(*file, ec))) continue;
        const std::string name = file->filename().native();
        if (!brund::is_utf8(name) || !brund::to_lower(name).ends_with(".png")) continue;
        BRUND_TRY(as_package(make_folder_if_missing(staging / "media" / "screenshots")));
        BRUND_TRY(as_package(copy_to_new_file(*file, staging / "media" / "screenshots" / name)));
        out.push_back({shot.timestamp_ms, "media/screenshots/" + name});
    }
    return {};
}

PackageResult<void> copy_speakers(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                  const fs::path& staging, bool include_media,
                                  std::vector<PortableSpeaker>& out) {
    std::map<fs::path, std::string> copied;  // canonical source -> package path
    for (std::size_t position = 0; position < bundle.speakers.size(); ++position) {
        const Speaker& speaker = bundle.speakers[position];
        PortableSpeaker portable{speaker.label, speaker.display_name, std::nullopt};
        if (include_media && speaker.clip_path && media) {
            std::optional<fs::path> clip;
            if (speaker.clip_path->starts_with('/')) {
                clip = fs::path(*speaker.clip_path);
            } else if (auto joined = join_asset_path(*media, *speaker.clip_path)) {
                clip = std::move(*joined);
            }
            if (clip && is_regular_file_in_folder(*clip, *media / "clips")) {
                std::error_code ec;
                const fs::path canonical = fs::canonical(*clip, ec);
                if (ec) return package_io_failure(io_from(ec, "resolve " + clip->string()));
                if (auto known = copied.find(canonical); known != copied.end()) {
                    portable.clip_path = known->second;
                } else {
                    BRUND_TRY(as_package(make_folder_if_missing(staging / "media" / "clips")));
                    std::string name = clip->filename().native();
                    if (!brund::is_utf8(name)) name = "clip";
                    if (exists_no_follow(staging / "media" / "clips" / name))
                        name = std::to_string(position) + "-" + name;
                    BRUND_TRY(as_package(copy_to_new_file(*clip, staging / "media" / "clips" / name)));
                    portable.clip_path = "media/clips/" + name;
                    copied.emplace(canonical, *portable.clip_path);
                }
            }
        }
        out.push_back(std::move(portable));
    }
    return {};
}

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

bool inside_folder(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

}  // namespace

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

std::expected<std::string, brund::IoError> destination_file_name(const fs::path& path) {
    const std::string& text = path.native();
    std::string_view last;
    std::size_t start = 0;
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

std::expected<void, brund::IoError> copy_to_new_file(const fs::path& source, const fs::path& destination) {
    if (exists_no_follow(destination))
        return std::unexpected(brund::IoError::with_text(EEXIST, destination.string() + " exists"));
    std::error_code ec;
    fs::copy_file(source, destination, fs::copy_options::none, ec);
    if (ec) return std::unexpected(io_from(ec, "copy " + source.string() + " to " + destination.string()));
    return {};
}

bool is_regular_file_in_folder(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return false;
    const fs::path file = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec) return false;
    return file.parent_path() == canonical_folder;
}

std::optional<std::string> export_context_file(const MeetingContextItem& item,
                                               const std::optional<fs::path>& meeting_folder,
                                               const fs::path& staging) {
    if (!item.relative_path || item.kind != ContextItemKind::File || !meeting_folder) return std::nullopt;
    const std::string& stored = *item.relative_path;
    if (!plain_context_path(stored)) {
        spdlog::warn("package export: skipping unsafe context path {}", stored);
        return std::nullopt;
    }
    const fs::path file = join_parts(*meeting_folder, stored);
    std::error_code ec;
    const bool regular = fs::is_regular_file(fs::symlink_status(file, ec)) && !ec;
    const fs::path canonical = regular ? fs::canonical(file, ec) : fs::path();
    const fs::path canonical_folder = regular && !ec ? fs::canonical(*meeting_folder, ec) : fs::path();
    if (!regular || ec || !inside_folder(canonical, canonical_folder)) {
        spdlog::warn("package export: context file {} missing or not a regular file", stored);
        return std::nullopt;
    }
    const std::string package_path = "media/" + stored;
    const fs::path destination = join_parts(staging, package_path);
    fs::create_directories(destination.parent_path(), ec);
    if (ec) {
        spdlog::warn("package export: copying context file {} failed: {}", stored, ec.message());
        return std::nullopt;
    }
    if (auto copied = copy_to_new_file(file, destination); !copied) {
        spdlog::warn("package export: copying context file {} failed: {}", stored, copied.error().message());
        return std::nullopt;
    }
    return package_path;
}

PackageResult<void> package_write_folder(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                         const fs::path& target, PackageExportOptions options) {
    const brund::UtcTime exported_at = brund::utc_now();
    if (!bundle.meeting.uuid || !is_package_uuid(*bundle.meeting.uuid))
        return package_failure(PackageErrorKind::NoStableIdentity);
    const std::string uuid = brund::ascii_lower(*bundle.meeting.uuid);

    const std::string name = BRUND_TRY(as_package(destination_file_name(target)));
    const fs::path parent = folder_of(target);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return package_io_failure(io_from(ec, "create " + parent.string()));
    if (exists_no_follow(target)) return package_failure(PackageErrorKind::AlreadyExists, target.string());

    const fs::path staging = parent / ("." + name + "-" + brund::new_uuid_v4());
    BRUND_TRY(as_package(make_folder(staging)));
    RemovalGuard guard(staging);
    BRUND_TRY(as_package(make_folder(staging / "media")));

    if (options.include_media && media) {
        for (std::string_view track : track_names) {
            const fs::path file = *media / track;
            if (!is_regular_file_in_folder(file, *media)) continue;
            BRUND_TRY(as_package(copy_to_new_file(file, staging / "media" / track)));
        }
    }

    MeetingPackageManifest manifest;
    manifest.format_version = 1;
    manifest.meeting_uuid = uuid;
    manifest.exported_at = exported_at;
    BRUND_TRY(copy_screenshots(bundle, media, staging, manifest.screenshots));
    BRUND_TRY(copy_speakers(bundle, media, staging, options.include_media, manifest.speakers));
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
                                          export_context_file(item, media, staging)});
    }

    auto text = manifest_to_json(manifest);
    if (!text) return package_failure(PackageErrorKind::Json, text.error());
    {
        brund::UniqueFd fd(
            ::open((staging / "manifest.json").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) return package_io_failure(brund::IoError::from_errno(errno, "create manifest.json"));
        std::string_view rest = *text;
        while (!rest.empty()) {
            const ssize_t wrote = ::write(fd.get(), rest.data(), rest.size());
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return package_io_failure(brund::IoError::from_errno(errno, "write manifest.json"));
            }
            rest.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }

    if (exists_no_follow(target)) return package_failure(PackageErrorKind::AlreadyExists, target.string());
    if (::rename(staging.c_str(), target.c_str()) != 0)
        return package_io_failure(brund::IoError::from_errno(errno, "rename " + staging.string()));
    guard.disarm();
    return {};
}

PackageResult<void> package_export(const MeetingExport& bundle, const std::optional<fs::path>& media,
                                   const fs::path& destination, std::string_view folder_name,
                                   PackageExportOptions options) {
    const std::string name = BRUND_TRY(as_package(destination_file_name(destination)));
    const fs::path folder = folder_of(destination);
    auto components = safe_relative_path(folder_name);
    if (!components || components->size() != 1)
        return package_failure(PackageErrorKind::UnsafePath, std::string(folder_name));

    const std::string uuid = brund::new_uuid_v4();
    const fs::path staging = folder / ("." + name + "-" + uuid);
    BRUND_TRY(as_package(make_folder(staging)));
    RemovalGuard staging_guard(staging);
    const fs::path package_folder = staging / std::string(folder_name);
    BRUND_TRY(package_write_folder(bundle, media, package_folder, options));

    const fs::path temp = folder / ("." + name + "-" + uuid + ".tmp");
    RemovalGuard temp_guard(temp);
    {
        brund::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) {
            temp_guard.disarm();  // someone else's file
            return package_io_failure(brund::IoError::from_errno(errno, "create " + temp.string()));
        }
    }
    BRUND_TRY(write_archive(temp, package_folder, std::string(folder_name)));
    BRUND_TRY(as_package(sync_file(temp)));
    if (::rename(temp.c_str(), destination.c_str()) != 0)
        return package_io_failure(brund::IoError::from_errno(errno, "rename " + temp.string()));
    temp_guard.disarm();
    return {};
}

std::string package_folder_name(std::string_view file_name) {
    std::string name(file_name);
    if (ends_with_ascii_ci(name, ".zip")) name.resize(name.size() - 4);
    if (!ends_with_ascii_ci(name, ".norv")) name += ".norv";
    return name;
}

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
