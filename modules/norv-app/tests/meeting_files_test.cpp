/*
 * Exercises the export, import and audio-deletion routines behind the shell's file dialogs, with
 * real files in temporary folders. A routine gets a FileJob holding the app state and a file
 * chooser; ScriptedDialogs plays the user by handing back prepared paths and recording the
 * requests. The tests then read the target folder, the database and the returned value, where a
 * cancelled dialog, a failure and a success are three distinct outcomes. Scripted answers are used
 * up in order, so a test sets them just before the call that should take them. Two closing tests
 * leave the fixture aside and check the pass-through of suite actions and the chooser that waits
 * for a shell.
 */
#include "norv-app/shell/meeting_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-export/package_read.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "shell/fake_shell.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers the dialogs in order with the paths the test gave (none left:
// cancelled) and keeps what was asked.
struct ScriptedDialogs {
    // Held for the whole of a chooser call, so recording a request and taking its answer are one
    // step even if requests come from different threads.
    std::mutex mutex;
    std::vector<std::vector<fs::path>> answers;
    std::vector<FileDialogRequest> asked;

    // The returned function keeps a pointer to this object, so the script must outlive every job
    // made with it.
    FileChooser chooser() {
        return [this](FileDialogRequest request) {
            std::lock_guard lock(mutex);
            // Recorded before an answer is looked up, so a cancelled dialog counts in `asked` as
            // well.
            asked.push_back(std::move(request));
            if (answers.empty()) return std::vector<fs::path>{};
            auto answer = std::move(answers.front());
            answers.erase(answers.begin());
            return answer;
        };
    }
};

// A database, a dialog script and an empty output folder for one test. Tests tell whether an
// export left stray files by listing `out`, so whatever else they put there shows up in those
// checks.
class MeetingFiles : public testing::Test {
protected:
    // Every call builds a new job over the same state and the same script, so answers set later
    // still reach jobs made earlier. A test that needs its own package writer or file adder
    // assigns `documents` or `add_files` on its copy.
    FileJob job() { return FileJob{app.state, "main", dialogs.chooser(), nullptr, nullptr}; }
    // The stored meeting gets a transcript segment in any case, which is what the transcript
    // checks below rely on; a summary is added on request. Meetings whose order matters need
    // different `started` values.
    std::int64_t meeting(std::string title, bool with_summary = false, std::int64_t started = 1'700'000'000) {
        test::MeetingRow row;
        row.title = std::move(title);
        row.started_seconds = started;
        row.with_segment = true;
        row.with_summary = with_summary;
        return test::store_meeting(app.state->db, row);
    }
    // Sorted because directory iteration has no fixed order. Folders are listed by name like
    // files, and their contents are not entered.
    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::AppTestState app;
    ScriptedDialogs dialogs;
    brund::test::TempDir out;
};

// Characters that cannot stay in a file name turn into hyphens, and neighbours share one: the
// slash in "Q3/Q4: plan" gives "Q3-Q4", and the colon with the space after it gives a single
// hyphen before "plan". The id follows, with 0 standing in for a meeting that has none.
TEST_F(MeetingFiles, TheProposedNameIsTheSafeTitleAndTheMeetingId) {
    Meeting named;
    named.title = "Q3/Q4: plan";
    named.id = 42;
    EXPECT_EQ(export_base_name(named), "Q3-Q4-plan-42");
    named.id.reset();
    EXPECT_EQ(export_base_name(named), "Q3-Q4-plan-0");

    const std::int64_t id = meeting("Q3/Q4: plan");
    // No answers are scripted, so all three dialogs are cancelled. Comparing with false also fails
    // on an error result, so cancelling has to be a normal outcome and not a failure.
    EXPECT_EQ(export_meeting_pdf_dialog(job(), id, true), false);
    EXPECT_EQ(export_meeting_markdown_dialog(job(), id), false);
    EXPECT_EQ(export_meeting_package_dialog(job(), id), false);
    const std::string base = "Q3-Q4-plan-" + std::to_string(id);
    // Fatal on a wrong count because the checks below index the list. Requests arrive in call
    // order: PDF, Markdown, package.
    ASSERT_EQ(dialogs.asked.size(), 3u);
    EXPECT_EQ(dialogs.asked[0],
              (FileDialogRequest{FileDialogKind::SaveFile, "main", "", {{"PDF", {"pdf"}}}, base + ".pdf"}));
    EXPECT_EQ(
        dialogs.asked[1],
        (FileDialogRequest{FileDialogKind::SaveFile, "main", "", {{"Markdown", {"md"}}}, base + ".md"}));
    EXPECT_EQ(
        dialogs.asked[2],
        (FileDialogRequest{FileDialogKind::SaveFile, "main", "", {{"norv", {"norv"}}}, base + ".norv"}));
    EXPECT_TRUE(names_in(out.path()).empty()) << "a cancelled dialog writes nothing";
}

TEST_F(MeetingFiles, APdfReplacesTheChosenFileWhole) {
    const std::int64_t id = meeting("Review (draft)", true);
    const fs::path target = out / "Notes.pdf";
    // Old content at the target makes the checks below prove a replacement: the file must begin
    // with the PDF header and end with its trailer, with no rest of the older text on either side.
    brund::test::write_file(target, "an older export");
    dialogs.answers = {{target}};
    ASSERT_EQ(export_meeting_pdf_dialog(job(), id, true), true);
    const std::string pdf = brund::test::read_file(target);
    EXPECT_TRUE(pdf.starts_with("%PDF-1.7\n")) << pdf.substr(0, 40);
    EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"Notes.pdf"})) << "no temporary file stays";
    // Turns the PDF into plain text with the external pdftotext program, which must be installed
    // for this test. The scratch file lies in `out` and is removed after reading, so the folder is
    // back to the PDF alone.
    const auto text_of = [&] {
        EXPECT_TRUE(brund::test::run_program(
            {"pdftotext", "-enc", "UTF-8", target.string(), (out / "text").string()}));
        std::string text = brund::test::read_file(out / "text");
        fs::remove(out / "text");
        return text;
    };
    const std::string with_transcript = text_of();
    EXPECT_TRUE(with_transcript.starts_with("Review (draft)\n")) << with_transcript;
    EXPECT_NE(with_transcript.find("Transcript"), std::string::npos) << with_transcript;

    // The first export used up its answer; without a new one this call would count as cancelled.
    // The same target is chosen again, so the second PDF must replace the first.
    dialogs.answers = {{target}};
    // The last argument decides whether the transcript is included. The same meeting is exported
    // both ways, so the missing heading can come only from this flag.
    ASSERT_EQ(export_meeting_pdf_dialog(job(), id, false), true);
    EXPECT_EQ(text_of().find("Transcript"), std::string::npos);
}

// Two failures at different moments: with the missing folder there is nowhere to write, while with
// a folder at the target the write can succeed and the final rename cannot. Both must report the
// same kind of message and leave the output folder as it was.
TEST_F(MeetingFiles, AFailedPdfWriteLeavesNothingBehind) {
    const std::int64_t id = meeting("Review");
    struct Case {
        const char* name;
        fs::path target;
    };
    // A folder where the file should go: the rename fails after the write.
    fs::create_directories(out / "taken.pdf");
    const Case cases[] = {
        {"missing folder", out / "gone" / "Notes.pdf"},
        {"target is a folder", out / "taken.pdf"},
    };
    for (const Case& c : cases) {
        dialogs.answers = {{c.target}};
        auto done = export_meeting_pdf_dialog(job(), id, true);
        ASSERT_FALSE(done) << c.name;
        EXPECT_TRUE(done.error().starts_with("Export failed: ")) << c.name << ": " << done.error();
        // For the first case this also shows that the export does not create the missing "gone"
        // folder on the user's behalf.
        EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"taken.pdf"})) << c.name;
        // Guards against the finished file being moved into the folder instead of replacing it.
        EXPECT_TRUE(fs::is_empty(out / "taken.pdf")) << c.name;
    }
}

TEST_F(MeetingFiles, AMeetingThatIsGoneAnswersItsMessageWithoutADialog) {
    // The unary plus turns each captureless lambda into a plain function pointer. The lambdas have
    // three different types, and a braced list in a range-for needs one common type.
    for (auto export_one : {+[](const FileJob& j) { return export_meeting_pdf_dialog(j, 999, true); },
                            +[](const FileJob& j) { return export_meeting_markdown_dialog(j, 999); },
                            +[](const FileJob& j) { return export_meeting_package_dialog(j, 999); }}) {
        auto done = export_one(job());
        ASSERT_FALSE(done);
        // The expected text is taken from the loader itself, so the exports must pass its message
        // on unchanged, without the "Export failed: " prefix used for write errors.
        EXPECT_EQ(done.error(), load_meeting_full(app.state->db, 999).error().message);
    }
    // The meeting is looked up before the user is asked, so nobody picks a path for an export that
    // cannot happen.
    EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(MeetingFiles, MarkdownAndPackageGoWhereTheUserChose) {
    const std::int64_t id = meeting("Weekly", true);
    // The precondition for the uuid check further down: the meeting starts without one, so a uuid
    // found later was assigned during the exports.
    ASSERT_FALSE(test::stored_meeting(app.state->db, id).uuid);
    // Taken in order, so the Markdown export must run before the package export.
    dialogs.answers = {{out / "weekly.md"}, {out / "weekly.norv"}};
    ASSERT_EQ(export_meeting_markdown_dialog(job(), id), true);
    ASSERT_EQ(export_meeting_package_dialog(job(), id), true);

    const std::string markdown = brund::test::read_file(out / "weekly.md");
    EXPECT_TRUE(markdown.starts_with("# Weekly\n")) << markdown;
    // The stored summary brings its own "# Summary" heading, which is written unchanged below the
    // section heading of the document.
    EXPECT_NE(markdown.find("\n## Summary\n# Summary\n"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("\n## Transcript\n**Others**: hello\n"), std::string::npos) << markdown;
    // The package carries the uuid the meeting was given for it.
    const auto uuid = test::stored_meeting(app.state->db, id).uuid;
    ASSERT_TRUE(uuid);
    const auto opened = package_read_manifest(out / "weekly.norv");
    ASSERT_TRUE(opened) << package_error_message(opened.error());
    EXPECT_EQ(opened->meeting_uuid, *uuid);
    // The root folder inside the package carries the chosen file's name, extension included, and
    // not the meeting's title.
    EXPECT_EQ(opened->source.root_prefix, "weekly.norv/");
}

// The title "Größe" and the chosen name "Team Sync" differ on purpose: the assets folder must be
// named after the file the user chose. The link to it is percent-encoded while the folder on disk
// keeps its space.
TEST_F(MeetingFiles, TheMarkdownExportCopiesTheMeetingsScreenshots) {
    const fs::path media = out / "media";
    fs::create_directories(media / "screenshots");
    brund::test::write_file(media / "screenshots" / "shot.png", "PNG");
    test::MeetingRow row;
    row.title = "Größe";
    row.recording_path = media.string();
    row.with_segment = true;
    const std::int64_t id = test::store_meeting(app.state->db, row);
    // The offset is in milliseconds: 65'000 is 65 seconds, which the Markdown shows as 01:05.
    const ScreenshotFile shot{media / "screenshots" / "shot.png", 65'000};
    // The function takes a span, so the single screenshot is passed as a range of length one.
    ASSERT_TRUE(add_screenshots(app.state->db, id, std::span(&shot, 1)));
    dialogs.answers = {{out / "Team Sync.md"}};
    ASSERT_EQ(export_meeting_markdown_dialog(job(), id), true);

    const std::string markdown = brund::test::read_file(out / "Team Sync.md");
    EXPECT_NE(markdown.find("\n![Screenshot at 01:05](Team%20Sync-assets/screenshot-0001.png)\n"),
              std::string::npos)
        << markdown;
    EXPECT_EQ(brund::test::read_file(out / "Team Sync-assets" / "screenshot-0001.png"), "PNG");
}

// While it lives, no file of this process grows beyond `bytes`: a write
// past it fails with EFBIG, as on a full disk.
class FileSizeLimit {
public:
    // Changes settings of the whole process, so other threads are bound by the limit as well while
    // the object lives. Keep its scope to the one call that should fail.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        // Ignored before the limit is lowered. By default this signal ends the process at the
        // first write past the limit; once ignored, the write returns an error the code under test
        // can handle.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        // Just the soft limit is lowered. The hard limit stays as it was, which is what lets an
        // unprivileged process raise the soft limit again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        // Undone in reverse order: the old signal action returns after the limit is lifted, so
        // there is no moment with a low limit and a deadly signal.
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the same settings a second time, possibly while another limit is in
    // force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // Holds the soft and the hard limit as found, so the destructor puts back the caller's values
    // and not a fixed default.
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

// The built-in package writer, keeping the paths it was asked to write.
struct WatchedPackages : MeetingDocuments {
    // Mutable because `package` is const in the base class and still has to record its call.
    mutable std::vector<fs::path> targets;
    std::expected<void, std::string> package(const MeetingFull& meeting, const std::optional<fs::path>& media,
                                             const fs::path& target,
                                             std::string_view folder_name) const override {
        // Recorded before the real writer runs, so an attempt that fails is in the list too.
        targets.push_back(target);
        return MeetingDocuments::package(meeting, media, target, folder_name);
    }
};

// The package writer runs out of room half-way through the meeting's audio:
// the file that was there stays as it was and nothing is left beside it.
TEST_F(MeetingFiles, AFailedPackageKeepsTheFileThatWasThere) {
    // The recording lives in its own temporary folder, so the listings of `out` show nothing but
    // the package.
    brund::test::TempDir media;
    // Noise, so the archive cannot make it smaller than the limit.
    std::string noise(512 * 1024, '\0');
    // A fixed seed makes the noise the same in every run. The multiplication wraps modulo 2^32,
    // which is well defined for unsigned integers.
    std::uint32_t x = 1;
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after short cycles and
        // would compress well. From the seed 1 the first step gives 1015568748, whose top byte is
        // 60.
        c = static_cast<char>(x >> 24);
    }
    brund::test::write_file(media / "me.wav", noise);
    test::MeetingRow row;
    row.title = "Weekly";
    row.recording_path = media.path().string();
    row.with_segment = true;
    const std::int64_t id = test::store_meeting(app.state->db, row);
    // The database is not written while the limit holds.
    ASSERT_TRUE(ensure_meeting_uuid(app.state->db, id));
    const fs::path target = out / "weekly.norv";
    brund::test::write_file(target, "the package from last week");
    // The rest of the job stays as usual; only the package writer is exchanged. The test keeps its
    // own shared pointer to read the recorded targets afterwards.
    FileJob watched = job();
    auto documents = std::make_shared<WatchedPackages>();
    watched.documents = documents;
    dialogs.answers = {{target}};
    // Declared outside the block so the result outlives the limit, and the checks, which may write
    // output of their own, run with the old limit back in place.
    std::expected<bool, std::string> done;
    {
        // 131072 bytes, a quarter of the 524288 bytes of noise, so the write must break off inside
        // the audio however the archive stores it.
        FileSizeLimit limit(128 * 1024);
        done = export_meeting_package_dialog(watched, id);
    }
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Export failed: ")) << done.error();
    EXPECT_EQ(brund::test::read_file(target), "the package from last week");
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"weekly.norv"}));

    // Without the limit the same export replaces the file whole.
    dialogs.answers = {{target}};
    // Also shows that the failed attempt left nothing behind that blocks a later one, since it
    // uses the same job and the same target.
    ASSERT_EQ(export_meeting_package_dialog(watched, id), true);
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"weekly.norv"}));
    // Straight to the chosen path: the writer's own hidden temporary file is
    // the only one, so a killed export leaves nothing the user sees.
    EXPECT_EQ(documents->targets, (std::vector<fs::path>{target, target}));
    const auto opened = package_read_manifest(target);
    ASSERT_TRUE(opened) << package_error_message(opened.error());
    EXPECT_EQ(opened->source.root_prefix, "weekly.norv/");
}

// The result has three forms: an error, an empty optional for a cancelled dialog, and the number
// of files written. The cancelled call runs on an empty database, so only the dialog request and
// the untouched folder are checked there.
TEST_F(MeetingFiles, ExportAllWritesEveryMeetingIntoTheFolderItMakes) {
    auto cancelled = export_all_markdown_dialog(job());
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->has_value());
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0],
              (FileDialogRequest{FileDialogKind::PickFolder, "main", "Export all", {}, {}}));
    EXPECT_TRUE(names_in(out.path()).empty());

    const std::int64_t first = meeting("First");
    const std::int64_t second = meeting("Sec/ond");
    // Neither "a" nor "a/b" exists, so the export has to create the whole chain of folders.
    const fs::path folder = out / "a" / "b";
    dialogs.answers = {{folder}};
    auto written = export_all_markdown_dialog(job());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, std::optional<std::int64_t>(2));
    // The names follow the same rule as the proposed name of a single export: safe title, hyphen,
    // id. The id keeps meetings with equal titles apart.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"First-" + std::to_string(first) + ".md",
                                                          "Sec-ond-" + std::to_string(second) + ".md"}));

    // A file where the folder should be.
    brund::test::write_file(out / "file", "x");
    // The parent is a regular file, so the folder cannot be created and the export fails before a
    // meeting is written.
    dialogs.answers = {{out / "file" / "inside"}};
    auto failed = export_all_markdown_dialog(job());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Export failed: ")) << failed.error();
}

// Export all is not undone on failure. The start times lie 100 seconds apart to fix the order,
// because the test depends on the newer meeting being written before the older one fails.
TEST_F(MeetingFiles, TheFirstFailedMarkdownEndsExportAllAndKeepsTheEarlierFiles) {
    const std::int64_t older = meeting("Older", false, 1'700'000'000);
    const std::int64_t newer = meeting("Newer", false, 1'700'000'100);
    // Newest first: the newer meeting's file is written, then the older one
    // finds a folder in its place.
    const fs::path folder = out / "all";
    // A folder with exactly the name the older meeting's file would get makes that one write fail
    // while the rest of the folder stays writable.
    fs::create_directories(folder / ("Older-" + std::to_string(older) + ".md"));
    dialogs.answers = {{folder}};
    auto failed = export_all_markdown_dialog(job());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Export failed: ")) << failed.error();
    EXPECT_TRUE(fs::is_regular_file(folder / ("Newer-" + std::to_string(newer) + ".md")));
}

// Without given paths the dialog is asked, and cancelling it yields an empty list of ids, not an
// error. With given paths they are imported in order until one fails; meetings made before that
// point remain.
TEST_F(MeetingFiles, ImportStopsAtTheFirstFileThatCannotBeImported) {
    EXPECT_EQ(import_audio_dialog(job(), std::nullopt), std::vector<std::int64_t>{});
    ASSERT_EQ(dialogs.asked.size(), 1u);
    const FileDialogRequest& asked = dialogs.asked[0];
    EXPECT_EQ(asked.kind, FileDialogKind::OpenFile);
    EXPECT_EQ(asked.title, "Import audio");
    EXPECT_EQ(asked.filters, (std::vector<FileFilter>{{"Audio",
                                                       {"m4a", "mp4", "aac", "mp3", "wav", "flac", "ogg",
                                                        "oga", "aif", "aiff", "aifc", "caf"}}}));

    // The content need not be audio, because the import itself accepts the file and decoding comes
    // later, in the processing. The missing second path is what ends the import, so three.wav is
    // never reached.
    brund::test::write_file(out / "one.wav", "not really audio");
    brund::test::write_file(out / "three.wav", "not really audio");
    auto imported = import_audio_dialog(
        job(), std::vector<fs::path>{out / "one.wav", out / "missing.wav", out / "three.wav"});
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().starts_with("Could not import the audio file: ")) << imported.error();
    // Processing goes on after the import call has returned, so the status and the folder are read
    // once it is idle. Reading earlier would race with it.
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));

    auto meetings = fetch_meetings(app.state->db).value();
    ASSERT_EQ(meetings.size(), 1u) << "the first file only";
    EXPECT_EQ(meetings[0].title, "Imported audio");
    ASSERT_TRUE(meetings[0].recording_path);
    const fs::path folder(*meetings[0].recording_path);
    EXPECT_EQ(folder.parent_path(), app.state->folders.recordings_dir());
    // Its processing ran and ended: the file does not decode.
    EXPECT_NE(meetings[0].status, MeetingStatus::Processing);
    // The two may not hold together: a meeting that counts as ready must not still have its
    // source.audio in the folder.
    EXPECT_FALSE(fs::exists(folder / "source.audio") && meetings[0].status == MeetingStatus::Ready);
    // One folder for the one stored meeting; a folder made for missing.wav would raise the count
    // to two.
    EXPECT_EQ(names_in(app.state->folders.recordings_dir()).size(), 1u)
        << "nothing left of the failed import";
    EXPECT_TRUE(fs::exists(out / "one.wav")) << "the user's file stays";
}

// Given paths stand for a drop onto the window, no paths for the menu command that opens a dialog.
// The result is true when files were handed to the adder, false when there were none, and
// otherwise the adder's error.
TEST_F(MeetingFiles, AddingFilesTakesTheDropOrTheDialogsChoice) {
    const std::int64_t id = meeting("Finished");
    std::vector<std::vector<fs::path>> added;
    FileJob with_adder = job();
    // Stands in for the real adder: it records its files first and then refuses more than one, so
    // a single file tests success and two files test the error.
    with_adder.add_files = [&](AppState&, std::int64_t meeting_id,
                               std::span<const fs::path> files) -> std::expected<void, std::string> {
        EXPECT_EQ(meeting_id, id);
        added.emplace_back(files.begin(), files.end());
        if (files.size() > 1) return std::unexpected(std::string("the adder's own message"));
        return {};
    };
    EXPECT_EQ(add_files_dialog(with_adder, id, std::nullopt), false);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0],
              (FileDialogRequest{FileDialogKind::OpenFiles, "main", "Add files to the meeting", {}, {}}));
    // An empty drop counts as nothing chosen, just like the cancelled dialog above.
    EXPECT_EQ(add_files_dialog(with_adder, id, std::vector<fs::path>{}), false);

    dialogs.answers = {{out / "notes.txt"}};
    EXPECT_EQ(add_files_dialog(with_adder, id, std::nullopt), true);
    EXPECT_EQ(add_files_dialog(with_adder, id, std::vector<fs::path>{out / "a", out / "b"}),
              std::unexpected(std::string("the adder's own message")));
    // Exactly two calls reached the adder, so neither the cancelled dialog nor the empty drop was
    // passed on to it.
    EXPECT_EQ(added, (std::vector<std::vector<fs::path>>{{out / "notes.txt"}, {out / "a", out / "b"}}));
}

// A meeting's audio may go only if the meeting has a transcript, has not failed, is not being
// processed, and its folder lies inside the recordings folder. Each name in the list stands for
// one side of these conditions, and the outside meeting covers the last.
TEST_F(MeetingFiles, DeletingAllAudioSparesMeetingsBeingProcessedAndFoldersOutside) {
    brund::test::LogCapture log;
    const fs::path recordings = app.state->folders.recordings_dir();
    std::map<std::string, std::int64_t> ids;
    for (const char* name : {"plain", "with-screenshot", "busy", "no-audio", "untranscribed", "failed"}) {
        test::MeetingRow row;
        row.title = name;
        row.recording_path = (recordings / name).string();
        // Audio that was never transcribed is all there is of its meeting.
        row.with_segment = std::string_view(name) != "untranscribed";
        if (std::string_view(name) == "failed") row.status = MeetingStatus::Failed;
        ids[name] = test::store_meeting(app.state->db, row);
        if (std::string_view(name) != "no-audio")
            brund::test::write_file(recordings / name / "me.wav", "RIFF");
    }
    brund::test::write_file(recordings / "with-screenshot" / "screenshots" / "s.png", "png");
    brund::test::write_file(recordings / "no-audio" / "notes.txt", "text");
    test::MeetingRow outside;
    outside.recording_path = (out / "elsewhere").string();
    brund::test::write_file(out / "elsewhere" / "me.wav", "RIFF");
    const std::int64_t outside_id = test::store_meeting(app.state->db, outside);
    // Processing is marked in the shared status, not in the database, so this line alone makes the
    // meeting "busy". The lock is released at the end of the statement, before the routines below
    // need it.
    app.state->lock_status()->processing_meetings.insert(ids["busy"]);

    auto candidates = delete_audio_candidates(*app.state);
    // The candidates have no promised order. Sorted ascending they match the expected list, since
    // "plain" was stored first and has the lower id.
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (std::vector<std::int64_t>{ids["plain"], ids["with-screenshot"]}));
    const DeletableAudio deletable = collect_deletable_audio(*app.state);
    EXPECT_EQ(deletable.meetings.size(), 2u);
    // "RIFF" is four bytes and two meetings qualify, so 4 + 4 = 8. Adding the three bytes of the
    // screenshot would give 11.
    EXPECT_EQ(deletable.bytes, 8u) << "the two me.wav files, without the screenshot";
    EXPECT_EQ(deletable.kept, 3u) << "busy, untranscribed and failed; no-audio counts neither way";

    EXPECT_EQ(delete_meetings_audio(*app.state), 2);
    EXPECT_TRUE(log.contains("Settings: deleted the audio of 2 meeting(s) on request")) << log.text();
    // Nothing was left in this folder, so the folder goes too, and the meeting's path is cleared
    // with it.
    EXPECT_FALSE(fs::exists(recordings / "plain"));
    EXPECT_FALSE(test::stored_meeting(app.state->db, ids["plain"]).recording_path);
    EXPECT_TRUE(fs::exists(recordings / "with-screenshot" / "screenshots" / "s.png"));
    EXPECT_FALSE(fs::exists(recordings / "with-screenshot" / "me.wav"));
    // The screenshot keeps the folder in use, so the path must stay in the database; clearing it
    // would cut the meeting off from its screenshot.
    EXPECT_EQ(test::stored_meeting(app.state->db, ids["with-screenshot"]).recording_path,
              (recordings / "with-screenshot").string());
    EXPECT_TRUE(fs::exists(recordings / "busy" / "me.wav"));
    EXPECT_TRUE(fs::exists(recordings / "untranscribed" / "me.wav"));
    EXPECT_TRUE(fs::exists(recordings / "failed" / "me.wav"));
    EXPECT_TRUE(fs::exists(out / "elsewhere" / "me.wav"));
    EXPECT_TRUE(test::stored_meeting(app.state->db, outside_id).recording_path);
}

// The body forwards app, action and parameters unchanged, adds the text for a missing shared
// folder, and returns the action's answer or error as it came.
TEST(SuiteActionBody, PassesTheActionOnWithTheMissingFolderText) {
    std::vector<std::string> seen;
    const SuiteActionInvoke invoke =
        [&](std::string_view app, std::string_view action,
            const std::optional<brund::json::Value>& parameters,
            std::string_view missing) -> std::expected<brund::json::Value, std::string> {
        // Copied into strings because the arguments are views, which may point to memory that is
        // gone after the call.
        seen = {std::string(app), std::string(action), parameters ? brund::json::dump(*parameters) : "none",
                std::string(missing)};
        if (action == "broken") return std::unexpected(std::string("the action's own message"));
        return brund::json::Value{{"ok", true}};
    };
    auto answer = invoke_suite_action_body(invoke, "wesk", "start_timer", brund::json::Value{{"minutes", 5}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (brund::json::Value{{"ok", true}}));
    EXPECT_EQ(seen, (std::vector<std::string>{"wesk", "start_timer", R"({"minutes":5})",
                                              "The shared brund folder is not available."}));
    EXPECT_EQ(invoke_suite_action_body(invoke, "wesk", "broken", std::nullopt),
              std::unexpected(std::string("the action's own message")));
    // Absent parameters arrive as an empty optional and not as an empty JSON object.
    EXPECT_EQ(seen[2], "none");
}

TEST(ShellFileChooser, BlocksUntilTheShellAnswersAndTakesADroppedDialogAsCancelled) {
    test::FakeShell shell;
    FileChooser choose = file_chooser_of(shell);
    const FileDialogRequest request{FileDialogKind::SaveFile, "main", "", {{"PDF", {"pdf"}}}, "Notes-1.pdf"};

    // Starts with a value no answer contains, so an unchanged vector cannot pass for a result.
    std::vector<fs::path> chosen{"not answered"};
    // The chooser blocks its caller, so it runs on a thread of its own while the test thread plays
    // the shell.
    std::thread body([&] { chosen = choose(request); });
    // Waits until the request has arrived before answering; without this the answer could come
    // before there is a dialog to take it.
    EXPECT_EQ(shell.wait_file_dialogs(1), std::vector<FileDialogRequest>{request});
    shell.answer_file_dialog(std::vector<fs::path>{"/tmp/Notes.pdf"});
    // The join comes before `chosen` is read, since the other thread writes it without a lock.
    body.join();
    EXPECT_EQ(chosen, std::vector<fs::path>{"/tmp/Notes.pdf"});

    std::thread dropped([&] { chosen = choose(request); });
    // The count covers the dialogs since the start of the test, so the second one is awaited with
    // 2.
    shell.wait_file_dialogs(2);
    shell.answer_file_dialog(std::nullopt);  // closed without an answer
    dropped.join();
    // `chosen` still held the path of the first round, so an empty vector proves that the dropped
    // dialog returned a new, empty answer.
    EXPECT_TRUE(chosen.empty());
}

}  // namespace
}  // namespace norv
