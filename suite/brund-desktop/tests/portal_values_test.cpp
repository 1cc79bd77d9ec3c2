// Reading portal answers, building request options, tokens, request paths
// and the host registry's rules.
#include "brund-desktop/portal_values.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "brund-desktop/portal_bus.h"
#include "brund-desktop/portal_registry.h"
#include "brund-test/test_folders.h"

namespace brund::desktop {
namespace {

VariantRef parse(const char* text) {
    GError* error = nullptr;
    GVariant* value = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    if (!value) {
        ADD_FAILURE() << text << ": " << error->message;
        g_error_free(error);
    }
    return VariantRef(value);
}

std::set<std::string> keys_of(GVariant* dictionary) {
    VariantRef owned(dictionary);
    std::set<std::string> keys;
    GVariantIter iter;
    g_variant_iter_init(&iter, owned.get());
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        keys.insert(key);
        g_variant_unref(value);
    }
    return keys;
}

TEST(PortalValues, TextOfAValue) {
    struct Case {
        const char* value;
        std::optional<std::string> unwrapped;  // variant_text
        std::optional<std::string> direct;     // portal_value_text
    };
    const std::vector<Case> cases{
        {"'/a/b'", "/a/b", "/a/b"},
        {"objectpath '/a/b'", "/a/b", "/a/b"},
        {"<'/a/b'>", "/a/b", std::nullopt},
        {"<<objectpath '/a'>>", "/a", std::nullopt},
        {"signature 'ss'", std::nullopt, std::nullopt},
        {"uint32 7", std::nullopt, std::nullopt},
        {"''", "", ""},
    };
    for (const auto& c : cases) {
        auto value = parse(c.value);
        EXPECT_EQ(variant_text(value.get()), c.unwrapped) << c.value;
        EXPECT_EQ(portal_value_text(value.get()), c.direct) << c.value;
    }
}

TEST(PortalValues, BoundShortcutsAsThePortalReportsThem) {
    using B = BoundShortcut;
    struct Case {
        const char* value;
        std::optional<BoundShortcut> shortcut;
    };
    const std::vector<Case> cases{
        {"('dictation', {'description': <'Hold'>, 'trigger_description': <'Ctrl+D'>})",
         B{"dictation", "Hold", "Ctrl+D"}},
        {"('dictation', {'description': <''>, 'trigger_description': <''>})",
         B{"dictation", "", std::nullopt}},
        {"('dictation', {'description': <uint32 3>, 'other': <'x'>})",
         B{"dictation", std::nullopt, std::nullopt}},
        {"<('quick-note', <{'trigger_description': <<'Alt+Q'>>}>)>", B{"quick-note", std::nullopt, "Alt+Q"}},
        {"(objectpath '/id',)", B{"/id", std::nullopt, std::nullopt}},
        {"('x', 'not a dictionary', 'ignored')", B{"x", std::nullopt, std::nullopt}},
        {"'dictation'", std::nullopt},
        {"(uint32 1, {'description': <'d'>})", std::nullopt},
        {"()", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_bound_shortcut(parse(c.value).get()), c.shortcut) << c.value;
    }
}

TEST(PortalValues, ConfigureOptionsCarryOnlyARealActivationToken) {
    EXPECT_TRUE(keys_of(configure_shortcuts_options(std::nullopt)).empty());
    EXPECT_TRUE(keys_of(configure_shortcuts_options(std::string())).empty());
    VariantRef options(configure_shortcuts_options(std::string("tok")));
    const gchar* token = nullptr;
    ASSERT_TRUE(g_variant_lookup(options.get(), "activation_token", "&s", &token));
    EXPECT_STREQ(token, "tok");
}

TEST(PortalValues, SelectDevicesOptionsByVersionAndRestoreToken) {
    struct Case {
        std::uint32_t version;
        std::optional<std::string> restore;
        std::set<std::string> keys;
        std::optional<std::string> sent;
    };
    const std::vector<Case> cases{
        {0, "tok", {"handle_token", "types"}, std::nullopt},
        {1, "tok", {"handle_token", "types"}, std::nullopt},
        {2, std::nullopt, {"handle_token", "types", "persist_mode"}, std::nullopt},
        {2, " \t\n ", {"handle_token", "types", "persist_mode"}, std::nullopt},
        {2, "\n tok en \n", {"handle_token", "types", "persist_mode", "restore_token"}, "tok en"},
        {5, "tok", {"handle_token", "types", "persist_mode", "restore_token"}, "tok"},
    };
    for (const auto& c : cases) {
        VariantRef options(select_devices_options("norv_req1_0", c.version, c.restore));
        EXPECT_EQ(keys_of(g_variant_ref(options.get())), c.keys) << c.version;
        guint32 types = 0;
        EXPECT_TRUE(g_variant_lookup(options.get(), "types", "u", &types));
        EXPECT_EQ(types, 1u);
        const gchar* token = nullptr;
        std::optional<std::string> sent;
        if (g_variant_lookup(options.get(), "restore_token", "&s", &token)) sent = token;
        EXPECT_EQ(sent, c.sent) << c.version;
    }
}

TEST(PortalTokens, RemoteDesktopTokensCountUpAcrossKindsAndThreads) {
    const std::string pid = std::to_string(::getpid());
    const std::string first = remote_desktop_handle_token("req");
    ASSERT_EQ(first.rfind("norv_req" + pid + "_", 0), 0u) << first;
    const auto n = std::stoull(first.substr(first.rfind('_') + 1));
    EXPECT_EQ(remote_desktop_handle_token("session"), "norv_session" + pid + "_" + std::to_string(n + 1));
    EXPECT_EQ(remote_desktop_handle_token("req"), "norv_req" + pid + "_" + std::to_string(n + 2));

    std::set<std::string> seen;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto token = remote_desktop_handle_token("req");
                std::lock_guard lock(mutex);
                seen.insert(token);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen.size(), 800u);
}

TEST(PortalTokens, ShortcutTokensUseTheCleanedPrefixAndTheirOwnCounter) {
    struct Case {
        std::string prefix;
        std::string cleaned;
    };
    const std::vector<Case> cases{{"norv", "norv"},
                                  {"", "brund"},
                                  {"a.b-c", "a_b_c"},
                                  {"n\u00f6rv\U0001F600", "n_rv_"},
                                  {"Ab9", "Ab9"}};
    for (const auto& c : cases) EXPECT_EQ(clean_token_prefix(c.prefix), c.cleaned) << c.prefix;

    const std::string pid = std::to_string(::getpid());
    const std::string request = portal_request_token("norv");
    ASSERT_EQ(request.rfind("norv_req" + pid + "_", 0), 0u) << request;
    const auto n = std::stoull(request.substr(request.rfind('_') + 1));
    (void)remote_desktop_handle_token("req");  // another counter
    EXPECT_EQ(portal_session_token("norv"), "norv_session" + pid + "_" + std::to_string(n + 1));
    EXPECT_EQ(portal_request_token("norv"), "norv_req" + pid + "_" + std::to_string(n + 2));
}

TEST(PortalTokens, RequestPathOfAToken) {
    EXPECT_EQ(portal_request_path(":1.42", "norv_req7_0"),
              "/org/freedesktop/portal/desktop/request/1_42/norv_req7_0");
    EXPECT_EQ(portal_request_path("::1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
}

TEST(PortalRegistry, ValidApplicationIds) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"app.norv.Norv", true},
        {"a.b", true},
        {"a_b.c-d9", true},
        {"app", false},
        {"app..norv", false},
        {"app.1norv", false},
        {"app.no rv", false},
        {"", false},
        {".app.norv", false},
        {"app.norv.", false},
        {"app.n\u00f6rv", false},
        {"a." + std::string(253, 'b'), true},
        {"a." + std::string(254, 'b'), false},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_app_id(id), valid) << id;
}

TEST(PortalRegistry, ErrorsOfRegister) {
    using K = RegistryOutcome::Kind;
    struct Case {
        std::string name;
        std::string message;
        RegistryOutcome outcome;
    };
    const std::vector<Case> cases{
        {"org.freedesktop.DBus.Error.UnknownMethod", "connection already associated", {K::Unsupported, ""}},
        {"org.freedesktop.DBus.Error.ServiceUnknown", "", {K::Unsupported, ""}},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", "x", {K::Unsupported, ""}},
        {"org.freedesktop.DBus.Error.UnknownObject", "x", {K::Unsupported, ""}},
        {"org.freedesktop.DBus.Error.UnknownInterface", "x", {K::Unsupported, ""}},
        {"org.freedesktop.portal.Error.Failed",
         "connection already associated with an app",
         {K::AlreadyRegistered, ""}},
        {"org.freedesktop.portal.Error.Failed", "", {K::Rejected, "org.freedesktop.portal.Error.Failed"}},
        {"org.freedesktop.portal.Error.Failed", "Already associated", {K::Rejected, "Already associated"}},
        {"org.freedesktop.dbus.error.unknownmethod", "no", {K::Rejected, "no"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_registry_error(c.name, c.message), c.outcome) << c.name << " " << c.message;
    }
    EXPECT_EQ(registry_error_outcome(DBusError{"", "the connection is closed"}),
              (RegistryOutcome{K::Rejected, "the connection is closed"}));
    EXPECT_EQ((RegistryOutcome{K::Rejected, "say \"no\"\n"}).debug(), R"(Rejected("say \"no\"\n"))");
    EXPECT_EQ((RegistryOutcome{K::AlreadyRegistered, ""}).debug(), "AlreadyRegistered");
}

TEST(PortalRegistry, ApplicationDirectoriesFromTheEnvironment) {
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        brund::Env::Variables variables;
        Paths dirs;
    };
    const std::vector<Case> cases{
        {{{"HOME", "/home/u"}, {"XDG_DATA_DIRS", ":/opt/share:"}},
         Paths{"/home/u/.local/share/applications", "/opt/share/applications"}},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}},
         Paths{"/d/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_DATA_DIRS", ""}},
         Paths{"/home/u/.local/share/applications", "/usr/local/share/applications",
               "/usr/share/applications"}},
        {{{"XDG_DATA_DIRS", "/a:\xff"}}, Paths{"/usr/local/share/applications", "/usr/share/applications"}},
    };
    for (const auto& c : cases) EXPECT_EQ(application_dirs(brund::Env::for_test(c.variables)), c.dirs);
}

TEST(PortalRegistry, TheFirstRegularDesktopFileIsFound) {
    const auto root = brund::test::test_folders_root() / "apps";
    const auto empty = root / "empty";
    const auto with_folder = root / "folder";
    const auto with_file = root / "file";
    const auto later = root / "later";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(with_folder / "app.norv.Norv.desktop");
    std::filesystem::create_directories(with_file);
    std::filesystem::create_directories(later);
    std::ofstream(with_file / "app.norv.Norv.desktop") << "[Desktop Entry]\n";
    std::ofstream(later / "app.norv.Norv.desktop") << "[Desktop Entry]\n";
    EXPECT_EQ(find_desktop_file_in("app.norv.Norv", {root / "missing", empty, with_folder, with_file, later}),
              with_file / "app.norv.Norv.desktop");
    EXPECT_EQ(find_desktop_file_in("app.norv.Other", {empty, with_file}), std::nullopt);
}

}  // namespace
}  // namespace brund::desktop
