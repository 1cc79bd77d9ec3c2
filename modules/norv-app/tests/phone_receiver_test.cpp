/*
 * Exercises the path of a phone recording from the offer, through delivery of a file, to a stored
 * and processed meeting. The fixture joins an app state with a scripted speech engine and summary
 * to a receiver, which reaches that state through shared callbacks. Deliveries answer done, later
 * or rejected, and the tests pair the answer with what is left in the database, the recordings
 * folder and the log. Processing goes on in the background after a delivery, so tests wait for it
 * to become idle before they look at its results. Cases that need a read-only database, or no
 * state at first, build their own objects without the fixture.
 */
#include "norv-app/shell/phone_receiver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <latch>
#include <thread>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-app/processing/phone_import.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-storage/repo_read.h"
#include "processing_fakes.h"

namespace brund::remote {
// Outcomes in failure messages as "later not_ready", "rejected <reason>".
void PrintTo(const ReceiveOutcome& outcome, std::ostream* out) {
    // The table is indexed by the numeric value of the code, so its order must follow LaterCode,
    // and a new code needs its entry at the matching place. GoogleTest finds PrintTo through the
    // namespace of the argument type, which is why the function lives in brund::remote.
    static const char* const codes[] = {"busy", "not_ready", "read_only", "no_space"};
    switch (outcome.kind) {
        case ReceiveOutcome::Kind::Done:
            *out << "done";
            break;
        case ReceiveOutcome::Kind::Later:
            *out << "later " << codes[static_cast<int>(outcome.code)];
            break;
        case ReceiveOutcome::Kind::Rejected:
            *out << "rejected " << outcome.reason;
            break;
    }
}
}  // namespace brund::remote

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brund::remote::ItemKind;
using brund::remote::ItemMeta;
using brund::remote::LaterCode;
using brund::remote::ReceiveOutcome;

// One second of a tone encoded as AAC in M4A, the way phones record.
void encode_phone_tone(const fs::path& out) {
    // The container is named with "-f ipod" because callers pass paths ending in ".part", from
    // which ffmpeg could not tell the format. "-y" lets a test encode over a file that is already
    // there.
    auto made = brund::test::run_program(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "aac", "-f", "ipod", out.string()});
    // A failed ASSERT_ leaves just this helper; the calling test is marked as failed but keeps
    // running.
    ASSERT_TRUE(made) << made.error();
}

// The hash is not that of a file delivered below, and the length is chosen freely for size checks.
// The tests therefore rely on receive_item not comparing either with the file's bytes.
ItemMeta phone_item(std::string id, std::optional<std::string> name_hint, std::uint64_t length = 1000) {
    return ItemMeta{.item_id = std::move(id),
                    .kind = ItemKind::Recording,
                    .created_at = 1'735'725'600,  // 2025-01-01 10:00:00 UTC
                    .plain_len = length,
                    .sha256 = std::string(64, 'a'),
                    .name_hint = std::move(name_hint)};
}

// Directory iteration has no fixed order, so the list is sorted to give the same result for the
// same tree. Links to folders are listed but not entered, the iterator's default.
std::vector<fs::path> entries_in(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(entry.path());
    std::ranges::sort(entries);
    return entries;
}

// A state that processes what arrives with a scripted engine and summary.
test::AppTestOptions processing_options(const brund::Env& env, std::shared_ptr<test::ScriptedEngine> engine) {
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Summary\nFrom the phone.";
    summary.model = "scripted";
    test::AppTestOptions options;
    options.env = env;
    // Local backend and Whisper engine are set together with the scripted speech and AI objects,
    // so that processing can run to its end on prepared answers.
    options.settings.backend = AiBackendKind::Local;
    options.settings.transcription_engine = TranscriptionEngineSetting::Whisper;
    options.speech = test::scripted_speech(std::move(engine));
    options.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                   std::make_shared<test::ScriptedChat>("{}"));
    return options;
}

class PhoneReceiverTest : public ::testing::Test {
protected:
    PhoneReceiverTest()
        : engine(std::make_shared<test::ScriptedEngine>(
              std::vector<EngineSegment>{test::spoken(100, 900, "recorded on the phone")})),
          app(processing_options(log.env, engine)),
          callbacks(std::make_shared<CompanionCallbacks>(app.state->env)),
          receiver(callbacks) {
        // Without this the receiver has no state to work on and answers NotReady to everything.
        callbacks->set_state(app.state);
        // The file name gives no hint of the audio format. What kind of recording it is has to
        // come from the item's name hint.
        received = app.dir.path() / "staging" / "3f2c.part";
        fs::create_directories(received.parent_path());
    }

    // Members are destroyed after this body, so background work still using the app state must end
    // first. A test that returns early through an ASSERT_ is covered as well.
    ~PhoneReceiverTest() override { EXPECT_TRUE(wait_for_processing_idle(*app.state, 20s)); }

    std::vector<Meeting> meetings() const { return fetch_meetings(app.state->db).value(); }

    // The order of these members matters: app is built from log and engine, callbacks from app,
    // and receiver from callbacks. The engine is shared with the app so that tests can read its
    // call count.
    brund::test::EnvLog log;
    std::shared_ptr<test::ScriptedEngine> engine;
    test::AppTestState app;
    std::shared_ptr<CompanionCallbacks> callbacks;
    PhoneRecordingReceiver receiver;
    fs::path received;
};

TEST_F(PhoneReceiverTest, OffersAreAdmittedByKindAndSize) {
    struct Case {
        ItemKind kind;
        std::uint64_t length;
        ReceiveOutcome answer;
    };
    // The size limit is inclusive: exactly phone_item_max_bytes passes and one byte more is
    // refused. A length of zero passes here too, since an empty file is refused later, at
    // delivery.
    const Case cases[] = {
        {ItemKind::Recording, phone_item_max_bytes, ReceiveOutcome::done()},
        {ItemKind::Recording, 0, ReceiveOutcome::done()},
        {ItemKind::Recording, phone_item_max_bytes + 1, ReceiveOutcome::rejected("rejected.tooLarge")},
        {ItemKind::Receipt, 10, ReceiveOutcome::rejected("rejected.notAccepted")},
        {ItemKind::TimeEntry, 10, ReceiveOutcome::rejected("rejected.notAccepted")},
        // The kind is refused before the size is looked at.
        {ItemKind::Receipt, phone_item_max_bytes + 1, ReceiveOutcome::rejected("rejected.notAccepted")},
    };
    for (const auto& c : cases) {
        ItemMeta item = phone_item("0e0c6f43-4d1b-4a55-9c36-0d8e1b9f4a10", "memo.m4a", c.length);
        item.kind = c.kind;
        EXPECT_EQ(brund::remote::admit_offer(receiver, item), c.answer)
            << static_cast<int>(c.kind) << " " << c.length;
    }
    EXPECT_FALSE(receiver.catalog(std::nullopt));
    EXPECT_FALSE(receiver.catalog(42));
}

TEST_F(PhoneReceiverTest, ARecordingBecomesAProcessedMeeting) {
    encode_phone_tone(received);
    // Kept for two comparisons: the stored copy must match byte for byte, and the delivered file
    // must be unchanged afterwards.
    const std::string before = brund::test::read_file(received);
    // Capitals in both the id and the name. The id is expected in lower case in the row, and
    // "Memo.M4A" must still count as an M4A file and be stored as "me.m4a".
    const ItemMeta item = phone_item("0E0C6F43-4D1B-4A55-9C36-0D8E1B9F4A10", "Memo.M4A");

    EXPECT_EQ(brund::remote::hand_over_item(receiver, item, received), ReceiveOutcome::done());
    // Done means that the meeting is stored, not that it is transcribed. Status, segments and
    // engine calls can be relied on after this wait.
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));

    const auto all = meetings();
    ASSERT_EQ(all.size(), 1u);
    const Meeting& meeting = all[0];
    EXPECT_EQ(log.count(fmt::format("brund remote: phone recording became meeting {}", *meeting.id)), 1);
    EXPECT_EQ(meeting.uuid, "0e0c6f43-4d1b-4a55-9c36-0d8e1b9f4a10");
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    // The start is the phone's created_at, not the moment of arrival.
    EXPECT_EQ(meeting.started_at, (brund::UtcTime{1'735'725'600, 0}));
    EXPECT_EQ(meeting.duration_seconds, 1);
    ASSERT_TRUE(meeting.recording_path);
    const fs::path folder(*meeting.recording_path);
    EXPECT_EQ(folder.parent_path(), app.state->folders.recordings_dir());
    EXPECT_TRUE(folder.filename().string().starts_with("rec-")) << folder;
    EXPECT_EQ(brund::test::read_file(folder / "me.m4a"), before);
    // With processing finished, the recording must be the one file left in the folder; working
    // files of the decoding may not remain.
    EXPECT_EQ(brund::test::names_in(folder), std::vector<std::string>{"me.m4a"});
    EXPECT_EQ(engine->calls.load(), 1);
    const auto segments = fetch_segments(app.state->db, *meeting.id).value();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "recorded on the phone");
    // The companion's file is only read.
    EXPECT_EQ(brund::test::read_file(received), before);
}

TEST_F(PhoneReceiverTest, TheSameRecordingTwiceIsOneMeeting) {
    encode_phone_tone(received);
    // No name hint at all. Such an item is treated as an M4A recording.
    const ItemMeta item = phone_item("5b1d2e4f-0a6c-4e8b-9d3f-7a2c1e0b6d54", std::nullopt);
    ASSERT_EQ(receiver.receive_item(item, received), ReceiveOutcome::done());
    // The first delivery is finished completely before the second starts, so this covers a repeat
    // without a race. One engine call at the end shows that the repeat did not start another
    // transcription.
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));
    ASSERT_EQ(receiver.receive_item(item, received), ReceiveOutcome::done());
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));

    const auto all = meetings();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(log.count(fmt::format("brund remote: phone recording already is meeting {}", *all[0].id)), 1);
    EXPECT_EQ(brund::test::names_in(app.state->folders.recordings_dir()).size(), 1u);
    EXPECT_EQ(engine->calls.load(), 1);
}

TEST_F(PhoneReceiverTest, TwoDeliveriesAtOnceStillMakeOneMeeting) {
    encode_phone_tone(received);
    const ItemMeta item = phone_item("2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d", "memo.m4a");
    // Both threads block here until the other has arrived, which brings the two calls close enough
    // together to collide.
    std::latch start(2);
    ReceiveOutcome outcomes[2];
    // Each thread writes its own element of outcomes, and the array is read after the joins, so no
    // lock is needed.
    auto deliver = [&](int n) {
        start.arrive_and_wait();
        outcomes[n] = receiver.receive_item(item, received);
    };
    std::thread first(deliver, 0);
    std::thread second(deliver, 1);
    first.join();
    second.join();
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));

    // The one that lost the race is told to come again, or finds the meeting.
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome == ReceiveOutcome::done() ||
                    outcome == ReceiveOutcome::later(LaterCode::NotReady));
    }
    // The loop above would also accept two answers of later, which would leave the recording
    // without a meeting. At least one delivery has to succeed.
    EXPECT_TRUE(outcomes[0] == ReceiveOutcome::done() || outcomes[1] == ReceiveOutcome::done());
    EXPECT_EQ(meetings().size(), 1u);
    EXPECT_EQ(brund::test::names_in(app.state->folders.recordings_dir()).size(), 1u);
    // This is what a phone does after being told to come later: the repeat finds the meeting and
    // gets done, with nothing added.
    EXPECT_EQ(receiver.receive_item(item, received), ReceiveOutcome::done());
    EXPECT_EQ(meetings().size(), 1u);
}

TEST_F(PhoneReceiverTest, ABadRecordingIsRefusedAndLeavesNothing) {
    encode_phone_tone(received);
    const std::string whole = brund::test::read_file(received);
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> hint;
    };
    // The name hints are missing, lower case and mixed case, and the three count as M4A, so the
    // bytes are decoded and found damaged. Half a file fails because ffmpeg by default writes the
    // index of an M4A at its end.
    const Case cases[] = {
        {"no audio at all", "just some bytes that were never a recording", std::nullopt},
        {"cut short", whole.substr(0, whole.size() / 2), "memo.m4a"},
        {"empty", "", "memo.M4A"},
    };
    for (const auto& c : cases) {
        brund::test::write_file(received, c.bytes);
        // The same id is used for the three cases. That works because a refusal stores nothing
        // under it; otherwise the second case would be answered as a known meeting.
        EXPECT_EQ(receiver.receive_item(phone_item("9a7b3c1d-2e4f-4a6b-8c0d-1e2f3a4b5c6d", c.hint), received),
                  ReceiveOutcome::rejected(std::string(damaged_phone_recording_text)))
            << c.name;
    }
    EXPECT_EQ(log.count("brund remote: refused a damaged recording: "), 3);
    // A path, an empty id, one that is a digit short and one without hyphens. They are refused
    // before a meeting or folder exists, so none of them ends up in a path.
    for (const std::string id :
         {"../../x", "", "0e0c6f43-4d1b-4a55-9c36-0d8e1b9f4a1", "0e0c6f434d1b4a559c360d8e1b9f4a10"}) {
        EXPECT_EQ(receiver.receive_item(phone_item(id, "x.bin"), received),
                  ReceiveOutcome::rejected("rejected.invalid"))
            << id;
    }
    EXPECT_TRUE(meetings().empty());
    EXPECT_TRUE(brund::test::names_in(app.state->folders.recordings_dir()).empty());
}

TEST_F(PhoneReceiverTest, ThePhonesNameNeverChoosesWhereTheFileGoes) {
    const fs::path data = app.state->folders.data_dir;
    // A snapshot from before the deliveries, so that the check at the end looks at new entries
    // alone.
    const auto outside_before = entries_in(app.dir.path());
    struct Case {
        std::string id;
        std::optional<std::string> hint;
        std::string stored;
    };
    // Just the last extension of the hint counts. "memo.m4a.txt" ends in ".txt" and "m4a" has no
    // dot, so both become "source.audio", and folders named in a hint are dropped.
    const Case cases[] = {
        {"11111111-2222-4333-8444-555555555555", "../../../escape.m4a", "me.m4a"},
        {"21111111-2222-4333-8444-555555555555", "/etc/cron.d/job", "source.audio"},
        {"31111111-2222-4333-8444-555555555555", "../../norv.sqlite", "source.audio"},
        {"41111111-2222-4333-8444-555555555555", "memo.m4a.txt", "source.audio"},
        {"51111111-2222-4333-8444-555555555555", "m4a", "source.audio"},
    };
    for (const auto& c : cases) {
        // An M4A file is decoded on arrival and needs real audio. The other kind is stored without
        // being decoded, so plain text will do.
        if (c.stored == "me.m4a")
            encode_phone_tone(received);
        else
            brund::test::write_file(received, "audio of some other kind");
        ASSERT_EQ(receiver.receive_item(phone_item(c.id, c.hint), received), ReceiveOutcome::done()) << c.id;
        const auto found = find_meeting_by_uuid(app.state->db, c.id).value();
        ASSERT_TRUE(found) << c.id;
        const Meeting meeting = test::stored_meeting(app.state->db, *found);
        const fs::path folder(*meeting.recording_path);
        EXPECT_EQ(folder.parent_path(), app.state->folders.recordings_dir()) << c.id;
        EXPECT_TRUE(fs::exists(folder / c.stored)) << c.id;
        // Other files carry no length until they are decoded.
        if (c.stored == "source.audio") {
            EXPECT_FALSE(meeting.duration_seconds) << c.id;
        }
    }
    // Processing may still create or remove files, which would disturb the recursive listing
    // below.
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));
    // Nothing new outside the data folder but the database's own files and
    // the companion's staging.
    for (const fs::path& entry : entries_in(app.dir.path())) {
        if (std::ranges::find(outside_before, entry) != outside_before.end()) continue;
        const std::string text = entry.string();
        // The slash after the data folder keeps a sibling with a longer name from matching. The
        // database prefix has no slash, so files such as "norv.sqlite-wal" are accepted.
        EXPECT_TRUE(text.starts_with(data.string() + "/") ||
                    text.starts_with((app.dir.path() / "norv.sqlite").string()) ||
                    text.starts_with(received.parent_path().string() + "/"))
            << text;
    }
    EXPECT_FALSE(fs::exists(app.dir.path() / "escape.m4a"));
    // One folder for each of the five cases: an odd name changes the stored file name but does not
    // cause a refusal or share a folder.
    EXPECT_EQ(brund::test::names_in(app.state->folders.recordings_dir()).size(), 5u);
}

TEST_F(PhoneReceiverTest, AStartNotAfterTheEpochIsTheTimeOfTheImport) {
    brund::test::write_file(received, "audio of some other kind");
    // Zero and a negative time are the two sides of the rule; adding 10 turns them into the id
    // endings "10" and "05". The ids must differ, or the second delivery would be taken for the
    // first meeting.
    for (const std::int64_t created : {std::int64_t{0}, std::int64_t{-5}}) {
        ItemMeta item =
            phone_item(fmt::format("0b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d{:02}", created + 10), "x.bin");
        item.created_at = created;
        // The import reads the clock somewhere between these two readings, so the start is checked
        // against a range and not one exact value.
        const brund::UtcTime before = app.state->env.now();
        ASSERT_EQ(receiver.receive_item(item, received), ReceiveOutcome::done());
        const brund::UtcTime after = app.state->env.now();
        const auto found = find_meeting_by_uuid(app.state->db, item.item_id).value();
        ASSERT_TRUE(found);
        const Meeting meeting = test::stored_meeting(app.state->db, *found);
        EXPECT_GE(meeting.started_at.seconds, before.seconds) << created;
        EXPECT_LE(meeting.started_at.seconds, after.seconds) << created;
        EXPECT_TRUE(meeting.title.starts_with("Phone recording · ")) << meeting.title;
    }
}

TEST_F(PhoneReceiverTest, NothingIsTakenWhileTheProgramQuits) {
    encode_phone_tone(received);
    EXPECT_EQ(receiver.readiness(), std::nullopt);
    // Starting the shutdown is enough to turn readiness from no objection to NotReady; the state
    // itself still exists.
    app.state->speech_shutdown().begin();
    EXPECT_EQ(receiver.readiness(), LaterCode::NotReady);
    const ItemMeta item = phone_item("6c5d4e3f-2a1b-4c0d-9e8f-7a6b5c4d3e2f", "memo.m4a");
    EXPECT_EQ(brund::remote::admit_offer(receiver, item), ReceiveOutcome::later(LaterCode::NotReady));
    // Delivery has to check for itself and not rely on the offer, because a quit can begin after
    // an offer was admitted. Later, unlike a rejection, lets the phone keep the item for another
    // try.
    EXPECT_EQ(receiver.receive_item(item, received), ReceiveOutcome::later(LaterCode::NotReady));
    EXPECT_TRUE(meetings().empty());
    EXPECT_TRUE(brund::test::names_in(app.state->folders.recordings_dir()).empty());
}

TEST_F(PhoneReceiverTest, FailedImportsAnswerWithTheImportsOwnOutcome) {
    encode_phone_tone(received);
    // No room for the copy: the recordings folder cannot be made.
    const fs::path recordings = app.state->folders.recordings_dir();
    // A plain file takes the folder's name, so making a recording folder below it fails even for a
    // user whom permissions would not stop.
    fs::remove_all(recordings);
    brund::test::write_file(recordings, "a file where the folder belongs");
    const ItemMeta item = phone_item("7d6e5f4a-3b2c-4d1e-8f0a-9b8c7d6e5f4a", "memo.m4a");
    EXPECT_EQ(receiver.receive_item(item, received), ReceiveOutcome::later(LaterCode::NoSpace));
    EXPECT_EQ(log.count("brund remote: the recording could not be stored: "), 1);
    EXPECT_TRUE(meetings().empty());
    // The folder is put back so that the next part can fail for one reason alone, the stop
    // request.
    fs::remove(recordings);
    fs::create_directories(recordings);

    // A quit that stops the decoding is no damage: the phone offers it again.
    const auto context = callbacks->companion_recordings_dir();
    ASSERT_TRUE(context);
    // The last argument is the stop check. It says yes from the first question on, so the intact
    // tone is given up during decoding and error() holds the answer meant for the phone.
    EXPECT_EQ(phone_recording_import(app.state->env, *context, item, received, [] { return true; }).error(),
              ReceiveOutcome::later(LaterCode::NotReady));
    EXPECT_TRUE(brund::test::names_in(recordings).empty());
    // The log confirms that the stopped decoding did not pass through the branch for damaged
    // files.
    EXPECT_EQ(log.count("brund remote: refused a damaged recording"), 0);
}

TEST(PhoneReceiverDatabase, AMeetingThatCannotBeStoredIsOfferedAgainLater) {
    brund::test::EnvLog log;
    test::AppTestOptions options;
    options.env = log.env;
    // With a read-only database the file can still be copied, but the meeting's row cannot be
    // written. The copy then has to be removed again, which the empty recordings folder shows.
    options.read_only_database = true;
    test::AppTestState app(std::move(options));
    auto callbacks = std::make_shared<CompanionCallbacks>(app.state->env);
    callbacks->set_state(app.state);
    PhoneRecordingReceiver receiver(callbacks);
    const fs::path received = app.dir.path() / "item.part";
    encode_phone_tone(received);

    EXPECT_EQ(receiver.receive_item(phone_item("8e7f6a5b-4c3d-4e2f-9a1b-0c9d8e7f6a5b", "memo.m4a"), received),
              ReceiveOutcome::later(LaterCode::NotReady));
    EXPECT_EQ(log.count("brund remote: the meeting could not be created: "), 1);
    EXPECT_TRUE(brund::test::names_in(app.state->folders.recordings_dir()).empty());
}

TEST(PhoneReceiverState, ItemsWaitUntilTheStateIsThereAndStopWhenItGoes) {
    // The callbacks exist before any app state, as an early delivery would find them.
    auto callbacks = std::make_shared<CompanionCallbacks>(brund::Env::for_test());
    PhoneRecordingReceiver receiver(callbacks);
    brund::test::TempDir dir;
    const fs::path received = dir.path() / "item.part";
    // The item is named "memo.m4a", so decoding this text would end in a rejection as damaged. The
    // answer NotReady shows that the state is checked before the file.
    brund::test::write_file(received, "not looked at");
    const ItemMeta item = phone_item("9f8a7b6c-5d4e-4f3a-8b2c-1d0e9f8a7b6c", "memo.m4a");

    EXPECT_EQ(receiver.readiness(), LaterCode::NotReady);
    EXPECT_EQ(receiver.receive_item(item, received), ReceiveOutcome::later(LaterCode::NotReady));
    EXPECT_FALSE(callbacks->quit_check());
    {
        test::AppTestState app;
        EXPECT_TRUE(callbacks->set_state(app.state));
        test::AppTestState other;
        // The first state stays in place: a second one is turned down, and the recordings folder
        // below is still that of the first.
        EXPECT_FALSE(callbacks->set_state(other.state));
        EXPECT_EQ(receiver.readiness(), std::nullopt);
        EXPECT_EQ(callbacks->companion_recordings_dir()->recordings_dir, app.state->folders.recordings_dir());
    }
    // The app went out of scope and nothing in this test reset the callbacks, yet the receiver is
    // back to NotReady. Holding the callbacks must not keep the state alive or reach into a
    // destroyed one.
    EXPECT_EQ(receiver.readiness(), LaterCode::NotReady);
    EXPECT_EQ(receiver.receive_item(item, received), ReceiveOutcome::later(LaterCode::NotReady));
    // With the state gone there is nothing to import into and nobody to notify. The test passes if
    // both calls simply return.
    callbacks->queue_phone_audio_import(1, {received});
    callbacks->emit_companion_changed();
}

TEST(ImportedMeetingBuild, TheLengthIsKeptToTheMillisecond) {
    test::AppTestState app;
    // The paths here need not exist, as the function fills in a Meeting from its arguments and the
    // context.
    const RecordingImportContext context{.recordings_dir = "/r",
                                         .template_id = "general",
                                         .suite = nullptr,
                                         .db = app.state->db,
                                         .language = "en"};
    const brund::UtcTime start{1'735'725'600, 0};
    struct Case {
        std::optional<double> seconds;
        std::optional<std::int64_t> end_millis;
        std::optional<std::int64_t> whole_seconds;
    };
    // Milliseconds are rounded, not cut: 12.3456 s is 12345.6 ms and becomes 12346, while 0.5 ms
    // becomes 1 and 0.4 ms becomes 0. Negative and NaN lengths count as unknown, but zero is a
    // real length with an end time.
    const Case cases[] = {
        {12.3456, 12'346, 12},
        {0.0, 0, 0},
        {0.0004, 0, 0},
        {0.0005, 1, 0},
        {std::nullopt, std::nullopt, std::nullopt},
        {-1.0, std::nullopt, std::nullopt},
        {std::nan(""), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Meeting m = imported_meeting_build("Phone recording", start, "u", "/r/rec-1", c.seconds,
                                                 context, brund::UtcTime{5, 0});
        // A missing length shows as -99 in the failure message, which keeps it apart from the -1.0
        // case.
        EXPECT_EQ(m.duration_seconds, c.whole_seconds) << c.seconds.value_or(-99);
        std::optional<std::int64_t> end_millis;
        if (m.ended_at) {
            // Puts the end time back together as an offset from the start. For the first case that
            // is 12 * 1000 + 346 = 12346.
            end_millis = (m.ended_at->seconds - start.seconds) * 1000 + m.ended_at->nanos / 1'000'000;
        }
        EXPECT_EQ(end_millis, c.end_millis) << c.seconds.value_or(-99);
        EXPECT_EQ(m.status, MeetingStatus::Processing);
        EXPECT_EQ(m.recording_path, "/r/rec-1");
        EXPECT_EQ(m.template_id, "general");
        EXPECT_EQ(m.language, "en");
        EXPECT_EQ(m.uuid, "u");
        // The creation time is the last argument and stays separate from the start of the
        // recording.
        EXPECT_EQ(m.created_at, (brund::UtcTime{5, 0}));
    }
}

}  // namespace
}  // namespace norv
