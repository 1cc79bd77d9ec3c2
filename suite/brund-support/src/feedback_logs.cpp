/*
 * Builds one text excerpt from the recent log files of a folder, within a fixed byte budget. The
 * files are listed newest first and spend the budget in that order, so older ones are cut or
 * dropped when it runs short. Each file is repaired to valid UTF-8, has the home folder masked and
 * is then trimmed to its end. Files that can't be read are passed over, so the result may be empty
 * but no error is reported.
 */
#include "brund-support/feedback_logs.h"

#include <sys/stat.h>

#include <algorithm>
#include <ranges>
#include <string_view>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "brund-support/text.h"

namespace brund {

namespace {

struct Candidate {
    UtcTime modified;
    std::filesystem::path path;
};

// Each occurrence, left to right and without overlaps.
std::string replace_home(std::string_view text, std::string_view home) {
    std::string out;
    out.reserve(text.size());
    // An empty home would match at 0 for ever without shortening text; the caller's length test
    // rules that out.
    for (std::size_t at; (at = text.find(home)) != std::string_view::npos;) {
        out.append(text.substr(0, at));
        out.push_back('~');
        text.remove_prefix(at + home.size());
    }
    out.append(text);
    return out;
}

// The end of `content` that fits in `room` bytes, starting on a character
// and, when it holds a line feed, just after its first one.
std::string_view kept_end(std::string_view content, std::size_t room) {
    if (content.size() <= room) return content;
    // Counting back from the end may land inside a character, so start only moves forward, which
    // keeps the result within room.
    std::size_t start = content.size() - room;
    while (!is_char_boundary(content, start)) ++start;
    std::string_view kept = content.substr(start);
    if (const std::size_t line = kept.find('\n'); line != std::string_view::npos)
        kept.remove_prefix(line + 1);
    return kept;
}

}  // namespace

std::vector<std::filesystem::path> recent_log_files(const std::filesystem::path& folder, UtcTime cutoff) {
    std::vector<Candidate> candidates;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // A folder that can't be opened gives an empty list, and an error on the way keeps what was
    // found so far.
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        struct stat info {};
        // lstat does not follow symbolic links, so a link is skipped even when it points to a
        // regular file.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const UtcTime modified{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                               static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
        if (modified < cutoff) continue;
        candidates.push_back({modified, it->path()});
    }
    std::ranges::stable_sort(candidates, std::ranges::greater{}, &Candidate::modified);
    std::vector<std::filesystem::path> paths;
    paths.reserve(candidates.size());
    for (Candidate& candidate : candidates) paths.push_back(std::move(candidate.path));
    return paths;
}

std::string collect_feedback_logs(const std::filesystem::path& log_folder,
                                  const std::optional<std::string>& home, UtcTime now) {
    const UtcTime cutoff{now.seconds - feedback_log_max_age_seconds, now.nanos};
    const bool mask = home && home->size() >= 2;
    std::vector<std::string> sections;
    std::size_t budget = feedback_log_budget;
    for (const std::filesystem::path& file : recent_log_files(log_folder, cutoff)) {
        // Too little room is left for a useful piece, and the files still to come are older.
        if (budget < feedback_log_min_room) break;
        auto bytes = read_file(file);
        if (!bytes) continue;
        std::string content = to_valid_utf8(*bytes);
        // Masking comes before trimming, so a cut can't leave part of a home path that no longer
        // matches.
        if (mask) content = replace_home(content, *home);
        std::string section = "===== " + to_valid_utf8(file.filename().native()) + " =====\n";
        const std::size_t room = budget > section.size() ? budget - section.size() : 0;
        section += kept_end(content, room);
        // The header counts too and may alone exceed the budget, so the subtraction stops at zero
        // instead of wrapping.
        budget -= std::min(budget, section.size());
        sections.push_back(std::move(section));
    }
    // Oldest first, so the newest lines end the excerpt.
    std::string excerpt;
    for (const std::string& section : std::views::reverse(sections)) {
        if (!excerpt.empty()) excerpt.push_back('\n');
        excerpt += section;
    }
    return excerpt;
}

}  // namespace brund
