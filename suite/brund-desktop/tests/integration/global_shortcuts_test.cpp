// The GlobalShortcuts client against a portal of the test's own.
#include "brund-desktop/global_shortcuts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "brund-test/log_capture.h"
#include "fake_portal.h"

namespace brund::desktop::test {
namespace {

using Kind = GlobalShortcutsError::Kind;

// Each test gets its own private bus and runtime. `runtime_` is declared after `bus_` and so is
// destroyed before it, and TearDown shuts the runtime down while the bus is still there.
class GlobalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = start_private_bus();
        runtime_ = std::move(brund::Runtime::start(log_.env).value());
    }
    void TearDown() override { runtime_->shutdown(); }

    template <typename T>
    T run(Task<T> task) {
        return runtime_->block_on(std::move(task));
    }
    GlobalShortcutsClient connect() {
        auto client = run(connect_global_shortcuts());
        // Throws because the ASSERT macros need a function that returns void, and this one returns
        // the client.
        if (!client) throw std::runtime_error(client.error().message());
        // The prefix shows up in the tokens the portal receives, as in "norv_req<pid>_<n>", which
        // the first test checks.
        set_token_prefix(*client, "norv");
        return std::move(*client);
    }
    // Folds success and failure into one string, so a table of cases can hold a single expected
    // text for either outcome.
    static std::string text_of(const ShortcutsResult<std::string>& result) {
        return result ? *result : result.error().message();
    }
    static std::string text_of(const ShortcutsResult<void>& result) {
        return result ? "ok" : result.error().message();
    }

    brund::test::EnvLog log_;
    std::unique_ptr<brund::test::PrivateBus> bus_;
    std::unique_ptr<brund::Runtime> runtime_;
};

TEST_F(GlobalShortcutsTest, CreateAndBindSendTheTokensAndShortcutsAndReadTheAnswer) {
    FakePortal portal(bus_->address());
    auto client = connect();
    EXPECT_EQ(run(read_global_shortcuts_version(client)), 2u);
    const auto session = run(create_shortcuts_session(client));
    ASSERT_TRUE(session.has_value()) << session.error().message();
    EXPECT_EQ(client.session, *session);

    // The answer mixes a complete entry, a plain string and an entry without a description. The
    // string is skipped, and both the empty trigger description and the missing description are
    // expected as nullopt, so three entries give two bound shortcuts.
    portal.script(
        "GlobalShortcuts.BindShortcuts",
        answer(0, {{"shortcuts",
                    parse_value("[<('dictation', {'description': <'Hold'>, 'trigger_description': <''>})>,"
                                " <'junk'>, <('quick-note', {'trigger_description': <'Ctrl+Q'>})>]")}}));
    const std::vector<PortalShortcut> shortcuts{{"dictation", "Hold", "CTRL+ALT+d"},
                                                {"open-panel", "", std::nullopt}};
    const auto bound = run(bind_global_shortcuts(client, shortcuts, ""));
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    EXPECT_EQ(*bound, (std::vector<BoundShortcut>{{"dictation", "Hold", std::nullopt},
                                                  {"quick-note", std::nullopt, "Ctrl+Q"}}));

    const std::string pid = std::to_string(::getpid());
    const auto create = portal.calls("GlobalShortcuts.CreateSession").at(0);
    const auto request = create.option_text("handle_token").value();
    ASSERT_EQ(request.rfind("norv_req" + pid + "_", 0), 0u) << request;
    // Request and session tokens draw on one counter. If the request token of CreateSession ends
    // in 5, its session token ends in 6 and the request token of BindShortcuts in 7.
    const auto n = std::stoull(request.substr(request.rfind('_') + 1));
    EXPECT_EQ(create.option_text("session_handle_token"), "norv_session" + pid + "_" + std::to_string(n + 1));
    const auto bind = portal.calls("GlobalShortcuts.BindShortcuts").at(0);
    EXPECT_EQ(bind.option_keys(), std::set<std::string>{"handle_token"});
    EXPECT_EQ(bind.option_text("handle_token"), "norv_req" + pid + "_" + std::to_string(n + 2));
    // Child 1 is the array of shortcuts, after the session path. Printing without type annotations
    // gives the plain text compared below.
    gchar* sent = g_variant_print(g_variant_get_child_value(bind.parameters.get(), 1), FALSE);
    // An empty description is still sent, while a shortcut without a preferred trigger has no
    // `preferred_trigger` key at all.
    EXPECT_STREQ(sent,
                 "[('dictation', {'description': <'Hold'>, 'preferred_trigger': <'CTRL+ALT+d'>}), "
                 "('open-panel', {'description': <''>})]");
    g_free(sent);

    // A new session closes the old one first; closing twice sends one Close.
    ASSERT_TRUE(run(create_shortcuts_session(client)).has_value());
    EXPECT_EQ(portal.closed_sessions(), std::vector<std::string>{*session});
    run(close_shortcuts_session(client));
    run(close_shortcuts_session(client));
    // One Close came from replacing the first session and one from the first of the two closing
    // calls; the second call found no session and sent nothing.
    EXPECT_EQ(portal.closed_sessions().size(), 2u);
    EXPECT_EQ(client.session, std::nullopt);
}

TEST_F(GlobalShortcutsTest, RequestOutcomes) {
    struct Case {
        const char* name;
        PortalAnswer answer;
        std::string result;
    };
    // Builds a successful answer whose session handle is the given value, so a case can vary just
    // the type or text of the handle.
    auto with_handle = [](GVariant* value) { return answer(0, {{"session_handle", VariantRef(value)}}); };
    PortalAnswer refused;
    refused.error_name = "org.freedesktop.portal.Error.NotAllowed";
    PortalAnswer failed;
    failed.error_name = "org.example.Error.Broken";
    const std::vector<Case> cases{
        {"cancelled", answer(1), "cancelled by the user"},
        {"failed", answer(2), "portal request failed (response 2)"},
        {"no handle", answer(0), "unexpected portal reply: CreateSession: no session_handle"},
        {"number", with_handle(g_variant_new_uint32(3)),
         "unexpected portal reply: CreateSession: no session_handle"},
        {"bad path", with_handle(g_variant_new_string("a b")),
         "unexpected portal reply: 'a b' is not a valid object path"},
        {"nested object path", with_handle(g_variant_new_variant(g_variant_new_object_path("/s/1"))), "/s/1"},
        {"not allowed", refused, "not allowed by the portal: refused (no app id registered)"},
        {"other error", failed, "D-Bus: refused"},
    };
    FakePortal portal(bus_->address());
    auto client = connect();
    // One client goes through all cases in order. The nested object path succeeds and leaves
    // "/s/1" as the session, and the next case must still report its own refusal although the
    // portal has no object at that path to close.
    for (const auto& c : cases) {
        portal.script("GlobalShortcuts.CreateSession", c.answer);
        EXPECT_EQ(text_of(run(create_shortcuts_session(client))), c.result) << c.name;
    }
}

TEST_F(GlobalShortcutsTest, NotAllowedNamesTheRegistration) {
    using K = RegistryOutcome::Kind;
    // No portal is needed here, since the mapping depends only on the error and on the
    // registration stored in the client. The note is appended to the portal's message, so an empty
    // message leaves a text that starts with a space. Any error name but NotAllowed keeps its
    // message unchanged.
    GlobalShortcutsClient client;
    const DBusError refused{"org.freedesktop.portal.Error.NotAllowed", "nope"};
    EXPECT_EQ(map_portal_not_allowed(client, DBusError{"org.freedesktop.portal.Error.NotAllowed", ""}).text,
              " (no app id registered)");
    client.registration = AppIdRegistration{"app.norv.Norv", {K::Rejected, "bad"}};
    EXPECT_EQ(map_portal_not_allowed(client, refused).text, "nope (app id app.norv.Norv rejected: bad)");
    client.registration = AppIdRegistration{"app.norv.Norv", {K::Unsupported, ""}};
    EXPECT_EQ(map_portal_not_allowed(client, refused).text, "nope (app id app.norv.Norv: Unsupported)");
    EXPECT_EQ(map_portal_not_allowed(client, DBusError{"org.x.Other", "m"}),
              (GlobalShortcutsError{Kind::DBus, 0, "m"}));
}

TEST_F(GlobalShortcutsTest, BindAndConfigureNeedASessionAndConfigureAVersion) {
    FakePortalSettings old;
    // Version 1 makes the client refuse ConfigureShortcuts itself. That check can be reached only
    // with a session, so the test first sees the "no session" errors and then creates one.
    old.shortcuts_version = 1;
    auto portal = std::make_unique<FakePortal>(bus_->address(), old);
    auto client = connect();
    const auto unbound = run(bind_global_shortcuts(client, {}, ""));
    ASSERT_FALSE(unbound.has_value());
    EXPECT_EQ(unbound.error().kind, Kind::NoSession);
    EXPECT_EQ(text_of(run(configure_shortcuts(client, "", std::nullopt))),
              "no session (create_session first)");
    ASSERT_TRUE(run(create_shortcuts_session(client)).has_value());
    EXPECT_EQ(text_of(run(configure_shortcuts(client, "", "tok"))),
              "the GlobalShortcuts portal (version 1) does not offer this call");
    EXPECT_TRUE(portal->calls("GlobalShortcuts.ConfigureShortcuts").empty());

    // The old portal must go first. Assigning the new one directly would construct it while the
    // old one still owned the bus name, and the constructor would throw.
    portal.reset();
    portal = std::make_unique<FakePortal>(bus_->address());
    client = connect();
    ASSERT_TRUE(run(create_shortcuts_session(client)).has_value());
    EXPECT_TRUE(run(configure_shortcuts(client, "", std::string())).has_value());
    EXPECT_TRUE(run(configure_shortcuts(client, "", "tok")).has_value());
    const auto calls = portal->calls("GlobalShortcuts.ConfigureShortcuts");
    ASSERT_EQ(calls.size(), 2u);
    // An empty activation token is left out of the options, just as if none had been given; only
    // "tok" is sent.
    EXPECT_TRUE(calls[0].option_keys().empty());
    EXPECT_EQ(calls[1].option_text("activation_token"), "tok");
    // Binding an empty list sends an empty array; no "shortcuts" in the answer is an empty success.
    const auto bound = run(bind_global_shortcuts(client, {}, ""));
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(bound->empty());
    EXPECT_EQ(g_variant_n_children(g_variant_get_child_value(
                  portal->calls("GlobalShortcuts.BindShortcuts").at(0).parameters.get(), 1)),
              0u);
}

TEST_F(GlobalShortcutsTest, VersionUnavailableWithoutThePortal) {
    // Connecting succeeds with no portal on the bus; its absence shows only when the version is
    // read.
    auto client = connect();
    const auto version = run(read_global_shortcuts_version(client));
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().message(), "GlobalShortcuts portal not available");
    // Closing when the portal is not there returns normally.
    client.session = "/gone/session";
    run(close_shortcuts_session(client));
    EXPECT_EQ(client.session, std::nullopt);
}

TEST_F(GlobalShortcutsTest, AMovedHandleStillDeliversAndAPortalThatLeavesEndsTheWait) {
    auto portal = std::make_unique<FakePortal>(bus_->address());
    auto client = connect();
    auto moved = answer(0, {{"session_handle", VariantRef(g_variant_new_string("/s/moved"))}});
    moved.move_handle = true;
    portal->script("GlobalShortcuts.CreateSession", moved);
    // Spawned rather than run to its end, because this thread has to keep sending the moved
    // Response while the client waits for it.
    auto creating = runtime_->spawn(create_shortcuts_session(client));
    ASSERT_TRUE(brund::test::wait_until([&] {
        portal->resend_moved();
        return creating.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(text_of(creating.get()), "/s/moved");

    PortalAnswer withheld;
    withheld.withhold = true;
    portal->script("GlobalShortcuts.BindShortcuts", withheld);
    auto binding = runtime_->spawn(bind_global_shortcuts(client, {{"dictation", "d", std::nullopt}}, ""));
    // Waits until the reply with the handle has gone out. Destroying the portal earlier could fail
    // the method call itself instead of ending the wait for the Response, which is the case tested
    // here.
    ASSERT_TRUE(brund::test::wait_until([&] { return portal->requests_withheld() == 1; }));
    portal.reset();
    const auto bound = binding.get();
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().message(), "unexpected portal reply: BindShortcuts: response stream ended");
}

}  // namespace
}  // namespace brund::desktop::test
