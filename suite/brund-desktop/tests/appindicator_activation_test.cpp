// Which messages the AppIndicator activation filter takes for a click.
#include "brund-desktop/appindicator_activation.h"

#include <gtest/gtest.h>

namespace brund::desktop {
namespace {

// The last case shows that characters count and not bytes: "\xc3\xa4" is one character of two
// UTF-8 bytes and gives a single underscore, so the path ends in "n_h".
TEST(AppIndicatorItemPath, EveryOtherCharacterBecomesOneUnderscore) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"norv-tray", "/org/ayatana/NotificationItem/tray_icon_tray_app_norv_tray"},
        {"a b", "/org/ayatana/NotificationItem/tray_icon_tray_app_a_b"},
        {"n\xc3\xa4h", "/org/ayatana/NotificationItem/tray_icon_tray_app_n_h"},
    };
    for (const auto& [id, path] : cases) EXPECT_EQ(appindicator_item_path(id), path) << id;
}

TEST(AppIndicatorActivation, OnlyAnIncomingActivateOnTheItemPathWithTwoInts) {
    const std::string path = appindicator_item_path("norv-tray");
    struct Case {
        const char* what;
        std::string path;
        const char* interface;
        const char* member;
        // A function and not a value, because a message takes over the floating body it is given;
        // each case thus gets a new one.
        GVariant* (*body)();
        bool incoming;
        std::optional<std::pair<std::int32_t, std::int32_t>> expected;
    };
    auto ints = [] { return g_variant_new("(ii)", 120, 30); };
    // Each case expecting no match differs from "click" in one respect, so a failure points to the
    // check that broke. "more arguments" still matches: the first two ints are read as (1, 2) and
    // the trailing string is ignored.
    const std::vector<Case> cases{
        {"click", path, "org.kde.StatusNotifierItem", "Activate", ints, true, std::pair{120, 30}},
        {"more arguments", path, "org.kde.StatusNotifierItem", "Activate",
         [] { return g_variant_new("(iis)", 1, 2, "x"); }, true, std::pair{1, 2}},
        {"outgoing", path, "org.kde.StatusNotifierItem", "Activate", ints, false, std::nullopt},
        {"secondary", path, "org.kde.StatusNotifierItem", "SecondaryActivate", ints, true, std::nullopt},
        {"other path", "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", ints, true,
         std::nullopt},
        {"other interface", path, "org.example.Item", "Activate", ints, true, std::nullopt},
        {"one argument", path, "org.kde.StatusNotifierItem", "Activate",
         [] { return g_variant_new("(i)", 1); }, true, std::nullopt},
        {"unsigned", path, "org.kde.StatusNotifierItem", "Activate",
         [] { return g_variant_new("(uu)", 1u, 2u); }, true, std::nullopt},
        {"no body", path, "org.kde.StatusNotifierItem", "Activate", nullptr, true, std::nullopt},
    };
    for (const auto& c : cases) {
        GDBusMessage* message = g_dbus_message_new_method_call(":1.5", c.path.c_str(), c.interface, c.member);
        // A null function leaves the message without any body, which must be refused rather than
        // read.
        if (c.body) g_dbus_message_set_body(message, c.body());
        EXPECT_EQ(match_appindicator_activation(message, c.incoming, "norv-tray"), c.expected) << c.what;
        g_object_unref(message);
    }
    // Path, interface, member and arguments equal those of the accepted click, so only the message
    // type can cause the refusal.
    GDBusMessage* signal = g_dbus_message_new_signal(path.c_str(), "org.kde.StatusNotifierItem", "Activate");
    g_dbus_message_set_body(signal, ints());
    EXPECT_EQ(match_appindicator_activation(signal, true, "norv-tray"), std::nullopt);
    g_object_unref(signal);
}

}  // namespace
}  // namespace brund::desktop
