/*
 * Pins down which window may call which command, using the real table from command_access_table()
 * rather than a made-up one. Some tests walk the table's grants, manifests and scopes and compare
 * counts and contents; others put calls to command_refusal or open_url_refusal and compare the
 * exact refusal text. granted_to ties the two together: it takes the declared commands from the
 * manifests and keeps those the check lets through for a label. The tests only read the table, so
 * they can run in any order. The counts depend on each other, so a changed grant usually shows up
 * in more than one test.
 */
#include "norv-app/shell/command_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"

namespace norv::command_access_test {
namespace {

// The order matters to one test: grants_each_window_its_number_of_commands takes the shell
// operations of "main" as its yardstick, so "main" must stay first.
constexpr std::array<std::string_view, 10> all_labels = {
    "main",     "onboarding", "tray",      "screenshot-editor", "taskpanel",
    "recorder", "detection",  "quicknote", "dictation",         "settings"};

// The text for a command that is declared but not granted. An undeclared command gets "Command ...
// not found" instead, so comparing the whole text also tells the two cases apart.
std::string not_allowed(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// A dot marks an operation of the shell, as in "window.close"; norv's own commands, such as
// "get_snapshot", have none. The counts below split on this alone, so a norv command with a dot in
// its name would be counted on the wrong side.
bool is_shell_operation(std::string_view command) {
    return command.find('.') != std::string_view::npos;
}

// Throws when no manifest has that component name, which ends the calling test as failed instead
// of letting it read past the end of the list.
const PermissionManifest& manifest_of(std::string_view component) {
    const auto& manifests = command_access_table().manifests();
    auto found = std::ranges::find(manifests, component, &PermissionManifest::component);
    if (found == manifests.end()) throw std::runtime_error("no manifest " + std::string(component));
    return *found;
}

// Every command some component declares, asked of the real check.
std::set<std::string> granted_to(std::string_view label, ExecutionContext context = ExecutionContext::Local) {
    // A set, so a command counts once however many grants cover it. "window.is_maximized" has two
    // grants per window and still adds one entry here.
    std::set<std::string> granted;
    for (const PermissionManifest& manifest : command_access_table().manifests())
        for (const std::string& command : manifest.commands)
            if (!command_refusal(label, command, context)) granted.insert(command);
    return granted;
}

std::set<std::string> norv_commands_in(const std::set<std::string>& commands) {
    std::set<std::string> norv;
    for (const std::string& command : commands)
        if (!is_shell_operation(command)) norv.insert(command);
    return norv;
}

// Counts keys and grants separately, because one command key can carry grants for several windows.
// The sums have to agree: 153 + 129 = 282 keys and 233 + 1330 = 1563 grants.
TEST(CommandAccessTable, holds_every_key_and_grant_of_the_build) {
    const CommandAccessTable& table = command_access_table();
    std::size_t norv_keys = 0, norv_grants = 0, shell_keys = 0, shell_grants = 0;
    std::set<std::pair<std::string, std::string>> distinct_shell_grants;
    std::set<std::string> doubled;
    for (const auto& [key, grants] : table.grants()) {
        EXPECT_EQ(key.context, ExecutionContext::Local) << key.command;
        for (const CommandGrant& grant : grants) {
            EXPECT_EQ(grant.context, ExecutionContext::Local) << key.command;
            // One window per grant is what makes the counts below mean something: a grant then
            // stands for one pair of command and window. A grant naming two windows would hide a
            // pair from the totals.
            EXPECT_EQ(grant.windows.size(), 1u) << key.command;
            EXPECT_TRUE(grant.webviews.empty()) << key.command;
            EXPECT_FALSE(grant.scope.has_value()) << key.command;
        }
        if (is_shell_operation(key.command)) {
            ++shell_keys;
            shell_grants += grants.size();
            // insert reports false when the pair of command and window was already there, so a
            // command lands in doubled as soon as one window has it twice. at(0) throws on a grant
            // without windows, since the size check above does not stop the test.
            for (const CommandGrant& grant : grants)
                if (!distinct_shell_grants.insert({key.command, grant.windows.at(0)}).second)
                    doubled.insert(key.command);
        } else {
            ++norv_keys;
            norv_grants += grants.size();
            // The comparison looks at the windows alone, so two grants for the same window
            // collapse into one element and the set comes out smaller than the list. Commands of
            // norv may not have such doubles, while four shell operations do.
            EXPECT_EQ(
                std::set(grants.begin(), grants.end(),
                         [](const CommandGrant& a, const CommandGrant& b) { return a.windows < b.windows; })
                    .size(),
                grants.size())
                << key.command << " has a window twice";
        }
    }
    EXPECT_EQ(table.grants().size(), 282u);
    EXPECT_EQ(norv_grants + shell_grants, 1563u);
    EXPECT_EQ(norv_keys, 153u);
    EXPECT_EQ(norv_grants, 233u);
    EXPECT_EQ(shell_keys, 129u);
    EXPECT_EQ(shell_grants, 1330u);
    // 129 operations times 10 windows gives 1290 pairs. The other 40 of the 1330 grants are the
    // four doubled operations, once more for each of the 10 windows.
    EXPECT_EQ(distinct_shell_grants.size(), 1290u);
    EXPECT_EQ(doubled, (std::set<std::string>{"dialog.open", "dialog.save", "webview.toggle_devtools",
                                              "window.is_maximized"}));
    EXPECT_TRUE(table.refusals().empty());
}

TEST(CommandAccessTable, grants_each_window_its_number_of_commands) {
    // The numbers add up to 233, the norv_grants of the test above, because no norv command has a
    // window twice. A new grant for a norv command therefore changes a number here and the total
    // there.
    const std::map<std::string_view, std::size_t> norv_counts = {
        {"main", 134},    {"onboarding", 26}, {"tray", 14},     {"screenshot-editor", 13}, {"taskpanel", 11},
        {"recorder", 11}, {"detection", 8},   {"quicknote", 6}, {"dictation", 6},          {"settings", 4}};
    std::set<std::string> shell_of_main;
    for (std::string_view label : all_labels) {
        const std::set<std::string> granted = granted_to(label);
        const std::set<std::string> norv = norv_commands_in(granted);
        EXPECT_EQ(norv.size(), norv_counts.at(label)) << label;
        // The norv commands are a subset of the granted ones, so the unsigned subtraction cannot
        // wrap. 129 is also the number of shell keys in the table, which means each window gets
        // all the shell operations that are granted at all.
        EXPECT_EQ(granted.size() - norv.size(), 129u) << label;
        std::set<std::string> shell;
        // set_difference needs both inputs sorted the same way, which two std::set of strings are.
        // What remains are the names with a dot.
        std::ranges::set_difference(granted, norv, std::inserter(shell, shell.end()));
        if (label == "main")
            shell_of_main = shell;
        else
            EXPECT_EQ(shell, shell_of_main) << label << " differs from main in shell operations";
    }
}

TEST(CommandAccessTable, small_windows_reach_exactly_what_their_views_use) {
    // The four norv commands shared by the five windows checked here. "settings" has nothing
    // beyond them, which is its count of 4 above; "taskpanel" adds seven and comes to 11.
    const std::set<std::string> every = {"get_snapshot", "open_settings_window",
                                         "whats_new_from_other_edition", "whats_new_media"};
    // Takes the set by value, so the shared commands are added to a copy made for that one
    // expectation.
    auto with_every = [&](std::set<std::string> own) {
        own.insert(every.begin(), every.end());
        return own;
    };
    EXPECT_EQ(norv_commands_in(granted_to("settings")), every);
    EXPECT_EQ(norv_commands_in(granted_to("dictation")), with_every({"resize_overlay", "stop_dictation"}));
    EXPECT_EQ(norv_commands_in(granted_to("quicknote")), with_every({"resize_overlay", "stop_quick_note"}));
    EXPECT_EQ(norv_commands_in(granted_to("detection")),
              with_every({"accept_detection_prompt", "ignore_detection_prompt", "never_for_detected_app",
                          "resize_overlay"}));
    EXPECT_EQ(norv_commands_in(granted_to("taskpanel")),
              with_every({"add_own_task", "all_action_items", "list_projects", "open_main_window",
                          "set_task_panel_collapsed", "set_tasks_project", "toggle_action_item"}));
}

// One call and whether it should pass. A refused row expects the ACL text, so its command has to
// be declared by some component; a misspelt one would answer "not found" and fail.
struct Call {
    std::string_view label;
    std::string_view command;
    bool allowed;
};

TEST(CommandAccessTable, answers_calls_by_window) {
    // Many commands appear both with a window that may call them and with one that may not.
    // "stop_recording" passes from "recorder" but not from "tray" or "main", and
    // "open_main_window" passes from "tray" and "taskpanel" but not from "main" itself. So "main"
    // having the most commands does not make it a superset of the others. The dotted rows at the
    // end are shell operations withheld even from "main".
    const Call calls[] = {
        {"settings", "get_snapshot", true},
        {"recorder", "stop_recording", true},
        {"tray", "stop_recording", false},
        {"main", "stop_recording", false},
        {"tray", "open_main_window", true},
        {"taskpanel", "open_main_window", true},
        {"main", "open_main_window", false},
        {"main", "set_secret", true},
        {"main", "update_settings", true},
        {"onboarding", "update_settings", true},
        {"recorder", "update_settings", false},
        {"settings", "update_settings", false},
        {"screenshot-editor", "finish_screenshot_edit", true},
        {"main", "finish_screenshot_edit", false},
        {"detection", "delete_meeting", false},
        {"tray", "delete_meeting", false},
        {"onboarding", "toggle_recording", false},
        {"tray", "toggle_recording", true},
        {"dictation", "quit_app", false},
        {"tray", "quit_app", true},
        {"quicknote", "stop_dictation", false},
        {"dictation", "stop_quick_note", false},
        {"screenshot-editor", "set_secret", false},
        {"taskpanel", "get_meeting_detail", false},
        {"recorder", "resize_overlay", true},
        {"main", "resize_overlay", false},
        {"recorder", "window.start_dragging", true},
        {"settings", "window.close", true},
        {"dictation", "clipboard.write_text", true},
        {"main", "event.listen", true},
        {"tray", "opener.open_url", true},
        {"main", "window.set_position", false},
        {"main", "window.set_always_on_top", false},
        {"main", "window.set_title", false},
        {"main", "webview.create", false},
        {"main", "webview.set_zoom", false},
        {"main", "clipboard.clear", false},
        {"main", "clipboard.read_image", false},
        {"main", "dialog.ask", false},
        {"main", "dialog.confirm", false},
        {"main", "opener.open_path", false},
        {"main", "app.hide", false},
        {"main", "global_shortcut.register", false},
        {"main", "deep_link.get_current", false},
    };
    for (const Call& call : calls) {
        // No value means the call may go ahead. An empty optional never equals a string, so a call
        // that should be refused but passes fails the comparison below as well.
        const auto refusal = command_refusal(call.label, call.command);
        if (call.allowed)
            EXPECT_EQ(refusal, std::nullopt) << call.label << " " << call.command;
        else
            EXPECT_EQ(refusal, not_allowed(call.command)) << call.label << " " << call.command;
    }
}

// These commands are declared but granted to no window. For norv's own commands the counts show
// how many there are: 165 declared, 153 with a grant, so 12 without, six of which are listed here.
TEST(CommandAccessTable, refuses_from_every_window_what_no_grant_covers) {
    const std::string_view never[] = {
        "start_recording",      "merge_segments",         "follow_up_draft", "test_webhook",
        "paste_last_dictation", "cleanup_old_recordings", "updater.check",   "updater.download_and_install",
        "updater.install"};
    for (std::string_view command : never) {
        // Must hold before the refusals are compared, because an unknown command would be refused
        // too, only with the "not found" text. Stopping here points at the name rather than at ten
        // failed labels.
        ASSERT_TRUE(command_access_table().knows(command)) << command;
        for (std::string_view label : all_labels)
            EXPECT_EQ(command_refusal(label, command), not_allowed(command)) << label << " " << command;
    }
}

// Labels are compared whole and exactly. Another case, a trailing space, a suffix or a prefix does
// not match "main", and "*" as a label is an ordinary name, not a pattern that matches the granted
// windows.
TEST(CommandAccessTable, refuses_every_command_to_a_window_outside_the_ten) {
    for (std::string_view label : {"main-2", "Main", "main ", "", "*", "tray/main", "settings2"})
        EXPECT_EQ(granted_to(label), std::set<std::string>{}) << "'" << label << "'";
    EXPECT_EQ(command_refusal("second-main", "get_snapshot"), not_allowed("get_snapshot"));
}

// The grants in the table are for the local context, so the same labels that pass elsewhere get
// nothing here. The two single calls check that the answer is the ACL text: the command exists but
// is not allowed.
TEST(CommandAccessTable, refuses_every_command_to_a_page_from_elsewhere) {
    for (std::string_view label : all_labels)
        EXPECT_EQ(granted_to(label, ExecutionContext::Remote), std::set<std::string>{}) << label;
    EXPECT_EQ(command_refusal("main", "get_snapshot", ExecutionContext::Remote), not_allowed("get_snapshot"));
    EXPECT_EQ(command_refusal("main", "window.close", ExecutionContext::Remote), not_allowed("window.close"));
}

// Near misses of real names: other case, a trailing space, a hyphen for the underscore, a cut-off
// name, a component without an operation and an operation without its component. None is trimmed,
// folded or completed, and the text comes back in the message as it was sent.
TEST(CommandAccessTable, names_a_command_nobody_declares_as_not_found) {
    for (std::string_view command :
         {"frobnicate", "GET_SNAPSHOT", "get_snapshot ", "get-snapshot", "get_snap", "window.", "window.fly",
          "close", ".close", "plugin:window|close", ""})
        EXPECT_EQ(command_refusal("main", command), "Command " + std::string(command) + " not found")
            << command;
}

TEST(CommandAccessTable, hands_the_matching_grants_to_the_call) {
    const CommandAccessTable& table = command_access_table();
    // "window.is_maximized" is one of the doubled operations, so both grants for "recorder" come
    // back instead of the first match only. Grants for other windows must not be among them, which
    // the loop checks.
    const auto twice = table.check({"window.is_maximized", "recorder", "recorder", ExecutionContext::Local});
    ASSERT_TRUE(twice.has_value());
    ASSERT_EQ(twice->size(), 2u);
    for (const CommandGrant* grant : *twice) EXPECT_EQ(grant->windows, std::vector<std::string>{"recorder"});

    const auto once = table.check({"delete_meeting", "onboarding", "onboarding", ExecutionContext::Local});
    ASSERT_TRUE(once.has_value());
    // Has to stop the test on a wrong size, because front() on an empty list is undefined.
    ASSERT_EQ(once->size(), 1u);
    EXPECT_EQ(once->front()->windows, std::vector<std::string>{"onboarding"});
}

// A permission name is "allow-" or "deny-" followed by the command with its underscores turned
// into hyphens. Each of the 165 commands has both, which gives the 330 permissions.
TEST(CommandAccessTable, declares_an_allow_and_a_deny_permission_per_command) {
    EXPECT_EQ(allow_permission_for("accept_detection_prompt"), "allow-accept-detection-prompt");
    EXPECT_EQ(deny_permission_for("add_finished_meeting_context_from_clipboard"),
              "deny-add-finished-meeting-context-from-clipboard");

    const auto& manifests = command_access_table().manifests();
    EXPECT_EQ(manifests.size(), 19u);  // norv's and eighteen of the shell
    const PermissionManifest& own = manifest_of("norv");
    EXPECT_EQ(own.commands.size(), 165u);
    EXPECT_EQ(own.permissions.size(), 330u);
    for (const Permission& permission : own.permissions) {
        EXPECT_FALSE(permission.scope.has_value()) << permission.identifier;
        const bool allows = permission.identifier.starts_with("allow-");
        // The prefix decides which list must hold the one command; the opposite list has to be
        // empty. Building the identifier again from that command then proves that name and content
        // belong together.
        const std::vector<std::string>& named = allows ? permission.allow : permission.deny;
        const std::vector<std::string>& other = allows ? permission.deny : permission.allow;
        ASSERT_EQ(named.size(), 1u) << permission.identifier;
        EXPECT_TRUE(other.empty()) << permission.identifier;
        EXPECT_EQ(permission.identifier,
                  allows ? allow_permission_for(named[0]) : deny_permission_for(named[0]));
    }
    EXPECT_TRUE(manifest_of("core").permissions.empty());
    const PermissionManifest& window = manifest_of("window");
    // A deny permission can be declared for an operation without being granted or denied to a
    // window; here only its presence in the manifest counts.
    EXPECT_NE(std::ranges::find(window.permissions, "deny-set-always-on-top", &Permission::identifier),
              window.permissions.end());
}

TEST(CommandAccessTable, scopes_the_open_url_operation_to_web_mail_and_phone_links) {
    const auto& scopes = command_access_table().global_scopes();
    ASSERT_EQ(scopes.size(), 1u);
    const AccessScope& scope = scopes.at("opener.open_url");
    // Compared as a vector, so the order of the four patterns is part of the expectation, not just
    // their content.
    const std::vector<brund::json::Value> expected = {brund::json::Value::object({{"url", "mailto:*"}}),
                                                      brund::json::Value::object({{"url", "tel:*"}}),
                                                      brund::json::Value::object({{"url", "http://*"}}),
                                                      brund::json::Value::object({{"url", "https://*"}})};
    EXPECT_EQ(scope.allow, expected);
    EXPECT_TRUE(scope.deny.empty());

    const PermissionManifest& opener = manifest_of("opener");
    // Finds the first permission of the manifest that carries a scope. It has to be the one for
    // "opener.open_url", with the same patterns as the global scope, so manifest and table cannot
    // drift apart.
    auto scoped =
        std::ranges::find_if(opener.permissions, [](const Permission& p) { return p.scope.has_value(); });
    ASSERT_NE(scoped, opener.permissions.end());
    EXPECT_EQ(scoped->allow, std::vector<std::string>{"opener.open_url"});
    EXPECT_EQ(scoped->scope->allow, expected);
}

TEST(CommandAccessTable, opens_only_links_of_the_four_schemes) {
    for (std::string_view url : {"https://example.org/a/b?c=d#e", "http://localhost:8080/",
                                 "mailto:someone@example.org", "tel:+4930123456", "mailto:", "https://"})
        EXPECT_EQ(open_url_refusal(url), std::nullopt) << url;
    for (std::string_view url :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "norv://navigate",
          " https://example.org", "https:example.org", "data:text/html,x", "smb://host/share", ""})
        EXPECT_EQ(open_url_refusal(url), "Not allowed to open url " + std::string(url)) << url;
    // Built from pieces because a plain literal would end at the NUL when turned into a string.
    // The result has 19 + 1 + 18 = 38 characters and begins like an allowed link, yet it must be
    // refused, and the message must carry all of it.
    const std::string with_nul = std::string("https://example.org") + '\0' + "file:///etc/passwd";
    EXPECT_EQ(open_url_refusal(with_nul), "Not allowed to open url " + with_nul);
    // Naming a program to open the link with does not lift the scheme rule; it only adds " with
    // evince" to the message.
    EXPECT_EQ(open_url_refusal("file:///tmp/a.pdf", "evince"),
              "Not allowed to open url file:///tmp/a.pdf with evince");
}

}  // namespace
}  // namespace norv::command_access_test
