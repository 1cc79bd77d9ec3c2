#include "norv-audio/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio_log.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"
#include "dir_handle.h"
#include "norv-audio/journal.h"
#include "sweep_internal.h"

namespace norv {

namespace fs = std::filesystem;
using brund::IoError;

namespace audio_detail {

std::optional<fs::path> resolve_path(const fs::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace audio_detail

namespace {

using audio_detail::entry_exists;
using audio_detail::resolve_path;

// Root itself counts: every component of root, in order, starts `path`.
bool starts_with_components(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (const auto& part : root) {
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

constexpr std::string_view quarantine_prefix = ".verworfen-";
constexpr std::int64_t seconds_per_day = 86'400;

struct DirEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

struct Listing {
    DirHandle dir;
    std::vector<DirEntry> entries;
    int read_error = 0;  // errno of a readdir that failed part-way; the entries before it are kept
};

// Lists an open folder ("." and ".." left out); takes the descriptor.
std::expected<Listing, IoError> list_fd(brund::UniqueFd fd, const fs::path& shown) {
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return std::unexpected(IoError::from_errno(errno, "list " + shown.string()));
    fd.release();
    Listing listing{DirHandle(dir), {}, 0};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            listing.read_error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.entries.push_back(DirEntry{std::string(name), entry->d_type});
    }
    return listing;
}

enum class Follow { No, Yes };

brund::UniqueFd open_dir_at(int at, const char* name, Follow follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (follow == Follow::No) flags |= O_NOFOLLOW;
    return brund::UniqueFd(::openat(at, name, flags));
}

std::expected<Listing, IoError> list_dir(const fs::path& dir, Follow follow) {
    brund::UniqueFd fd = open_dir_at(AT_FDCWD, dir.c_str(), follow);
    if (!fd) return std::unexpected(IoError::from_errno(errno, "list " + dir.string()));
    return list_fd(std::move(fd), dir);
}

// A folder by its entry type, links not followed; by its metadata when the
// listing does not tell.
bool is_folder_entry(int dirfd, const DirEntry& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
    struct stat st {};
    return ::fstatat(dirfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Everything is opened relative to its folder's descriptor and never through
// a link, so a link swapped in during the walk is counted, not entered.
std::expected<void, IoError> add_usage(brund::UniqueFd fd, const fs::path& shown, FolderUsage& usage) {
    Listing listing = BRUND_TRY(list_fd(std::move(fd), shown));
    if (listing.read_error != 0) {
        return std::unexpected(IoError::from_errno(listing.read_error, "list " + shown.string()));
    }
    const int dirfd = ::dirfd(listing.dir.get());
    for (const DirEntry& entry : listing.entries) {
        struct stat st {};
        if (::fstatat(dirfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(IoError::from_errno(errno, "inspect " + (shown / entry.name).string()));
        }
        if (S_ISDIR(st.st_mode)) {
            brund::UniqueFd sub = open_dir_at(dirfd, entry.name.c_str(), Follow::No);
            if (!sub)
                return std::unexpected(IoError::from_errno(errno, "list " + (shown / entry.name).string()));
            BRUND_TRY(add_usage(std::move(sub), shown / entry.name, usage));
        } else {
            usage.files += 1;
            usage.bytes += static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
        }
    }
    return {};
}

// Deletes the folders below `fd` and nothing else: an entry that is not a
// folder (one that appeared after the folder was counted empty) makes the
// removal fail instead of being deleted.
std::expected<void, IoError> remove_empty_folders_below(brund::UniqueFd fd, const fs::path& shown) {
    Listing listing = BRUND_TRY(list_fd(std::move(fd), shown));
    if (listing.read_error != 0) {
        return std::unexpected(IoError::from_errno(listing.read_error, "list " + shown.string()));
    }
    const int dirfd = ::dirfd(listing.dir.get());
    for (const DirEntry& entry : listing.entries) {
        const fs::path sub_shown = shown / entry.name;
        brund::UniqueFd sub = open_dir_at(dirfd, entry.name.c_str(), Follow::No);
        if (!sub) return std::unexpected(IoError::from_errno(ENOTEMPTY, "remove folder " + shown.string()));
        BRUND_TRY(remove_empty_folders_below(std::move(sub), sub_shown));
        if (::unlinkat(dirfd, entry.name.c_str(), AT_REMOVEDIR) != 0) {
            return std::unexpected(IoError::from_errno(errno, "remove folder " + sub_shown.string()));
        }
    }
    return {};
}

std::expected<void, IoError> remove_empty_tree(const fs::path& folder) {
    brund::UniqueFd fd = open_dir_at(AT_FDCWD, folder.c_str(), Follow::No);
    if (!fd) return std::unexpected(IoError::from_errno(errno, "remove folder " + folder.string()));
    BRUND_TRY(remove_empty_folders_below(std::move(fd), folder));
    if (::rmdir(folder.c_str()) != 0) {
        return std::unexpected(IoError::from_errno(errno, "remove folder " + folder.string()));
    }
    return {};
}

bool is_identifier(std::string_view text) {
    return brund::is_canonical_uuid(text);
}

bool has_upper_case(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// "YYYY-MM-DD" of the instant's UTC date; none for years that need more or
// fewer than four digits, which no quarantine folder can be named after.
std::optional<std::string> utc_date_text(brund::UtcTime time) {
    const brund::CivilDateTime civil = brund::to_civil(time);
    if (civil.year < 0 || civil.year > 9999) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}", civil.year, civil.month, civil.day);
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int to_int(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// Exactly the form utc_date_text writes, and a date that exists.
std::optional<brund::CivilDate> parse_date_text(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::string_view year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
    if (!all_digits(year) || !all_digits(month) || !all_digits(day)) return std::nullopt;
    const brund::CivilDate date{to_int(year), to_int(month), to_int(day)};
    if (!brund::days_from_civil(date.year, date.month, date.day)) return std::nullopt;
    return date;
}

std::int64_t day_number(const brund::CivilDate& date) {
    return brund::days_from_civil(date.year, date.month, date.day).value_or(0);
}

bool date_before(const brund::CivilDate& a, const brund::CivilDate& b) {
    return day_number(a) < day_number(b);
}

}  // namespace

namespace audio_detail {

// The canonical form of `candidate`, also when it does not exist: the nearest
// ancestor that resolves, then the missing names after it. Names are taken
// from the end; "." and empty names are passed over, and each ".." cancels
// the next name (or, past all names, goes up from the resolved ancestor),
// as the kernel would read the path once the missing folders exist.
std::optional<fs::path> resolve_leniently(const fs::path& candidate) {
    if (auto resolved = resolve_path(candidate)) return resolved;
    std::vector<fs::path> parts(candidate.begin(), candidate.end());
    std::vector<fs::path> tail;  // from the end
    std::size_t ups = 0;
    std::size_t count = parts.size();
    while (count > 0) {
        const fs::path& last = parts[count - 1];
        if (last.has_root_name() || last.has_root_directory()) return std::nullopt;
        if (last == "..") {
            ++ups;
        } else if (!last.empty() && last != ".") {
            if (ups > 0) {
                --ups;
            } else {
                tail.push_back(last);
            }
        }
        --count;
        if (count == 0) return std::nullopt;
        fs::path parent;
        for (std::size_t i = 0; i < count; ++i) parent /= parts[i];
        if (auto resolved = resolve_path(parent)) {
            fs::path out = *resolved;
            for (; ups > 0 && out.has_relative_path(); --ups) out = out.parent_path();
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) out /= *it;
            return out;
        }
    }
    return std::nullopt;
}

bool lies_strictly_inside(const fs::path& root, const fs::path& candidate) {
    const std::optional<fs::path> resolved = resolve_leniently(candidate);
    if (!resolved || !starts_with_components(*resolved, root)) return false;
    auto part = resolved->begin();
    for (auto r = root.begin(); r != root.end(); ++r) ++part;
    return std::any_of(part, resolved->end(),
                       [](const fs::path& name) { return !name.empty() && name != "."; });
}

}  // namespace audio_detail

bool is_recording_folder_name(std::string_view name) {
    std::string_view rest;
    bool two_allowed = false;
    if (name.starts_with("rec-")) {
        rest = name.substr(4);
        two_allowed = true;
    } else if (name.starts_with("note-")) {
        rest = name.substr(5);
        two_allowed = true;
    } else if (name.starts_with("staging-")) {
        rest = name.substr(8);
    } else {
        return false;
    }
    if (is_identifier(rest)) return true;
    if (!two_allowed || rest.size() != 73 || rest[36] != '-') return false;
    const std::string_view first = rest.substr(0, 36), second = rest.substr(37);
    return is_identifier(first) && !has_upper_case(first) && is_identifier(second);
}

bool path_resolves_inside(const fs::path& root, const fs::path& candidate) {
    const std::optional<fs::path> resolved = audio_detail::resolve_leniently(candidate);
    return starts_with_components(resolved.value_or(candidate), root);
}

fs::path canonicalize_or_self(const fs::path& path) {
    return resolve_path(path).value_or(path);
}

std::expected<FolderUsage, IoError> folder_usage(const fs::path& path) {
    brund::UniqueFd fd = open_dir_at(AT_FDCWD, path.c_str(), Follow::No);
    if (!fd) return std::unexpected(IoError::from_errno(errno, "list " + path.string()));
    FolderUsage usage;
    BRUND_TRY(add_usage(std::move(fd), path, usage));
    return usage;
}

std::expected<fs::path, IoError> move_into_quarantine(const fs::path& quarantine, const fs::path& folder,
                                                      std::string_view name) {
    std::error_code ec;
    fs::create_directories(quarantine, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec, "create folder " + quarantine.string()));
    fs::path target = quarantine / name;
    for (std::uint64_t n = 2;; ++n) {
        if (!entry_exists(target)) {
            // Never replaces: rename(2) would put a folder over an empty one
            // that appeared since the check.
            if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                return target;
            }
            if (errno == EINVAL) {
                // A file system without RENAME_NOREPLACE.
                if (::rename(folder.c_str(), target.c_str()) == 0) return target;
                return std::unexpected(IoError::from_errno(errno, "move " + folder.string()));
            }
            if (errno != EEXIST)
                return std::unexpected(IoError::from_errno(errno, "move " + folder.string()));
        }
        target = quarantine / fmt::format("{}-{}", name, n);
    }
}

SweepReport recording_sweep(const brund::Env& env, const fs::path& recordings,
                            std::span<const fs::path> meeting_folders, std::chrono::seconds min_age,
                            SweepMode mode) {
    SweepReport report;
    report.dry_run = mode == SweepMode::DryRun;
    const std::optional<fs::path> root = resolve_path(recordings);
    if (!root) return report;

    const auto outside = static_cast<std::uint64_t>(
        std::count_if(meeting_folders.begin(), meeting_folders.end(),
                      [&](const fs::path& folder) { return !path_resolves_inside(*root, folder); }));
    if (outside != 0) {
        audio_log(env, brund::LogLevel::Warn,
                  fmt::format("Recording sweep skipped: {} meeting(s) point outside the recordings folder (a "
                              "relocated copy?)",
                              outside));
        report.meetings_outside = outside;
        return report;
    }

    std::set<fs::path> known;
    for (const fs::path& folder : meeting_folders) known.insert(canonicalize_or_self(folder));

    const brund::UtcTime now = env.now();
    const std::optional<brund::UtcTime> cutoff =
        min_age.count() == std::numeric_limits<std::int64_t>::min()
            ? std::nullopt
            : brund::add_seconds(now, -static_cast<std::int64_t>(min_age.count()));

    // Read whole before anything moves, so the moves cannot change what is seen.
    auto listing = list_dir(recordings, Follow::Yes);
    if (!listing) return report;

    const std::optional<std::string> date = utc_date_text(now);
    const std::optional<fs::path> quarantine =
        date ? std::optional(*root / (std::string(quarantine_prefix) + *date)) : std::nullopt;

    for (const DirEntry& entry : listing->entries) {
        const fs::path path = recordings / entry.name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const fs::path canon = canonicalize_or_self(path);
        if (!canon.has_parent_path() || canon.parent_path() != *root) continue;
        if (!brund::is_utf8(entry.name) || !is_recording_folder_name(entry.name)) continue;
        if (known.contains(canon)) continue;
        const bool time_valid = st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000;
        const brund::UtcTime modified =
            time_valid ? brund::UtcTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}
                       : brund::add_seconds(now, 365 * seconds_per_day).value_or(now);
        if (!cutoff || !(modified < *cutoff)) continue;
        if (recording_sidecar_exists(path)) continue;

        const auto usage = folder_usage(path);
        if (!usage) {
            report.failed += 1;
            audio_log(env, brund::LogLevel::Warn,
                      fmt::format("an orphaned recording folder could not be read; it stays where it is: {}",
                                  usage.error().log_text()));
            continue;
        }
        if (usage->files > 0) {
            if (!quarantine) {
                // Only a clock beyond year 9999 gets here; dry runs count it the same way.
                report.failed += 1;
                audio_log(env, brund::LogLevel::Warn,
                          fmt::format("could not move an orphaned recording folder into the quarantine: {}",
                                      IoError::other("the date has no quarantine folder name",
                                                     "move " + path.string())
                                          .log_text()));
            } else if (mode == SweepMode::DryRun) {
                report.quarantined += 1;
                report.quarantined_bytes += usage->bytes;
            } else if (auto moved = move_into_quarantine(*quarantine, path, entry.name)) {
                report.quarantined += 1;
                report.quarantined_bytes += usage->bytes;
                report.quarantine_folder = *quarantine;
            } else {
                report.failed += 1;
                audio_log(env, brund::LogLevel::Warn,
                          fmt::format("could not move an orphaned recording folder into the quarantine: {}",
                                      moved.error().log_text()));
            }
        } else if (mode == SweepMode::DryRun) {
            report.removed_empty += 1;
        } else if (remove_empty_tree(path)) {
            report.removed_empty += 1;
        } else {
            report.failed += 1;
        }
    }

    if (report.quarantined + report.removed_empty + report.failed != 0) {
        const std::string_view verb = report.dry_run ? "would be" : "were";
        audio_log(
            env, brund::LogLevel::Info,
            fmt::format("Recording sweep: {} folder(s) {} quarantined ({} bytes), {} empty folder(s) {} "
                        "removed, {} failed",
                        report.quarantined, verb, report.quarantined_bytes, report.removed_empty, verb,
                        report.failed));
    }
    return report;
}

QuarantineSummary quarantine_summary(const fs::path& recordings, brund::CivilDate today) {
    QuarantineSummary summary;
    auto listing = list_dir(recordings, Follow::Yes);
    if (!listing) return summary;
    const int dirfd = ::dirfd(listing->dir.get());
    const std::int64_t today_number = day_number(today);
    for (const DirEntry& entry : listing->entries) {
        const std::string_view name = entry.name;
        if (!brund::is_utf8(name) || name.size() < 11 || !name.starts_with(quarantine_prefix)) continue;
        const std::optional<brund::CivilDate> date = parse_date_text(name.substr(quarantine_prefix.size()));
        if (!date || !is_folder_entry(dirfd, entry)) continue;
        brund::UniqueFd fd = open_dir_at(dirfd, entry.name.c_str(), Follow::No);
        if (!fd) continue;
        auto held = list_fd(std::move(fd), recordings / entry.name);
        if (!held) continue;
        const int held_fd = ::dirfd(held->dir.get());
        const auto count = static_cast<std::uint64_t>(
            std::count_if(held->entries.begin(), held->entries.end(),
                          [&](const DirEntry& e) { return is_folder_entry(held_fd, e); }));
        if (count == 0) continue;
        summary.folders += count;
        if (auto usage = folder_usage(recordings / entry.name)) summary.bytes += usage->bytes;
        if (today_number - day_number(*date) >= 14) summary.held_two_weeks += count;
        if (!summary.oldest || date_before(*date, *summary.oldest)) summary.oldest = date;
    }
    return summary;
}

}  // namespace norv
