#include "norv-audio/screenshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "brund-support/try.h"
#include "screenshot_internal.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// The path without its last component and without the separators at its
// end. Empty for a bare file name; none for an empty path or the root alone.
std::optional<std::string_view> folder_part(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return std::string_view();
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

bool is_folder(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Top down, each level on its own, so a folder that another process creates
// meanwhile is no error, and an entry that is no folder gives EEXIST.
AudioResult<void> create_folders(std::string_view folder) {
    for (std::size_t end = 1; end <= folder.size(); ++end) {
        if (end != folder.size() && folder[end] != '/') continue;
        if (folder[end - 1] == '/') continue;  // the root, or a doubled separator
        const std::string level(folder.substr(0, end));
        if (::mkdir(level.c_str(), 0777) == 0) continue;
        const int error = errno;
        if (error == EEXIST && is_folder(level.c_str())) continue;
        return std::unexpected(AudioError(brund::IoError::from_errno(error, "create folder " + level)));
    }
    return {};
}

}  // namespace

namespace screenshot_detail {

CaptureRoute capture_route(const brund::Env& env) {
    if (env.variable("WAYLAND_DISPLAY").has_value()) return CaptureRoute::Portal;
    if (env.variable("XDG_SESSION_TYPE") == "wayland") return CaptureRoute::Portal;
    if (env.variable("DISPLAY").has_value()) return CaptureRoute::X11;
    return CaptureRoute::NoSession;
}

fs::path png_temporary_path(const fs::path& target) {
    fs::path temporary = target;
    temporary.replace_extension("png.tmp");
    return temporary;
}

}  // namespace screenshot_detail

AudioResult<void> take_screenshot(const brund::Env& env, const fs::path& png_path) {
    switch (screenshot_detail::capture_route(env)) {
        case screenshot_detail::CaptureRoute::Portal:
            return capture_via_portal(env, png_path);
        case screenshot_detail::CaptureRoute::X11:
            return screenshot_detail::capture_x11(*env.variable("DISPLAY"), png_path);
        case screenshot_detail::CaptureRoute::NoSession:
            break;
    }
    return std::unexpected(AudioError::screenshot("no graphical session found"));
}

AudioResult<void> write_screenshot_file(std::string_view png_path, const ScreenshotTaker& take) {
    if (const auto folder = folder_part(png_path); folder && !folder->empty()) {
        BRUND_TRY(create_folders(*folder));
    }
    return take(fs::path(png_path));
}

AudioResult<void> write_screenshot_file(const brund::Env& env, std::string_view png_path) {
    return write_screenshot_file(png_path,
                                 [&env](const fs::path& path) { return take_screenshot(env, path); });
}

}  // namespace norv
