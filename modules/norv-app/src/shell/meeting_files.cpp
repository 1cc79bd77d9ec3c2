/*
 * Carries out the file work of the shell: importing audio, exporting meetings as PDF, Markdown or
 * package, adding files to a meeting, and deleting stored audio. The dialog functions take a
 * FileJob, which brings the state, the file chooser and optional replacements for the document
 * writers. Exports load the meeting before asking for a target, and a cancelled dialog is a normal
 * result, not an error. Audio deletion goes through one shared plan of the recordings folder, so
 * the amount offered and the amount removed follow the same rules.
 */
#include "norv-app/shell/meeting_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <future>
#include <set>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/uuid.h"
#include "norv-app/processing/audio_import.h"
#include "norv-app/sessions/file_ops.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/snapshot.h"
#include "norv-audio/retention.h"
#include "norv-core/media_layout.h"
#include "norv-core/time_text.h"
#include "norv-export/file_names.h"
#include "norv-export/markdown.h"
#include "norv-export/pdf_export.h"
#include "norv-export/pdf_font.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace fs = std::filesystem;

// Turns the callback-style dialog into a blocking call: the returned function waits on a future
// until the dialog answers. It must therefore not run on a thread the dialog needs to deliver its
// answer. The shell is captured by reference and has to outlive the chooser.
FileChooser file_chooser_of(ShellPort& shell) {
    return [&shell](FileDialogRequest request) -> std::vector<fs::path> {
        // Shared because a std::promise cannot be copied, while the callback that holds it may
        // need to be.
        auto promise = std::make_shared<std::promise<std::vector<fs::path>>>();
        auto answer = promise->get_future();
        // Only the dialog's answer holds the promise: a dialog dropped
        // without answering breaks it, which counts as cancelled.
        shell.show_file_dialog(std::move(request),
                               [promise = std::move(promise)](std::vector<fs::path> chosen) {
                                   try {
                                       promise->set_value(std::move(chosen));
                                   } catch (const std::future_error&) {
                                       // A second answer changes nothing.
                                   }
                               });
        // get throws a broken-promise error when the callback was destroyed unanswered. The empty
        // list returned then looks the same as a cancelled dialog.
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return {};
        }
    };
}

// ---- the built-in document forms ----

std::expected<std::string, std::string> MeetingDocuments::pdf(const MeetingFull& full,
                                                              const PdfLabels& labels, bool german,
                                                              bool with_transcript) const {
    auto bytes =
        pdf_export_meeting(full, ExportDateStyle{std::nullopt, german}, labels, with_transcript, pdf_font());
    if (!bytes) return std::unexpected(pdf_error_message(bytes.error()));
    return std::move(*bytes);
}

std::expected<void, std::string> MeetingDocuments::markdown(const MeetingFull& full, const fs::path& target,
                                                            const std::optional<fs::path>& media,
                                                            bool german) const {
    if (auto written = markdown_export(full, media, target, ExportDateStyle{std::nullopt, german}); !written)
        return std::unexpected(written.error().message());
    return {};
}

std::expected<void, std::string> MeetingDocuments::package(const MeetingFull& full,
                                                           const std::optional<fs::path>& media,
                                                           const fs::path& target,
                                                           std::string_view folder_name) const {
    auto written = package_export(full, media, target, folder_name,
                                  {.include_media = true, .include_action_items = true});
    if (!written) return std::unexpected(package_error_message(written.error()));
    return {};
}

// ---- the bodies ----

namespace {

// A job may bring its own document writers. Otherwise one shared built-in instance serves,
// returned by reference because it lives as long as the program.
const MeetingDocuments& documents_of(const FileJob& job) {
    static const MeetingDocuments built_in;
    return job.documents ? *job.documents : built_in;
}

std::string export_failed(std::string_view detail) {
    return localize("Export failed: %@", {detail});
}

// No stored path and no existing folder both give nothing, and the export then runs without media.
std::optional<fs::path> media_folder(const Meeting& meeting) {
    if (!meeting.recording_path) return std::nullopt;
    return existing_directory(fs::path(*meeting.recording_path));
}

// The one path a save or folder dialog chose; none when cancelled.
std::optional<fs::path> choose_one(const FileJob& job, FileDialogRequest request) {
    // The window is set here for every request, which is why callers leave that field empty.
    request.parent = job.window;
    auto chosen = job.choose(std::move(request));
    if (chosen.empty()) return std::nullopt;
    return std::move(chosen.front());
}

// A new meeting folder in `recordings` that holds a copy of `file` as its
// source audio, and the meeting row for it; the meeting's id. Nothing is
// left behind when a step fails.
std::expected<std::int64_t, std::string> create_imported_audio_meeting(AppState& state,
                                                                       const fs::path& recordings,
                                                                       const fs::path& file) {
    std::error_code ec;
    fs::create_directories(recordings, ec);
    // A fresh UUID gives each import its own folder, so importing the same file twice makes two
    // separate meetings.
    const fs::path folder = recordings / ("import-" + brund::new_uuid_v4());
    // Plain mkdir is used because it fails if the folder already exists and sets owner-only access
    // at creation. It also reports a recordings folder that could not be created above, whose
    // error code is not looked at.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return std::unexpected(brund::IoError::from_errno(errno, "create " + folder.string()).message());
    auto remove_folder = [&] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };
    // The copy comes before the database row, so a failed copy leaves no meeting that points at
    // missing audio.
    if (auto copied = brund::copy_file(file, folder / imported_source_name); !copied) {
        remove_folder();
        return std::unexpected(copied.error().message());
    }
    Meeting meeting;
    meeting.title = localize("Imported audio");
    meeting.status = MeetingStatus::Processing;
    // The fraction of a second is dropped, and created_at takes the same value, so both times
    // agree exactly.
    meeting.started_at = brund::UtcTime{state.env.now().seconds, 0};
    meeting.created_at = meeting.started_at;
    meeting.recording_path = folder.string();
    auto id = create_meeting(state.db, meeting);
    if (!id) {
        // The row failed, so no meeting refers to the folder and it is removed with its copy.
        remove_folder();
        return std::unexpected(id.error().message());
    }
    return *id;
}

}  // namespace

// A meeting that was not stored yet has no id and passes 0 to the file name rule.
std::string export_base_name(const Meeting& meeting) {
    return export_file_stem(meeting.title, meeting.id.value_or(0));
}

std::span<const std::string_view> import_audio_extensions() {
    // Static storage is required: the span returned only points at this array.
    static constexpr std::array<std::string_view, 12> extensions = {
        "m4a", "mp4", "aac", "mp3", "wav", "flac", "ogg", "oga", "aif", "aiff", "aifc", "caf"};
    return extensions;
}

// Files passed in, even an empty list, skip the dialog. The first failing file ends the call with
// an error; meetings created for earlier files stay, and their import jobs have already been
// started.
std::expected<std::vector<std::int64_t>, std::string> import_audio_dialog(
    const FileJob& job, std::optional<std::vector<fs::path>> files) {
    std::vector<fs::path> paths;
    if (files) {
        paths = std::move(*files);
    } else {
        FileFilter audio{localize("Audio"), {}};
        for (const std::string_view extension : import_audio_extensions())
            audio.extensions.emplace_back(extension);
        paths = job.choose(FileDialogRequest{
            FileDialogKind::OpenFile, job.window, localize("Import audio"), {std::move(audio)}, {}});
    }
    AppState& state = *job.state;
    const fs::path recordings = state.folders.recordings_dir();
    std::vector<std::int64_t> ids;
    for (const fs::path& path : paths) {
        auto id = create_imported_audio_meeting(state, recordings, path);
        if (!id) return std::unexpected(localize("Could not import the audio file: %@", {id.error()}));
        // The folder is read back from the stored row, since the creating helper returns only the
        // id.
        auto meeting = fetch_meeting(state.db, *id);
        const fs::path folder = meeting && *meeting && (*meeting)->recording_path
                                    ? fs::path(*(*meeting)->recording_path)
                                    : fs::path();
        spawn_import_audio_job(job.state, *id, folder / imported_source_name);
        // Refreshed after each file, so a new meeting can show up before the rest of a long import
        // is copied.
        refresh_meetings(state);
        ids.push_back(*id);
    }
    return ids;
}

// True means written, false means cancelled. The meeting is loaded first, both because the
// suggested file name needs its title and so that an unreadable meeting fails before a dialog
// opens.
std::expected<bool, std::string> export_meeting_pdf_dialog(const FileJob& job, std::int64_t meeting_id,
                                                           bool with_transcript) {
    auto full = load_meeting_full(job.state->db, meeting_id);
    if (!full) return std::unexpected(full.error().message);
    auto target = choose_one(
        job,
        {FileDialogKind::SaveFile, {}, {}, {{"PDF", {"pdf"}}}, export_base_name(full->meeting) + ".pdf"});
    if (!target) return false;

    const PdfLabels labels{localize("Summary"), localize("Tasks"), localize("Decisions"),
                           localize("Transcript"), localize("No summary yet.")};
    auto bytes = documents_of(job).pdf(*full, labels, ui_language_is_german(), with_transcript);
    if (!bytes) return std::unexpected(export_failed(bytes.error()));

    // The temporary file sits beside the target because rename works only within one file system.
    // There it replaces the target in one step, so a failed write leaves an existing file as it
    // was. The UUID keeps two exports into the same folder apart.
    const fs::path temp = target->parent_path() / ("pdf." + brund::new_uuid_v4() + ".tmp");
    std::error_code ignored;
    if (auto written = brund::overwrite_file(temp, *bytes); !written) {
        fs::remove(temp, ignored);
        return std::unexpected(export_failed(written.error().message()));
    }
    if (::rename(temp.c_str(), target->c_str()) != 0) {
        // errno is captured before the clean-up, which could overwrite it.
        const brund::IoError error = brund::IoError::from_errno(errno, "rename " + temp.string());
        fs::remove(temp, ignored);
        return std::unexpected(export_failed(error.message()));
    }
    return true;
}

std::expected<bool, std::string> export_meeting_markdown_dialog(const FileJob& job, std::int64_t meeting_id) {
    auto full = load_meeting_full(job.state->db, meeting_id);
    if (!full) return std::unexpected(full.error().message);
    auto target = choose_one(
        job,
        {FileDialogKind::SaveFile, {}, {}, {{"Markdown", {"md"}}}, export_base_name(full->meeting) + ".md"});
    if (!target) return false;
    // The chosen path goes straight to the Markdown writer, together with the recording folder if
    // there is one.
    auto written =
        documents_of(job).markdown(*full, *target, media_folder(full->meeting), ui_language_is_german());
    if (!written) return std::unexpected(export_failed(written.error()));
    return true;
}

std::expected<bool, std::string> export_meeting_package_dialog(const FileJob& job, std::int64_t meeting_id) {
    auto full = load_meeting_full(job.state->db, meeting_id);
    if (!full) return std::unexpected(full.error().message);
    auto target = choose_one(
        job,
        {FileDialogKind::SaveFile, {}, {}, {{"norv", {"norv"}}}, export_base_name(full->meeting) + ".norv"});
    if (!target) return false;
    // A UUID is created only after a target was chosen, so cancelling does not change the
    // database. If it cannot be made, the export goes on without one.
    if (!full->meeting.uuid) {
        if (auto uuid = ensure_meeting_uuid(job.state->db, meeting_id)) full->meeting.uuid = std::move(*uuid);
    }
    // The package's inner folder name is derived from the file name the user settled on, not from
    // the suggested one.
    auto name = destination_file_name(*target);
    if (!name) return std::unexpected(export_failed(name.error().message()));
    // Straight to the target: the package writer's own hidden temporary file
    // is the only one, and a package that fails half-way never replaces the
    // file the user had there.
    auto written =
        documents_of(job).package(*full, media_folder(full->meeting), *target, package_folder_name(*name));
    if (!written) return std::unexpected(export_failed(written.error()));
    return true;
}

// An empty optional means cancelled, while 0 means a folder was chosen but no meeting was written.
std::expected<std::optional<std::int64_t>, std::string> export_all_markdown_dialog(const FileJob& job) {
    auto folder = choose_one(job, {FileDialogKind::PickFolder, {}, localize("Export all"), {}, {}});
    if (!folder) return std::optional<std::int64_t>();
    const Database& db = job.state->db;
    auto meetings = fetch_meetings(db);
    if (!meetings) return std::unexpected(meetings.error().message());
    std::vector<MeetingFull> loaded;
    for (const Meeting& meeting : *meetings) {
        if (!meeting.id) continue;
        // A meeting that cannot be loaded is left out and not counted. Loading 5 meetings of which
        // 1 fails gives a result of 4.
        if (auto full = load_meeting_full(db, *meeting.id)) loaded.push_back(std::move(*full));
    }
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec)
        return std::unexpected(
            export_failed(brund::IoError::from_error_code(ec, "create " + folder->string()).message()));

    const bool german = ui_language_is_german();
    std::int64_t written = 0;
    for (const MeetingFull& full : loaded) {
        const fs::path target = *folder / (export_base_name(full.meeting) + ".md");
        auto done = documents_of(job).markdown(full, target, media_folder(full.meeting), german);
        // The first failed write ends the export with an error; files written before it stay in
        // the folder.
        if (!done) return std::unexpected(export_failed(done.error()));
        ++written;
    }
    return std::optional<std::int64_t>(written);
}

std::expected<bool, std::string> add_files_dialog(const FileJob& job, std::int64_t meeting_id,
                                                  std::optional<std::vector<fs::path>> files) {
    std::vector<fs::path> paths;
    if (files) {
        paths = std::move(*files);
    } else {
        paths = job.choose(FileDialogRequest{
            FileDialogKind::OpenFiles, job.window, localize("Add files to the meeting"), {}, {}});
    }
    // Checked before the handler below, so a cancelled dialog gives false even where adding files
    // is not supported.
    if (paths.empty()) return false;
    if (!job.add_files)
        return std::unexpected(std::string("adding files to a meeting is not part of this version"));
    if (auto added = job.add_files(*job.state, meeting_id, paths); !added)
        return std::unexpected(added.error());
    return true;
}

namespace {

// A failed meeting fetch gives a plan with no items, so there is nothing to offer or delete.
// Meetings without an id or a recording path are left out.
RetentionPlan recordings_plan(AppState& state) {
    std::vector<RetentionItem> items;
    if (auto meetings = fetch_meetings(state.db)) {
        for (const Meeting& meeting : *meetings) {
            if (meeting.id && meeting.recording_path)
                items.push_back({*meeting.id, *meeting.recording_path, meeting.created_at});
        }
    }
    // Neither an age nor a size limit: the plan only sorts out the folders
    // inside the recordings folder.
    return retention_plan(state.env, state.folders.recordings_dir(), items, 0, 0);
}

}  // namespace

// Offers only audio whose loss costs no text: the meeting must be Ready, have at least one
// transcript segment and not be in processing. Meetings with audio that miss any of these count as
// kept; folders without audio count as neither.
DeletableAudio collect_deletable_audio(AppState& state) {
    const RetentionPlan plan = recordings_plan(state);
    std::set<std::int64_t> busy;
    {
        auto status = state.lock_status();
        // Copied so that the lock is released before the file and database work below.
        busy = status->processing_meetings;
        if (status->processing_meeting_id) busy.insert(*status->processing_meeting_id);
    }
    DeletableAudio found;
    for (const RetentionRecording& recording : plan.recordings) {
        if (!has_meeting_audio(recording.folder)) continue;
        const bool processing =
            busy.contains(recording.meeting_id) || state.pending_processing_count(recording.meeting_id) > 0;
        auto meeting = fetch_meeting(state.db, recording.meeting_id);
        // Segments are fetched only for a Ready meeting. The default result stands for an empty
        // list, so the check below rejects the rest without a needless query.
        auto segments = meeting && *meeting && (*meeting)->status == MeetingStatus::Ready
                            ? fetch_segments(state.db, recording.meeting_id)
                            : StorageResult<std::vector<TranscriptSegment>>{};
        if (processing || !meeting || !*meeting || (*meeting)->status != MeetingStatus::Ready || !segments ||
            segments->empty()) {
            ++found.kept;
            continue;
        }
        found.meetings.push_back({recording.meeting_id, recording.folder});
        found.bytes += meeting_audio_bytes(recording.folder);
    }
    return found;
}

std::vector<std::int64_t> delete_audio_candidates(AppState& state) {
    std::vector<std::int64_t> ids;
    for (const auto& item : collect_deletable_audio(state).meetings) ids.push_back(item.meeting_id);
    return ids;
}

// Collects the candidates anew instead of taking a list from the caller, so a meeting that began
// processing since the offer is left out. Returns the number of meetings whose audio was removed,
// or an error if even one failed.
std::expected<std::int64_t, std::string> delete_meetings_audio(AppState& state) {
    const std::vector<std::int64_t> candidates = delete_audio_candidates(state);
    const RetentionPlan plan = recordings_plan(state);
    const std::set<std::int64_t> remove(candidates.begin(), candidates.end());
    const auto entries = retention_sweep(state.env, state.folders.recordings_dir(), remove, plan.recordings);
    std::int64_t removed = 0;
    std::int64_t failed = 0;
    for (const RetentionEntry& entry : entries) {
        // One failure does not stop the others. With 3 entries and 1 error, 2 are removed and
        // logged, and the call still returns the error text naming 1.
        if (entry.error) {
            ++failed;
            continue;
        }
        ++removed;
        // The audio is gone either way; a stale path is corrected by the
        // next clean-up, which finds nothing to remove.
        log_if_failed(state, fmt::format("recording path of meeting {}", entry.meeting_id),
                      set_recording_path(state.db, entry.meeting_id,
                                         entry.folder_kept ? std::optional(entry.folder) : std::nullopt));
    }
    state.log_info(fmt::format("Settings: deleted the audio of {} meeting(s) on request", removed));
    refresh_meetings(state);
    // Comes after the refresh, so the meetings that did lose their audio are shown correctly even
    // when the call ends in an error.
    if (failed > 0) {
        return std::unexpected(
            localize("The audio of %lld meeting(s) could not be deleted. Details are in the log.",
                     {std::to_string(failed)}));
    }
    return removed;
}

// The message for an unavailable shared folder is localized here and handed in, so the invoker
// itself needs no access to translations.
std::expected<brund::json::Value, std::string> invoke_suite_action_body(
    const SuiteActionInvoke& invoke, std::string_view app, std::string_view action,
    const std::optional<brund::json::Value>& parameters) {
    return invoke(app, action, parameters, localize("The shared brund folder is not available."));
}

}  // namespace norv
