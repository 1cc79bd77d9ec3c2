// The portal shortcut service against a portal of the test's own on a
// private bus: binding, the signals reaching the right handler, the desktop
// rebinding, a cancelled dialog, and a session or portal that goes away.
#include "norv-app/shell/portal_shortcut_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../../../suite/brund-desktop/tests/integration/fake_portal.h"
#include "brund-test/log_capture.h"
#include "brund-test/wait.h"

namespace norv {
namespace {

using brund::desktop::GlobalShortcutsError;
using brund::desktop::VariantRef;
using brund::desktop::test::answer;
using brund::desktop::test::FakePortal;
using brund::desktop::test::parse_value;

// Binds shortcuts through the portal service against a fake portal and checks how its signals,
// refusals and disappearance are handled. The handlers and callbacks of the fixture's context
// write short texts into one Calls list, which is locked and hands out copies so that a test can
// poll it while the service adds to it. A test normally binds through the slot, sends signals from
// the portal, waits until they have arrived and compares the list, the log and what is left in the
// slot.
class Calls {
public:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> get() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t size() const { return get().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Writes each call as the kind's name and the action, such as "dictation press". It keeps a
// reference to the list, so the list must outlive every handler.
class RecordingHandler final : public ShortcutKindHandler {
public:
    RecordingHandler(ShortcutKind kind, Calls& calls) : name_(shortcut_kind_name(kind)), calls_(calls) {}
    void press() override { calls_.add(name_ + " press"); }
    void release() override { calls_.add(name_ + " release"); }
    void hands_free() override { calls_.add(name_ + " hands_free"); }

private:
    std::string name_;
    Calls& calls_;
};

class PortalShortcutService : public ::testing::Test {
protected:
    void SetUp() override {
        bus = brund::desktop::test::start_private_bus();
        // Started with the log's environment, so that the service's messages can be counted in the
        // tests.
        runtime = std::move(brund::Runtime::start(log.env).value());
        auto made = std::make_shared<PortalServiceContext>();
        made->env = log.env;
        made->applied = applied;
        made->make_handler = [this](ShortcutKind kind) {
            return std::make_shared<RecordingHandler>(kind, calls);
        };
        made->on_rebound = [this](ShortcutKind kind, ReboundTriggers triggers) {
            // A missing trigger is written as "-", so a rebinding of the main trigger alone reads
            // "dictation rebound Super+D / -".
            calls.add(std::string(shortcut_kind_name(kind)) + " rebound " + triggers.main.value_or("-") +
                      " / " + triggers.second.value_or("-"));
        };
        made->on_session_lost = [this] { calls.add("session lost"); };
        context = made;
        // A record is put in place beforehand so that tests can see it being cleared when the
        // session is lost or the service is stopped.
        applied->set(AppliedShortcutRecord{{}, {}, context, 7});
    }
    void TearDown() override {
        if (slot.connection) {
            // Moving out of the optional leaves it engaged, so it is reset by hand. The teardown
            // then has to finish before the runtime that drives it shuts down.
            auto teardown = portal_shortcuts_task(std::move(*slot.connection));
            slot.connection.reset();
            runtime->block_on(std::move(teardown));
        }
        runtime->shutdown();
    }
    template <typename T>
    T run(brund::Task<T> task) {
        return runtime->block_on(std::move(task));
    }
    ShortcutBindRequest request(std::vector<ShortcutSpec> specs) {
        ShortcutBindRequest r;
        // The portal's list is built from the specs before they are moved away on the next line.
        r.portal_shortcuts = build_portal_shortcut_list(specs);
        r.specs = std::move(specs);
        r.context = context;
        return r;
    }
    std::string bind(std::vector<ShortcutSpec> specs) {
        auto done = run(portal_shortcuts_session(slot, request(std::move(specs))));
        // Turning the result into text makes a failed comparison print the reason for the failed
        // bind.
        return done ? "ok" : done.error().message();
    }
    // Needs a connection in the slot; a connection without a session gives an empty string.
    std::string session() const { return slot.connection->client.session.value_or(""); }
    void send(FakePortal& portal, const char* member, VariantRef body) {
        portal.emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", member,
                    std::move(body));
    }
    // The body is the session handle, the shortcut's id, a timestamp and the options, where
    // nullptr makes an empty dictionary. The timestamp needs its exact 64-bit type because
    // g_variant_new reads it as a variadic argument.
    VariantRef activation(const std::string& handle, const std::string& id) {
        return VariantRef(g_variant_new("(osta{sv})", handle.c_str(), id.c_str(), guint64{12}, nullptr));
    }
    // A last, recorded signal: everything the portal sent before it has been read.
    void settle(FakePortal& portal) {
        // D-Bus keeps the order of one sender's messages, so once this press is recorded, earlier
        // signals that caused no call are known to have been ignored. It works only when the panel
        // shortcut is bound, and it adds a "panel press" that the expected list has to contain.
        send(portal, "Activated", activation(session(), "open-panel"));
        // If the wait runs out, the failure prints the captured log and the recorded calls.
        ASSERT_TRUE(brund::test::wait_until([&] {
            const auto all = calls.get();
            return !all.empty() && all.back() == "panel press";
        })) <<
            [&] {
                std::string t;
                for (const auto& m : log.messages()) t += m + "\n";
                for (const auto& c : calls.get()) t += "CALL " + c + "\n";
                return t;
            }();
    }

    brund::test::EnvLog log;
    std::unique_ptr<brund::test::PrivateBus> bus;
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<AppliedShortcutConfig> applied = std::make_shared<AppliedShortcutConfig>();
    std::shared_ptr<const PortalServiceContext> context;
    PortalShortcutSlot slot;
    Calls calls;
};

// The registrations come back in this order, so at(0) is the dictation and at(1) the panel.
const std::vector<ShortcutSpec> dictation_and_panel = {{ShortcutKind::Dictation, "Ctrl+Alt+D"},
                                                       {ShortcutKind::Panel, "Ctrl+Alt+P"}};

TEST_F(PortalShortcutService, SignalsOfTheBoundSessionReachTheirKindsHandler) {
    FakePortal portal(bus->address());
    // The reply lists the dictation only. The panel still counts as active through the portal, but
    // the trigger text can be checked just for the dictation.
    portal.script("GlobalShortcuts.BindShortcuts",
                  answer(0, {{"shortcuts",
                              parse_value("[<('dictation', {'trigger_description': <'Ctrl+Alt+D'>})>]")}}));
    ASSERT_EQ(bind(dictation_and_panel), "ok");
    ASSERT_TRUE(slot.connection);
    // rfind with position 0 can match only at the start, so a result of 0 means the token begins
    // with "norv_req".
    EXPECT_EQ(
        portal.calls("GlobalShortcuts.CreateSession").at(0).option_text("handle_token")->rfind("norv_req", 0),
        0u);
    ASSERT_TRUE(slot.connection->bound);
    EXPECT_EQ(slot.connection->bound->specs, dictation_and_panel);
    const ShortcutResults registered = portal_registrations(dictation_and_panel, &*slot.connection);
    EXPECT_EQ(registered.at(0).second.trigger, "Ctrl+Alt+D");
    EXPECT_EQ(registered.at(0).second.toggle_trigger, std::nullopt);
    EXPECT_TRUE(registered.at(0).second.configurable);
    EXPECT_EQ(registered.at(1).second.status, ShortcutState::ActivePortal);

    const std::string handle = session();
    send(portal, "Activated", activation(handle, "dictation"));
    send(portal, "Deactivated", activation(handle, "dictation"));
    send(portal, "Activated", activation(handle, "dictation-hands-free"));
    // Hands-free acts on the press alone: this release is logged but calls no handler.
    send(portal, "Deactivated", activation(handle, "dictation-hands-free"));
    // An id without a handler for this bind is logged and otherwise ignored.
    send(portal, "Activated", activation(handle, "record-meeting-no-toggle"));
    send(portal, "Activated", activation(handle, "quick-note"));  // no handler for the quick note
    // The handle belongs to a different session, so the signal is dropped although its shortcut id
    // is a known one.
    send(portal, "Activated", activation("/org/freedesktop/portal/desktop/session/1_1/earlier", "dictation"));
    // A body of the wrong shape must be skipped without stopping the signals after it, which
    // settle() then proves.
    send(portal, "Activated", VariantRef(g_variant_new("(s)", "dictation")));
    settle(portal);
    EXPECT_EQ(calls.get(), (std::vector<std::string>{"dictation press", "dictation release",
                                                     "dictation hands_free", "panel press"}));
    EXPECT_EQ(log.count("shortcut dictation activated (portal)"), 1);
    EXPECT_EQ(log.count("shortcut dictation deactivated (portal)"), 1);
    EXPECT_EQ(log.count("shortcut dictation-hands-free deactivated (portal)"), 1);
    EXPECT_EQ(log.count("shortcut record-meeting-no-toggle activated (portal)"), 1);
    // Four dictation signals, one for the meeting, one for the quick note and the panel press from
    // settle() make 7.
    EXPECT_EQ(log.count("(portal)"), 7);  // the earlier session's and the unreadable signal are not logged
}

TEST_F(PortalShortcutService, TheDesktopRebindingIsReportedForEveryKindWithAHandler) {
    FakePortal portal(bus->address());
    ASSERT_EQ(bind({{ShortcutKind::QuickNote, "Ctrl+Alt+N"}, {ShortcutKind::Dictation, "Ctrl+Alt+D"}}), "ok");
    // The signal carries the whole new list. The quick note is bound but not in it, so it is
    // reported with no triggers; the panel is in it but was not bound, so nothing is reported for
    // it.
    send(portal, "ShortcutsChanged",
         VariantRef(g_variant_new_parsed("(%o, [('dictation', {'trigger_description': <'Super+D'>}), "
                                         "('open-panel', {'trigger_description': <''>})])",
                                         session().c_str())));
    ASSERT_TRUE(brund::test::wait_until([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls.get(),
              (std::vector<std::string>{"quick-note rebound - / -", "dictation rebound Super+D / -"}));
    EXPECT_EQ(log.count("quick-note shortcuts rebound by the desktop: None / None"), 1);
    EXPECT_EQ(log.count("dictation shortcuts rebound by the desktop: Some(\"Super+D\") / None"), 1);
    // The "x" shows where the trigger comes from: the desktop's description replaces the one that
    // was asked for.
    const ShortcutResults registered =
        portal_registrations({{ShortcutKind::Dictation, "x"}}, &*slot.connection);
    EXPECT_EQ(registered.at(0).second.trigger, "Super+D");
}

TEST_F(PortalShortcutService, ASessionClosedByThePortalIsALossAndTheConnectionCannotBindAgain) {
    FakePortal portal(bus->address());
    ASSERT_EQ(bind(dictation_and_panel), "ok");
    // A Closed of another session changes nothing.
    portal.emit("/org/freedesktop/portal/desktop/session/1_1/other", "org.freedesktop.portal.Session",
                "Closed", VariantRef(g_variant_new("(a{sv})", nullptr)));
    // The panel press still arrives, so the session survived the other one's Closed.
    settle(portal);
    // Closed names its session by the object path it is sent from, not in its body.
    portal.emit(session(), "org.freedesktop.portal.Session", "Closed",
                VariantRef(g_variant_new("(a{sv})", nullptr)));
    ASSERT_TRUE(brund::test::wait_until([&] { return connection_is_lost(*slot.connection); }));
    EXPECT_EQ(calls.get().back(), "session lost");
    EXPECT_EQ(log.count("GlobalShortcuts: the portal closed the session — binding again in 2 s"), 1);
    // The applied record is cleared with the loss, so that it does not claim shortcuts that no
    // longer work.
    EXPECT_FALSE(applied->get().has_value());

    // Called on the connection itself this only returns the error. The bind through the slot below
    // fails the same way and also removes the lost connection, so a later bind can start with a
    // new one.
    auto again = run(bind_guarded(*slot.connection, request(dictation_and_panel)));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "unexpected portal reply: the portal went away during the bind");
    EXPECT_EQ(bind(dictation_and_panel), "unexpected portal reply: the portal went away during the bind");
    EXPECT_FALSE(slot.connection.has_value());
}

TEST_F(PortalShortcutService, APortalThatLeavesIsALoss) {
    auto portal = std::make_unique<FakePortal>(bus->address());
    ASSERT_EQ(bind(dictation_and_panel), "ok");
    // The portal leaves the bus without the test sending a Closed, and the log names this as a
    // different cause from a closed session.
    portal.reset();
    ASSERT_TRUE(brund::test::wait_until([&] { return connection_is_lost(*slot.connection); }));
    EXPECT_EQ(calls.get(), std::vector<std::string>{"session lost"});
    EXPECT_EQ(log.count("GlobalShortcuts: the portal went away — binding again in 2 s"), 1);
}

TEST_F(PortalShortcutService, ACancelledDialogEndsTheSessionAndKeepsTheConnection) {
    FakePortal portal(bus->address());
    // A cancelled dialog is the user's decision and not a broken portal, so only the session is
    // closed and the connection stays usable.
    portal.script("GlobalShortcuts.BindShortcuts", answer(1));
    const auto done = run(portal_shortcuts_session(slot, request(dictation_and_panel)));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, GlobalShortcutsError::Kind::Cancelled);
    ASSERT_TRUE(slot.connection.has_value());
    EXPECT_EQ(slot.connection->client.session, std::nullopt);
    EXPECT_FALSE(slot.connection->bound.has_value());
    EXPECT_EQ(portal.closed_sessions().size(), 1u);

    // The kept connection opens a new session for the next bind.
    ASSERT_EQ(bind(dictation_and_panel), "ok");
    // One session for the cancelled bind and one for the second, which succeeds because the
    // scripted answer was used up by the first.
    EXPECT_EQ(portal.calls("GlobalShortcuts.CreateSession").size(), 2u);
}

TEST_F(PortalShortcutService, ABindFailureTearsTheConnectionDown) {
    FakePortal portal(bus->address());
    // Response 2 means the request ended in some other way than by the user cancelling. Here the
    // connection is dropped too, after its session was closed at the portal.
    portal.script("GlobalShortcuts.BindShortcuts", answer(2));
    EXPECT_EQ(bind(dictation_and_panel), "portal request failed (response 2)");
    EXPECT_FALSE(slot.connection.has_value());
    EXPECT_EQ(portal.closed_sessions().size(), 1u);
}

TEST_F(PortalShortcutService, WithoutAPortalNothingIsKeptAndTheProbeSaysNone) {
    EXPECT_EQ(bind(dictation_and_panel), "GlobalShortcuts portal not available");
    EXPECT_FALSE(slot.connection.has_value());

    // Both entries claim the portal path without an active shortcut. The probe sets that path by
    // whether a portal answers and keeps the entries in their order.
    ShortcutResults results;
    results.emplace_back(
        ShortcutKind::Panel,
        ShortcutStatus{ShortcutState::Disabled, ShortcutPath::Portal, "", {}, {}, {}, {}, false});
    results.emplace_back(
        ShortcutKind::QuickNote,
        ShortcutStatus{ShortcutState::Rejected, ShortcutPath::Portal, "N", {}, {}, {}, {}, false});
    const ShortcutResults without = run(probe_portal_shortcuts(results));
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0].first, ShortcutKind::Panel);
    EXPECT_EQ(without[0].second.path, ShortcutPath::None);
    EXPECT_EQ(without[1].second.path, ShortcutPath::None);

    // The same entries keep the portal path once a portal is on the bus.
    FakePortal portal(bus->address());
    const ShortcutResults with = run(probe_portal_shortcuts(results));
    EXPECT_EQ(with[0].second.path, ShortcutPath::Portal);
    EXPECT_EQ(with[1].second.path, ShortcutPath::Portal);
}

TEST_F(PortalShortcutService, StoppingClosesTheSessionAndEmptiesTheSlot) {
    FakePortal portal(bus->address());
    run(stop_portal_shortcuts(slot, *applied));  // an empty slot: only the applied record goes
    EXPECT_FALSE(applied->get().has_value());
    // With nothing in the slot, stopping does not contact the portal at all.
    EXPECT_TRUE(portal.methods().empty());

    ASSERT_EQ(bind(dictation_and_panel), "ok");
    // Read before the stop, because session() must not be called once the slot is empty.
    const std::string handle = session();
    run(stop_portal_shortcuts(slot, *applied));
    EXPECT_FALSE(slot.connection.has_value());
    EXPECT_EQ(portal.closed_sessions(), std::vector<std::string>{handle});
}

}  // namespace
}  // namespace norv
