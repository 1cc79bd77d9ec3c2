// The settings sheet's access rights and disk space: permission requests
// (none are managed on Linux), what the data folder holds, and the removal
// of all meeting audio with its preview. The file and database work runs on
// the blocking pool.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "command_call.h"
#include "norv-app/shell/command_support.h"
#include "norv-app/shell/meeting_files.h"
#include "norv-app/state/app_state.h"
#include "norv-core/app_results.h"

namespace norv::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> permission_kinds = {"microphone", "systemAudio", "camera",
                                                              "accessibility"};

// The operating system's own request; this platform has none to make.
std::expected<void, std::string> platform_permission_request(std::string_view) {
    return std::unexpected(std::string("permissions are only managed on macOS"));
}

// A regular file's length, a folder's files below it; links and anything
// else count nothing, and so does whatever cannot be examined.
std::uint64_t entry_size(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return 0;
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(path, error);
        return error ? 0 : size;
    }
    if (fs::is_directory(status)) return directory_size(path);
    return 0;
}

// The recordings, dictations and backups folders and the meeting database
// with its two companion files.
std::uint64_t data_folder_usage(const fs::path& data_dir) {
    const std::string database = "norv.sqlite";
    const std::array<std::string, 6> entries = {"recordings", "dictations",      "backups",
                                                database,     database + "-wal", database + "-shm"};
    std::uint64_t bytes = 0;
    for (const std::string& entry : entries) bytes += entry_size(data_dir / entry);
    return bytes;
}

}  // namespace

brund::Task<CommandAnswer> request_permission(CommandCall call) {
    std::string kind = call.arg<std::string>("kind");
    bool known = false;
    for (std::string_view name : permission_kinds) known = known || name == kind;
    if (!known) co_return std::unexpected("unknown permission: " + kind);
    auto request = [kind] { return platform_permission_request(kind); };
    auto asked = co_await brund::spawn_blocking(std::move(request));
    if (!asked) co_return std::unexpected(asked.error().description());
    if (!*asked) co_return std::unexpected(std::move(asked->error()));
    co_return null_answer();
}

brund::Task<CommandAnswer> storage_usage(CommandCall call) {
    auto measure = [data_dir = call.state->folders.data_dir] { return data_folder_usage(data_dir); };
    auto bytes = co_await brund::spawn_blocking(std::move(measure));
    if (!bytes) co_return std::unexpected(bytes.error().description());
    co_return write_storage_usage(*bytes);
}

brund::Task<CommandAnswer> preview_delete_all_audio(CommandCall call) {
    auto planning = [state = call.state] { return collect_deletable_audio(*state); };
    auto plan = co_await brund::spawn_blocking(std::move(planning));
    if (!plan) co_return std::unexpected(plan.error().description());
    co_return write_audio_deletion_preview(
        AudioDeletionPreview{plan->meetings.size(), plan->bytes, plan->kept});
}

brund::Task<CommandAnswer> delete_all_audio(CommandCall call) {
    auto deleting = [state = call.state] { return delete_meetings_audio(*state); };
    auto deleted = co_await brund::spawn_blocking(std::move(deleting));
    if (!deleted) co_return std::unexpected(deleted.error().description());
    if (!*deleted) co_return std::unexpected(std::move(deleted->error()));
    co_return std::to_string(**deleted);
}

}  // namespace norv::commands
