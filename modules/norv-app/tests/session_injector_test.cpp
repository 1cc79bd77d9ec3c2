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
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-core/events.h"

namespace norv {
namespace {

class NamedInjector : public TextInjector {
public:
    explicit NamedInjector(InjectMethod method) : method_(method) {}
    InjectMethod method() const override { return method_; }
    std::expected<void, InjectError> type_chunk(InjectionContext&, std::string_view) override { return {}; }
    std::expected<void, InjectError> type_final(InjectionContext&, std::string_view) override { return {}; }

private:
    InjectMethod method_;
};

InjectorProbe works(InjectMethod method, int* calls) {
    return [method, calls]() -> std::expected<std::unique_ptr<TextInjector>, InjectError> {
        ++*calls;
        return std::make_unique<NamedInjector>(method);
    };
}

InjectorProbe fails(std::string message, int* calls) {
    return [message, calls]() -> std::expected<std::unique_ptr<TextInjector>, InjectError> {
        ++*calls;
        return std::unexpected(InjectError{InjectError::Kind::Failed, message});
    };
}

TEST(SessionInjectorTest, TheSessionKindComesFromTheEnvironment) {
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
    explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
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
    brund::test::write_file(dir / "b" / "wtype", "not even executable");
    const std::string a = (dir / "a").string();
    const std::string b = (dir / "b").string();
    const auto find = [](std::string path) {
        return find_wtype_on_path(brund::Env::for_test({{"PATH", std::move(path)}}));
    };
    EXPECT_EQ(find(a + ":" + b), dir / "b" / "wtype");
    EXPECT_EQ(find(a + "::" + b), dir / "b" / "wtype");  // the current folder holds none
    EXPECT_EQ(find(a), std::nullopt);
    EXPECT_EQ(find_wtype_on_path(brund::Env::for_test({})), std::nullopt);
    brund::test::write_file(dir / "here" / "wtype", "");
    InFolder here(dir / "here");
    EXPECT_EQ(find(a + "::" + b), std::filesystem::path("wtype"));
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
        const auto env = brund::Env::for_test(c.variables).with_log_sink([&](const brund::LogEvent& event) {
            std::lock_guard lock(mutex);
            if (event.level == brund::LogLevel::Warn) warnings.push_back(event.message);
        });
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
        EXPECT_EQ(choice.injector ? choice.injector->method() : InjectMethod::Clipboard, c.status.method)
            << c.name;
        EXPECT_EQ(portal_calls, c.portal_calls) << c.name;
        EXPECT_EQ(x11_calls, c.x11_calls) << c.name;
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
    const std::size_t before = snapshots();
    store_injection_status(state, {InjectMethod::Clipboard, false, std::nullopt});  // the start value
    EXPECT_EQ(snapshots(), before);
    store_injection_status(state, {InjectMethod::XtestPaste, true, std::nullopt});
    EXPECT_EQ(snapshots(), before + 1);
    store_injection_status(state, {InjectMethod::XtestPaste, true, std::nullopt});
    EXPECT_EQ(snapshots(), before + 1);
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
    refresh_injection_status(state);
    {
        const InjectionStatus status = state.lock_status()->dictation.injection;
        EXPECT_EQ(status.method, InjectMethod::Clipboard);
        EXPECT_FALSE(status.ready);
        EXPECT_EQ(status.message, "no X server: refused");
    }
    install_desktop_hooks(state,
                          {std::make_shared<MemoryClipboard>(),
                           session_injector_factory({{}, works(InjectMethod::XtestPaste, &x11_calls)})});
    EXPECT_EQ(choose_injection_backend(state)->method(), InjectMethod::XtestPaste);
    const InjectionStatus status = state.lock_status()->dictation.injection;
    EXPECT_EQ(status.method, InjectMethod::XtestPaste);
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(status.message, std::nullopt);
}

}  // namespace
}  // namespace norv
