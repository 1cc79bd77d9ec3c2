// The X11 shortcuts over a facility that grabs like an X server: a
// combination it holds for norv, or one another client holds, is taken.
#include "norv-app/shell/plugin_shortcuts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../app_test_state.h"
#include "brund-test/log_capture.h"

namespace norv {
namespace {

// Keeps grabs in a map in place of a server. A combination can fail at two points: those in held
// or others already show as grabbed in check(), while those in refused pass the check and fail
// only when registered.
class GrabbingFacility final : public GlobalShortcutFacility {
public:
    // Accepts all but names ending in "+Bogus", so a test can have a combination that only the
    // facility turns down.
    bool can_parse(std::string_view accelerator) const override { return !accelerator.ends_with("+Bogus"); }
    std::expected<void, std::string> register_accelerator(const std::string& accelerator,
                                                          ShortcutKeyHandler handler) override {
        if (refused.contains(accelerator)) return std::unexpected(std::string("BadAccess"));
        held[accelerator] = std::move(handler);
        return {};
    }
    std::expected<void, std::string> unregister_accelerator(const std::string& accelerator) override {
        if (held.erase(accelerator) == 0) return std::unexpected(std::string("not grabbed"));
        return {};
    }
    KeyComboCheck check(std::string_view accelerator) const {
        // Comes before the lookup, so without a server no combination is reported as free or
        // grabbed.
        if (no_server) return KeyComboError{"no X server: :9"};
        const std::string key(accelerator);
        if (held.contains(key) || others.contains(key)) return KeyComboGrabbed{};
        return KeyComboFree{};
    }
    std::set<std::string> held_names() const {
        std::set<std::string> names;
        for (const auto& [name, handler] : held) names.insert(name);
        return names;
    }

    std::map<std::string, ShortcutKeyHandler> held;
    std::set<std::string> others;
    std::set<std::string> refused;
    bool no_server = false;
};

// Writes down the operations in the order they arrive, so a test can see both which key led where
// and how often.
class CountingHandler final : public ShortcutKindHandler {
public:
    void press() override { calls.push_back("press"); }
    void release() override { calls.push_back("release"); }
    void hands_free() override { calls.push_back("hands_free"); }
    std::vector<std::string> calls;
};

class PluginShortcuts : public ::testing::Test {
protected:
    // log is declared before app and so exists when its environment is passed on; swapping the two
    // members would break this.
    PluginShortcuts() : app(options(log.env)) {
        backend.facility = facility;
        // The check and the registration look at the same facility, so a combination registered
        // for one kind is seen as grabbed by the next.
        backend.check_key_combo = [this](std::string_view accelerator) {
            return facility->check(accelerator);
        };
    }
    static test::AppTestOptions options(brund::Env env) {
        test::AppTestOptions o;
        o.env = std::move(env);
        return o;
    }
    // Works on the fixture's one registry, so later calls in a test see what earlier ones
    // registered.
    ShortcutStatus reg(ShortcutKind kind, const std::string& text) {
        return register_plugin_shortcuts(*app.state, registry, backend, kind, text, handler);
    }

    brund::test::EnvLog log;
    test::AppTestState app;
    std::shared_ptr<GrabbingFacility> facility = std::make_shared<GrabbingFacility>();
    GlobalShortcutBackend backend;
    PluginShortcutRegistry registry;
    std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>();
};

// The variant is the same combination with Shift added: "ctrl+alt+n" leads to "Ctrl+Alt+N" and
// "Ctrl+Alt+Shift+N". The facility and the log get the tidied spelling, while the status keeps the
// text as given.
TEST_F(PluginShortcuts, TheQuickNoteGetsAHandsFreeVariantAndKeysReachTheRightOperation) {
    const ShortcutStatus status = reg(ShortcutKind::QuickNote, "ctrl+alt+n");
    EXPECT_EQ(status.status, ShortcutState::Active);
    EXPECT_EQ(status.path, ShortcutPath::Plugin);
    EXPECT_EQ(status.accelerator, "ctrl+alt+n");
    EXPECT_EQ(facility->held_names(), (std::set<std::string>{"Ctrl+Alt+N", "Ctrl+Alt+Shift+N"}));
    EXPECT_EQ(log.count("quick-note shortcut registered: Ctrl+Alt+N"), 1);

    facility->held.at("Ctrl+Alt+N")(ShortcutKeyEvent::Pressed);
    facility->held.at("Ctrl+Alt+N")(ShortcutKeyEvent::Released);
    facility->held.at("Ctrl+Alt+Shift+N")(ShortcutKeyEvent::Pressed);
    facility->held.at("Ctrl+Alt+Shift+N")(ShortcutKeyEvent::Released);
    // Four key events give three calls: letting go of the hands-free combination does nothing,
    // because its press already did all the work.
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"press", "release", "hands_free"}));
    EXPECT_EQ(log.count("quick-note shortcut pressed (plugin)"), 1);
    EXPECT_EQ(log.count("quick-note hands-free shortcut pressed (plugin)"), 1);

    // The same accelerator in another spelling registers nothing.
    EXPECT_EQ(reg(ShortcutKind::QuickNote, "Ctrl+Alt+N").status, ShortcutState::Active);
    EXPECT_EQ(log.count("quick-note shortcut unchanged: Ctrl+Alt+N"), 1);
    EXPECT_EQ(log.count("shortcut registered"), 1);
}

// "Ctrl+Shift+D" already contains Shift, so adding it would give the same combination again. The
// other two kinds get no variant whatever their keys are, so three registrations hold three
// combinations.
TEST_F(PluginShortcuts, OnlyQuickNoteAndDictationWithoutShiftGetAHandsFreeVariant) {
    EXPECT_EQ(reg(ShortcutKind::Dictation, "Ctrl+Shift+D").status, ShortcutState::Active);
    EXPECT_EQ(reg(ShortcutKind::RecordMeeting, "Ctrl+Alt+R").status, ShortcutState::Active);
    EXPECT_EQ(reg(ShortcutKind::Panel, "Ctrl+Alt+P").status, ShortcutState::Active);
    EXPECT_EQ(facility->held_names(), (std::set<std::string>{"Ctrl+Shift+D", "Ctrl+Alt+R", "Ctrl+Alt+P"}));
}

// Each round first registers a working shortcut and then replaces it with a failing one. The old
// one does not come back: the facility must hold nothing, neither the main combination nor its
// variant.
TEST_F(PluginShortcuts, FailuresLeaveTheKindWithoutShortcut) {
    struct Case {
        std::string name;
        std::string text;
        ShortcutState state;
        std::optional<std::string> message;
    };
    // "Ctrl+Alt+Shift+N" fails because the variant of the shortcut being replaced still holds it:
    // the check runs before the old combinations are given up.
    const std::vector<Case> cases = {
        {"no modifier", "N", ShortcutState::Rejected, "invalid shortcut: N"},
        {"two keys", "Ctrl+A+B", ShortcutState::Rejected, "invalid shortcut: Ctrl+A+B"},
        {"unknown to the facility", "Ctrl+Bogus", ShortcutState::Rejected, "invalid shortcut: Ctrl+Bogus"},
        {"its own hands-free combination", "Ctrl+Alt+Shift+N", ShortcutState::Rejected,
         "Ctrl+Alt+Shift+N is already grabbed by another application (or by norv's other shortcut)"},
        {"held by another client", "Super+X", ShortcutState::Rejected,
         "Super+X is already grabbed by another application (or by norv's other shortcut)"},
        {"refused by the facility", "Ctrl+F13", ShortcutState::Rejected, "BadAccess"},
    };
    // The first is caught by the check and gets the "already grabbed" text; the second looks free
    // and fails on registering, so the facility's own error becomes the message.
    facility->others.insert("Super+X");
    facility->refused.insert("Ctrl+F13");
    for (const Case& c : cases) {
        ASSERT_EQ(reg(ShortcutKind::QuickNote, "Ctrl+Alt+N").status, ShortcutState::Active) << c.name;
        const ShortcutStatus status = reg(ShortcutKind::QuickNote, c.text);
        EXPECT_EQ(status.status, c.state) << c.name;
        EXPECT_EQ(status.message, c.message) << c.name;
        EXPECT_EQ(status.accelerator, c.text) << c.name;
        EXPECT_TRUE(facility->held.empty()) << c.name;
        EXPECT_EQ(registry.main_accelerator(ShortcutKind::QuickNote), std::nullopt) << c.name;
    }
    EXPECT_EQ(log.count("quick-note shortcut 'Ctrl+A+B' is not a valid accelerator"), 1);
    EXPECT_EQ(log.count("quick-note shortcut registration failed: BadAccess"), 1);
}

// The first kind keeps both its combinations; the rejected one takes nothing away from it.
TEST_F(PluginShortcuts, TheSecondKindWithTheSameCombinationIsRejected) {
    EXPECT_EQ(reg(ShortcutKind::QuickNote, "Ctrl+Alt+N").status, ShortcutState::Active);
    const ShortcutStatus second = reg(ShortcutKind::RecordMeeting, "Ctrl+Alt+N");
    EXPECT_EQ(second.status, ShortcutState::Rejected);
    EXPECT_EQ(facility->held_names(), (std::set<std::string>{"Ctrl+Alt+N", "Ctrl+Alt+Shift+N"}));
}

// A failed check is not the same as a grabbed combination: the state is Unavailable, not Rejected,
// and the status offers a command line that does the same job.
TEST_F(PluginShortcuts, WithoutAnXServerTheShortcutIsUnavailableWithItsCommandLine) {
    facility->no_server = true;
    const ShortcutStatus status = reg(ShortcutKind::Dictation, "Ctrl+Alt+X");
    EXPECT_EQ(status.status, ShortcutState::Unavailable);
    EXPECT_EQ(status.message, "no X server: :9");
    ASSERT_TRUE(status.command);
    EXPECT_TRUE(status.command->ends_with(" --dictate")) << *status.command;
}

// Both ways for a variant to fail: one is seen as grabbed by the check, the other is refused on
// registering. Either only leaves a log line, because the main shortcut works without it.
TEST_F(PluginShortcuts, AGrabbedOrRefusedHandsFreeVariantLeavesTheMainShortcutActive) {
    facility->others.insert("Ctrl+Alt+Shift+N");
    facility->refused.insert("Ctrl+Alt+Shift+X");
    EXPECT_EQ(reg(ShortcutKind::QuickNote, "Ctrl+Alt+N").status, ShortcutState::Active);
    EXPECT_EQ(reg(ShortcutKind::Dictation, "Ctrl+Alt+X").status, ShortcutState::Active);
    EXPECT_EQ(facility->held_names(), (std::set<std::string>{"Ctrl+Alt+N", "Ctrl+Alt+X"}));
    EXPECT_EQ(log.count("quick-note toggle shortcut Ctrl+Alt+Shift+N is grabbed by another application"), 1);
    EXPECT_EQ(log.count("dictation toggle shortcut unavailable: BadAccess"), 1);

    // Gives up the combinations of this one kind; the quick note's stays held.
    unregister_plugin_shortcut(*app.state, registry, *facility, ShortcutKind::Dictation);
    EXPECT_EQ(facility->held_names(), std::set<std::string>{"Ctrl+Alt+N"});
    // "Ctrl+Alt+X" is already gone, so the facility reports an error, which is logged and not
    // passed on. A count of one also shows that the first removal went through without it.
    unregister_plugin_accelerator(*app.state, *facility, "Ctrl+Alt+X");
    EXPECT_EQ(log.count("unregister Ctrl+Alt+X: not grabbed"), 1);
}

}  // namespace
}  // namespace norv
