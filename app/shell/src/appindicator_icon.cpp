/*
 * Shows a tray icon through an AppIndicator library that is opened at run time with dlopen.
 * find_appindicator_library probes which library loads; create binds its functions, makes the
 * indicator and a temporary folder, then sets title, icon, menu and at last the visible status.
 * Glyphs reach the library as paths of PNG files in that folder, which the destructor removes. A
 * menu choice comes back through a shared handler that the menu entries hold weakly.
 */
#include "norv-shell/appindicator_icon.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace norv::shell {

namespace {

// The few calls of the library's C interface norv makes; the values of its
// two enumerations as the library's header fixes them.
constexpr int category_application_status = 0;
constexpr int status_passive = 0;
constexpr int status_active = 1;

// Becomes part of the image's file name in set_icon, so two glyphs must not share a name, or the
// second would show the first one's file.
std::string_view glyph_name(TrayGlyph glyph) {
    switch (glyph) {
        case TrayGlyph::Recording:
            return "recording";
        case TrayGlyph::Light:
            return "light";
        case TrayGlyph::Default:
            break;
    }
    return "default";
}

}  // namespace

// The entry points as open_library resolves them. A Library is stored only when all five are set,
// so the icon's methods call them without null checks.
struct AppIndicatorIcon::Library {
    void* handle = nullptr;
    GObject* (*make)(const gchar* id, const gchar* icon_name, int category) = nullptr;
    void (*set_status)(GObject* indicator, int status) = nullptr;
    void (*set_menu)(GObject* indicator, GtkMenu* menu) = nullptr;
    void (*set_icon_full)(GObject* indicator, const gchar* icon_name, const gchar* description) = nullptr;
    void (*set_title)(GObject* indicator, const gchar* title) = nullptr;
};

namespace {

// Opened once per process and never closed: the library registers its
// types with GLib for the process's life.
std::expected<const AppIndicatorIcon::Library*, std::string> open_library(const std::string& name) {
    static std::mutex mutex;
    // A std::map leaves its elements in place when others are added, so the pointers handed out
    // stay valid.
    static std::map<std::string, AppIndicatorIcon::Library, std::less<>> opened;
    // Held across dlopen and the binding, so two callers asking for the same name cannot both load
    // and store it.
    std::lock_guard lock(mutex);
    if (auto found = opened.find(name); found != opened.end()) return &found->second;
    AppIndicatorIcon::Library library;
    library.handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library.handle) {
        // dlerror may return null, which fmt must not be given as a C string.
        const char* why = dlerror();
        return std::unexpected(fmt::format("{} could not be loaded: {}", name, why ? why : "unknown"));
    }
    // The cast takes its type from the slot. A signature in Library that differs from the
    // library's own would compile all the same, so the two have to be kept alike by hand.
    auto bind = [&](auto& slot, const char* symbol) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library.handle, symbol));
        return slot != nullptr;
    };
    if (!bind(library.make, "app_indicator_new") || !bind(library.set_status, "app_indicator_set_status") ||
        !bind(library.set_menu, "app_indicator_set_menu") ||
        !bind(library.set_icon_full, "app_indicator_set_icon_full") ||
        !bind(library.set_title, "app_indicator_set_title")) {
        // A library that lacks a call is closed and not stored, so a later request for the name
        // tries it afresh.
        dlclose(library.handle);
        return std::unexpected(fmt::format("{} lacks the indicator calls", name));
    }
    return &opened.emplace(name, library).first->second;
}

}  // namespace

std::optional<std::string> find_appindicator_library(const brund::Env& env) {
    return pick_appindicator_library(env, [](std::string_view name) {
        // A string_view need not end in a zero byte, so the name is copied before it goes to
        // dlopen.
        void* handle = dlopen(std::string(name).c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            (void)dlerror();
            return false;
        }
        // This handle only proved that the library loads; open_library opens it again for use.
        dlclose(handle);
        return true;
    });
}

AppIndicatorIcon::AppIndicatorIcon(brund::Env env, const Library* library, OnItem on_item)
    : env_(std::move(env)), library_(library), on_item_(std::make_shared<OnItem>(std::move(on_item))) {}

std::expected<std::unique_ptr<AppIndicatorIcon>, std::string> AppIndicatorIcon::create(
    const brund::Env& env, const std::string& library_name, std::string_view tray_id, std::string_view text,
    std::span<const TrayMenuItem> menu, TrayGlyph glyph, OnItem on_item) {
    auto library = open_library(library_name);
    if (!library) return std::unexpected(std::move(library.error()));
    // From here on each early return runs the destructor, which copes with a missing indicator and
    // an empty folder name.
    std::unique_ptr<AppIndicatorIcon> icon(new AppIndicatorIcon(env, *library, std::move(on_item)));
    GError* error = nullptr;
    // A folder per icon keeps the fixed file names of set_icon from meeting those of another norv
    // process.
    gchar* folder = g_dir_make_tmp("norv-tray-XXXXXX", &error);
    if (!folder) {
        std::string why = error->message;
        g_error_free(error);
        return std::unexpected(fmt::format("no folder for the icon images: {}", why));
    }
    icon->folder_ = folder;
    g_free(folder);
    const std::string id = fmt::format("tray-icon tray app {}", tray_id);
    icon->indicator_ = (*library)->make(id.c_str(), "", category_application_status);
    if (!icon->indicator_) return std::unexpected(std::string("the library made no indicator"));
    (*library)->set_title(icon->indicator_, std::string(text).c_str());
    icon->set_icon(glyph);
    icon->set_menu(menu);
    // The status turns active last, when title, icon and menu are in place.
    icon->set_visible(true);
    return icon;
}

AppIndicatorIcon::~AppIndicatorIcon() {
    if (indicator_) g_object_unref(indicator_);
    if (!folder_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void AppIndicatorIcon::set_menu(std::span<const TrayMenuItem> items) {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& item : items) {
        // An item without a label is a separator; its id and enabled flag are not read.
        if (!item.label) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* entry = gtk_menu_item_new_with_label(item.label->c_str());
        gtk_widget_set_sensitive(entry, item.enabled);
        struct Chosen {
            // Weak, so a menu that outlives the icon finds no handler and its entries do nothing.
            std::weak_ptr<OnItem> handler;
            std::string id;
        };
        // The closure owns the Chosen: GLib calls the delete function when the handler is
        // disconnected or the entry is finalized.
        g_signal_connect_data(
            entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                const auto* chosen = static_cast<Chosen*>(data);
                // The locked pointer keeps the handler alive for the whole call, even if the call
                // destroys the icon.
                if (auto handler = chosen->handler.lock(); handler && *handler) (*handler)(chosen->id);
            }),
            new Chosen{on_item_, item.id},
            [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, G_CONNECT_DEFAULT);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    // The indicator sinks the menu's floating reference and drops the old one.
    library_->set_menu(indicator_, GTK_MENU(menu));
}

void AppIndicatorIcon::set_icon(TrayGlyph glyph) {
    const auto png = tray_glyph_png(glyph);
    // An image that does not decode gives an empty icon name, so the library is not pointed at a
    // file it cannot show.
    if (decode_tray_glyph(png, env_).empty()) {
        library_->set_icon_full(indicator_, "", "norv");
        return;
    }
    // One file per glyph: hosts see a new icon name as a new icon.
    const auto path = std::filesystem::path(folder_) / fmt::format("norv-tray-{}.png", glyph_name(glyph));
    // Going from Default to Recording and back writes two files, and the second Default reuses the
    // first one's.
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) {
            out.close();
            std::error_code ignored;
            // When the stream reports a failure the file goes, since the exists check above would
            // take a partial one as finished next time.
            std::filesystem::remove(path, ignored);
            library_->set_icon_full(indicator_, "", "norv");
            return;
        }
    }
    library_->set_icon_full(indicator_, path.c_str(), "norv");
}

void AppIndicatorIcon::set_visible(bool visible) {
    library_->set_status(indicator_, visible ? status_active : status_passive);
    visible_ = visible;
}

}  // namespace norv::shell
