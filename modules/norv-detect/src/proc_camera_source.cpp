#include <unistd.h>

#include <charconv>
#include <system_error>

#include "brund-support/text.h"
#include "norv-detect/known_apps.h"
#include "norv-detect/probes.h"

namespace norv {

namespace {

constexpr std::chrono::milliseconds camera_scan_reuse{1500};

std::optional<std::string> link_target(const std::filesystem::path& link) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    if (error) return std::nullopt;
    return brund::to_valid_utf8(target.native());
}

}  // namespace

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> process_exe_path(const std::filesystem::path& proc_root, std::uint32_t pid) {
    return link_target(proc_root / std::to_string(pid) / "exe");
}

std::optional<std::string> process_exe_path(std::uint32_t pid) {
    return process_exe_path("/proc", pid);
}

ProcCameraSource::ProcCameraSource()
    : ProcCameraSource(ProcCameraOptions{.own_pid = static_cast<std::uint32_t>(::getpid())}) {}

ProcCameraSource::ProcCameraSource(ProcCameraOptions options) : options_(std::move(options)) {}

std::chrono::steady_clock::time_point ProcCameraSource::now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

bool ProcCameraSource::camera_in_use() {
    if (last_scan_) {
        const auto current = now();
        // A clock that reads earlier than the last scan reuses it too.
        if (current < *last_scan_ || current - *last_scan_ < camera_scan_reuse) return last_result_;
    }
    const bool result = scan();
    last_scan_ = now();
    last_result_ = result;
    return result;
}

bool ProcCameraSource::scan() const {
    std::error_code error;
    std::filesystem::directory_iterator processes(options_.proc_root, error);
    if (error) return false;
    for (auto entry = processes; entry != std::filesystem::directory_iterator{}; entry.increment(error)) {
        if (error) break;
        const std::string name = entry->path().filename().native();
        if (!brund::is_utf8(name)) continue;
        const auto pid = parse_process_id(name);
        if (!pid || *pid == options_.own_pid) continue;
        const auto exe = process_exe_path(options_.proc_root, *pid);
        if (!exe) continue;
        const auto app = known_app_by_process_name(*exe);
        if (!app || !app->get().is_browser) continue;
        std::error_code fd_error;
        std::filesystem::directory_iterator descriptors(entry->path() / "fd", fd_error);
        if (fd_error) continue;
        for (auto fd = descriptors; fd != std::filesystem::directory_iterator{}; fd.increment(fd_error)) {
            if (fd_error) break;
            const auto target = link_target(fd->path());
            if (target && target->starts_with("/dev/video")) return true;
        }
    }
    return false;
}

}  // namespace norv
