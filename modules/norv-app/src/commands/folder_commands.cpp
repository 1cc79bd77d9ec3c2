// The synchronous commands with which the pages reach the desktop: the
// opener (links, files of the data folder, the data and log folders), the
// overlays' size and place, the start at login and the retention preview.
// The page may open or reveal files only inside the data folder and only a
// short list of link schemes; everything else is refused with a message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "command_call.h"
#include "norv-app/lifecycle/launch_at_login.h"
#include "norv-app/processing/audio_retention.h"
#include "norv-app/shell/diagnostics_bundle.h"
#include "norv-app/shell/file_drops.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/session_services.h"
#include "norv-app/state/test_build.h"
#include "norv-core/app_results.h"
#include "norv-core/dictation_store.h"

namespace norv {

namespace fs = std::filesystem;

namespace folder_commands {

constexpr std::string_view outside_data_folder = "Only files in norv's data folder can be opened here.";
constexpr std::string_view not_openable =
    "This file cannot be opened directly. Use Show in folder to inspect it.";

constexpr std::array<std::string_view, 29> openable_extensions = {
    "md",   "pdf",  "txt",  "csv",  "xml",  "rtf",  "png",  "jpg",  "gif",  "tif",
    "wav",  "mp3",  "m4a",  "ogg",  "mp4",  "mov",  "odt",  "ods",  "odp",  "json",
    "jpeg", "webp", "heic", "tiff", "flac", "webm", "docx", "xlsx", "pptx",
};

constexpr std::array<std::string_view, 7> link_prefixes = {
    "http://", "https://", "mailto:", "ms-settings:", "wesk:", "norv:", "sorle:",
};

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// The first bytes of programs, scripts and shortcuts.
bool marks_a_program(std::string_view head) {
    static constexpr std::string_view signatures[] = {
        "MZ",
        "#!",
        "\x7f"
        "ELF",
        std::string_view("\x4c\x00\x00\x00", 4),  // Windows shell link
        "\xfe\xed\xfa\xce",
        "\xfe\xed\xfa\xcf",
        "\xce\xfa\xed\xfe",
        "\xcf\xfa\xed\xfe",
        "\xca\xfe\xba\xbe",
        "\xca\xfe\xba\xbf",
        "\xbe\xba\xfe\xca",
        "\xbf\xba\xfe\xca",
    };
    if (starts_with_any(head, signatures)) return true;
    constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        std::string_view line = brund::trim(head.substr(0, end));
        // A launcher stays one when its header follows byte-order marks.
        while (line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
        if (line == "[Desktop Entry]" || line == "[InternetShortcut]") return true;
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    return false;
}

// Whether the desktop may open the file itself: a regular file (not a link
// to one) of a document or media kind, without execute bits, whose first
// bytes mark no program.
bool openable_file_check(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return false;
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = brund::ascii_lower(std::string_view(name).substr(dot + 1));
    if (std::ranges::find(openable_extensions, extension) == openable_extensions.end()) return false;
    brund::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    std::array<char, 1024> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return !marks_a_program(std::string_view(head.data(), got));
}

// The refusal of a link into the suite's sibling programs in a test build.
std::optional<std::string> sibling_link_guard(const AppState& state, std::string_view target) {
    const std::string lowered = brund::ascii_lower(brund::trim_start(target));
    if (!lowered.starts_with("wesk:") && !lowered.starts_with("sorle:")) return std::nullopt;
    return refuse_in_test_build(state, side_effect::wesk_hand_off);
}

CommandAnswer answer_of(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return null_answer();
}

std::expected<void, std::string> no_opener() {
    return std::unexpected(std::string("no opener is available"));
}

std::expected<void, std::string> open_with_desktop(const AppState& state, std::string target) {
    if (!state.desktop) return no_opener();
    return state.desktop->open_with_default_handler(std::move(target));
}

// A page-given number as a whole pixel count: rounded up, within int.
int whole_pixels(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(std::ceil(value), 0.0, static_cast<double>(INT_MAX)));
}

}  // namespace folder_commands

namespace commands {

namespace fc = folder_commands;

CommandAnswer reveal_path(CommandCall& call) {
    const std::string& path = call.arg<std::string>("path");
    if (!path_is_inside(call.state->folders.data_dir, path))
        return std::unexpected(localize(fc::outside_data_folder));
    if (!call.state->desktop) return fc::answer_of(fc::no_opener());
    return fc::answer_of(call.state->desktop->reveal_item(path));
}

CommandAnswer open_external(CommandCall& call) {
    const std::string& target = call.arg<std::string>("target");
    if (auto refusal = fc::sibling_link_guard(*call.state, target))
        return std::unexpected(std::move(*refusal));
    if (fc::starts_with_any(brund::ascii_lower(target), fc::link_prefixes))
        return fc::answer_of(fc::open_with_desktop(*call.state, target));
    if (!path_is_inside(call.state->folders.data_dir, target))
        return std::unexpected(localize(fc::outside_data_folder));
    if (!fc::openable_file_check(target)) return std::unexpected(localize(fc::not_openable));
    return fc::answer_of(fc::open_with_desktop(*call.state, target));
}

CommandAnswer open_data_folder(CommandCall& call) {
    return fc::answer_of(
        fc::open_with_desktop(*call.state, brund::to_valid_utf8(call.state->folders.data_dir.string())));
}

// A missing log folder is not made; the opener says it is not there.
CommandAnswer open_log_folder(CommandCall& call) {
    return fc::answer_of(fc::open_with_desktop(
        *call.state, brund::to_valid_utf8(app_log_folder(call.state->folders).string())));
}

CommandAnswer resize_overlay(CommandCall& call) {
    if (!call.app.state) return null_answer();
    auto services = session_services(*call.app.state);
    if (!services || !services->windows) return null_answer();
    return fc::answer_of(services->windows->resize_and_place_window(
        call.arg<std::string>("label"), fc::whole_pixels(call.arg<double>("width")),
        fc::whole_pixels(call.arg<double>("height"))));
}

CommandAnswer set_launch_at_login(CommandCall& call) {
    return fc::answer_of(apply_launch_at_login(*call.state, call.arg<bool>("enabled")));
}

// Counts only; nothing is deleted and nothing fails.
CommandAnswer preview_retention(CommandCall& call) {
    const std::int64_t days = call.arg<std::int64_t>("audioRetentionDays");
    const std::int64_t budget = retention_budget_bytes(call.arg<double>("audioMaxGigabytes"));
    RetentionPreview preview;
    if (days > 0 || budget > 0) {
        const RetentionPlan plan = retention_candidates(*call.state, days, budget);
        preview.audio_meetings = plan.remove.size();
        preview.audio_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(plan.bytes_to_free, 0));
    }
    preview.dictations =
        count_dictations_older_than(call.state->folders.dictations_dir(),
                                    call.arg<std::int64_t>("dictationRetentionDays"), call.state->env.now());
    return write_retention_preview(preview);
}

}  // namespace commands

}  // namespace norv
