/*
 * Drives a GtkShell against real GTK windows on a private test desktop. The dialog tests ask for a
 * dialog, turn the main loop by hand until it shows among GTK's toplevel windows, check its
 * widgets, send a response and turn the loop again until the callback has run. The desktop has to
 * be started before a shell opens its display, and nothing appears or answers unless the test
 * turns the loop. The link tests need neither desktop nor loop: they pass argument lists in and
 * compare the links that come out.
 */
#include "norv-shell/gtk_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/desktop_session.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace norv::web {
// The file dialog parent test stores the address of this table in its shell options, so the table
// has to outlive the shell.
const EmbeddedAssetTable& shell_test_pages();
}

namespace norv::shell {
namespace gtk_shell_test {

// The folder comes first because the session is built from a path inside it. Members are destroyed
// in reverse, so the session would also end before its folder goes.
struct ShellDesktop {
    brund::test::TempDir folder;
    brund::test::DesktopSession session{folder / "desktop"};
};

// One desktop per test process, made before GTK starts.
void start_desktop() {
    // The initialiser runs on the first call only, so each test can call this and later calls do
    // nothing. The object is never deleted: the desktop has to outlast every shell in the process.
    static ShellDesktop* desktop = new ShellDesktop();
    (void)desktop;
}

// Returns what wait_until returns; the tests take false to mean that the condition never came to
// hold. The condition runs on the calling thread, between turns of the loop, so it may touch
// widgets.
template <class Done>
bool turn_loop_until(Done&& done) {
    return brund::test::wait_until([&] {
        // FALSE keeps an iteration from blocking. The loop runs what is ready and then checks the
        // condition; a blocking call could sleep with nothing pending and the condition would not
        // be looked at again.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done();
    });
}

// Gives null when no visible message dialog has exactly this title. Hidden ones do not count, so
// the tests also use a null result to see that a dialog has gone.
GtkDialog* dialog_titled(const std::string& title) {
    GtkDialog* found = nullptr;
    // The caller owns the list but not the windows in it, so only the list is freed below.
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        const char* shown = gtk_window_get_title(window);
        // A window may have no title, and comparing a std::string with a null pointer is
        // undefined, so the null check has to come before the comparison.
        if (GTK_IS_MESSAGE_DIALOG(window) && shown && title == shown &&
            gtk_widget_get_visible(GTK_WIDGET(window))) {
            found = GTK_DIALOG(window);
        }
    }
    g_list_free(windows);
    return found;
}

// A missing button and a button without a label both give an empty string. The one-button case
// relies on this: its absent cancel label is compared as "".
std::string button_label(GtkDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (!button) return {};
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    return label ? label : "";
}

struct DialogCase {
    const char* name;
    // Without a value the dialog is expected to have no cancel button.
    std::optional<std::string> cancel_label;
    int response;  // what the user does
    bool accepted;
    DialogKind kind = DialogKind::Error;
};

class GtkShellDialog : public ::testing::TestWithParam<DialogCase> {};

// Each case is asked for on a second thread and answered on this one. The callback must run
// exactly once, on the thread that turns the loop, with the answer that belongs to the response.
TEST_P(GtkShellDialog, shows_the_text_and_answers_once_on_the_main_thread) {
    const DialogCase& c = GetParam();
    start_desktop();
    GtkShell shell(GtkShellOptions{brund::Env::from_process(), 0, nullptr});
    ASSERT_TRUE(shell.open_display().has_value());

    // The case name makes the title unique, so the lookup by title finds this case's dialog and no
    // other.
    const DialogText text{.title = std::string("norv could not start: ") + c.name,
                          .message = "The log has the details.",
                          .ok_label = "Quit",
                          .cancel_label = c.cancel_label,
                          .kind = c.kind};
    const auto main_thread = std::this_thread::get_id();
    // These are plain variables without a lock, since the callback is expected on this same
    // thread. It holds references to them, so the test has to see the answer before it returns.
    int answers = 0;
    std::optional<bool> accepted;
    bool on_main = false;
    // Asked from another thread, as the start-failure handling may.
    std::thread asker([&] {
        shell.show_dialog(text, [&](bool answer) {
            ++answers;
            accepted = answer;
            on_main = std::this_thread::get_id() == main_thread;
        });
    });
    // Joined before the loop is turned for the first time, so show_dialog must return without
    // waiting for the dialog to be shown or answered; otherwise this would hang.
    asker.join();

    GtkDialog* dialog = nullptr;
    // The condition also stores the pointer it finds. It is good only until the dialog is
    // destroyed, which is why the closing check below looks the title up again.
    ASSERT_TRUE(turn_loop_until([&] { return (dialog = dialog_titled(text.title)) != nullptr; }));
    // The message area holds several labels, so all are searched rather than relying on the
    // position of one.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    bool message_shown = false;
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* item = labels; item; item = item->next) {
        if (GTK_IS_LABEL(item->data) && text.message == gtk_label_get_text(GTK_LABEL(item->data))) {
            message_shown = true;
        }
    }
    g_list_free(labels);
    EXPECT_TRUE(message_shown);
    // Starts as a type that no case expects, so a property that was not read cannot pass the
    // check.
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, c.kind == DialogKind::Question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_ERROR);
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_OK), "Quit");
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_CANCEL), c.cancel_label.value_or(""));
    EXPECT_EQ(answers, 0) << "answered before the user did anything";

    gtk_dialog_response(dialog, c.response);
    ASSERT_TRUE(turn_loop_until([&] { return answers > 0; }));
    // An optional without a value equals neither true nor false, so this also fails if the
    // callback stored nothing.
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_TRUE(on_main);
    // The count is checked again once the dialog has gone, because closing it could bring a second
    // response and so a second answer.
    EXPECT_TRUE(turn_loop_until([&] { return dialog_titled(text.title) == nullptr; }));
    EXPECT_EQ(answers, 1);
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores there, so the case names must keep to them.
INSTANTIATE_TEST_SUITE_P(
    Answers, GtkShellDialog,
    ::testing::Values(DialogCase{"ok", "Not now", GTK_RESPONSE_OK, true},
                      DialogCase{"cancel", "Not now", GTK_RESPONSE_CANCEL, false},
                      DialogCase{"question", "Decline", GTK_RESPONSE_OK, true, DialogKind::Question},
                      // The window manager's close button on a dialog with one button.
                      DialogCase{"closed", std::nullopt, GTK_RESPONSE_DELETE_EVENT, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Finds the chooser by type alone, so a test must wait for one to disappear before it opens the
// next.
GtkFileChooserDialog* visible_file_chooser() {
    GtkFileChooserDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_FILE_CHOOSER_DIALOG(item->data);
    }
    g_list_free(windows);
    return found;
}

// The list is the caller's to free, while the filters in it stay with the chooser.
std::vector<std::string> filter_names(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = filters; item; item = item->next)
        names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    g_slist_free(filters);
    return names;
}

struct FileDialogCase {
    const char* name;
    FileDialogKind kind;
    GtkFileChooserAction action;
    int response;  // what the user does
    // False means an empty list is expected. Which path is expected otherwise depends on the kind
    // and is worked out in the test.
    bool answers_a_path;
};

class GtkShellFileDialog : public ::testing::TestWithParam<FileDialogCase> {};

// GTK's own chooser (no portal on the test's bus), answered through its
// widgets as a person would; the shell's answer comes on the main thread.
TEST_P(GtkShellFileDialog, answers_the_chosen_path_or_nothing_once) {
    const FileDialogCase& c = GetParam();
    start_desktop();
    brund::test::TempDir folder;
    GtkShell shell(GtkShellOptions{brund::Env::from_process(), 0, nullptr});
    ASSERT_TRUE(shell.open_display().has_value());

    // Only a save request suggests a file name. The single filter should reach the chooser under
    // its name, "PDF".
    const FileDialogRequest request{c.kind,
                                    "main",
                                    std::string("Choose: ") + c.name,
                                    {{"PDF", {"pdf"}}},
                                    c.kind == FileDialogKind::SaveFile ? "Notes-7.pdf" : ""};
    const auto main_thread = std::this_thread::get_id();
    int answers = 0;
    std::vector<std::filesystem::path> chosen;
    bool on_main = false;
    std::thread asker([&] {
        shell.show_file_dialog(request, [&](std::vector<std::filesystem::path> paths) {
            ++answers;
            chosen = std::move(paths);
            on_main = std::this_thread::get_id() == main_thread;
        });
    });
    asker.join();

    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(turn_loop_until([&] { return (dialog = visible_file_chooser()) != nullptr; }));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), request.title);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), c.action);
    EXPECT_EQ(filter_names(chooser), std::vector<std::string>{"PDF"});
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    if (c.kind == FileDialogKind::SaveFile) {
        g_autofree gchar* name = gtk_file_chooser_get_current_name(chooser);
        EXPECT_STREQ(name, "Notes-7.pdf");
        EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    }
    // The chooser changes folder asynchronously, so the loop is turned until it reports the new
    // one. Answering sooner could give a path in another folder.
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder.path().c_str()));
    // Nothing selected inside: a folder dialog chooses the folder it shows.
    ASSERT_TRUE(turn_loop_until([&] {
        // GTK returns a newly allocated string on each call; g_autofree releases it at the end of
        // each check.
        g_autofree gchar* current = gtk_file_chooser_get_current_folder(chooser);
        return current && folder.path() == current;
    }));
    const std::filesystem::path talk = folder / "talk.pdf";
    if (c.kind == FileDialogKind::OpenFile) {
        brund::test::write_file(talk, "%PDF-1.4\n");
        // The selection is made again on every try, because it may not take hold while the chooser
        // is still loading the folder.
        ASSERT_TRUE(turn_loop_until([&] {
            gtk_file_chooser_select_filename(chooser, talk.c_str());
            g_autofree gchar* selected = gtk_file_chooser_get_filename(chooser);
            return selected && talk == selected;
        }));
    }
    EXPECT_EQ(answers, 0) << "answered before the user did anything";

    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(turn_loop_until([&] { return answers > 0; }));
    EXPECT_TRUE(on_main);
    // With the temporary folder shown, save gives the folder joined with the suggested name, open
    // gives the selected file, and the folder dialog gives the folder itself. The save target does
    // not exist yet, so no overwrite question gets in the way.
    if (!c.answers_a_path) {
        EXPECT_TRUE(chosen.empty());
    } else if (c.kind == FileDialogKind::SaveFile) {
        EXPECT_EQ(chosen, std::vector<std::filesystem::path>{folder / "Notes-7.pdf"});
    } else if (c.kind == FileDialogKind::OpenFile) {
        EXPECT_EQ(chosen, std::vector<std::filesystem::path>{talk});
    } else {
        EXPECT_EQ(chosen, std::vector<std::filesystem::path>{folder.path()});
    }
    EXPECT_TRUE(turn_loop_until([&] { return visible_file_chooser() == nullptr; }));
    EXPECT_EQ(answers, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GtkShellFileDialog,
    ::testing::Values(FileDialogCase{"save", FileDialogKind::SaveFile, GTK_FILE_CHOOSER_ACTION_SAVE,
                                     GTK_RESPONSE_ACCEPT, true},
                      FileDialogCase{"save_cancelled", FileDialogKind::SaveFile, GTK_FILE_CHOOSER_ACTION_SAVE,
                                     GTK_RESPONSE_CANCEL, false},
                      FileDialogCase{"folder", FileDialogKind::PickFolder,
                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_RESPONSE_ACCEPT, true},
                      FileDialogCase{"open", FileDialogKind::OpenFile, GTK_FILE_CHOOSER_ACTION_OPEN,
                                     GTK_RESPONSE_ACCEPT, true},
                      // The window manager's close button.
                      FileDialogCase{"open_closed", FileDialogKind::OpenFile, GTK_FILE_CHOOSER_ACTION_OPEN,
                                     GTK_RESPONSE_DELETE_EVENT, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the dialogs are asked for on the main thread itself, with a main window on screen to attach
// to.
TEST(GtkShellFileDialogParent, is_the_window_the_request_names) {
    start_desktop();
    GtkShellOptions options{brund::Env::from_process(), 0, nullptr};
    options.pages = &web::shell_test_pages();
    GtkShell shell(std::move(options));
    ASSERT_TRUE(shell.open_display().has_value());
    ASSERT_TRUE(shell.build(ShellPlugins{}).has_value());
    ASSERT_TRUE(shell.show_main_window().has_value());

    struct Case {
        const char* parent;
        bool attached;
    };
    // No settings window is opened in this test, so that request must still show a dialog, only
    // without a parent.
    for (const Case c : {Case{"main", true}, Case{"settings", false}}) {
        bool answered = false;
        shell.show_file_dialog(FileDialogRequest{FileDialogKind::OpenFiles, c.parent, "Add files", {}, {}},
                               [&](std::vector<std::filesystem::path>) { answered = true; });
        GtkFileChooserDialog* dialog = nullptr;
        ASSERT_TRUE(turn_loop_until([&] { return (dialog = visible_file_chooser()) != nullptr; }));
        EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
        EXPECT_EQ(parent != nullptr, c.attached) << c.parent;
        if (parent) {
            // The parent has to be the shell's window, not some other dialog.
            EXPECT_FALSE(GTK_IS_DIALOG(parent));
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        // Waits for both: the callback refers to a variable of this round, and a chooser still
        // visible would be taken for the next round's dialog.
        ASSERT_TRUE(turn_loop_until([&] { return answered && visible_file_chooser() == nullptr; }));
    }
}

TEST(GtkShellLinks, only_norv_links_after_the_program_path_are_links) {
    const std::vector<std::string> arguments = {
        "norv://the-program-path-is-no-link",
        "norv://meeting?uuid=5F1C",
        "--panel",
        "NORV://tasks/new",
        "file:///home/someone/talk.norv",
        "norv",
        "xnorv://meeting?uuid=1",
        "Norv:",
    };
    EXPECT_EQ(links_among(arguments),
              (std::vector<std::string>{"norv://meeting?uuid=5F1C", "NORV://tasks/new", "Norv:"}));
    // An empty list has no program path to skip, and must not be read past its end.
    EXPECT_TRUE(links_among({}).empty());
}

TEST(GtkShellLinks, start_links_come_from_the_command_line_and_later_ones_reach_the_handler) {
    std::vector<std::string> owned = {"/usr/bin/norv", "--background", "norv://tasks/new"};
    std::vector<char*> argv;
    // The pointers refer into the strings of owned, which must not change or go away while the
    // shell may read them. The closing null is not part of the count of 3.
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    GtkShell shell(GtkShellOptions{brund::Env::from_process(), 3, argv.data()});
    auto links = shell.start_links();
    ASSERT_TRUE(links.has_value());
    EXPECT_EQ(*links, std::vector<std::string>{"norv://tasks/new"});

    // Before anyone listens, a second start's links are dropped.
    const std::vector<std::string> second = {"/usr/bin/norv", "norv://meeting?uuid=1", "--quick-note"};
    shell.hand_links(second);
    std::vector<std::string> reached;
    shell.on_links([&](const std::string& link) { reached.push_back(link); });
    shell.hand_links(second);
    // One entry, not two: the links handed over before the handler was set were not kept for it.
    // The program path and the option are not passed on either.
    EXPECT_EQ(reached, std::vector<std::string>{"norv://meeting?uuid=1"});
}

}  // namespace gtk_shell_test
}  // namespace norv::shell
