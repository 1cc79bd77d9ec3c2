// The RemoteDesktop keyboard session and the typing through it, against a
// portal of the test's own on a private bus.
#include "brund-desktop/remote_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "brund-desktop/portal_registry.h"
#include "brund-desktop/portal_values.h"
#include "brund-test/log_capture.h"
#include "fake_portal.h"

namespace brund::desktop::test {
namespace {

using Keys = std::vector<std::pair<std::int32_t, std::uint32_t>>;

// Reads in binary, so spaces and line ends compare exactly. A file that cannot be opened gives an
// empty string.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_all(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Press and release of each keysym.
Keys typed(std::initializer_list<std::int32_t> keysyms) {
    // State 1 is the press and 0 the release, so typed({'a', 'b'}) gives ('a',1), ('a',0),
    // ('b',1), ('b',0), the same order in which FakePortal::keys() records them.
    Keys keys;
    for (auto keysym : keysyms) {
        keys.emplace_back(keysym, 1u);
        keys.emplace_back(keysym, 0u);
    }
    return keys;
}

// Puts the numeric error kind before the message. In these tests failures of the opening read "0:
// ..." and a key that still fails after the reopening reads "2: ...".
std::string error_text(const std::expected<void, RemoteDesktopError>& result) {
    return result ? "ok" : std::to_string(result.error().kind) + ": " + result.error().message;
}

// The open session lives in a slot outside the fixture: opening takes only the config, and closing
// takes nothing. A session left open could therefore carry over into the next test unless it is
// closed.
class RemoteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = start_private_bus();
        runtime_ = std::move(brund::Runtime::start(log_.env).value());
        folder_ = brund::test::test_folders_root() / "portal";
        config_ = RemoteDesktopConfig{"app.norv.Norv", folder_ / "state" / "remote-desktop.token", log_.env};
    }
    void TearDown() override {
        // Must come before the shutdown, since closing is itself a task on the runtime. The portal
        // is local to the test body and already gone by now, so closing also has to return without
        // one.
        run(close_remote_desktop_session());
        runtime_->shutdown();
    }

    template <typename T>
    T run(Task<T> task) {
        return runtime_->block_on(std::move(task));
    }
    // open() and type() run one whole operation and return its outcome as text. Tests that must
    // act while an operation is pending spawn the task instead.
    std::string open() { return error_text(run(open_remote_desktop_session(config_))); }
    std::string type(std::string text) { return error_text(run(portal_type_text(config_, std::move(text)))); }

    brund::test::EnvLog log_;
    std::unique_ptr<brund::test::PrivateBus> bus_;
    std::unique_ptr<brund::Runtime> runtime_;
    std::filesystem::path folder_;
    RemoteDesktopConfig config_;
};

TEST_F(RemoteDesktopTest, OpeningRunsTheRequestsInOrderWithConsecutiveTokens) {
    FakePortal portal(bus_->address());
    ASSERT_EQ(open(), "ok");
    // The app id is registered before the first request of the session, and the recorded order
    // shows that nothing else is called in between.
    EXPECT_EQ(portal.methods(),
              (std::vector<std::string>{"Register", "CreateSession", "SelectDevices", "Start"}));
    auto register_call = portal.calls("Register").at(0);
    EXPECT_STREQ(g_variant_get_string(g_variant_get_child_value(register_call.parameters.get(), 0), nullptr),
                 "app.norv.Norv");

    // norv_req<pid>_<n>, the session token next, then one each for SelectDevices and Start.
    const auto create = portal.calls("CreateSession").at(0);
    const std::string prefix = "norv_req" + std::to_string(::getpid()) + "_";
    const std::string request = create.option_text("handle_token").value();
    ASSERT_EQ(request.rfind(prefix, 0), 0u) << request;
    // One counter numbers all tokens. If CreateSession's request token ends in 1, the session
    // token ends in 2, SelectDevices has 3 and Start has 4.
    const auto n = std::stoull(request.substr(prefix.size()));
    EXPECT_EQ(create.option_text("session_handle_token"),
              "norv_session" + std::to_string(::getpid()) + "_" + std::to_string(n + 1));
    EXPECT_EQ(portal.calls("SelectDevices").at(0).option_text("handle_token"),
              prefix + std::to_string(n + 2));
    EXPECT_EQ(portal.calls("Start").at(0).option_text("handle_token"), prefix + std::to_string(n + 3));
    EXPECT_EQ(log_.count("RemoteDesktop portal session started (version 2)"), 1);

    // A session in the slot: no traffic at all.
    ASSERT_EQ(open(), "ok");
    // Still the four calls of the first opening, so the second one did not even register the app
    // id again.
    EXPECT_EQ(portal.methods().size(), 4u);

    // Closing sends Close once to the session object and empties the slot.
    run(close_remote_desktop_session());
    run(close_remote_desktop_session());
    ASSERT_EQ(portal.closed_sessions().size(), 1u);
    EXPECT_EQ(portal.closed_sessions()[0].rfind("/org/freedesktop/portal/desktop/session/", 0), 0u);
}

TEST_F(RemoteDesktopTest, SelectDevicesOptionsFollowTheVersionAndTheTokenFile) {
    struct Case {
        std::uint32_t version;
        std::optional<std::string> file;
        std::set<std::string> keys;
        std::optional<std::string> sent;
    };
    // A version 1 portal gets neither `persist_mode` nor `restore_token`, even with a token on
    // disk. From version 2 on the token is sent without its line end, and a file that holds only
    // white space or is not valid UTF-8 counts as no token.
    const std::vector<Case> cases{
        {1, "tok-1\n", {"handle_token", "types"}, std::nullopt},
        {2, "tok-1\n", {"handle_token", "types", "persist_mode", "restore_token"}, "tok-1"},
        {2, "  \n\t", {"handle_token", "types", "persist_mode"}, std::nullopt},
        {2, std::nullopt, {"handle_token", "types", "persist_mode"}, std::nullopt},
        {2, std::string("\xff\xfe", 2), {"handle_token", "types", "persist_mode"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Clears the token file of the previous case; otherwise the case without a file would find
        // an old token.
        std::filesystem::remove_all(folder_);
        if (c.file) write_all(config_.token_path, *c.file);
        FakePortal::Settings settings;
        settings.version = c.version;
        // Lives for one round only, so the bus name is free again when the next case constructs
        // its portal.
        FakePortal portal(bus_->address(), settings);
        ASSERT_EQ(open(), "ok");
        const auto select = portal.calls("SelectDevices").at(0);
        EXPECT_EQ(select.option_keys(), c.keys) << c.version;
        EXPECT_EQ(g_variant_get_uint32(select.option("types").get()), 1u);
        if (c.version >= 2) {
            EXPECT_EQ(g_variant_get_uint32(select.option("persist_mode").get()), 2u);
        }
        EXPECT_EQ(select.option_text("restore_token"), c.sent);
        // Empties the slot while this portal is still there. With a session left in it, the next
        // open() would send no SelectDevices to look at.
        run(close_remote_desktop_session());
    }
}

TEST_F(RemoteDesktopTest, FailuresOfTheOpening) {
    struct Case {
        const char* name;
        FakePortal::Settings settings;
        std::string method;
        PortalAnswer answer;
        std::string error;
        // Whether the portal should see a Close. That is so only when CreateSession had already
        // given a usable session and a later step failed.
        bool closes;
    };
    auto results = [](const char* key, GVariant* value) {
        return std::vector<std::pair<std::string, VariantRef>>{{key, VariantRef(value)}};
    };
    FakePortal::Settings no_keyboard;
    no_keyboard.device_types = 2;
    FakePortal::Settings no_version;
    no_version.version = std::nullopt;
    // An empty method means that the settings alone cause the failure. A handle that is no object
    // path, or a path wrapped in a further variant, counts as no session. In the last case device
    // type 2 lacks the keyboard bit 1, so the grant is refused although Start succeeded.
    const std::vector<Case> cases{
        {"no version", no_version, "", {}, "0: no RemoteDesktop portal on this session", false},
        {"no keyboard offered", no_keyboard, "", {}, "0: the RemoteDesktop portal offers no keyboard", false},
        {"create cancelled",
         {},
         "CreateSession",
         answer(1),
         "0: typing permission was declined in the system dialog",
         false},
        {"create without handle",
         {},
         "CreateSession",
         answer(0),
         "0: RemoteDesktop portal: CreateSession returned no session",
         false},
        {"create with a bad handle",
         {},
         "CreateSession",
         answer(0, results("session_handle", g_variant_new_string("not a path"))),
         "0: RemoteDesktop portal: CreateSession returned no session",
         false},
        {"create with a nested handle",
         {},
         "CreateSession",
         answer(0, results("session_handle", g_variant_new_variant(g_variant_new_string("/a/b")))),
         "0: RemoteDesktop portal: CreateSession returned no session",
         false},
        {"select fails",
         {},
         "SelectDevices",
         answer(2),
         "0: RemoteDesktop portal: SelectDevices failed (response 2)",
         true},
        {"start declined",
         {},
         "Start",
         answer(1),
         "0: typing permission was declined in the system dialog",
         true},
        {"pointer only",
         {},
         "Start",
         answer(0, {{"devices", VariantRef(g_variant_new_uint32(2))},
                    {"restore_token", VariantRef(g_variant_new_string("t"))}}),
         "0: keyboard access was not granted",
         true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder_);
        FakePortal portal(bus_->address(), c.settings);
        // The scripted answer serves only the first opening. The second opening below gets the
        // default answers, so its result depends on the settings alone and is ignored.
        if (!c.method.empty()) portal.script(c.method, c.answer);
        EXPECT_EQ(open(), c.error) << c.name;
        EXPECT_EQ(portal.closed_sessions().size(), c.closes ? 1u : 0u) << c.name;
        // Holds for the pointer-only case too: its restore token came with a grant that was not
        // accepted and must not be saved.
        EXPECT_FALSE(std::filesystem::exists(config_.token_path)) << c.name;
        // The slot stayed empty: the next opening asks the portal again.
        const auto before = portal.calls("Register").size();
        (void)open();
        // Exactly one more registration in each case, also with a portal without a version,
        // because the app id is registered before the version is judged.
        EXPECT_EQ(portal.calls("Register").size(), before + 1) << c.name;
        run(close_remote_desktop_session());
    }
}

TEST_F(RemoteDesktopTest, GrantsRestoreTokensAndMovedHandles) {
    FakePortal::Settings no_types;
    // A portal that does not report its device types is not turned away; only a reported mask
    // without the keyboard bit fails the opening.
    no_types.device_types = std::nullopt;
    FakePortal portal(bus_->address(), no_types);
    // Handles at other paths than predicted, a session handle as an object
    // path, no "devices" at all, and a restore token to keep.
    auto create = answer(0, {{"session_handle", VariantRef(g_variant_new_object_path("/org/x/session/1"))}});
    create.move_handle = true;
    portal.script("CreateSession", create);
    auto start = answer(0, {{"restore_token", VariantRef(g_variant_new_string("new-token "))}});
    start.move_handle = true;
    portal.script("Start", start);
    // Longer than the new token, so leftovers of the old text would show up in the file if saving
    // did not replace it completely.
    write_all(config_.token_path, "old-token-that-is-longer");
    auto opening = runtime_->spawn(open_remote_desktop_session(config_));
    // Two requests are moved, CreateSession and Start, and the second is sent only after the first
    // has been answered. Each round repeats all Responses stored so far, until the opening has
    // finished.
    ASSERT_TRUE(brund::test::wait_until([&] {
        portal.resend_moved();
        return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    ASSERT_EQ(error_text(opening.get()), "ok");
    // The trailing space is kept: the token is saved exactly as the portal sent it.
    EXPECT_EQ(read_all(config_.token_path), "new-token ");
    EXPECT_EQ(portal.calls("SelectDevices").at(0).option_text("restore_token"), "old-token-that-is-longer");
    const gchar* session = nullptr;
    g_variant_get_child(portal.calls("Start").at(0).parameters.get(), 0, "&o", &session);
    EXPECT_STREQ(session, "/org/x/session/1");
}

TEST_F(RemoteDesktopTest, AnUnwritableTokenFileOnlyWarns) {
    FakePortal portal(bus_->address());
    portal.script("Start", answer(0, {{"restore_token", VariantRef(g_variant_new_string("t"))}}));
    // An ordinary file stands where the token's folder would have to be. That fails with "Not a
    // directory" whatever rights the user running the test has.
    write_all(folder_ / "state" / "blocker", "");
    config_.token_path = folder_ / "state" / "blocker" / "remote-desktop.token";
    // The token only spares a later dialog, so failing to save it must not fail the session that
    // was just granted.
    EXPECT_EQ(open(), "ok");
    EXPECT_EQ(log_.count("RemoteDesktop restore token not saved: Not a directory"), 1)
        << ::testing::PrintToString(log_.messages());
}

TEST_F(RemoteDesktopTest, AWithheldAnswerEndsWhenThePortalGoesAway) {
    auto portal = std::make_unique<FakePortal>(bus_->address());
    PortalAnswer start;
    start.withhold = true;
    portal->script("Start", start);
    auto pending = runtime_->spawn(open_remote_desktop_session(config_));
    // At this point the client has its handle and is waiting for the Response, so the portal's
    // departure has to end that wait rather than the Start call.
    ASSERT_TRUE(brund::test::wait_until([&] { return portal->requests_withheld() == 1; }));
    portal.reset();
    const auto result = pending.get();
    EXPECT_EQ(error_text(result), "0: RemoteDesktop portal: Start: no response");
}

TEST_F(RemoteDesktopTest, KeysymsOfTheText) {
    FakePortal portal(bus_->address());
    // CR and the control characters U+007F and U+0085 send no key. Line feed and tab have keysyms
    // of their own, and characters up to U+00FF that can be printed are sent as their code. Above
    // that 0x01000000 is added: U+20AC becomes 0x010020ac and U+1F600 becomes 0x0101f600.
    EXPECT_EQ(type("a\r\nb\t\u00e9\u20ac\U0001F600\x7f\u0085\u00a0~ "), "ok");
    EXPECT_EQ(portal.keys(), typed({'a', 0xff0d, 'b', 0xff09, 0xe9, 0x010020ac, 0x0101f600, 0xa0, '~', ' '}));
}

TEST_F(RemoteDesktopTest, AnEmptyTextStillOpensTheSession) {
    FakePortal portal(bus_->address());
    EXPECT_EQ(type(""), "ok");
    // Neither character has a key, so nothing is typed, and the session opened for the empty text
    // is used again: Start is called once in all.
    EXPECT_EQ(type("\r\x01"), "ok");
    EXPECT_TRUE(portal.keys().empty());
    EXPECT_EQ(portal.calls("Start").size(), 1u);
}

TEST_F(RemoteDesktopTest, AFailedKeyReopensOnceAndRetypesTheWholeText) {
    FakePortal portal(bus_->address());
    // Call 3 is the press of "b".
    portal.fail_keysym_calls({3});
    EXPECT_EQ(type("abc"), "ok");
    EXPECT_EQ(portal.keys(), typed({'a', 'a', 'b', 'c'}));
    EXPECT_EQ(portal.calls("CreateSession").size(), 2u);
    // The failed session is let go without Close.
    EXPECT_TRUE(portal.closed_sessions().empty());
    EXPECT_EQ(log_.count("RemoteDesktop: typing failed (the session is gone) — reopening the session"), 1);

    // A second failure is reported; the reopened session stays for the next text.
    portal.fail_keysym_calls({10, 11});
    EXPECT_EQ(type("xy"), "2: RemoteDesktop: the session is gone");
    EXPECT_EQ(portal.calls("CreateSession").size(), 3u);
    EXPECT_EQ(type("z"), "ok");
    EXPECT_EQ(portal.calls("CreateSession").size(), 3u);
    EXPECT_EQ(portal.keys(), typed({'a', 'a', 'b', 'c', 'z'}));
}

TEST_F(RemoteDesktopTest, AFailedReopeningLeavesTheSlotEmpty) {
    FakePortal portal(bus_->address());
    EXPECT_EQ(type("a"), "ok");
    portal.fail_keysym_calls({3});
    // Scripted only after the first opening has had its Start, so the refusal meets the reopening
    // that the failed press of "b", call 3, brings about.
    portal.script("Start", answer(1));
    EXPECT_EQ(type("b"), "0: typing permission was declined in the system dialog");
    EXPECT_EQ(type("c"), "ok");
    // The first opening, the declined reopening and a new one for "c". The declined session was
    // not kept, or "c" would have been typed into it.
    EXPECT_EQ(portal.calls("CreateSession").size(), 3u);
    EXPECT_EQ(portal.keys(), typed({'a', 'c'}));
}

TEST_F(RemoteDesktopTest, APortalThatCameBackIsOpenedAgainAndTypedIntoWholly) {
    auto portal = std::make_unique<FakePortal>(bus_->address());
    EXPECT_EQ(type("ab"), "ok");
    // The old portal has to give up the bus name before the new one is constructed, while the
    // client still holds its session with the old one.
    portal.reset();
    portal = std::make_unique<FakePortal>(bus_->address());
    EXPECT_EQ(type("cd"), "ok");
    // The new portal starts with empty records, so these are the keys of the second text alone,
    // with none lost or typed twice.
    EXPECT_EQ(portal->keys(), typed({'c', 'd'}));
}

TEST_F(RemoteDesktopTest, ConcurrentTextsNeverInterleave) {
    FakePortal portal(bus_->address());
    auto first = runtime_->spawn(portal_type_text(config_, "aaaa"));
    auto second = runtime_->spawn(portal_type_text(config_, "bbbb"));
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    const auto keys = portal.keys();
    // Two texts of four letters, with a press and a release for each letter, make 16 events.
    // Either text may come first, but each must be in one piece.
    ASSERT_EQ(keys.size(), 16u);
    EXPECT_TRUE(keys == typed({'a', 'a', 'a', 'a', 'b', 'b', 'b', 'b'}) ||
                keys == typed({'b', 'b', 'b', 'b', 'a', 'a', 'a', 'a'}));
    // The text that comes second uses the session opened by the first instead of opening its own.
    EXPECT_EQ(portal.calls("CreateSession").size(), 1u);
}

// Connects anew in each call, so no case meets a registration made on the connection of an earlier
// one. The arguments are taken by value and so stay alive in the coroutine while it is suspended.
Task<RegistryOutcome> register_on_new_connection(std::string app_id, brund::Env env) {
    auto bus = co_await PortalBus::connect_session();
    if (!bus) co_return RegistryOutcome{RegistryOutcome::Kind::Rejected, "no bus"};
    auto outcome = co_await register_app_id(**bus, std::move(app_id), std::move(env));
    co_return outcome;
}

TEST_F(RemoteDesktopTest, RegistryAnswersAndTheirLogLines) {
    using K = RegistryOutcome::Kind;
    const auto apps = folder_ / "data" / "applications";
    std::filesystem::create_directories(apps);
    // Only this app id has a desktop file, which decides between the two hints in the refusal
    // lines: the file exists here, or none was found for the app id.
    std::ofstream(apps / "app.norv.Norv.desktop") << "[Desktop Entry]\n";
    struct Case {
        std::string error;
        std::string message;
        std::string app_id;
        RegistryOutcome outcome;
        std::string line;
    };
    // The second and third cases have the same error name, so it is the message that tells an
    // already registered connection from a refusal.
    const std::vector<Case> cases{
        {"", "", "app.norv.Norv", {K::Registered, ""}, "portal registry: app.norv.Norv → Registered"},
        {"org.freedesktop.portal.Error.Failed",
         "Connection already associated with an application ID",
         "app.norv.Norv",
         {K::AlreadyRegistered, ""},
         "portal registry: app.norv.Norv → AlreadyRegistered"},
        {"org.freedesktop.portal.Error.Failed",
         "no",
         "app.norv.Norv",
         {K::Rejected, "no"},
         "portal registry refused app id app.norv.Norv: no (" + (apps / "app.norv.Norv.desktop").string() +
             " exists here; the portal service may not see it)"},
        {"org.freedesktop.portal.Error.Failed",
         "no",
         "app.norv.Other",
         {K::Rejected, "no"},
         "portal registry refused app id app.norv.Other: no (no app.norv.Other.desktop in the XDG data dirs "
         "— "
         "install it or launch through it)"},
        {"org.freedesktop.DBus.Error.UnknownMethod",
         "",
         "app.norv.Norv",
         {K::Unsupported, ""},
         "portal registry: app.norv.Norv → Unsupported"},
        {"",
         "",
         "app",
         {K::Rejected, "'app' is not a valid application id"},
         "portal registry: Rejected(\"'app' is not a valid application id\")"},
    };
    // A separate log whose environment points the XDG data folders at the test's own folder, so
    // desktop files installed on the machine cannot change the hints.
    brund::test::EnvLog log({{"XDG_DATA_HOME", (folder_ / "data").string()}, {"XDG_DATA_DIRS", "/nowhere"}});
    for (const auto& c : cases) {
        FakePortalSettings settings;
        settings.register_error = c.error;
        settings.register_message = c.message;
        FakePortal portal(bus_->address(), settings);
        log.clear();
        EXPECT_EQ(run(register_on_new_connection(c.app_id, log.env)), c.outcome) << c.line;
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.line});
        // The id "app" is turned down before anything is sent, so the portal sees no Register call
        // for it.
        EXPECT_EQ(portal.calls("Register").size(), c.app_id == "app" ? 0u : 1u);
    }
    // No portal at all: the bus answers for it.
    log.clear();
    // The last portal went away with the loop body. A missing portal is reported the same way as
    // one without the registry method, as Unsupported.
    EXPECT_EQ(run(register_on_new_connection("app.norv.Norv", log.env)),
              (RegistryOutcome{K::Unsupported, ""}));
}

TEST_F(RemoteDesktopTest, WithoutAPortalTheOpeningFails) {
    // The same text as for a portal that has no version property; the client does not tell these
    // two cases apart.
    EXPECT_EQ(open(), "0: no RemoteDesktop portal on this session");
}

}  // namespace
}  // namespace brund::desktop::test
