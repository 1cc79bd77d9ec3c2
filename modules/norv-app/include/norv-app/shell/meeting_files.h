// The bodies of the page commands that show a file dialog or write files for
// the user: importing audio, exporting a meeting as PDF, Markdown or
// package, exporting every meeting as Markdown, adding files to a finished
// meeting and deleting all stored audio. Each blocks (dialogs and file work)
// and so runs on the blocking pool, several at once if need be; each gives
// one value or one localized message. A cancelled dialog is no failure, and
// work done before a failure stays (earlier imports, earlier files).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "norv-app/processing/package_export.h"
#include "norv-app/shell/shell_port.h"
#include "norv-export/pdf_blocks.h"

namespace norv {

class AppState;

// Shows a file dialog and blocks until it closes; the chosen paths, empty
// when cancelled.
using FileChooser = std::function<std::vector<std::filesystem::path>(FileDialogRequest request)>;

// The chooser over the shell's dialogs. It must not be called on the
// shell's main thread, which has to run the dialog; `shell` must outlive it.
// A dialog that closes without an answer counts as cancelled.
FileChooser file_chooser_of(ShellPort& shell);

// How the bodies render documents. The built-in forms: the Markdown export
// with its screenshot copies, a plain-text PDF and the meeting package with
// its media; tests override them.
class MeetingDocuments {
public:
    virtual ~MeetingDocuments() = default;
    // The PDF's bytes, or the error's text.
    virtual std::expected<std::string, std::string> pdf(const MeetingFull& meeting, const PdfLabels& labels,
                                                        bool german, bool with_transcript) const;
    // Writes the Markdown document to `target` and copies the screenshots
    // found in `media` beside it.
    virtual std::expected<void, std::string> markdown(const MeetingFull& meeting,
                                                      const std::filesystem::path& target,
                                                      const std::optional<std::filesystem::path>& media,
                                                      bool german) const;
    // Writes the meeting package to `target` with `folder_name` as its
    // top folder, replacing a file there only once the whole package is
    // written; a failure leaves no temporary file.
    virtual std::expected<void, std::string> package(const MeetingFull& meeting,
                                                     const std::optional<std::filesystem::path>& media,
                                                     const std::filesystem::path& target,
                                                     std::string_view folder_name) const;
};

// Adds files as context items of a finished meeting; nothing or the user's
// message.
using AddMeetingFiles = std::function<std::expected<void, std::string>(
    AppState& state, std::int64_t meeting_id, std::span<const std::filesystem::path> files)>;

// What a body works with: the state, the window the command came from (the
// dialogs are attached to it), the dialogs and the document forms.
struct FileJob {
    std::shared_ptr<AppState> state;
    std::string window;
    FileChooser choose;
    // Empty: the built-in forms.
    std::shared_ptr<const MeetingDocuments> documents;
    // Empty: adding files is not part of this program, and the body says so.
    AddMeetingFiles add_files;
};

// "<title made safe>-<id>", 0 for a meeting without an id.
std::string export_base_name(const Meeting& meeting);

// The audio kinds the import dialog offers, in its order.
std::span<const std::string_view> import_audio_extensions();

// The dropped `files` (in order), else the paths chosen in the dialog
// "Import audio" (one file); each becomes a new meeting "Imported audio" in
// the recordings folder whose processing job is queued. The new meetings'
// ids; the first file that cannot be imported ends it with "Could not import
// the audio file: %@" (the meetings made before it stay).
std::expected<std::vector<std::int64_t>, std::string> import_audio_dialog(
    const FileJob& job, std::optional<std::vector<std::filesystem::path>> files);

// Save dialogs; true when written, false when cancelled. A meeting that
// cannot be loaded answers its loading message; a failed render or write
// "Export failed: %@". The PDF goes to a temporary file beside the target
// (the chosen name with the extension "pdf.<uuid>.tmp") that is renamed
// over it, and is removed when anything fails, so a failed export leaves no
// partial file.
std::expected<bool, std::string> export_meeting_pdf_dialog(const FileJob& job, std::int64_t meeting_id,
                                                           bool with_transcript);
std::expected<bool, std::string> export_meeting_markdown_dialog(const FileJob& job, std::int64_t meeting_id);
// Gives the meeting a uuid first when it has none (a failure there leaves
// the package without one). The package too is written beside the target
// and renamed over it.
std::expected<bool, std::string> export_meeting_package_dialog(const FileJob& job, std::int64_t meeting_id);

// The folder dialog "Export all"; none when cancelled (and no folder is
// made). Every meeting that loads (newest first) is written as
// "<base name>.md" into the chosen folder, which is created with its
// parents; the number written. A failure to read the list answers the
// database's text; the first failed write "Export failed: %@".
std::expected<std::optional<std::int64_t>, std::string> export_all_markdown_dialog(const FileJob& job);

// The dropped `files`, else the files chosen in the dialog "Add files to the
// meeting"; false when there are none; else the result of adding them.
std::expected<bool, std::string> add_files_dialog(const FileJob& job, std::int64_t meeting_id,
                                                  std::optional<std::vector<std::filesystem::path>> files);

// The meetings whose stored audio "delete all audio" may remove: every
// ready meeting with a transcript whose recording folder lies inside the
// recordings folder and holds audio. One that holds audio but cannot be
// read, is not ready, has no transcript (the audio is all there is of it) or
// is queued or running in processing is kept and counted as such; a folder
// without audio counts neither way. Reading errors only keep a meeting.
struct DeletableAudio {
    struct Item {
        std::int64_t meeting_id = 0;
        std::string folder;
        friend bool operator==(const Item&, const Item&) = default;
    };
    std::vector<Item> meetings;  // in the order of the recordings listing
    std::uint64_t bytes = 0;     // their audio, screenshots and context left out
    std::uint64_t kept = 0;
};
DeletableAudio collect_deletable_audio(AppState& state);

// The ids of collect_deletable_audio's meetings.
std::vector<std::int64_t> delete_audio_candidates(AppState& state);

// Removes the candidates' audio, stores their remaining folders (a failed
// store is dropped) and reads the meetings again; the number of meetings
// whose audio went, or "The audio of %lld meeting(s) could not be deleted.
// Details are in the log." with the number that failed.
std::expected<std::int64_t, std::string> delete_meetings_audio(AppState& state);

// Runs a suite action by its owning program: the program, the action id, the
// optional parameters and the message to answer when the suite's shared
// folder is missing; the action's result or a message.
using SuiteActionInvoke = std::function<std::expected<brund::json::Value, std::string>(
    std::string_view app, std::string_view action, const std::optional<brund::json::Value>& parameters,
    std::string_view missing_folder_message)>;

// The body of invoke_suite_action: `invoke` with the localized "The shared
// brund folder is not available."; its answer unchanged.
std::expected<brund::json::Value, std::string> invoke_suite_action_body(
    const SuiteActionInvoke& invoke, std::string_view app, std::string_view action,
    const std::optional<brund::json::Value>& parameters);

}  // namespace norv
