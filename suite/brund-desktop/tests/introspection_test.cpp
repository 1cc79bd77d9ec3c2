// The introspection text of the item and the menu, line by line.
#include "brund-desktop/introspection.h"

#include <gtest/gtest.h>

#include <sstream>

namespace brund::desktop {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TrayIntrospection, ItemElementHasItsMembersInOrderWithNameFirst) {
    const std::string text = sni_interface_element(2);
    ASSERT_TRUE(text.ends_with("\n"));
    const auto lines = lines_of(text);
    // 5 methods (9 args), 9 signals (4 args), 19 properties, the interface's two lines.
    ASSERT_EQ(lines.size(), 2u + 5 * 2 + 9 + 9 * 2 + 4 + 19);
    EXPECT_EQ(lines.front(), "  <interface name=\"org.kde.StatusNotifierItem\">");
    EXPECT_EQ(lines[1], "    <method name=\"Activate\">");
    EXPECT_EQ(lines[2], "      <arg name=\"x\" type=\"i\" direction=\"in\"/>");
    EXPECT_EQ(lines[4], "    </method>");
    EXPECT_EQ(lines[20], "    <signal name=\"NewTitle\">");
    EXPECT_EQ(lines[21], "    </signal>");
    EXPECT_EQ(lines[33], "      <arg name=\"status\" type=\"s\"/>");
    EXPECT_EQ(lines[lines.size() - 20],
              "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>");
    EXPECT_EQ(lines[lines.size() - 2],
              "    <property name=\"XAyatanaOrderingIndex\" type=\"u\" access=\"read\"/>");
    EXPECT_EQ(lines.back(), "  </interface>");
}

TEST(TrayIntrospection, MenuMethodsCarryTheirCommentAndUnnamedResults) {
    const auto lines = lines_of(dbus_menu_interface_element(0));
    EXPECT_EQ(lines[0], "<interface name=\"com.canonical.dbusmenu\">");
    EXPECT_EQ(lines[1], "  <!--");
    EXPECT_EQ(lines[2],
              "   `GetLayout(parentId, recursionDepth, propertyNames) \u2192 (revision, layout)`; depth "
              "\u22121 = all.");
    EXPECT_EQ(lines[3], "   -->");
    EXPECT_EQ(lines[4], "  <method name=\"GetLayout\">");
    const std::string text = dbus_menu_interface_element(0);
    EXPECT_NE(text.find("    <arg type=\"a(ia{sv})\" direction=\"out\"/>\n"), std::string::npos);
    EXPECT_LT(text.find("\"ItemsPropertiesUpdated\""), text.find("\"LayoutUpdated\""));
    EXPECT_LT(text.find("\"IconThemePath\""), text.find("\"Version\""));
}

}  // namespace
}  // namespace brund::desktop
