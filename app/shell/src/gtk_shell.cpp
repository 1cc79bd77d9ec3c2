/*
 * Runs the GTK side of norv: it opens the display, claims the single instance, builds windows,
 * geometry and tray, and turns the main loop until an exit is asked for. The order is
 * open_display, build, run. State, services and handlers arrive through setters, and the hooks
 * made in build look them up at each call, so they may be set after it. Window and tray requests
 * are posted to the main thread with weak pointers and do nothing once their target is gone.
 */
#include "norv-shell/gtk_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>

#include "norv-app/shell/app_context.h"
#include "norv-app/shell/file_drops.h"
#include "norv-app/shell/run_app.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/shell/tray_actions.h"
#include "norv-app/shell/window_profiles.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/events.h"
#include "norv-core/system_effects_guard.h"
#include "norv-shell/application.h"
#include "norv-shell/bridge.h"
#include "norv-shell/main_thread.h"
#include "norv-shell/page_view.h"
#include "norv-shell/shell_events.h"
#include "norv-shell/single_instance.h"
#include "norv-shell/window_geometry.h"
#include "norv-shell/window_icon.h"
#include "norv-shell/windows.h"
#include "norv-web/asset_access.h"

namespace norv::shell {

namespace {

bool is_norv_link(std::string_view argument) {
    constexpr std::string_view prefix = "norv:";
    if (argument.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (g_ascii_tolower(argument[i]) != prefix[i]) return false;
    }
    return true;
}

void log(const brund::Env& env, brund::LogLevel level, std::string message) {
    env.log({level, std::move(message), "", ""});
}

// One message dialog; it frees itself once answered.
struct OpenDialog {
    std::function<void(bool)> answered;

    static void on_response(GtkDialog* dialog, gint response, gpointer data) {
        // Takes ownership first, so the record is freed however the rest goes.
        std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
        // Destroyed before the callback runs, so a callback that shows the next dialog does not
        // stack it on this one.
        gtk_widget_destroy(GTK_WIDGET(dialog));
        // Just the OK response accepts; Cancel and closing the dialog both report false.
        if (open->answered) open->answered(response == GTK_RESPONSE_OK);
    }
};

void present_dialog(const DialogText& text, std::function<void(bool)> answered) {
    const GtkMessageType type = text.kind == DialogKind::Question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_ERROR;
    // The texts go through "%s", so a percent sign in a title or message is shown as it is and not
    // read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
    // Without a cancel label the dialog has the OK button alone, though it can still be closed,
    // which reports false.
    if (text.cancel_label)
        gtk_dialog_add_button(GTK_DIALOG(dialog), text.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Closing the dialog counts as the cancel button (GTK_RESPONSE_DELETE_EVENT).
    g_signal_connect(dialog, "response", G_CALLBACK(OpenDialog::on_response),
                     new OpenDialog{std::move(answered)});
    gtk_widget_show_all(dialog);
}

// One file dialog; it frees itself once answered.
struct OpenFileDialog {
    FileDialogAnswer chosen;

    static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<OpenFileDialog> open(static_cast<OpenFileDialog*>(data));
        std::vector<std::filesystem::path> paths;
        // On any other response the list stays empty, and that is how the callback learns of a
        // cancelled dialog.
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = files; item; item = item->next) {
                paths.emplace_back(static_cast<const char*>(item->data));
                // The path above holds its own copy, so GTK's string can go at once; the list
                // nodes are freed after the loop.
                g_free(item->data);
            }
            g_slist_free(files);
            // A folder dialog accepted with nothing selected inside chose
            // the folder it shows, as its button says.
            if (paths.empty() && gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) ==
                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
                g_autofree gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
                if (shown) paths.emplace_back(shown);
            }
        }
        gtk_native_dialog_destroy(dialog);
        // A native dialog is not a widget: destroying it does not drop the reference that creating
        // it gave, so that is released here.
        g_object_unref(dialog);
        if (open->chosen) open->chosen(std::move(paths));
    }
};

// Picking one file and picking several share the open action; present_file_dialog sets the
// multiple selection separately.
GtkFileChooserAction chooser_action(FileDialogKind kind) {
    switch (kind) {
        case FileDialogKind::SaveFile:
            return GTK_FILE_CHOOSER_ACTION_SAVE;
        case FileDialogKind::PickFolder:
            return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        case FileDialogKind::OpenFile:
        case FileDialogKind::OpenFiles:
            break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// The desktop's own chooser where a portal serves one, else GTK's dialog;
// modal to `parent` when there is one.
void present_file_dialog(GtkWindow* parent, const FileDialogRequest& request, FileDialogAnswer chosen) {
    // Null labels leave the button texts to GTK, and an empty title is passed as null rather than
    // as an empty caption.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent,
                                    chooser_action(request.kind), nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // on_response reads file names, not URIs, so the choice is limited to files that have a local
    // path.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.kind == FileDialogKind::OpenFiles) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (request.kind == FileDialogKind::SaveFile) {
        // Replacing a file the user picked is asked for once more.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.default_name.empty())
            gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
    // Extensions are expected without their dot: "m4a" yields the patterns "*.m4a" and "*.M4A".
    for (const FileFilter& entry : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const std::string& extension : entry.extensions) {
            // Patterns are matched by case; "TALK.M4A" is audio too.
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            g_autofree gchar* upper = g_ascii_strup(extension.c_str(), -1);
            gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
        }
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(OpenFileDialog::on_response),
                     new OpenFileDialog{std::move(chosen)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Skips the first argument, which is the program's name, so the lists given to this function must
// carry one. Order and duplicates are kept.
std::vector<std::string> links_among(std::span<const std::string> arguments) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (is_norv_link(arguments[i])) links.push_back(arguments[i]);
    }
    return links;
}

// Everything the shell holds, in one block behind a unique_ptr. Its address stays the same for the
// shell's life, and the callbacks made in build rely on that, as they capture it by reference.
struct GtkShell::Parts {
    explicit Parts(brund::Env e) : env(std::move(e)) {}

    brund::Env env;
    int argc = 0;
    char** argv = nullptr;
    const web::EmbeddedAssetTable* page_table = nullptr;
    CommandHandler command_handler;
    std::vector<std::string> arguments;  // as started, before GTK took its options
    ForwardedStart own_start;
    bool display_open = false;
    // Set by build when another norv took this start; windows, geometry and tray then stay null.
    bool handed_over = false;
    bool loop_ran = false;
    // Atomic because exit may store it from another thread while run reads it on the main thread.
    std::atomic<int> exit_code{0};

    std::shared_ptr<ShellEvents> events = std::make_shared<ShellEvents>();
    std::shared_ptr<DropRegistry> drops = std::make_shared<DropRegistry>();
    // Goes into the page settings with the first page; allow_asset_folder refuses from then on.
    web::AssetScope asset_scope;
    // Made with the first page, so the asset scope is complete by then.
    std::unique_ptr<PageContext> pages;
    std::shared_ptr<WindowRegistry> windows;
    std::unique_ptr<WindowGeometry> geometry;
    std::shared_ptr<AppServices> services;
    std::shared_ptr<ShellTray> tray;
    std::unique_ptr<SingleInstance> single_instance;

    std::shared_ptr<AppState> state;
    // Both handlers may be empty until the program sets them, so they are checked before each
    // call.
    std::function<void(const std::string&)> links;
    std::function<void(std::vector<std::string>, std::string)> second_start;

    GtkWidget* make_page(std::string_view label, const std::string& url) {
        // The context is made once and shared by later pages; settings changed after that do not
        // reach it.
        if (!pages) {
            PageSettings settings;
            settings.env = env;
            settings.asset_scope = asset_scope;
            settings.drops = drops.get();
            settings.table = page_table;
            settings.handler = command_handler;
            // A shell given no handler knows no command: every one that
            // passed the window's permissions is unknown.
            if (!settings.handler) {
                settings.handler = [](std::string_view, std::string_view command, std::string_view,
                                      Reply reply) { reply.error(unknown_command_text(command)); };
            }
            pages = std::make_unique<PageContext>(std::move(settings), *events);
        }
        return pages->make_page_view(label, url);
    }
};

GtkShell::GtkShell(GtkShellOptions options) : parts_(std::make_unique<Parts>(options.env)) {
    parts_->argc = options.argc;
    parts_->argv = options.argv;
    parts_->page_table = options.pages;
    parts_->command_handler = std::move(options.command_handler);
    // Copied before open_display hands argc and argv to GTK, which removes the options it
    // understands. start_links reads this copy.
    for (int i = 0; i < options.argc; ++i) parts_->arguments.emplace_back(options.argv[i]);
    parts_->own_start = this_start(options.argc, options.argv);
    parts_->asset_scope = web::default_asset_scope(options.env);
}

GtkShell::~GtkShell() {
    // The tray was made with the window registry, so it goes before the windows.
    parts_->tray.reset();
    // The windows' pages go before the context that serves them.
    parts_->windows.reset();
    parts_->pages.reset();
}

std::shared_ptr<ShellEvents> GtkShell::events() const {
    return parts_->events;
}

std::shared_ptr<DropRegistry> GtkShell::drops() const {
    return parts_->drops;
}

bool GtkShell::event_loop_ran() const {
    return parts_->loop_ran;
}

std::expected<void, std::string> GtkShell::open_display() {
    // Asked first, so that a missing session is told apart from a display that refuses the
    // connection.
    if (!graphical_session_named())
        return std::unexpected(std::string("neither DISPLAY nor WAYLAND_DISPLAY is set"));
    // Unlike gtk_init, the checked form returns on failure, so the reason can be handed to the
    // caller.
    if (!open_graphical_session(parts_->argc, parts_->argv)) {
        const auto display = parts_->env.variable("DISPLAY");
        return std::unexpected(fmt::format("the display {} could not be opened", display.value_or("")));
    }
    parts_->display_open = true;
    return {};
}

namespace {

// The tray reaches the program through the managed state and its services;
// all three run on the main thread, where the state is set.
TrayHooks tray_hooks(GtkShell::Parts& parts) {
    // The hooks hold a reference to the Parts and read `state` when called. They can be made
    // before there is a state, but must not be called once the Parts are gone.
    TrayHooks hooks;
    hooks.menu_item = [&parts](std::string_view id) {
        // A menu choice made before manage_state is dropped.
        if (parts.state) on_tray_menu_item(AppHandle{parts.state, parts.services}, id);
    };
    hooks.click_supported = [&parts](bool supported) {
        if (!parts.state) return;
        Capabilities capabilities = parts.state->capabilities();
        // An unchanged value ends here, so repeated reports do not send a snapshot each time.
        if (capabilities.tray_click == supported) return;
        capabilities.tray_click = supported;
        parts.state->set_capabilities(std::move(capabilities));
        emit_snapshot(*parts.state);
    };
    hooks.dictation_flags = [&parts]() -> std::uint8_t {
        // Zero, with no flag set, stands in while there is no state.
        return parts.state ? dictation_tray_flags(*parts.state) : 0;
    };
    return hooks;
}

}  // namespace

// Needs open_display first. Success has two outcomes: everything is built, or the start was handed
// to a running norv and nothing is.
std::expected<void, std::string> GtkShell::build(const ShellPlugins& plugins) {
    if (!parts_->display_open) return std::unexpected(std::string("the display is not open"));
    Parts& parts = *parts_;
    // Fixed by the run sequence before the shell is built.
    const auto record = process_run_variant().get();
    const RunVariant variant = record ? record->variant : RunVariant::Normal;
    // The callback reads second_start when a start arrives, so a handler set after build is used.
    // Starts that arrive before it is set are logged and go no further.
    auto claimed =
        SingleInstance::claim(app_identifier_for(variant), parts.own_start, [&parts](ForwardedStart start) {
            log(parts.env, brund::LogLevel::Info,
                fmt::format("a second start was handed over: {} arguments, working folder {}",
                            start.arguments.size(), start.working_folder));
            if (parts.second_start)
                parts.second_start(std::move(start.arguments), std::move(start.working_folder));
        });
    // Failing to claim is not fatal: single_instance stays null and the build goes on.
    if (!claimed) {
        log(parts.env, brund::LogLevel::Warn,
            fmt::format("single instance: {}; norv runs on alone", claimed.error()));
    } else if ((*claimed)->role() == SingleInstance::Role::Forwarded) {
        log(parts.env, brund::LogLevel::Info, "norv runs already: this start was handed over to it");
        // Makes run return 0 at once; no window, icon or tray is made for this start.
        parts.handed_over = true;
        return {};
    } else {
        parts.single_instance = std::move(*claimed);
    }

    // A missing icon costs a warning and does not stop the build.
    if (auto icon = set_default_window_icon(build_app_context().default_window_icon); !icon) {
        log(parts.env, brund::LogLevel::Warn,
            fmt::format("the default window icon was not set: {}", icon.error()));
    }
    // The main window's size per monitor; nothing is kept before the state exists.
    parts.geometry = std::make_unique<WindowGeometry>(
        WindowGeometryOptions{[&parts]() -> std::optional<std::filesystem::path> {
                                  if (!parts.state) return std::nullopt;
                                  return parts.state->folders.config_dir;
                              },
                              940, 520, parts.env});
    WindowHooks hooks;
    hooks.save_window_size = [&parts](GtkWindow* window) { parts.geometry->save_window_size(window); };
    // The registry can call this while it is still being built, so `windows` may be null. Among
    // the windows, just "main" gets its size restored here.
    hooks.queue_default_placement = [&parts](GtkWindow* window) {
        if (parts.windows && parts.windows->find("main") == window)
            parts.geometry->restore_window_size(window);
    };
    hooks.keep_running_notice = [&parts] { keep_running_notice(parts.state); };
    // Captures the events object itself, not the Parts, so this hook keeps its target alive.
    hooks.emit_to = [events = parts.events](std::string_view label, std::string_view event,
                                            const std::string& payload) {
        (void)events->emit_to(label, event, payload);
    };
    // The guard is asked at each call rather than once here, so the answer is that of the moment.
    hooks.effects_allowed = [env = parts.env] { return system_effects_guard(env).has_value(); };
    // The tray is made after the registry. While there is none, the hook reports success and
    // leaves the panel where it is.
    hooks.position_tray_panel = [&parts](GtkWindow*) -> VoidResult {
        return parts.tray ? parts.tray->position_panel(std::nullopt) : VoidResult{};
    };
    // Pages are made through make_page, so the first window that needs one also creates the page
    // context.
    parts.windows = std::make_shared<WindowRegistry>(
        [&parts](std::string_view label, const std::string& url) { return parts.make_page(label, url); },
        std::move(hooks));
    // Comes after the registry, which it is given.
    parts.tray = std::make_shared<ShellTray>(parts.env, parts.windows, tray_hooks(parts));
    if (plugins.start_at_login)
        log(parts.env, brund::LogLevel::Info, "start at login: not part of this version");
    if (plugins.updater) log(parts.env, brund::LogLevel::Info, "updater: not part of this version");
    return {};
}

int GtkShell::run(std::function<void()> setup) {
    // A start handed to the running norv ends here, without a window.
    if (parts_->handed_over) return 0;
    // Handed over before the loop starts, because run_main_loop does not return until the quit.
    post_to_main(std::move(setup));
    // Set before the loop, so event_loop_ran is true during it as well as after. It stays false
    // for a start that was handed over.
    parts_->loop_ran = true;
    run_main_loop();
    // A quit or restart keeps the size the user left, as closing the window does.
    if (parts_->windows && parts_->geometry) {
        // A main window that is gone by now is not found, and nothing is saved.
        if (GtkWindow* main = parts_->windows->find("main")) parts_->geometry->save_window_size(main);
    }
    return parts_->exit_code.load();
}

void GtkShell::exit(int code) {
    // Stored before the quit is posted, so run finds it when the loop ends. With several calls
    // before that, the last code stored counts.
    parts_->exit_code.store(code);
    quit_main_loop();
}

// Returns without waiting; the answer comes through the callback on the main thread. The closure
// is mutable so that the callback can be moved on into the dialog.
void GtkShell::show_dialog(DialogText text, std::function<void(bool accepted)> answered) {
    post_to_main([text = std::move(text), answered = std::move(answered)]() mutable {
        present_dialog(text, std::move(answered));
    });
}

void GtkShell::show_file_dialog(FileDialogRequest request, FileDialogAnswer chosen) {
    // Weak, so a waiting request does not keep the windows alive.
    post_to_main([windows = std::weak_ptr<WindowRegistry>(parts_->windows), request = std::move(request),
                  chosen = std::move(chosen)]() mutable {
        auto registry = windows.lock();
        // With the registry gone, or no window of that label, the dialog is shown without a
        // parent.
        GtkWindow* parent = registry ? registry->find(request.parent) : nullptr;
        present_file_dialog(parent, request, std::move(chosen));
    });
}

// Works on the registry directly and returns its error, so it belongs on the main thread.
// request_main_window is the form that posts and logs instead.
std::expected<void, std::string> GtkShell::show_main_window() {
    if (!parts_->windows) return std::unexpected(std::string("the windows are not built"));
    auto shown = parts_->windows->show_main_window();
    if (!shown) return std::unexpected(std::move(shown.error()));
    return {};
}

namespace {

// Shared by the requests below: posts the work and returns, so a failure reaches the log and not
// the caller. `what` names the window in that message.
void post_window_request(const brund::Env& env, std::weak_ptr<WindowRegistry> windows, std::string what,
                         std::function<VoidResult(WindowRegistry&)> work) {
    post_to_main([env, windows = std::move(windows), what = std::move(what), work = std::move(work)] {
        auto registry = windows.lock();
        // Before build, after a handed-over start or once the shell is gone there is no registry,
        // and the request ends without a message.
        if (!registry) return;
        if (auto done = work(*registry); !done) {
            log(env, brund::LogLevel::Info, fmt::format("{} could not be shown: {}", what, done.error()));
        }
    });
}

}  // namespace

void GtkShell::request_main_window() {
    post_window_request(parts_->env, parts_->windows, "the main window",
                        [](WindowRegistry& registry) -> VoidResult {
                            auto shown = registry.show_main_window();
                            if (!shown) return std::unexpected(std::move(shown.error()));
                            return {};
                        });
}

void GtkShell::request_onboarding_window() {
    post_window_request(parts_->env, parts_->windows, "the onboarding window",
                        [](WindowRegistry& registry) -> VoidResult {
                            auto shown = registry.show_onboarding_window();
                            if (!shown) return std::unexpected(std::move(shown.error()));
                            return {};
                        });
}

void GtkShell::request_task_panel_toggle() {
    post_window_request(parts_->env, parts_->windows, "the task panel",
                        [](WindowRegistry& registry) { return registry.toggle_task_panel_window(); });
}

// Null until build has made the registry, and after a start that was handed over.
std::shared_ptr<WindowRegistry> GtkShell::window_registry() const {
    return parts_->windows;
}

// From here on the hooks made in build find a state. It should come before setup_tray, which
// connects the tray to the recording state if there is one.
void GtkShell::manage_state(std::shared_ptr<AppState> state) {
    parts_->state = std::move(state);
}

std::expected<void, std::string> GtkShell::allow_asset_folder(const std::filesystem::path& folder) {
    // The page context was given its asset scope when it was made, so a folder added now would not
    // be served; the caller gets an error instead.
    if (parts_->pages) return std::unexpected(std::string("the pages are served already"));
    parts_->asset_scope.allowed.push_back((folder / "**").string());
    return {};
}

std::expected<void, std::string> GtkShell::register_link_scheme() {
    return std::unexpected(
        std::string("registering the norv:// scheme with the desktop is not part of this version"));
}

// Replaces an earlier handler. Links that hand_links got before this are not kept for it.
void GtkShell::on_links(std::function<void(const std::string& link)> handler) {
    parts_->links = std::move(handler);
}

// The links among this process's own arguments, read from the copy taken in the constructor.
std::expected<std::vector<std::string>, std::string> GtkShell::start_links() {
    return links_among(parts_->arguments);
}

// Expects a whole argument list with the program's name first, as links_among skips that entry.
// Other arguments are passed over, and links are handed on in their order.
void GtkShell::hand_links(std::span<const std::string> args) {
    for (const auto& link : links_among(args)) {
        if (parts_->links) {
            parts_->links(link);
        } else {
            log(parts_->env, brund::LogLevel::Info,
                "a link came before norv was ready for it and was dropped");
        }
    }
}

void GtkShell::on_second_start(std::function<void(std::vector<std::string> args, std::string cwd)> handler) {
    parts_->second_start = std::move(handler);
}

// Call it after build, which makes the tray, and after manage_state; without a state the tray is
// set up but not told when recording starts or stops.
std::expected<void, std::string> GtkShell::setup_tray() {
    if (!parts_->tray) return std::unexpected(std::string("the windows are not built"));
    parts_->tray->setup();
    if (parts_->state) {
        // The state may outlive the shell, so it holds the tray weakly, and an update for a tray
        // that is gone does nothing.
        parts_->state->set_tray_update([tray = std::weak_ptr<ShellTray>(parts_->tray)](bool recording) {
            if (auto held = tray.lock()) held->update_for_state(recording);
        });
    }
    return {};
}

// The tray's menu hook passes these on with the state at each choice, so services set after build
// still reach it.
void GtkShell::set_app_services(std::shared_ptr<AppServices> services) {
    parts_->services = std::move(services);
}

void GtkShell::request_tray_panel(bool toggle) {
    post_to_main([env = parts_->env, tray = std::weak_ptr<ShellTray>(parts_->tray), toggle] {
        auto held = tray.lock();
        if (!held) return;
        // Taken on the main thread, right before the panel call that uses it, and moved into
        // whichever of the two calls is made.
        auto token = held->take_activation_token();
        auto done = toggle ? held->toggle_panel(std::nullopt, std::move(token))
                           : held->show_panel(std::nullopt, std::move(token));
        if (!done) log(env, brund::LogLevel::Warn, fmt::format("tray panel: {}", done.error()));
    });
}

// Stops the tray but keeps the object, so later calls still find it; the destructor lets go of it.
void GtkShell::release_tray() {
    if (parts_->tray) parts_->tray->stop();
}

// False while there is no tray, as before build or after a start that was handed over.
bool GtkShell::tray_click_supported() const {
    return parts_->tray && parts_->tray->click_supported();
}

}  // namespace norv::shell
