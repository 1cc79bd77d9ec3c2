/*
 * Checks what save_call_context leaves behind when a call is imported: rows for chat, attachments
 * and lost audio in the database, files in the call's media folder, and the recording path on the
 * meeting. Each test hands it a CallHandoff for a meeting stored by the fixture, then reads the
 * rows and the disk back. Importing a call again must update its rows, not add to them, and
 * attachment names from the hand-off must not decide where a file lands.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_test_state.h"
#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_handoff_record.h"
#include "norv-app/processing/call_tracks.h"
#include "norv-brund/handoff_files.h"
#include "norv-storage/repo_context.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

// Keeps only the permission bits, without the file type. If stat fails, the test is marked failed
// and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class CallContext : public ::testing::Test {
protected:
    fs::path recordings() const { return app.state->folders.recordings_dir(); }
    std::vector<MeetingContextItem> items(std::int64_t id) {
        return fetch_context_items(app.state->db, id).value();
    }

    // Declared before id, because id is filled by storing a meeting in this state's database.
    test::AppTestState app;
    brund::test::TempDir handoff;
    const std::int64_t id = test::store_meeting(app.state->db, {.status = MeetingStatus::Processing});
};

TEST_F(CallContext, AnAudioCallWithoutChatOrLostAudioWritesNothing) {
    CallHandoff call{.call_uuid = "c-1", .audio = true};
    ASSERT_TRUE(save_call_context(app.state->db, recordings(), id, call));
    EXPECT_TRUE(items(id).empty());
    // Even an empty media folder would be wrong here: with nothing to keep, neither folder nor
    // recording path is set.
    EXPECT_FALSE(fs::exists(call_media_folder(recordings(), "c-1")));
    EXPECT_FALSE(test::stored_meeting(app.state->db, id).recording_path);
}

TEST_F(CallContext, LostAudioIsOneNoteHoweverOftenTheCallIsImported) {
    CallHandoff call{.call_uuid = "c-1", .audio = true, .dropped_chunks = 12};
    ASSERT_TRUE(save_call_context(app.state->db, recordings(), id, call));
    // The second import carries a new count. The fixed external id leads it to the same row, so
    // the text goes from 12 to 13 and the row count stays 1.
    call.dropped_chunks = 13;
    ASSERT_TRUE(save_call_context(app.state->db, recordings(), id, call));
    const auto stored = items(id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].source, "norv");
    EXPECT_EQ(stored[0].external_id, "quav-dropped-audio");
    EXPECT_EQ(stored[0].kind, ContextItemKind::Text);
    EXPECT_EQ(stored[0].text,
              "quav lost 13 audio blocks while recording this call, so the transcript may have gaps.");
    // A recap has no audio of norv's to lose.
    const auto recap = test::store_meeting(app.state->db, {.status = MeetingStatus::Processing});
    // With audio left unset the four lost blocks are ignored. A meeting of its own keeps the note
    // above out of the check.
    ASSERT_TRUE(
        save_call_context(app.state->db, recordings(), recap, {.call_uuid = "c-2", .dropped_chunks = 4}));
    EXPECT_TRUE(items(recap).empty());
}

TEST_F(CallContext, AttachmentsGoIntoThePrivateMediaFolderBeforeTheirItems) {
    brund::test::write_file(handoff / "slides.pdf", "pdf");
    CallHandoff call{.call_uuid = "c-1"};
    call.chat.push_back({.id = "m1",
                         .text = "see slides",
                         .attachments = {{.id = "a1", .path = handoff / "slides.pdf", .name = "slides.pdf"}},
                         .sender_name = "Ada",
                         .timestamp_ms = 5});
    auto saved = save_call_context(app.state->db, recordings(), id, call);
    ASSERT_TRUE(saved) << saved.error().message;
    // Below this folder the path is built from digests of the message and attachment ids, so
    // whatever characters the ids hold, they can't add path parts. The file name comes last, to
    // stay readable.
    const fs::path folder = call_media_folder(recordings(), "c-1");
    const std::string relative =
        "context/quav/" + sha256_of_bytes("m1") + "/" + sha256_of_bytes("a1") + "-slides.pdf";
    // The meeting gets its recording path although the call has no audio, since the stored item
    // holds only a path relative to that folder.
    EXPECT_EQ(test::stored_meeting(app.state->db, id).recording_path, folder.string());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(brund::test::read_file(folder / relative), "pdf");
    EXPECT_EQ(mode_of(folder / "context"), 0700u);
    // Folders are open to their owner alone with 0700, and the file is 0600.
    EXPECT_EQ(mode_of(folder / relative), 0600u);
    const auto stored = items(id);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].kind, ContextItemKind::Chat);
    EXPECT_EQ(stored[1].relative_path, relative);
}

TEST_F(CallContext, AnAttachmentNameNeverLeadsOutOfItsFolder) {
    brund::test::write_file(handoff / "x", "x");
    // Only the part after the last slash or backslash is kept, so "a\\..\\..\\b" is stored as "b".
    // Where nothing usable is left, as with ".." or an empty name, "attachment" stands in. A
    // leading dot is allowed.
    const struct {
        const char* name;
        const char* stored;
    } cases[] = {{"../escape", "escape"}, {"/etc/passwd", "passwd"}, {"..", "attachment"},
                 {"a\\..\\..\\b", "b"},   {".hidden", ".hidden"},    {"", "attachment"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A message id for each name gives each case its own folder, so that no case finds the
        // file of an earlier one.
        const std::string message = std::string("m-") + c.name;
        CallHandoff call{.call_uuid = "c-1"};
        call.chat.push_back(
            {.id = message, .text = "x", .attachments = {{.path = handoff / "x", .name = c.name}}});
        ASSERT_TRUE(save_call_context(app.state->db, recordings(), id, call));
        const std::string relative =
            "context/quav/" + sha256_of_bytes(message) + "/" + sha256_of_bytes("") + "-" + c.stored;
        EXPECT_EQ(brund::test::read_file(call_media_folder(recordings(), "c-1") / relative), "x");
    }
    EXPECT_FALSE(fs::exists(recordings() / "escape"));
    EXPECT_FALSE(fs::exists(call_media_folder(recordings(), "c-1") / "escape"));
}

}  // namespace
}  // namespace norv
