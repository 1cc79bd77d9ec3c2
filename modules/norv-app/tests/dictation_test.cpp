// A dictation from start to outcome, with a tone microphone, scripted
// recognition and a recording injector.
#include "norv-app/sessions/dictation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "brund-test/wait.h"
#include "dictation_fakes.h"
#include "norv-core/events.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::wait_until;
using test::DictationFixture;

// Gives the permission bits alone: a directory with st_mode 040700 yields 0700. A path that cannot
// be read yields 0, so a missing folder fails the comparison with 0700.
unsigned dictation_mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

std::vector<fs::path> children(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. Tests that expect no dictation folder therefore pass whether or not the parent
    // was ever created.
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
    return out;
}

// Until the jobs posted to the dictation worker before this call have run:
// it takes them one after another, in order.
bool worker_caught_up(const std::shared_ptr<AppState>& state) {
    // The job shares ownership of the promise, so it can still set it if the wait below has timed
    // out and this function has returned.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    if (!state->dictation().worker.post(state->env, [done] { done->set_value(); })) return false;
    return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

class DictationTest : public DictationFixture {
protected:
    DictationTest() {
        temp_dir = app.dir.path() / "tmp";
        fs::create_directories(temp_dir);
    }
    fs::path temp_dir;
};

TEST_F(DictationTest, AHandsFreeDictationTypesWhileSpeakingAndKeepsItsRecord) {
    change_settings([](AppSettings& s) { s.keep_dictation_history = true; });
    backends.live_session = [](std::shared_ptr<AppState>) {
        // The last field is false for the interim "Hello", which "Hello there." then replaces.
        // Three segments must therefore lead to two typed pieces.
        return test::scripted_live_session({{"Hello", std::nullopt, false},
                                            {"Hello there.", std::nullopt, true},
                                            {"How are you?", std::nullopt, true}});
    };
    // Assigning `backends` changes only the test's own copy. The state's functions look up the
    // installed one on each call, so this has to come before the start.
    install();
    ASSERT_EQ(try_start_dictation(app.state, true), DictationStart::Started);
    // One copy, so that the three checks below describe the same moment.
    const DictationStatus recording = status();
    EXPECT_TRUE(recording.active);
    EXPECT_EQ(recording.phase, DictationPhase::Recording);
    EXPECT_TRUE(recording.locked);
    // Taken before the wait for the words, so that wait counts towards the 700 ms: if the words
    // need 50 ms, the sleep lasts about 650 more.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([&] {
        // The dictation types on its own threads while this test looks, so the list is read under
        // the injector's mutex.
        std::lock_guard lock(injector->mutex);
        return injector->typed.size() >= 2;
    })) << "hands-free types as the words come";
    // The record's length is checked below: it must be over half a second.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(700));
    {
        // Looked at again after the sleep: still exactly two, so neither the interim text nor a
        // repeat was typed in the meantime.
        std::lock_guard lock(injector->mutex);
        ASSERT_EQ(injector->typed.size(), 2U) << "hands-free types as the words come";
        EXPECT_FALSE(injector->typed[0].final);
    }
    stop_dictation_capture(*app.state);
    wait_idle();

    EXPECT_EQ(status().phase, DictationPhase::Inserted);
    EXPECT_FALSE(status().active);
    std::string typed;
    // No lock is needed from here on, since wait_idle returns after the dictation's threads have
    // ended. The pieces are joined without a separator, so the space between the sentences must
    // itself have been typed.
    for (const auto& piece : injector->typed) typed += piece.text;
    EXPECT_EQ(typed, "Hello there. How are you?");
    EXPECT_EQ(injector->prepared, 1);

    const auto folders = children(app.state->folders.dictations_dir());
    ASSERT_EQ(folders.size(), 1U);
    EXPECT_EQ(dictation_mode_of(folders[0]), 0700U);
    EXPECT_TRUE(is_dictation_id(folders[0].filename().string()));
    auto record = read_dictation_record(folders[0]);
    ASSERT_TRUE(record.has_value());
    // The fixture's transcription returns no segments, so this text can only come from the live
    // ones.
    EXPECT_EQ(record->raw_text, "Hello there. How are you?");
    EXPECT_EQ(record->inserted_text, "Hello there. How are you?");
    EXPECT_EQ(record->injection, InjectionOutcome::Inserted);
    // The name of the method that InjectorLog reports by default.
    EXPECT_EQ(record->injection_method, "wtype");
    EXPECT_EQ(record->mode, DictationMode::HandsFree);
    EXPECT_GE(record->duration_seconds, 0.5);
    EXPECT_EQ(last_dictation_text(*app.state), "Hello there. How are you?");
    EXPECT_TRUE(status().has_last);
    ASSERT_EQ(status().history.size(), 1U);
}

TEST_F(DictationTest, AHoldDictationTypesOnlyAfterTheReleaseAndWaitsForTheKeysOnce) {
    backends.live_session = [](std::shared_ptr<AppState>) {
        return test::scripted_live_session({{"One.", std::nullopt, true}, {"Two.", std::nullopt, true}});
    };
    install();
    ASSERT_EQ(try_start_dictation(app.state, false), DictationStart::Started);
    std::shared_ptr<DictationSession> session;
    {
        // The slot is locked only for the copy. The shared pointer then keeps the session, and its
        // `released` flag, available to the test.
        auto held_dictation = app.state->lock_dictation_slot();
        session = (*held_dictation);
    }
    ASSERT_TRUE(session);
    // The injector reads this flag as each piece is typed. It has to be handed over before the
    // stop, because without it every piece would be recorded as typed before the release.
    injector->released = session->released;
    // The start's event and one for each of the two sentences: both reached
    // the dictation while the key is still held.
    ASSERT_TRUE(wait_until([&] { return app.events->count(event_name::dictation) >= 3; }));
    {
        // Only now does an empty list prove that the words are held back. Before the events it
        // could just mean that none had arrived.
        std::lock_guard lock(injector->mutex);
        EXPECT_TRUE(injector->typed.empty()) << "nothing is typed while the key is held";
    }
    stop_dictation_capture(*app.state);
    wait_idle();
    ASSERT_FALSE(injector->typed.empty());
    for (const auto& piece : injector->typed) EXPECT_TRUE(piece.after_release) << piece.text;
    // The injector counts only the waits with a timeout of 1500 ms. There must be one for the
    // whole dictation, not one for each sentence.
    EXPECT_EQ(injector->waits, 1);
    EXPECT_EQ(status().phase, DictationPhase::Inserted);
}

TEST_F(DictationTest, WithoutLiveRecognitionTheSavedAudioIsTranscribed) {
    change_settings([](AppSettings& s) { s.keep_dictation_history = true; });
    // No live session is set here, so the fixture's default refuses it with "no live model" and
    // the saved track has to be used.
    backends.transcribe = [](std::shared_ptr<AppState>, TrackTranscriptionRequest request) {
        EXPECT_EQ(request.track.filename(), "dictation.wav");
        return test::scripted_transcript({"from", "the file."});
    };
    install();
    dictate(false);
    // The two segments are joined with a space and typed as one final piece, not one by one.
    ASSERT_EQ(injector->typed.size(), 1U);
    EXPECT_EQ(injector->typed[0].text, "from the file.");
    EXPECT_TRUE(injector->typed[0].final);
    const auto folders = children(app.state->folders.dictations_dir());
    ASSERT_EQ(folders.size(), 1U);
    auto record = read_dictation_record(folders[0]);
    ASSERT_TRUE(record.has_value());
    // The dictation succeeded, yet its record still tells why live recognition was not used.
    EXPECT_EQ(record->error, "live transcription: no live model");
}

TEST_F(DictationTest, AFailedTranscriptionKeepsTheAudioWhereTheMessageSaysItIs) {
    for (const bool history : {true, false}) {
        SCOPED_TRACE(history ? "history on" : "history off");
        // With history on the audio belongs in the dictations folder; with it off, in a temporary
        // folder that must outlive the failure.
        change_settings([history](AppSettings& s) { s.keep_dictation_history = history; });
        backends.transcribe = [](std::shared_ptr<AppState>, TrackTranscriptionRequest) {
            return test::failing_transcript("engine broke");
        };
        install();
        dictate(false);
        const DictationStatus shown = status();
        EXPECT_EQ(shown.phase, DictationPhase::Failed);
        ASSERT_TRUE(shown.message.has_value());
        ASSERT_TRUE(last_error().has_value());
        EXPECT_NE(last_error()->find("Dictation transcription failed: "), std::string::npos);
        EXPECT_TRUE(injector->typed.empty());
        if (history) {
            EXPECT_EQ(*shown.message, "Dictation failed \u2014 the audio was saved.");
            const auto folders = children(app.state->folders.dictations_dir());
            ASSERT_EQ(folders.size(), 1U);
            EXPECT_TRUE(fs::exists(folders[0] / "dictation.wav"));
            auto record = read_dictation_record(folders[0]);
            ASSERT_TRUE(record.has_value());
            // rfind with position 0 can match only at the start, so a result of 0 means "begins
            // with". The live session failed as well, but the transcription's error has to come
            // first.
            EXPECT_EQ(record->error->rfind("transcription: ", 0), 0U);
        } else {
            const std::string prefix = "Dictation failed \u2014 the audio was saved in ";
            ASSERT_EQ(shown.message->rfind(prefix, 0), 0U) << *shown.message;
            // The message is the only place that names the folder, so the path is cut out of it:
            // what follows the prefix, less the final full stop.
            std::string folder = shown.message->substr(prefix.size());
            folder.pop_back();  // the full stop
            EXPECT_TRUE(fs::exists(fs::path(folder) / "dictation.wav")) << folder;
            EXPECT_EQ(dictation_mode_of(folder), 0700U);
            EXPECT_EQ(fs::path(folder).filename().string().rfind("norv-dictation-", 0), 0U);
            // With history off only the audio is kept, not a record of the dictation.
            EXPECT_FALSE(fs::exists(fs::path(folder) / "dictation.json"));
            // The dictation leaves this folder for the user to find, so the test has to remove it
            // itself.
            fs::remove_all(folder);
        }
    }
}

TEST_F(DictationTest, SilenceWithoutErrorsEndsWithNoSpeechAndLeavesNoTemporaryFolder) {
    std::vector<fs::path> seen;
    // The folder is gone once the dictation ends, so its path is noted while the transcription
    // runs. Capturing `seen` by reference works because dictate() waits for the dictation's
    // threads.
    backends.transcribe = [&seen](std::shared_ptr<AppState>, TrackTranscriptionRequest request) {
        seen.push_back(request.track.parent_path());
        // Blanks alone count as no words.
        return test::scripted_transcript({"  "});
    };
    install();
    dictate(false);
    EXPECT_EQ(status().phase, DictationPhase::NoSpeech);
    // The missing live recognition is not reported as an error here, since the transcription of
    // the file did run.
    EXPECT_FALSE(status().message.has_value());
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_FALSE(fs::exists(seen[0])) << "a temporary folder goes with its dictation";
}

TEST_F(DictationTest, ATooShortDictationWithoutWordsIsDiscarded) {
    change_settings([](AppSettings& s) { s.keep_dictation_history = true; });
    // Counts the calls, as the result alone would not show whether the engine was started for
    // nothing.
    int transcriptions = 0;
    backends.transcribe = [&transcriptions](std::shared_ptr<AppState>, TrackTranscriptionRequest) {
        ++transcriptions;
        return test::scripted_transcript({"never"});
    };
    install();
    // About five of the microphone's 10 ms buffers. The exact limit is not tested: 50 ms lies
    // below it and the default of 700 ms above.
    dictate(false, std::chrono::milliseconds(50));
    EXPECT_EQ(status().phase, DictationPhase::Idle);
    EXPECT_EQ(transcriptions, 0);
    // History is on, so a folder would stay here if the discarded dictation had not taken it away.
    EXPECT_TRUE(children(app.state->folders.dictations_dir()).empty());
    EXPECT_TRUE(injector->typed.empty());
}

TEST_F(DictationTest, ATooShortDictationWithLiveWordsIsStillTyped) {
    backends.live_session = [](std::shared_ptr<AppState>) {
        return test::scripted_live_session({{"Quick.", std::nullopt, true}});
    };
    install();
    // The same 50 ms as in the test above. The finished live sentence is what saves this dictation
    // from being discarded.
    dictate(true, std::chrono::milliseconds(50));
    EXPECT_EQ(status().phase, DictationPhase::Inserted);
    ASSERT_EQ(injector->typed.size(), 1U);
    EXPECT_EQ(injector->typed[0].text, "Quick.");
}

TEST_F(DictationTest, CleanUpTypesTheCleanedTextOrTheRawTextWithTheReason) {
    // `provider` gives either a chat engine or the reason why there is none. An unset `message` in
    // a case that ends with InsertedRaw means that only the start of the message is checked.
    struct Case {
        const char* name;
        std::function<std::expected<std::shared_ptr<const brund::ai::ChatProvider>, std::string>()> provider;
        std::string typed;
        DictationPhase phase;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {"cleaned",
         [] {
             return std::shared_ptr<const brund::ai::ChatProvider>(
                 test::ScriptedProvider::answering("So we meet at noon."));
         },
         "So we meet at noon.", DictationPhase::Inserted, std::nullopt},
        {"unavailable", [] { return std::unexpected(std::string("no backend")); }, "so um we meet at noon",
         DictationPhase::InsertedRaw, "The AI model is not available: no backend"},
        {"failed",
         [] { return std::shared_ptr<const brund::ai::ChatProvider>(test::ScriptedProvider::failing()); },
         "so um we meet at noon", DictationPhase::InsertedRaw, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one injector log, and each expects a single piece.
        injector->typed.clear();
        change_settings([](AppSettings& s) {
            s.dictation_cleanup = DictationCleanup::Light;
            s.backend = AiBackendKind::Local;
        });
        backends.transcribe = [](std::shared_ptr<AppState>, TrackTranscriptionRequest) {
            return test::scripted_transcript({"so um we meet at noon"});
        };
        // `c` is an element of `cases` and so outlives the dictation, which has ended when
        // dictate() returns.
        backends.cleanup_provider = [&c](AppState&, const AppSettings&) { return c.provider(); };
        install();
        dictate(false);
        ASSERT_EQ(injector->typed.size(), 1U);
        EXPECT_EQ(injector->typed[0].text, c.typed);
        EXPECT_EQ(status().phase, c.phase);
        if (c.message) {
            EXPECT_EQ(status().message, c.message);
        } else if (c.phase == DictationPhase::InsertedRaw) {
            ASSERT_TRUE(status().message.has_value());
            // Only the prefix is compared; the rest is the engine's own error text.
            EXPECT_EQ(status().message->rfind("The AI model failed: ", 0), 0U);
        }
    }
}

TEST_F(DictationTest, ATaskWordMakesAPersonalTaskFromTheDictation) {
    backends.transcribe = [](std::shared_ptr<AppState>, TrackTranscriptionRequest) {
        // The word and its colon are cut off and the first letter is raised, so the task reads
        // "Call the plumber".
        return test::scripted_transcript({"task: call the plumber"});
    };
    install();
    dictate(false);
    EXPECT_EQ(status().phase, DictationPhase::Inserted);
    auto all = fetch_all_action_items(app.state->db);
    ASSERT_TRUE(all.has_value());
    std::vector<ActionItem> own;
    // A task from a dictation has no meeting, which is how it is told apart from tasks found in
    // meetings.
    for (const ActionItem& item : *all) {
        if (!item.meeting_id) own.push_back(item);
    }
    const auto* items = &own;
    ASSERT_EQ(items->size(), 1U);
    EXPECT_EQ((*items)[0].text, "Call the plumber");
    EXPECT_EQ((*items)[0].source, ActionItemSource::Dictation);
    EXPECT_EQ((*items)[0].assignee, std::nullopt);
}

TEST_F(DictationTest, AStartIsRefusedWhileTheLastOneIsBusyOrAnotherCaptureRuns) {
    // `arrange` puts the state into the condition that must refuse the start, and `undo` takes it
    // back. An unset `logged` means the log is not checked for that case.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
        DictationStart expected;
        std::optional<std::string> logged;
    };
    // The conditions are set directly in the state, so no real meeting or self-test has to run.
    // Fields under the status lock are changed while its guard is held.
    const std::vector<Case> cases = {
        {"busy", [this] { app.state->lock_status()->dictation_window.busy = true; },
         [this] { app.state->lock_status()->dictation_window.busy = false; }, DictationStart::Busy,
         "Dictation ignored \u2014 the previous one is still being inserted"},
        {"meeting recording",
         [this] {
             auto status = app.state->lock_status();
             status->recording.state = RecordingState::Recording;
         },
         [this] {
             auto status = app.state->lock_status();
             status->recording.state = RecordingState::Idle;
         },
         DictationStart::CaptureInProgress,
         "Dictation ignored \u2014 a recording or quick note is in progress"},
        {"self-test", [this] { app.state->recording_self_test = true; },
         [this] { app.state->recording_self_test = false; }, DictationStart::CaptureInProgress,
         "Dictation ignored \u2014 a recording or quick note is in progress"},
        {"turned off", [this] { change_settings([](AppSettings& s) { s.enable_dictation = false; }); },
         [this] { change_settings([](AppSettings& s) { s.enable_dictation = true; }); },
         DictationStart::Disabled, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two of the cases expect the same message, so the count of one holds only if the log
        // starts empty for each.
        log.clear();
        c.arrange();
        EXPECT_EQ(try_start_dictation(app.state, false), c.expected);
        // Undone before the checks, so the next case meets a clean state and the fixture's
        // destructor does not wait for a busy flag nobody clears.
        c.undo();
        EXPECT_FALSE(dictation_is_running(*app.state));
        if (c.logged) {
            EXPECT_EQ(log.count(*c.logged), 1);
        }
        // A refused start must not touch what the dictation window shows.
        EXPECT_EQ(status().phase, DictationPhase::Idle);
    }
}

TEST_F(DictationTest, AMicrophoneThatCannotOpenLeavesNoFolderAndSaysWhy) {
    change_settings([](AppSettings& s) { s.keep_dictation_history = true; });
    backends.microphone = [](const AppSettings&) { return test::broken_microphone("device gone"); };
    install();
    EXPECT_EQ(try_start_dictation(app.state, false), DictationStart::Failed);
    // If the failed start left this set, the next one would be refused as busy.
    EXPECT_FALSE(app.state->lock_status()->dictation_window.busy);
    // History is on, so a folder made for this dictation would show up here.
    EXPECT_TRUE(children(app.state->folders.dictations_dir()).empty());
    ASSERT_TRUE(last_error().has_value());
    // The message has two parts: a fixed beginning for the user, and somewhere after it the detail
    // from the microphone.
    EXPECT_EQ(last_error()->rfind("Could not start dictation: ", 0), 0U);
    EXPECT_NE(last_error()->find("device gone"), std::string::npos);
    EXPECT_EQ(log.count("Dictation: could not start microphone: "), 1);
}

TEST_F(DictationTest, TheToggleWithDictationOffOnlyLogs) {
    change_settings([](AppSettings& s) { s.enable_dictation = false; });
    // get() blocks until the toggle has been dealt with, so the log can be checked right after it.
    const DictationToggleResult result = request_dictation_toggle(app.state).get();
    EXPECT_EQ(result.toggle, DictationToggle::TurnedOff);
    EXPECT_EQ(log.count("--dictate ignored \u2014 dictation is turned off"), 1);
}

TEST_F(DictationTest, TheToggleStartsAHandsFreeDictationAndTheNextOneStopsIt) {
    EXPECT_EQ(request_dictation_toggle(app.state).get().toggle, DictationToggle::Started);
    EXPECT_TRUE(status().locked);
    on_dictation_shortcut_released(app.state);  // a key's release leaves a hands-free dictation alone
    // Without this the release could still be waiting in the queue, and the next check would pass
    // without having tested anything.
    ASSERT_TRUE(worker_caught_up(app.state));
    EXPECT_TRUE(dictation_is_running(*app.state));
    EXPECT_EQ(request_dictation_toggle(app.state).get().toggle, DictationToggle::Stopped);
    wait_idle();
}

// The controller thread cannot be created.
class NoControllerTest : public DictationFixture {
protected:
    // The adapted Env goes in through the base constructor, because the state is built with it
    // there and its threads start from it.
    NoControllerTest()
        : DictationFixture([](brund::Env env) {
              return env.with_thread_starter([](std::string_view name, std::function<void()> body)
                                                 -> std::expected<std::thread, std::error_code> {
                  // Only this thread is refused, with the error a system gives when it has no
                  // threads left. The others start as usual, so the microphone does open and the
                  // failure comes after it.
                  if (name == "norv-dict-ctl")
                      return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
                  return std::thread(std::move(body));
              });
          }) {}
};

TEST_F(NoControllerTest, ADictationWithoutControllerEndsWithAClearErrorNotStuckTranscribing) {
    for (const bool history : {true, false}) {
        SCOPED_TRACE(history ? "history on" : "history off");
        change_settings([history](AppSettings& s) { s.keep_dictation_history = history; });
        // The microphone is already running when the controller fails, so the start has to undo
        // its own work: stop the capture, clear the busy flag and show an outcome.
        EXPECT_EQ(try_start_dictation(app.state, false), DictationStart::Failed);
        EXPECT_FALSE(dictation_is_running(*app.state)) << "the microphone was stopped";
        EXPECT_FALSE(app.state->lock_status()->dictation_window.busy);
        const DictationStatus shown = status();
        EXPECT_EQ(shown.phase, DictationPhase::Failed);
        EXPECT_FALSE(shown.active);
        ASSERT_TRUE(shown.message.has_value());
        // With history on there is a folder that keeps the audio; with it off the message must not
        // promise one.
        EXPECT_NE(shown.message->find(history ? "The audio was saved." : "The audio was not kept."),
                  std::string::npos)
            << *shown.message;
        // A later dictation is not refused as busy.
        EXPECT_EQ(try_start_dictation(app.state, false), DictationStart::Failed);
    }
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

TEST_F(DictationTest, TheHoldShortcutStopsOnReleaseEvenWhenReleasedDuringTheStart) {
    // Released while the press's start is still opening the microphone.
    on_dictation_shortcut_pressed(app.state, false);
    // Called with no wait in between, so the dictation may not exist yet. The release must still
    // count, or the microphone would stay open with no key held.
    on_dictation_shortcut_released(app.state);
    // The log line shows that a dictation did start and was then stopped. "Not running" alone
    // would also be true before the start.
    EXPECT_TRUE(wait_until([&] { return log.count("Dictation recording stopped") == 1; }))
        << "the microphone must not keep recording";
    wait_idle();
    EXPECT_FALSE(dictation_is_running(*app.state)) << "the microphone must not keep recording";

    // Held for a while: the release stops it.
    on_dictation_shortcut_pressed(app.state, false);
    // The press returns before the dictation runs, so its start is polled for with a limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!dictation_is_running(*app.state) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(dictation_is_running(*app.state));
    // A hold dictation is not locked, and so the release below ends it.
    EXPECT_FALSE(status().locked);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    on_dictation_shortcut_released(app.state);
    wait_idle();
    EXPECT_FALSE(dictation_is_running(*app.state));

    // The hands-free shortcut: a release leaves it, the next press stops it.
    on_dictation_shortcut_pressed(app.state, true);
    // The limit still counts from the earlier part: `until` plus five seconds is ten seconds after
    // that point. Running out is not reported here but by the check after the release.
    while (!dictation_is_running(*app.state) &&
           std::chrono::steady_clock::now() < until + std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    on_dictation_shortcut_released(app.state);
    // The release has to be handled first; only then does "still running" show that it was
    // ignored.
    ASSERT_TRUE(worker_caught_up(app.state));
    EXPECT_TRUE(dictation_is_running(*app.state));
    // This is the hold shortcut, not the hands-free one. Its press ends the running dictation
    // instead of starting another.
    on_dictation_shortcut_pressed(app.state, false);
    wait_idle();
    EXPECT_FALSE(dictation_is_running(*app.state));
}

}  // namespace
}  // namespace norv
