// The export and import commands, called as the pages call them, with the
// file dialogs answered by the test.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../meeting_rows.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/shell/file_drops.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;
using test::json;

class Exports : public test::Dispatch {
protected:
    Exports() {
        AppServicesHost host;
        host.choose_files = [this](FileDialogRequest request) {
            std::lock_guard lock(mutex);
            asked.push_back(std::move(request));
            // With nothing queued the dialog answers no paths, which the commands take as a
            // cancel. A test of the cancel case therefore just skips answer_with.
            if (answers.empty()) return std::vector<fs::path>{};
            // Answers leave from the front, so they are used in the order they were queued, one
            // per dialog.
            auto answer = std::move(answers.front());
            answers.erase(answers.begin());
            return answer;
        };
        host.import_meeting_package = [this](
                                          const std::shared_ptr<AppState>&,
                                          const fs::path& path) -> std::expected<std::int64_t, std::string> {
            std::lock_guard lock(mutex);
            imported.push_back(path);
            // Any fixed number would do; the package test expects this same 77 back as the
            // command's answer.
            return 77;
        };
        // The base class has already been built, so its services are replaced here, before a test
        // body sends its first command.
        services.services = std::make_shared<AppServices>(std::move(host));
    }
    std::int64_t meeting(std::string title, std::int64_t started = 1'700'000'000) {
        return test::store_meeting(
            app.state->db, {.title = std::move(title), .started_seconds = started, .with_segment = true});
    }
    void answer_with(std::vector<fs::path> paths) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(paths));
    }
    // Hands out a copy made under the lock, so a list taken earlier does not grow when later
    // commands open more dialogs.
    std::vector<FileDialogRequest> dialogs() {
        std::lock_guard lock(mutex);
        return asked;
    }
    std::string drop(std::vector<fs::path> paths) { return services.drops->add(std::move(paths)); }
    // The doubled braces are fmt's escape for single ones: id 5 gives {"meetingId":5}.
    static std::string id_arg(std::int64_t id) { return fmt::format(R"({{"meetingId":{}}})", id); }

    std::mutex mutex;
    // Each inner vector is the whole result of one dialog, not one path.
    std::vector<std::vector<fs::path>> answers;
    std::vector<FileDialogRequest> asked;
    std::vector<fs::path> imported;
    brund::test::TempDir out;
};

TEST_F(Exports, TextsOfAMeetingAndTheirMissingMeetingAnswers) {
    const auto id = meeting("Q3/Q4: plan");
    // The slash becomes a hyphen, and the colon with the blank after it becomes a single one, so
    // "Q3/Q4: plan" gives "Q3-Q4-plan" before the id.
    EXPECT_EQ(value_of("default_export_file_name", json(id_arg(id).c_str())),
              fmt::format("Q3-Q4-plan-{}.md", id));
    // A title of nothing but slashes leaves no usable characters, so some other text must stand
    // before the id. The size check demands that text without fixing its wording.
    const auto blank = meeting("///");
    const auto fallback =
        value_of("default_export_file_name", json(id_arg(blank).c_str())).get<std::string>();
    EXPECT_TRUE(fallback.ends_with(fmt::format("-{}.md", blank))) << fallback;
    EXPECT_GT(fallback.size(), fmt::format("-{}.md", blank).size()) << fallback;

    const auto markdown = value_of("meeting_markdown", json(id_arg(id).c_str())).get<std::string>();
    EXPECT_NE(markdown.find("Q3/Q4: plan"), std::string::npos) << markdown;
    const auto body = value_of("follow_up_draft", json(id_arg(id).c_str())).get<std::string>();
    EXPECT_NE(body.find("Q3/Q4: plan"), std::string::npos) << body;
    // The draft is the bare body text; a mail link around it would be an error.
    EXPECT_EQ(body.find("mailto:"), std::string::npos) << body;

    // This command leaves the id out of its message, while the three in the loop below name it, so
    // the two wordings are checked apart.
    EXPECT_EQ(error_of(call("default_export_file_name", json(id_arg(4711).c_str())).answer()),
              "Meeting not found");
    for (const char* command : {"meeting_markdown", "follow_up_draft", "export_meeting_markdown"}) {
        EXPECT_EQ(error_of(call(command, json(id_arg(4711).c_str())).answer()), "Meeting 4711 not found.")
            << command;
    }
    // export_meeting_markdown was among the failing calls, so this shows that a missing meeting is
    // noticed before a dialog opens.
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(Exports, SingleMeetingExportsAskTheCallingWindowAndACancelWritesNothing) {
    const auto id = meeting("Review");
    const std::string stem = fmt::format("Review-{}", id);
    // No answer is queued for these three calls, so each dialog is cancelled and each command
    // answers false rather than an error.
    EXPECT_EQ(value_of("export_meeting_markdown", json(id_arg(id).c_str())), false);
    EXPECT_EQ(value_of("export_meeting_pdf",
                       json(fmt::format(R"({{"meetingId":{},"withTranscript":true}})", id).c_str())),
              false);
    EXPECT_EQ(value_of("export_meeting_package", json(id_arg(id).c_str())), false);
    const auto asked = dialogs();
    ASSERT_EQ(asked.size(), 3u);
    // Requests are recorded in call order, so the index matches the order of the three exports
    // above.
    EXPECT_EQ(asked[0].default_name, stem + ".md");
    EXPECT_EQ(asked[1].default_name, stem + ".pdf");
    EXPECT_EQ(asked[2].default_name, stem + ".norv");
    for (const auto& request : asked) EXPECT_EQ(request.parent, "main");
    EXPECT_TRUE(fs::is_empty(out.path()));

    answer_with({out.path() / "chosen.md"});
    EXPECT_EQ(value_of("export_meeting_markdown", json(id_arg(id).c_str())), true);
    EXPECT_NE(brund::test::read_file(out.path() / "chosen.md").find("Review"), std::string::npos);
    answer_with({out.path() / "chosen.pdf"});
    EXPECT_EQ(value_of("export_meeting_pdf",
                       json(fmt::format(R"({{"meetingId":{},"withTranscript":false}})", id).c_str())),
              true);
    EXPECT_TRUE(brund::test::read_file(out.path() / "chosen.pdf").starts_with("%PDF"));
    // withTranscript is required.
    EXPECT_NE(error_of(call("export_meeting_pdf", json(id_arg(id).c_str())).answer()).find("withTranscript"),
              std::string::npos);
}

TEST_F(Exports, ExportAllWritesEachMeetingBesideTheFilesAlreadyThere) {
    // A cancelled folder dialog answers null, while a chosen folder with no meetings to write
    // answers 0, so the page can tell the two apart.
    EXPECT_EQ(value_of("export_all_markdown"), nullptr);
    answer_with({out.path() / "empty"});
    EXPECT_EQ(value_of("export_all_markdown"), 0);

    const auto older = meeting("Older", 1'700'000'000);
    const auto newer = meeting("Newer", 1'700'100'000);
    const fs::path folder = out.path() / "all";
    brund::test::write_file(folder / "notes.txt", "mine");
    // This is the very name the export will pick. The old text does not contain "Older", so the
    // check further down fails if the file is left as it was.
    brund::test::write_file(folder / fmt::format("Older-{}.md", older), "an earlier export");
    // A link named like an export must be replaced itself, never written through.
    brund::test::write_file(out.path() / "elsewhere.md", "keep me");
    // The folder exists by now because files were written into it; create_symlink would not make
    // it.
    fs::create_symlink(out.path() / "elsewhere.md", folder / fmt::format("Newer-{}.md", newer));
    answer_with({folder});
    // The answer counts the meetings written, not the files in the folder, which holds three with
    // notes.txt.
    EXPECT_EQ(value_of("export_all_markdown"), 2);
    EXPECT_EQ(brund::test::read_file(folder / "notes.txt"), "mine");
    EXPECT_EQ(brund::test::read_file(out.path() / "elsewhere.md"), "keep me");
    EXPECT_FALSE(fs::is_symlink(folder / fmt::format("Newer-{}.md", newer)));
    EXPECT_NE(brund::test::read_file(folder / fmt::format("Newer-{}.md", newer)).find("Newer"),
              std::string::npos);
    EXPECT_NE(brund::test::read_file(folder / fmt::format("Older-{}.md", older)).find("Older"),
              std::string::npos);
    const auto asked = dialogs();
    // One dialog for the cancel, one for the empty export and one for this export.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.back().kind, FileDialogKind::PickFolder);
    EXPECT_EQ(asked.back().title, "Export all");
    EXPECT_EQ(asked.back().parent, "main");
}

TEST_F(Exports, APackageDropImportsItsFirstPackageOnly) {
    // A drop that exists but holds no package answers null and opens no dialog in its place.
    const auto audio_only = drop({out.path() / "talk.mp3", out.path() / "notes.txt"});
    EXPECT_EQ(
        value_of("import_meeting_package", json(fmt::format(R"({{"dropId":"{}"}})", audio_only).c_str())),
        nullptr);
    // The package stands second and in capitals, so the choice must go by extension without regard
    // to case and skip the audio before it. None of these files exists on disk.
    const auto two = drop({out.path() / "a.mp3", out.path() / "FIRST.NORV", out.path() / "second.norv"});
    EXPECT_EQ(value_of("import_meeting_package", json(fmt::format(R"({{"dropId":"{}"}})", two).c_str())), 77);
    EXPECT_EQ(imported, (std::vector<fs::path>{out.path() / "FIRST.NORV"}));
    // An unknown drop id is an error, unlike a known drop without a package.
    EXPECT_EQ(error_of(call("import_meeting_package", json(R"({"dropId":"gone"})")).answer()),
              "The dropped files are no longer available. Please drop them again.");
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(Exports, AudioImportsTakeTheDropsAudioOrAskTheDialog) {
    // A drop without audio gives an empty list; it must not fall back to the dialog.
    const auto none = drop({out.path() / "notes.txt", out.path() / "slides.pdf"});
    EXPECT_EQ(value_of("import_audio_file", json(fmt::format(R"({{"dropId":"{}"}})", none).c_str())),
              brund::json::Value::array());
    EXPECT_TRUE(dialogs().empty());
    // A missing dropId and a null one mean the same: ask the dialog. Both are cancelled here and
    // give an empty list.
    for (const char* payload : {"{}", R"({"dropId":null})"}) {
        EXPECT_EQ(value_of("import_audio_file", json(payload)), brund::json::Value::array());
    }
    ASSERT_EQ(dialogs().size(), 2u);
    EXPECT_EQ(dialogs()[0].title, "Import audio");

    // The bytes are not audio, yet the import must still answer with one meeting id.
    brund::test::write_file(out.path() / "CALL.WAV", "not really audio");
    const auto loud = drop({out.path() / "notes.txt", out.path() / "CALL.WAV"});
    const auto ids = value_of("import_audio_file", json(fmt::format(R"({{"dropId":"{}"}})", loud).c_str()));
    ASSERT_EQ(ids.size(), 1u);
    // Processing goes on after the command has answered, so the stored row is read only once that
    // work has settled.
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));
    EXPECT_EQ(test::stored_meeting(app.state->db, ids[0].get<std::int64_t>()).title, "Imported audio");
    EXPECT_EQ(error_of(call("import_audio_file", json(R"({"dropId":"gone"})")).answer()),
              "The dropped files are no longer available. Please drop them again.");
}

}  // namespace
}  // namespace norv
