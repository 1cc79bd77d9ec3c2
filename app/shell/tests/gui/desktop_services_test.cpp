// The program's desktop services on the test's own bus and display: a
// notification reaches the session's notification service, the file
// manager's selection falls back to opening the folder, links and folders go
// to the default handler this process's data folders name, and only an
// active visible window counts as focus.
#include "norv-shell/desktop_services.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "bus_fixture.h"

// Last: Xlib's macros.
#include "window_test_desktop.h"

namespace norv::shell {
namespace {

namespace fs = std::filesystem;
using brund::desktop::test::BusThread;

// Owns a name on the bus and serves one interface with one method; keeps
// each call's parameters.
class BusService {
public:
    BusService(const std::string& address, const char* name, const char* path, const char* xml,
               const char* reply_type)
        : bus_(std::make_unique<BusThread>(address)), reply_type_(reply_type) {
        bus_->run([&] {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable{&BusService::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus_->connection(), path, node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        });
    }
    // The bus thread ends first, so no call reaches members already gone.
    ~BusService() { bus_.reset(); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<BusService*>(data);
        gchar* printed = g_variant_print(parameters, FALSE);
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.emplace_back(printed);
        }
        g_free(printed);
        g_dbus_method_invocation_return_value(
            invocation, self->reply_type_.empty() ? nullptr : g_variant_new(self->reply_type_.c_str(), 7u));
        // Sent before the thread can end: a service that goes next answered
        // first (its end waits for this call).
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    std::unique_ptr<BusThread> bus_;
    std::string reply_type_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

constexpr const char* notifications_xml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method></interface></node>)";

constexpr const char* file_manager_xml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A handler of the test's own for its own scheme and for folders, named the
// default in this process's data and configuration folders (the test
// program's, never the user's): it appends what it was given to a file.
// One per process, as the desktop's handler index is read once.
class TestHandler {
public:
    static TestHandler& get() {
        static auto* made = new TestHandler();
        return *made;
    }
    TestHandler() {
        const fs::path data = std::getenv("XDG_DATA_HOME");
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        const fs::path script = folder_.path() / "opener";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(data / "applications");
        std::ofstream(data / "applications" / "norv-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << script.string() << " %u\n"
            << "MimeType=x-scheme-handler/norv-test;inode/directory;\n";
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/norv-test=norv-test-opener.desktop\n"
            << "inode/directory=norv-test-opener.desktop\n";
    }
    std::string text() const { return read_text(opened_); }
    bool opened(const std::string& line) const {
        std::istringstream lines(read_text(opened_));
        for (std::string seen; std::getline(lines, seen);) {
            if (seen == line) return true;
        }
        return false;
    }

private:
    brund::test::TempDir folder_;
    fs::path opened_ = folder_.path() / "opened";
};

class DesktopServicesTest : public testing::Test {
protected:
    void SetUp() override { window_test::desktop(); }
    std::string address() const { return std::getenv("DBUS_SESSION_BUS_ADDRESS"); }
};

TEST_F(DesktopServicesTest, ANotificationReachesTheServiceAndAMissingServiceIsAWarning) {
    brund::test::EnvLog log;
    ShellDesktop desktop(log.env);
    {
        BusService service(address(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           notifications_xml, "(u)");
        ASSERT_TRUE(desktop.show_notification("Meeting ready", "Weekly \"sync\" is summarized").has_value());
        ASSERT_TRUE(window_test::pump_until([&] { return !service.calls().empty(); }));
        EXPECT_EQ(service.calls().at(0),
                  R"(('norv', 0, '', 'Meeting ready', 'Weekly "sync" is summarized', [], {}, -1))");
    }
    ASSERT_TRUE(desktop.show_notification("Meeting ready", "again").has_value());
    ASSERT_TRUE(window_test::pump_until([&] { return log.count("notification failed: ") == 1; }))
        << testing::PrintToString(log.messages());
}

TEST_F(DesktopServicesTest, LinksAndFoldersGoToTheDefaultHandlerAndAnUnknownSchemeIsAnError) {
    const TestHandler& handler = TestHandler::get();
    brund::test::EnvLog log;
    ShellDesktop desktop(log.env);
    brund::test::TempDir folder;
    ASSERT_TRUE(desktop.open_with_default_handler("norv-test://meeting/42").has_value());
    ASSERT_TRUE(desktop.open_with_default_handler(folder.path().string()).has_value());
    EXPECT_TRUE(brund::test::wait_until([&] { return handler.opened("norv-test://meeting/42"); }));
    // A local file reaches a handler as its path.
    EXPECT_TRUE(brund::test::wait_until([&] { return handler.opened(folder.path().string()); }))
        << handler.text();
    const auto refused = desktop.open_with_default_handler("norv-nothing-handles-this:x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().empty());
    // A probe or CI run of the program opens nothing, whatever handler there is.
    ShellDesktop test_run(log.env, true);
    EXPECT_EQ(test_run.open_with_default_handler("norv-test://meeting/7"),
              std::unexpected(std::string("not opened in a test run: norv-test://meeting/7")));
    EXPECT_FALSE(test_run.reveal_item(folder.path().string()).has_value());
    EXPECT_FALSE(handler.opened("norv-test://meeting/7"));
}

TEST_F(DesktopServicesTest, TheFileManagerSelectsTheItemAndWithoutItsFolderOpens) {
    const TestHandler& handler = TestHandler::get();
    brund::test::EnvLog log;
    ShellDesktop desktop(log.env);
    brund::test::TempDir folder;
    const fs::path item = folder.path() / "bundle.zip";
    std::ofstream(item) << "zip";
    {
        BusService manager(address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           file_manager_xml, "");
        ASSERT_TRUE(desktop.reveal_item(item.string()).has_value());
        EXPECT_EQ(manager.calls(), std::vector<std::string>{"(['file://" + item.string() + "'], '')"});
    }
    ASSERT_TRUE(desktop.reveal_item(item.string()).has_value());
    EXPECT_TRUE(brund::test::wait_until([&] { return handler.opened(folder.path().string()); }))
        << handler.text();
}

TEST_F(DesktopServicesTest, OnlyAVisibleActiveWindowIsFocus) {
    brund::test::EnvLog log;
    ShellDesktop desktop(log.env);
    // Asked from another thread, as the jobs ask, while the main loop runs here.
    auto ask = [&] {
        auto answer = std::async(std::launch::async, [&] { return desktop.windows_have_focus(); });
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            g_main_context_iteration(nullptr, FALSE);
        return answer.get();
    };
    EXPECT_FALSE(ask());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(window_test::pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
    EXPECT_TRUE(ask());
    gtk_widget_hide(window);
    window_test::settle();
    EXPECT_FALSE(ask());
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace norv::shell
