// Access rights and the data folder's disk space, called as the settings
// sheet calls them, over real folders and the meeting database.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "../meeting_rows.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::Dispatch;
using test::error_of;
using test::json;

// The kind is checked before the platform is mentioned: four known names get the macOS message,
// anything else is echoed back as unknown. Names are matched exactly, so "Microphone" with a
// capital is unknown, and an empty kind leaves the message ending in a space.
TEST_F(Dispatch, PermissionRequestsNameTheKindOrSayLinuxManagesNone) {
    struct Case {
        const char* kind;
        const char* error;
    };
    const Case cases[] = {
        {"microphone", "permissions are only managed on macOS"},
        {"systemAudio", "permissions are only managed on macOS"},
        {"camera", "permissions are only managed on macOS"},
        {"accessibility", "permissions are only managed on macOS"},
        {"Microphone", "unknown permission: Microphone"},
        {"notifications", "unknown permission: notifications"},
        {"", "unknown permission: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            error_of(
                call("request_permission", json(fmt::format(R"({{"kind":"{}"}})", c.kind).c_str())).answer()),
            c.error)
            << c.kind;
    }
    // None of the seven calls may raise an event, since none of them changed anything.
    EXPECT_TRUE(app.events->events().empty());
}

// Expected is the sum of plain file sizes, 1448 bytes, over three folders and the database with
// its two side files. The sizes all differ, so a sum that is off points to the entry left out.
TEST_F(Dispatch, StorageUsageCountsTheSixEntriesWithoutFollowingLinks) {
    const fs::path data = app.state->folders.data_dir;
    // With the recordings folder gone, the first reading shows that entries which do not exist add
    // 0 and do not make the command fail.
    fs::remove_all(data / "recordings");
    EXPECT_EQ(value_of("storage_usage"), test::parsed(R"({"bytes":0})"));

    brund::test::write_file(data / "recordings" / "m1" / "me.wav", std::string(1000, 'a'));
    // This file lies one folder deeper than me.wav, so it is counted only if the walk goes into
    // subfolders.
    brund::test::write_file(data / "recordings" / "m1" / "audio" / "part.wav", std::string(24, 'b'));
    brund::test::write_file(data / "dictations" / "d.wav", std::string(300, 'c'));
    brund::test::write_file(data / "backups" / "norv-1.sqlite", std::string(50, 'd'));
    brund::test::write_file(data / "norv.sqlite", std::string(64, 'e'));
    brund::test::write_file(data / "norv.sqlite-wal", std::string(7, 'e'));
    brund::test::write_file(data / "norv.sqlite-shm", std::string(3, 'e'));
    // Not one of the six: counted nowhere.
    brund::test::write_file(data / "models" / "big.bin", std::string(5000, 'f'));
    brund::test::write_file(data / "notes.txt", std::string(11, 'g'));
    // A link to a large file counts nothing where it lies.
    fs::create_symlink(data / "models" / "big.bin", data / "recordings" / "m1" / "link.bin");
    // The file link above tests how a single entry is measured, this one whether the walk enters a
    // linked folder. Following either would add the 5000 bytes of big.bin.
    fs::create_directory_symlink(data / "models", data / "dictations" / "models-link");
    EXPECT_EQ(value_of("storage_usage")["bytes"], 1000 + 24 + 300 + 50 + 64 + 7 + 3);
}

// Meetings of every kind the preview tells apart, each with a folder of
// its own under the recordings folder (or outside it).
class AudioDeletion : public test::Dispatch {
protected:
    // The audio flag decides about me.wav alone, 100 bytes. The screenshot and the context text
    // are written for every meeting, so their 70 bytes would show up in the totals if the commands
    // took them for audio. The id is kept under the name for later lookup.
    std::int64_t add(const std::string& name, MeetingStatus status, bool transcribed, bool audio,
                     std::optional<fs::path> folder = std::nullopt) {
        const fs::path dir = folder.value_or(app.state->folders.recordings_dir() / name);
        test::MeetingRow row;
        row.title = name;
        row.status = status;
        row.with_segment = transcribed;
        row.recording_path = dir.string();
        const std::int64_t id = test::store_meeting(app.state->db, row);
        if (audio) brund::test::write_file(dir / "me.wav", std::string(100, 'a'));
        brund::test::write_file(dir / "screenshots" / "s.png", std::string(40, 'p'));
        brund::test::write_file(dir / "context" / "c.txt", std::string(30, 'c'));
        ids[name] = id;
        return id;
    }
    std::map<std::string, std::int64_t> ids;
    brund::test::TempDir elsewhere;
};

TEST_F(AudioDeletion, OnlyReadyTranscribedMeetingsNotInUseLoseTheirAudio) {
    add("ready", MeetingStatus::Ready, true, true);
    add("second", MeetingStatus::Ready, true, true);
    // A second track beside me.wav makes this meeting's audio 120 bytes and shows that more than
    // one file per meeting is counted and removed.
    brund::test::write_file(app.state->folders.recordings_dir() / "second" / "others.wav",
                            std::string(20, 'o'));
    add("processing", MeetingStatus::Processing, true, true);
    add("failed", MeetingStatus::Failed, true, true);
    add("untranscribed", MeetingStatus::Ready, false, true);
    add("busy", MeetingStatus::Ready, true, true);
    add("pictures only", MeetingStatus::Ready, true, false);
    add("outside", MeetingStatus::Ready, true, true, elsewhere.path() / "outside");
    // This meeting is otherwise ready and transcribed, so being named as the one in process is all
    // that protects its audio.
    app.state->lock_status()->processing_meeting_id = ids["busy"];

    // The bytes are 100 for "ready" and 100 + 20 for "second", 220 in all. As many are kept as the
    // loop below names; "pictures only" has no audio to lose.
    EXPECT_EQ(value_of("preview_delete_all_audio"),
              test::parsed(R"({"meetings":2,"bytes":220,"keptWithoutTranscript":4})"));
    // The answer counts meetings, not files: 2, although three audio files go.
    EXPECT_EQ(value_of("delete_all_audio"), 2);
    const fs::path recordings = app.state->folders.recordings_dir();
    EXPECT_FALSE(fs::exists(recordings / "ready" / "me.wav"));
    EXPECT_TRUE(fs::exists(recordings / "ready" / "screenshots" / "s.png"));
    EXPECT_FALSE(fs::exists(recordings / "second" / "others.wav"));
    for (const char* kept : {"processing", "failed", "untranscribed", "busy"})
        EXPECT_TRUE(fs::exists(recordings / kept / "me.wav")) << kept;
    // The folder outside the recordings folder keeps its audio although the meeting is ready and
    // transcribed: where the files lie decides too.
    EXPECT_TRUE(fs::exists(elsewhere.path() / "outside" / "me.wav"));
    EXPECT_GE(app.events->count("norv://snapshot"), 1u);

    // Nothing is left to delete; the kept ones are still counted.
    EXPECT_EQ(value_of("preview_delete_all_audio"),
              test::parsed(R"({"meetings":0,"bytes":0,"keptWithoutTranscript":4})"));
    EXPECT_EQ(value_of("delete_all_audio"), 0);
}

}  // namespace
}  // namespace norv
