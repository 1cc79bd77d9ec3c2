// quav and norv side by side over one real suite container: a stand-in quav
// leaves hand-offs and announces them while norv's services run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app_test_state.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/edges.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "meeting_rows.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_suite.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/shell/app_services.h"
#include "norv-brund/suite_catalog.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_read.h"
#include "processing_fakes.h"
#include "tone_wav.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

// This text is compared with whole files, so it must stay distinct from every other content a test
// writes; "slides", for instance, may end up in the recordings without harm.
constexpr std::string_view secret = "outside the hand-off";

// What quav does: its files first, the manifest last, then the event and a
// signal on the change bus.
class StandInQuav {
public:
    explicit StandInQuav(fs::path container) : container_(std::move(container)) {}

    // The root comes from the application's own call_handoff_root, so this writer and the services
    // that read the folder agree on the place without a path repeated here.
    fs::path folder(const std::string& call_id) const { return call_handoff_root(container_) / call_id; }
    void write(const std::string& call_id, const std::string& relative, std::string_view content) const {
        fs::create_directories((folder(call_id) / relative).parent_path());
        brund::test::write_file(folder(call_id) / relative, content);
    }
    // The inner block ends before the signal is posted, so the event is appended and this store
    // handle is gone by the time a listener wakes. A failed ASSERT_TRUE leaves just this function:
    // no signal goes out then, and the calling test runs on until its own wait times out.
    void announce(const std::string& call_id) const {
        {
            auto store = brund::graph::CoreStore::open(env_, container_).value();
            brund::graph::EventLog log(store);
            ASSERT_TRUE(log.append("call.recorded", brund::Urn::make(brund::SuiteApp::Quav, "call", call_id),
                                   "{}", brund::SuiteApp::Quav));
        }
        brund::graph::ChangeBus(env_, container_).post();
    }

private:
    fs::path container_;
    brund::Env env_ = brund::Env::for_test();
};

class CallHandoffServices : public ::testing::Test {
protected:
    // The app state is a member and exists before this body runs; what is built here is the set of
    // services around it. The audio probe gives a fixed answer instead of asking the machine, and
    // the call suite opens the same container that quav writes to.
    CallHandoffServices() {
        fs::create_directories(container);
        brund::test::write_file(outside / "secret.txt", secret);
        AppServicesHost host;
        host.audio_probe = [](const brund::Env&) {
            return AudioProbe{.session_type = "x11", .display = true, .system_audio = true};
        };
        host.call_suite = make_call_suite(brund::Env::for_test(), container);
        handle = AppHandle{app.state, std::make_shared<AppServices>(std::move(host))};
    }
    // Kept apart from the constructor so that a test can leave and announce hand-offs first and
    // start the services afterwards.
    void start() {
        const std::vector<std::string> args = {"norv"};
        start_app_services(handle, args);
    }
    // This body runs before the members are destroyed, so background jobs get time to end while
    // the state, the log and the temporary folder still exist. The result is dropped on purpose:
    // running out of time here does not fail the test.
    ~CallHandoffServices() override {
        (void)wait_for_processing_idle(*app.state, brund::test::generous_deadline);
    }

    // Static because the initializer of the app member calls it while the fixture is still being
    // built. It takes the environment of the log capture, which is what lets a test count the
    // messages the application logs. Speech, summary and chat are scripted, so one track gives the
    // single segment "hello".
    static test::AppTestOptions options(brund::Env env) {
        AppSettings settings = test::AppTestOptions::default_test_settings();
        settings.transcription_engine = TranscriptionEngineSetting::OpenAi;
        settings.ollama_base_url = "http://127.0.0.1:9";
        settings.backend = AiBackendKind::Local;
        ai::GeneratedSummary summary;
        summary.summary_markdown = "## Summary\nThe call.";
        summary.model = "scripted";
        test::AppTestOptions o;
        o.env = std::move(env);
        o.settings = std::move(settings);
        o.speech = test::scripted_speech(std::make_shared<test::ScriptedEngine>(
            std::vector<EngineSegment>{test::spoken(100, 900, "hello")}));
        o.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                 std::make_shared<test::ScriptedChat>("{}"));
        return o;
    }

    // Waits for two things, a Ready meeting and a hand-off folder that is gone. Ready alone is too
    // early, because the import removes the folder after it has made the meeting ready. A timeout
    // gives nullopt, which the tests report as an import that did not happen.
    std::optional<Meeting> ready(const std::string& call_id) {
        std::optional<Meeting> found;
        const bool done = brund::test::wait_until([&] {
            auto id = find_meeting_by_uuid(app.state->db, call_id).value();
            if (!id) return false;
            Meeting meeting = test::stored_meeting(app.state->db, *id);
            if (meeting.status != MeetingStatus::Ready || fs::exists(quav.folder(call_id))) return false;
            found = std::move(meeting);
            return true;
        });
        return done ? found : std::nullopt;
    }
    // No file under the recordings holds the text kept outside the hand-off.
    bool secret_copied() const {
        // With the error code, an entry that vanishes while the walk goes on ends the loop instead
        // of throwing.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(app.state->folders.recordings_dir(), ec), end;
             !ec && it != end; it.increment(ec)) {
            // The check follows links, so a link to the outside file kept in the recordings would
            // be read through and count as a copy too.
            if (!it->is_regular_file()) continue;
            // The import's own markers come and go while it finishes; a file
            // gone before it is read holds nothing.
            std::ifstream file(it->path(), std::ios::binary);
            // The parentheses around the first argument keep this from being parsed as the
            // declaration of a function.
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (bytes == secret) return true;
        }
        return false;
    }

    // The order of these members matters: both paths are built from dir, app reads log.env, and
    // quav takes container. Destruction runs the other way, so the temporary folder goes last.
    brund::test::TempDir dir;
    const fs::path container = dir / "container";
    const fs::path outside = dir / "outside";
    brund::test::EnvLog log;
    test::AppTestState app{options(log.env)};
    AppHandle handle;
    StandInQuav quav{container};
};

TEST_F(CallHandoffServices, RecapAndAudioHandoffsAreImportedAsQuavAnnouncesThem) {
    const brund::Env env = brund::Env::for_test();
    // A real project is saved before the start because the manifest below needs its generated id.
    auto project = engagement_save(env, container, "Website", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, env.now());
    ASSERT_TRUE(project) << project.error().message();
    start();
    // A recap whose chat names files outside its folder in every way there is.
    fs::create_directories(outside / "linked");
    brund::test::write_file(outside / "linked" / "deck.pdf", secret);
    quav.write("call-1", "context/slides.pdf", "slides");
    // One link stands for the file itself and the next for a folder on the way to it, so checking
    // just the last part of a path would not be enough.
    fs::create_symlink(outside / "secret.txt", quav.folder("call-1") / "context" / "link.pdf");
    fs::create_symlink(outside / "linked", quav.folder("call-1") / "context" / "linked");
    // Attachment a is the one that stays inside the folder. b and g give absolute paths, c and d
    // climb with "..", d after first entering context, and e and f pass through the links made
    // above.
    quav.write("call-1", "manifest.json",
               R"({"callUUID":"call-1","durationMs":2000,"engagementId":")" + project->project_id + R"(",
        "segments":[{"startMs":0,"endMs":900,"text":"hi","speakerId":"s","displayName":"Ada"}],
        "chatMessages":[{"id":"m1","timestampMs":5,"text":"files","attachments":[
          {"id":"a","relativePath":"context/slides.pdf"},
          {"id":"b","sourcePath":")" +
                   (outside / "secret.txt").string() + R"("},
          {"id":"c","relativePath":"../outside/secret.txt"},
          {"id":"d","relativePath":"context/../../outside/secret.txt"},
          {"id":"e","relativePath":"context/link.pdf"},
          {"id":"f","relativePath":"context/linked/deck.pdf"},
          {"id":"g","fileURL":"file://)" +
                   (outside / "secret.txt").string() + R"("}]}]})");
    quav.announce("call-1");
    const auto recap = ready("call-1");
    ASSERT_TRUE(recap) << "the announced recap was not imported";
    const auto items = fetch_context_items(app.state->db, *recap->id).value();
    std::vector<std::string> files;
    for (const auto& item : items) {
        if (item.kind == ContextItemKind::File) files.push_back(item.text.value_or(""));
    }
    // The whole list is compared, so one extra attachment fails the test even if its content is
    // not the outside text.
    EXPECT_EQ(files, std::vector<std::string>{"slides.pdf"});
    EXPECT_FALSE(secret_copied());
    // The project quav named for the call is the meeting's project.
    const std::vector<std::string> uuids{"call-1"};
    EXPECT_EQ(meeting_assignments_read(env, container, uuids).value(),
              (AssignmentMap{{"call-1", project->project_id}}));

    // An audio hand-off: its track and screen recording land in the meeting folder.
    test::write_tone_track(dir / "track.wav", 1.0);
    quav.write("6ba7b810-9dad-41d1-80b4-00c04fd43002", "audio/mine.wav",
               brund::test::read_file(dir / "track.wav"));
    // The length 16 is given because the bytes contain zeros, and without it the string would end
    // at the first one. The literal is split after \x10 because the following "f" is a hex digit
    // and would be read as part of the escape.
    quav.write("6ba7b810-9dad-41d1-80b4-00c04fd43002", "video/Screen 1.mp4",
               std::string("\0\0\0\x10"
                           "ftypisom\0\0\0\0",
                           16));
    quav.write("6ba7b810-9dad-41d1-80b4-00c04fd43002", "manifest.json",
               R"({"formatVersion":4,"callUuid":"6ba7b810-9dad-41d1-80b4-00c04fd43002",
        "startedAt":"2026-03-01T10:00:00Z","durationMs":1000,
        "tracks":[{"file":"audio/mine.wav","speakerId":"s","displayName":"Me","local":true}],
        "videos":[{"file":"video/Screen 1.mp4","startedAt":"2026-03-01T10:00:01.9995Z"}]})");
    quav.announce("6ba7b810-9dad-41d1-80b4-00c04fd43002");
    const auto audio = ready("6ba7b810-9dad-41d1-80b4-00c04fd43002");
    ASSERT_TRUE(audio) << "the announced audio hand-off was not imported";
    ASSERT_TRUE(audio->recording_path);
    const fs::path media = *audio->recording_path;
    // The local track arrives as mine.wav and is stored as me.wav, with its bytes unchanged.
    EXPECT_EQ(brund::test::read_file(media / "audio" / "me.wav"), brund::test::read_file(dir / "track.wav"));
    const auto video_items = fetch_context_items(app.state->db, *audio->id).value();
    ASSERT_EQ(video_items.size(), 1u);
    EXPECT_EQ(video_items[0].external_id, "video:video/Screen 1.mp4");
    // The video starts 1.9995 s after the call. The offset is cut to whole milliseconds, 1999, and
    // not rounded up to 2000.
    EXPECT_EQ(video_items[0].timestamp_ms, 1999);
    ASSERT_TRUE(video_items[0].relative_path);
    EXPECT_TRUE(fs::is_regular_file(media / *video_items[0].relative_path));
    EXPECT_FALSE(secret_copied());
}

TEST_F(CallHandoffServices, ADamagedHandoffIsKeptAndReportedOnce) {
    // Left and announced while norv was not running: the start finds it
    // both as an event and as a folder.
    quav.write("call-3", "manifest.json", R"({"formatVersion":4,"callUuid":"call-3","tracks":[)");
    quav.announce("call-3");
    start();
    const auto reported = [&] { return log.count("call import: the manifest is not usable"); };
    ASSERT_TRUE(brund::test::wait_until([&] { return reported() >= 1; }));
    // The first report may come while a second attempt is still queued. Waiting until nothing is
    // left to do gives a duplicate the time to show up in the count below.
    ASSERT_TRUE(wait_for_processing_idle(*app.state, brund::test::generous_deadline));
    // Later changes of the store do not take the damaged hand-off up again.
    quav.write("call-4", "manifest.json", R"({"callUUID":"call-4","durationMs":900,
        "segments":[{"startMs":0,"endMs":900,"text":"hi","speakerId":"s","displayName":"Ada"}]})");
    quav.announce("call-4");
    // A finished call-4 proves that the later change was really handled, so the count that follows
    // covers that round as well.
    ASSERT_TRUE(ready("call-4")) << ::testing::PrintToString(log.messages());
    ASSERT_TRUE(wait_for_processing_idle(*app.state, brund::test::generous_deadline));
    EXPECT_EQ(reported(), 1) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(fs::exists(quav.folder("call-3") / "manifest.json"))
        << "the hand-off stays for the next scan";
    EXPECT_FALSE(find_meeting_by_uuid(app.state->db, "call-3").value());
}

}  // namespace
}  // namespace norv
