// Which backend types the dictation: the session's kind, the probes' answers
// and wtype on PATH decide; the status says what was chosen and why.
#include "norv-app/injection/session_injector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "app_test_state.h"
#include "brund-test/temp_dir.h"
#include "norv-app/injection/injection.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-core/events.h"

namespace norv {
namespace {

// Accepts all text and types nothing. The tests tell backends apart by the method it was made
// with.
class NamedInjector : public TextInjector {
public:
    explicit NamedInjector(InjectMethod method) : method_(method) {}
    InjectMethod method() const override { return method_; }
    std::expected<void, InjectError> type_chunk(InjectionContext&, std::string_view) override { return {}; }
    std::expected<void, InjectError> type_final(InjectionContext&, std::string_view) override { return {}; }

private:
    InjectMethod method_;
};

// A probe that succeeds and counts its calls. The counter is held by plain pointer and must
// outlive the probe.
InjectorProbe works(InjectMethod method, int* calls) {
    return [method, calls]() -> std::expected<std::unique_ptr<TextInjector>, InjectError> {
        ++*calls;
        return std::make_unique<NamedInjector>(method);
    };
}

// The counterpart that fails with a given message, which the tests look for later in the status.
InjectorProbe fails(std::string message, int* calls) {
    return [message, calls]() -> std::expected<std::unique_ptr<TextInjector>, InjectError> {
        ++*calls;
        return std::unexpected(InjectError{InjectError::Kind::Failed, message});
    };
}

TEST(SessionInjectorTest, TheSessionKindComesFromTheEnvironment) {
    // Either variable is enough. An empty or ill-formed WAYLAND_DISPLAY counts for nothing, while
    // a proper one wins over a session type of x11. The type is compared in any letter case but
    // not trimmed, so "wayland " with its space fails.
    const std::vector<std::pair<brund::Env::Variables, bool>> cases = {
        {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "Wayland"}}, true},
        {{{"XDG_SESSION_TYPE", "WAYLAND"}}, true},
        {{{"XDG_SESSION_TYPE", "wayland "}}, false},
        {{{"XDG_SESSION_TYPE", "x11"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "x11"}}, true},
        {{{"WAYLAND_DISPLAY", "w\xff"}}, false},
        {{}, false},
    };
    for (const auto& [variables, wayland] : cases) {
        const auto env = brund::Env::for_test(variables);
        EXPECT_EQ(is_wayland_session(env), wayland) << testing::PrintToString(variables);
    }
}

// Runs a body with the current folder changed, then changes it back.
class InFolder {
public:
    // The folder before is read first, as the change below replaces it. The current folder belongs
    // to the whole process, so other threads see the change too.
    explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // Also runs when a test returns early, so later tests start from the usual folder.
    ~InFolder() { std::filesystem::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

TEST(SessionInjectorTest, WtypeIsTheFirstRegularFileOnPath) {
    brund::test::TempDir dir;
    std::filesystem::create_directories(dir / "a" / "wtype");  // a folder: skipped
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "here");
    // Being a regular file is all the search asks; the permission to execute is not looked at.
    brund::test::write_file(dir / "b" / "wtype", "not even executable");
    const std::string a = (dir / "a").string();
    const std::string b = (dir / "b").string();
    const auto find = [](std::string path) {
        return find_wtype_on_path(brund::Env::for_test({{"PATH", std::move(path)}}));
    };
    // The entry a does hold the name wtype, but as a folder, so the search goes on to b.
    EXPECT_EQ(find(a + ":" + b), dir / "b" / "wtype");
    EXPECT_EQ(find(a + "::" + b), dir / "b" / "wtype");  // the current folder holds none
    EXPECT_EQ(find(a), std::nullopt);
    EXPECT_EQ(find_wtype_on_path(brund::Env::for_test({})), std::nullopt);
    brund::test::write_file(dir / "here" / "wtype", "");
    // Declared after dir and so undone before it: the process has left the temporary folder when
    // that is removed.
    InFolder here(dir / "here");
    // An empty PATH entry means the current folder, and what is found there is given as the
    // relative path "wtype". The same PATH found b's file above, when the current folder had none.
    EXPECT_EQ(find(a + "::" + b), std::filesystem::path("wtype"));
    // The colon at the end is an empty entry as well, but b stands before it and wins.
    EXPECT_EQ(find(a + ":" + b + ":"), dir / "b" / "wtype");
}

TEST(SessionInjectorTest, EachSessionTriesOnlyItsOwnBackends) {
    brund::test::TempDir dir;
    brund::test::write_file(dir / "wtype", "");
    struct Case {
        std::string name;
        brund::Env::Variables variables;
        bool portal_works;
        bool x11_works;
        InjectionStatus status;
        int portal_calls;
        int x11_calls;
    };
    const std::string declined = "typing permission was declined in the system dialog";
    const std::string no_xtest = "the X server has no XTEST extension";
    // The backend of the other kind of session is set to work in each case and must still have
    // zero calls: a failed portal does not lead to XTEST, nor a failed XTEST to the portal. The
    // plain x11 case also has wtype on its PATH, which is not used there.
    const std::vector<Case> cases = {
        {"wayland with the portal",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"PATH", dir.path().string()}},
         true,
         true,
         {InjectMethod::RemoteDesktopPortal, true, std::nullopt},
         1,
         0},
        {"wayland, wtype",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"PATH", dir.path().string()}},
         false,
         true,
         {InjectMethod::Wtype, true, declined},
         1,
         0},
        {"wayland, nothing",
         {{"XDG_SESSION_TYPE", "wayland"}},
         false,
         true,
         {InjectMethod::Clipboard, false, declined},
         1,
         0},
        {"x11",
         {{"DISPLAY", ":0"}, {"PATH", dir.path().string()}},
         true,
         true,
         {InjectMethod::XtestPaste, true, std::nullopt},
         0,
         1},
        {"x11 without xtest",
         {{"DISPLAY", ":0"}},
         true,
         false,
         {InjectMethod::Clipboard, false, no_xtest},
         0,
         1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        std::mutex mutex;
        // Keeps only the warnings; the mutex allows for a sink called from another thread.
        const auto env = brund::Env::for_test(c.variables).with_log_sink([&](const brund::LogEvent& event) {
            std::lock_guard lock(mutex);
            if (event.level == brund::LogLevel::Warn) warnings.push_back(event.message);
        });
        // New counters for each case, declared before the probes that point to them.
        int portal_calls = 0;
        int x11_calls = 0;
        InjectorProbes probes{
            c.portal_works ? works(InjectMethod::RemoteDesktopPortal, &portal_calls)
                           : fails(declined, &portal_calls),
            c.x11_works ? works(InjectMethod::XtestPaste, &x11_calls) : fails(no_xtest, &x11_calls)};
        InjectorChoice choice = choose_session_injector(env, probes);
        EXPECT_EQ(choice.status.method, c.status.method) << c.name;
        EXPECT_EQ(choice.status.ready, c.status.ready) << c.name;
        EXPECT_EQ(choice.status.message, c.status.message) << c.name;
        // A choice may come without an injector; that stands for the clipboard and is compared as
        // such.
        EXPECT_EQ(choice.injector ? choice.injector->method() : InjectMethod::Clipboard, c.status.method)
            << c.name;
        EXPECT_EQ(portal_calls, c.portal_calls) << c.name;
        EXPECT_EQ(x11_calls, c.x11_calls) << c.name;
        // Only a portal that was asked and failed is worth a warning. A failed X11 probe shows in
        // the status message alone, so "x11 without xtest" expects none.
        const std::vector<std::string> expected_warnings =
            c.portal_calls > 0 && !c.portal_works
                ? std::vector<std::string>{"dictation: RemoteDesktop portal unusable: " + declined}
                : std::vector<std::string>{};
        std::lock_guard lock(mutex);
        EXPECT_EQ(warnings, expected_warnings) << c.name;
    }
}

TEST(SessionInjectorTest, OnlyAChangedStatusSendsASnapshot) {
    test::AppTestState app;
    AppState& state = *app.state;
    const auto snapshots = [&] { return app.events->count(event_name::snapshot); };
    // Counted from here, since building the state may already have sent some.
    const std::size_t before = snapshots();
    store_injection_status(state, {InjectMethod::Clipboard, false, std::nullopt});  // the start value
    EXPECT_EQ(snapshots(), before);
    store_injection_status(state, {InjectMethod::XtestPaste, true, std::nullopt});
    EXPECT_EQ(snapshots(), before + 1);
    store_injection_status(state, {InjectMethod::XtestPaste, true, std::nullopt});
    EXPECT_EQ(snapshots(), before + 1);
    // The message is part of the comparison: from none to "why" and from "why" to "why not" are
    // changes, although method and readiness stay the same.
    store_injection_status(state, {InjectMethod::XtestPaste, true, "why"});
    EXPECT_EQ(snapshots(), before + 2);
    store_injection_status(state, {InjectMethod::XtestPaste, true, "why not"});
    EXPECT_EQ(snapshots(), before + 3);
    EXPECT_EQ(state.lock_status()->dictation.injection.message, "why not");
}

TEST(SessionInjectorTest, TheInstalledFactoryStoresWhatItChoseAndTheDictationUsesIt) {
    test::AppTestState app;
    AppState& state = *app.state;
    int x11_calls = 0;
    install_desktop_hooks(state, {std::make_shared<MemoryClipboard>(),
                                  session_injector_factory({{}, fails("no X server: refused", &x11_calls)})});
    (void)choose_injection_backend(state);
    {
        // Copied in one expression, so the status lock is free again at its end and the calls
        // below can take it.
        const InjectionStatus status = state.lock_status()->dictation.injection;
        EXPECT_EQ(status.method, InjectMethod::Clipboard);
        EXPECT_FALSE(status.ready);
        EXPECT_EQ(status.message, "no X server: refused");
    }
    install_desktop_hooks(state,
                          {std::make_shared<MemoryClipboard>(),
                           session_injector_factory({{}, works(InjectMethod::XtestPaste, &x11_calls)})});
    // The clipboard chosen under the earlier hooks is not kept: the new factory is asked, and its
    // success also clears the old message.
    EXPECT_EQ(choose_injection_backend(state)->method(), InjectMethod::XtestPaste);
    const InjectionStatus status = state.lock_status()->dictation.injection;
    EXPECT_EQ(status.method, InjectMethod::XtestPaste);
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(status.message, std::nullopt);
}

// Counts the probes and what the dictation code calls on the backend.
struct BackendLog {
    // Guards the fields below, which the probe and the backend may touch on a dictation thread
    // while the test reads them.
    std::mutex mutex;
    int probes = 0;
    int finished = 0;
    std::optional<InjectionStatus> newer;  // what status() answers
};

class LoggedInjector : public NamedInjector {
public:
    LoggedInjector(InjectMethod method, std::shared_ptr<BackendLog> log)
        : NamedInjector(method), log_(std::move(log)) {}
    std::optional<InjectionStatus> status() const override {
        std::lock_guard lock(log_->mutex);
        // Without a value the backend has nothing newer to say, and the stored status stands.
        return log_->newer;
    }
    InjectFinish finish() override {
        std::lock_guard lock(log_->mutex);
        // Lets a test see that a run was ended, which leaves no other trace in this backend.
        ++log_->finished;
        return {};
    }

private:
    std::shared_ptr<BackendLog> log_;
};

InjectorProbe logged(InjectMethod method, const std::shared_ptr<BackendLog>& log) {
    return [method, log]() -> std::expected<std::unique_ptr<TextInjector>, InjectError> {
        {
            // Counts before the backend is made. The log is captured as a shared pointer, so probe
            // and backend keep it alive themselves.
            std::lock_guard lock(log->mutex);
            ++log->probes;
        }
        return std::make_unique<LoggedInjector>(method, log);
    };
}

class InjectionChoiceTest : public ::testing::Test {
protected:
    // Only DISPLAY is set, which makes this an X11 session: wtype and the portal stay out of the
    // choice.
    InjectionChoiceTest() : app(test::AppTestOptions{.env = brund::Env::for_test({{"DISPLAY", ":0"}})}) {}

    void install(InjectorProbe x11) {
        // The portal probe is left empty, which will do because an X11 session does not ask it.
        install_desktop_hooks(*app.state, {clipboard, session_injector_factory({{}, std::move(x11)})});
    }
    InjectionStatus status() { return app.state->lock_status()->dictation.injection; }
    std::size_t snapshots() { return app.events->count(event_name::snapshot); }
    int probes() {
        std::lock_guard lock(log->mutex);
        return log->probes;
    }

    test::AppTestState app;
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    // Destroyed before app, which may still keep a backend; that backend has its own share of the
    // log.
    std::shared_ptr<BackendLog> log = std::make_shared<BackendLog>();
};

TEST_F(InjectionChoiceTest, TheChoiceIsKeptUntilAReset) {
    install(logged(InjectMethod::XtestPaste, log));
    const std::size_t before = snapshots();
    // Changes the stored status from the clipboard to XTEST, which accounts for the one snapshot
    // expected next.
    const std::shared_ptr<TextInjector> first = choose_injection_backend(*app.state);
    EXPECT_EQ(snapshots(), before + 1);
    EXPECT_EQ(choose_injection_backend(*app.state), first);
    EXPECT_EQ(probes(), 1) << "a kept choice probes nothing";
    EXPECT_EQ(snapshots(), before + 1) << "and stores nothing";

    reset_injection_backend(*app.state);
    const std::shared_ptr<TextInjector> second = choose_injection_backend(*app.state);
    // first is still held here, so the new backend cannot have been given its address and the
    // comparison means something.
    EXPECT_NE(second, first);
    EXPECT_EQ(probes(), 2);
    EXPECT_EQ(snapshots(), before + 1) << "the same outcome sends no snapshot";
    EXPECT_EQ(first->method(), InjectMethod::XtestPaste) << "a reset backend lives on with its user";

    // New hooks bring a new factory, whose choice is made afresh.
    install(fails("the X server has no XTEST extension", &log->probes));
    // fails() counts straight into log->probes, so the total goes on from 2 to 3.
    EXPECT_EQ(choose_injection_backend(*app.state)->method(), InjectMethod::Clipboard);
    EXPECT_EQ(probes(), 3);
    EXPECT_EQ(status().message, "the X server has no XTEST extension");
}

TEST_F(InjectionChoiceTest, WithoutATypingBackendTheTextEndsOnTheClipboardWithTheReason) {
    install(fails("the X server has no XTEST extension", &log->probes));
    InjectionContext context(app.state, choose_injection_backend(*app.state));
    // Nothing can be typed, so the chunk has to be kept until the final piece completes the text
    // for the clipboard.
    type_text(context, "Hello ", TextPiece::Chunk);
    type_text(context, "world.", TextPiece::Final);
    // The context is moved in and is spent afterwards; a further run needs a new one, as below.
    const InjectionSummary summary = finish_injection(std::move(context), TextKept::Nowhere);
    EXPECT_FALSE(summary.inserted);
    EXPECT_TRUE(summary.on_clipboard);
    EXPECT_EQ(summary.method, InjectMethod::Clipboard);
    EXPECT_EQ(summary.error, "the X server has no XTEST extension");
    EXPECT_EQ(clipboard->text(), "Hello world.");
    // A second run starts with nothing of the first.
    InjectionContext again(app.state, choose_injection_backend(*app.state));
    type_text(again, "Next.", TextPiece::Final);
    (void)finish_injection(std::move(again), TextKept::Nowhere);
    EXPECT_EQ(clipboard->text(), "Next.");
    // A failed choice is kept like a good one: the second run does not ask the X server again.
    EXPECT_EQ(probes(), 1);
}

TEST_F(InjectionChoiceTest, ARefreshAsksOnlyAChosenBackend) {
    install(logged(InjectMethod::XtestPaste, log));
    const std::size_t before = snapshots();
    // Nothing has been chosen yet, so there is no backend to ask and the start value stays.
    refresh_injection_status(*app.state);
    EXPECT_EQ(probes(), 0) << "a refresh never chooses";
    EXPECT_EQ(status().method, InjectMethod::Clipboard);
    EXPECT_EQ(snapshots(), before);

    (void)choose_injection_backend(*app.state);
    refresh_injection_status(*app.state);
    EXPECT_EQ(status().method, InjectMethod::XtestPaste) << "the backend had nothing newer";
    {
        // The lock must be gone before the refresh: the backend's status() takes the same mutex,
        // and a thread that still held it would wait for itself.
        std::lock_guard lock(log->mutex);
        log->newer = InjectionStatus{InjectMethod::XtestPaste, false, "the X server went away"};
    }
    refresh_injection_status(*app.state);
    EXPECT_FALSE(status().ready);
    EXPECT_EQ(status().message, "the X server went away");
    // The new status came from the kept backend, not from another probe.
    EXPECT_EQ(probes(), 1);
}

TEST_F(InjectionChoiceTest, ThePreparationProbesAfreshOnItsOwnThreadAndEndsTheRun) {
    install(logged(InjectMethod::XtestPaste, log));
    (void)choose_injection_backend(*app.state);
    // Taken after the first choice, whose own snapshot is thus left out of the comparison.
    const std::size_t before = snapshots();
    for (int run = 0; run < 2; ++run) {
        retry_text_injection(app.state);
        // Waits inside the loop, so the second run starts when the first has ended and the counts
        // below are final.
        ASSERT_TRUE(wait_dictation_threads(*app.state, std::chrono::seconds(20)));
    }
    // Reads the fields directly, since probes() would lock the same mutex again.
    std::lock_guard lock(log->mutex);
    // One probe for the choice made above and one for each of the two runs.
    EXPECT_EQ(log->probes, 3) << "each run forgets the kept choice first";
    EXPECT_EQ(log->finished, 2) << "each run ends what its choice opened";
    EXPECT_EQ(snapshots(), before) << "an unchanged outcome sends nothing";
}

}  // namespace
}  // namespace norv
