// Meetings out of and into the program: the suggested file name, the
// Markdown text and the follow-up text, the exports through the desktop's
// file dialogs, and the imports of dropped packages and audio files. Every
// dialog, rendering, file write and import is a job on the blocking pool.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-json/json.h"
#include "command_call.h"
#include "norv-app/processing/package_export.h"
#include "norv-app/shell/command_errors.h"
#include "norv-app/shell/command_support.h"
#include "norv-app/shell/file_drops.h"
#include "norv-app/shell/meeting_files.h"
#include "norv-app/shell/service_helpers.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-core/command_results.h"
#include "norv-export/followup.h"
#include "norv-export/markdown.h"
#include "norv-storage/repo_read.h"

namespace norv::commands {

// Not anonymous: unity batches join this file with others of the library.
namespace export_detail {

namespace fs = std::filesystem;

// Runs a job that returns a CommandAnswer on the blocking pool and passes its answer on. The job
// is taken by value and moved into the pool, so it must own or share whatever it uses.
template <class Job>
brund::Task<CommandAnswer> answer_blocking(Job job) {
    // Two layers of result come back: the outer one tells whether the pool could run the job, the
    // inner one is the job's own CommandAnswer, which may itself be an error.
    auto done = co_await brund::spawn_blocking(std::move(job));
    if (!done) co_return std::unexpected(done.error().description());
    co_return std::move(*done);
}

// The dialogs of the calling window. Without the shell's dialogs (a
// program without windows) every dialog counts as cancelled.
FileJob file_job(const CommandCall& call) {
    FileChooser choose;
    if (call.app.services && call.app.services->host.choose_files)
        choose = call.app.services->host.choose_files;
    if (!choose) choose = [](FileDialogRequest) { return std::vector<fs::path>{}; };
    return FileJob{call.state, call.window, std::move(choose), nullptr, nullptr};
}

// Keeps a false result apart from a failure: false is answered as an ordinary value, and only the
// error text becomes a command error.
CommandAnswer bool_result(const std::expected<bool, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return bool_answer(*done);
}

}  // namespace export_detail

brund::Task<CommandAnswer> default_export_file_name(CommandCall call) {
    // The id is read here, before the job is queued, and the copied state pointer keeps the
    // AppState alive while the pool works.
    auto job = [state = call.state, id = call.arg<std::int64_t>("meetingId")]() -> CommandAnswer {
        auto meeting = fetch_meeting(state->db, id);
        if (!meeting) return std::unexpected(meeting.error().message());
        // The lookup can succeed and still find nothing, so the inner optional needs its own check
        // before it is dereferenced twice below.
        if (!*meeting) return std::unexpected(std::string("Meeting not found"));
        return write_bare_string(export_file_stem(**meeting) + ".md");
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> meeting_markdown(CommandCall call) {
    auto job = [state = call.state, id = call.arg<std::int64_t>("meetingId")]() -> CommandAnswer {
        auto full = load_meeting_full(state->db, id);
        if (!full) return std::unexpected(std::move(full.error().message));
        // The interface language is asked for when the job runs, so the text follows the setting
        // at that moment.
        return write_bare_string(
            render_meeting_markdown(*full, ExportDateStyle{std::nullopt, ui_language_is_german()}));
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> follow_up_draft(CommandCall call) {
    auto job = [state = call.state, id = call.arg<std::int64_t>("meetingId")]() -> CommandAnswer {
        auto full = load_meeting_full(state->db, id);
        if (!full) return std::unexpected(std::move(full.error().message));
        // Only the draft's body is answered; it is built from the meeting and its action items
        // alone.
        return write_bare_string(followup_draft(full->meeting, full->action_items).body);
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> export_meeting_markdown(CommandCall call) {
    // The capture calls file_job before the job is queued, so the job holds its own chooser and
    // window and does not touch the call.
    auto job = [file = export_detail::file_job(call), id = call.arg<std::int64_t>("meetingId")] {
        return export_detail::bool_result(export_meeting_markdown_dialog(file, id));
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> export_meeting_pdf(CommandCall call) {
    auto job = [file = export_detail::file_job(call), id = call.arg<std::int64_t>("meetingId"),
                with_transcript = call.arg<bool>("withTranscript")] {
        return export_detail::bool_result(export_meeting_pdf_dialog(file, id, with_transcript));
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> export_meeting_package(CommandCall call) {
    auto job = [file = export_detail::file_job(call), id = call.arg<std::int64_t>("meetingId")] {
        return export_detail::bool_result(export_meeting_package_dialog(file, id));
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> export_all_markdown(CommandCall call) {
    // The return type is spelled out because the branches return different types, which a lambda
    // cannot deduce.
    auto job = [file = export_detail::file_job(call)]() -> CommandAnswer {
        auto written = export_all_markdown_dialog(file);
        if (!written) return std::unexpected(std::move(written.error()));
        // An empty optional is answered as null, while a count is answered as a number: 12 gives
        // 12, and 0 gives 0 rather than null.
        if (!*written) return null_answer();
        return std::to_string(**written);
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> import_meeting_package(CommandCall call) {
    auto paths = dropped_files(*call.drops, call.arg<std::string>("dropId"));
    if (!paths) co_return std::unexpected(std::move(paths.error()));
    // Takes the first package in the drop; further packages and other files are ignored.
    auto package = std::ranges::find_if(*paths, [](const auto& path) { return has_package_extension(path); });
    // A drop without a package is answered with null, not with an error.
    if (package == paths->end()) co_return null_answer();
    auto job = [app = call.app, path = *package]() -> CommandAnswer {
        // The host's import function is optional, so both levels are checked before the call.
        if (!app.services || !app.services->host.import_meeting_package) {
            return std::unexpected(localize_with_string(
                package_import_failed, "meeting packages cannot be imported by this version"));
        }
        auto imported = app.services->host.import_meeting_package(app.state, path);
        if (!imported) return std::unexpected(std::move(imported.error()));
        return std::to_string(*imported);
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> import_audio_file(CommandCall call) {
    // Stays empty when the call names no drop. With a drop it holds a list, even if filtering
    // leaves nothing in it, so the import can tell the two cases apart.
    std::optional<std::vector<std::filesystem::path>> files;
    // Unlike the package import, the drop id may be absent here; find then gives a null pointer.
    if (const auto* drop_id = call.args.find<std::string>("dropId")) {
        auto paths = dropped_files(*call.drops, *drop_id);
        if (!paths) co_return std::unexpected(std::move(paths.error()));
        // Drops files whose names are not audio names: a drop of talk.wav and notes.txt loses the
        // text file if only the first counts as audio.
        std::erase_if(*paths, [](const auto& path) { return !is_audio_file_name(path); });
        files = std::move(*paths);
    }
    // Must be mutable, since the body moves the list out of its capture; the job is therefore good
    // for one run.
    auto job = [file = export_detail::file_job(call), files = std::move(files)]() mutable -> CommandAnswer {
        auto ids = import_audio_dialog(file, std::move(files));
        if (!ids) return std::unexpected(std::move(ids.error()));
        return write_id_list(*ids);
    };
    co_return co_await export_detail::answer_blocking(std::move(job));
}

}  // namespace norv::commands
