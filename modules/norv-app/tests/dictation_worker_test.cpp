// The dictation's state belongs to its AppState, and its shortcuts and
// toggles are taken by one worker thread, in the order they came.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "dictation_fakes.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/state/dictation_state.h"

namespace norv {
namespace {

using test::DictationFixture;

// Counts the threads the Env starts and that ended by name, and refuses the
// names it is told to.
struct StartedThreads {
    // Guards both maps, since the started threads write them while the test's own thread reads
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> started;
    std::map<std::string, int> ended;
    std::vector<std::string> refused;

    // The starter keeps this object's address, so a StartedThreads must outlive the Env returned
    // here and each thread started through it.
    brund::Env adapt(brund::Env env) {
        return env.with_thread_starter([this](std::string_view name, std::function<void()> body)
                                           -> std::expected<std::thread, std::error_code> {
            // Held until the std::thread is built, so a thread with a very short body still can't
            // record its end before its start is counted.
            std::lock_guard lock(mutex);
            for (const std::string& refuse : refused) {
                if (name == refuse)
                    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++started[std::string(name)];
            return std::thread([this, name = std::string(name), body = std::move(body)] {
                // The end is counted after the body has returned, so a test that sees it knows the
                // body's work is done.
                body();
                std::lock_guard lock(mutex);
                ++ended[name];
                changed.notify_all();
            });
        });
    }
    int count(const std::string& name) {
        std::lock_guard lock(mutex);
        // A name never started gets a zero entry from operator[], so asking about an unknown name
        // gives 0.
        return started[name];
    }
    int ended_count(const std::string& name) {
        std::lock_guard lock(mutex);
        return ended[name];
    }
    void wait_ended(const std::string& name, int count) {
        std::unique_lock lock(mutex);
        // There is no time limit: if fewer threads of that name end than asked for, the test hangs
        // here instead of failing.
        changed.wait(lock, [&] { return ended[name] >= count; });
    }
};

TEST(DictationWorker, RunsItsJobsInOrderOnOneThreadThatEndsWithIt) {
    StartedThreads threads;
    const brund::Env env = threads.adapt(brund::Env::for_test());
    // Neither container has a lock: one thread runs the jobs one after another, and the test reads
    // the results only after the worker is gone.
    std::vector<int> done;
    std::set<std::thread::id> ran_on;
    {
        DictationWorker worker;
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(worker.post(env, [&done, &ran_on, i] {
                done.push_back(i);
                ran_on.insert(std::this_thread::get_id());
            }));
        }
        // Its end lets the queued jobs finish first.
    }
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(done, expected);
    EXPECT_EQ(ran_on.size(), 1U);
    EXPECT_EQ(threads.count("norv-dictation"), 1);
    // Read without waiting, so this holds only if the worker's destructor returns after its
    // thread's body has ended.
    EXPECT_EQ(threads.ended_count("norv-dictation"), 1);
}

TEST(DictationWorker, AJobMayHoldTheLastReferenceToItsWorker) {
    StartedThreads threads;
    const brund::Env env = threads.adapt(brund::Env::for_test());
    auto worker = std::make_shared<DictationWorker>();
    std::promise<void> ran;
    // The job's copy of the pointer can outlive the test's own. The destructor may then run on the
    // worker's thread, which can't join itself.
    ASSERT_TRUE(worker->post(env, [held = worker, &ran] { ran.set_value(); }));
    worker.reset();
    // This shows only that the job ran. The wait after it is needed too, because the thread still
    // uses locals of this test by reference.
    ran.get_future().wait();
    // The worker ends on its own thread once the job let go of it.
    threads.wait_ended("norv-dictation", 1);
}

TEST(DictationWorker, AThreadThatCannotStartDropsTheJobAndSaysWhy) {
    StartedThreads threads;
    threads.refused = {"norv-dictation"};
    const brund::Env env = threads.adapt(brund::Env::for_test());
    DictationWorker worker;
    bool ran = false;
    const auto posted = worker.post(env, [&ran] { ran = true; });
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), std::errc::resource_unavailable_try_again);
    // A failed start must not spoil the worker: the same object starts its thread at the next post
    // once the name is allowed.
    threads.refused.clear();
    ASSERT_TRUE(worker.post(env, [] {})) << "the next post tries again";
    EXPECT_FALSE(ran);
}

// A base before the fixture, so the count is there when the fixture's
// AppState takes its Env.
struct WithStartedThreads {
    StartedThreads threads;
};

// Bases are destroyed in reverse order, so the counts also outlive the fixture, whose Env points
// to them.
class DictationWorkerTest : protected WithStartedThreads, public DictationFixture {
protected:
    // The refused names come in through the constructor because the fixture may take its Env
    // before a derived constructor's body or SetUp could set them.
    explicit DictationWorkerTest(std::vector<std::string> refused = {})
        : DictationFixture([this, refused](brund::Env env) {
              threads.refused = refused;
              return threads.adapt(std::move(env));
          }) {}
};

TEST_F(DictationWorkerTest, TwoAppStatesKeepTheirOwnLastDictationAndWindow) {
    test::AppTestState second(test::AppTestOptions{.env = log.env, .sessions = forwarding(installed)});
    // This state is not the fixture's own, so dictation is switched on in its own settings before
    // it is started below.
    AppSettings settings = second.state->current_settings();
    settings.enable_dictation = true;
    second.state->store_settings(settings);

    DictationRecord record;
    record.id = "first";
    record.raw_text = "said to the first";
    record_dictation(*app.state, record);
    EXPECT_EQ(last_dictation_text(*app.state), "said to the first");
    EXPECT_EQ(last_dictation_text(*second.state), std::nullopt);

    // The first one's dictation is busy until its controller ends; the other
    // one may start its own meanwhile.
    ASSERT_EQ(try_start_dictation(app.state, true), DictationStart::Started);
    EXPECT_EQ(try_start_dictation(second.state, true), DictationStart::Started);
    stop_dictation_capture(*second.state);
    stop_dictation_capture(*app.state);
    // The second state is a local and goes before the fixture's app does, so its threads are
    // waited for here.
    EXPECT_TRUE(wait_dictation_threads(*second.state, std::chrono::seconds(20)));
}

class NoWorkerTest : public DictationWorkerTest {
protected:
    NoWorkerTest() : DictationWorkerTest({"norv-dictation"}) {}
};

TEST_F(NoWorkerTest, AShortcutWithoutWorkerThreadReturnsAndIsReported) {
    // With the second argument false the press is a hold that ends on release; with true each
    // press toggles. All of these calls must come back although no job can be queued.
    on_dictation_shortcut_pressed(app.state, false);
    on_dictation_shortcut_released(app.state);
    on_dictation_shortcut_pressed(app.state, true);
    // get() would block for good if the refused post left the future unanswered, so the failure
    // has to be delivered as a result.
    const DictationToggleResult toggled = request_dictation_toggle(app.state).get();
    EXPECT_EQ(toggled.toggle, DictationToggle::Refused);
    EXPECT_EQ(toggled.start, DictationStart::Failed);

    EXPECT_FALSE(dictation_is_running(*app.state));
    const std::optional<std::string> shown = last_error();
    ASSERT_TRUE(shown.has_value());
    EXPECT_NE(shown->find("Could not start dictation: "), std::string::npos) << *shown;
    // The two counted presses are the hold press and the toggling press; the toggle request adds
    // none.
    EXPECT_EQ(log.count("dictation: shortcut press not handled, no worker thread: "), 2);
    EXPECT_EQ(log.count("dictation: shortcut release not handled, no worker thread: "), 1);
}

class NoQuickNoteThreadTest : public DictationWorkerTest {
protected:
    NoQuickNoteThreadTest() : DictationWorkerTest({"norv-quick-note"}) {}
};

TEST_F(NoQuickNoteThreadTest, AQuickNoteToggleWithoutThreadReturnsAndIsLogged) {
    // Switched on first, so that the refused thread, and not the setting, is what keeps the quick
    // note from running.
    change_settings([](AppSettings& s) { s.enable_quick_notes = true; });
    request_quick_note_toggle(app.state);
    EXPECT_EQ(log.count("quick note: toggle thread not started: "), 1);
    EXPECT_FALSE(quick_note_is_running(*app.state));
}

// A microphone whose opening waits until the test lets it go on.
struct HeldMicrophone {
    std::promise<void> opening;
    // Must be set before the opener runs, as waiting on a future without shared state is
    // undefined.
    std::shared_future<void> go_on;
    std::atomic<int> opens{0};

    CaptureOpener opener() {
        return [this] {
            // Only the first opening gets 0 and waits. Later ones pass straight through, since
            // setting the promise a second time would throw.
            if (opens.fetch_add(1) == 0) {
                opening.set_value();
                go_on.wait();
            }
            return AudioResult<std::unique_ptr<CaptureStream>>(std::make_unique<test::ToneStream>());
        };
    }
};

TEST_F(DictationWorkerTest, ShortcutsAndTogglesAreTakenInTheirOrderByOneWorker) {
    HeldMicrophone microphone;
    std::promise<void> let_go;
    microphone.go_on = let_go.get_future().share();
    backends.microphone = [&microphone](const AppSettings&) { return microphone.opener(); };
    install();

    // The second press comes while the first one's start still opens the
    // microphone: it is taken after that start, and stops its dictation.
    on_dictation_shortcut_pressed(app.state, true);
    // Once this returns, the first start is inside the opener, so the next press is sure to arrive
    // during it.
    microphone.opening.get_future().wait();
    on_dictation_shortcut_pressed(app.state, true);
    // Reached only if the second press returned without waiting for the held start; otherwise
    // neither could go on.
    let_go.set_value();
    wait_idle();
    EXPECT_FALSE(dictation_is_running(*app.state));
    // One opening for two presses: the second stopped the running dictation and did not start
    // another.
    EXPECT_EQ(microphone.opens.load(), 1);

    // A toggle after a hold press and its release is answered after both.
    on_dictation_shortcut_pressed(app.state, false);
    on_dictation_shortcut_released(app.state);
    std::future<DictationToggleResult> toggled = request_dictation_toggle(app.state);
    // Stopped would mean the toggle had overtaken the release and found the hold dictation still
    // running.
    EXPECT_NE(toggled.get().toggle, DictationToggle::Stopped) << "the release had stopped the hold dictation";
    // The toggle may have started a dictation of its own, which has to be stopped before the wait
    // for idle.
    if (dictation_is_running(*app.state)) stop_dictation_capture(*app.state);
    wait_idle();
    EXPECT_EQ(threads.count("norv-dictation"), 1);
}

}  // namespace
}  // namespace norv
