#include "norv-core/screenshots.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "brund-support/text.h"
#include "brund-support/uuid.h"
#include "norv-core/media_layout.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

std::optional<std::int64_t> parse_offset(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The offset of an accepted name "screenshot-<offset>-<uuid>.png".
std::optional<std::int64_t> screenshot_offset(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    if (!brund::equals_ignore_ascii_case(name.substr(dot + 1), "png")) return std::nullopt;
    if (!brund::is_utf8(name)) return std::nullopt;

    std::string_view stem = name.substr(0, dot);
    constexpr std::string_view prefix = "screenshot-";
    if (!stem.starts_with(prefix)) return std::nullopt;
    stem.remove_prefix(prefix.size());
    const std::size_t hyphen = stem.find('-');
    if (hyphen == std::string_view::npos) return std::nullopt;
    std::optional<std::int64_t> offset = parse_offset(stem.substr(0, hyphen));
    if (!offset || !brund::is_uuid_text(stem.substr(hyphen + 1))) return std::nullopt;
    return offset;
}

}  // namespace

std::vector<ListedScreenshot> list_meeting_screenshots(const fs::path& meeting_dir) {
    std::vector<ListedScreenshot> shots;
    std::error_code ec;
    fs::directory_iterator it(meeting_dir / MediaLayout::screenshots_dir, ec);
    if (ec) return shots;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (auto offset = screenshot_offset(path.filename().native())) shots.push_back({*offset, path});
    }
    std::sort(shots.begin(), shots.end(), [](const ListedScreenshot& a, const ListedScreenshot& b) {
        if (a.offset_ms != b.offset_ms) return a.offset_ms < b.offset_ms;
        return a.path < b.path;
    });
    return shots;
}

}  // namespace norv
