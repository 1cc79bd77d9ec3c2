/*
 * Decodes PNG bytes from memory with a GdkPixbuf loader and makes the image the default icon of
 * the program's GTK windows, once it proves to be 32 x 32 with alpha.
 */
#include "norv-shell/window_icon.h"

#include <gtk/gtk.h>

#include "norv-shell/gobject_ptr.h"

namespace norv::shell {

std::expected<void, std::string> set_default_window_icon(std::span<const std::uint8_t> png) {
    GError* raw_error = nullptr;
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", &raw_error));
    GErrorPtr error(raw_error);
    if (!loader) return std::unexpected("no PNG loader: " + std::string(error ? error->message : "unknown"));
    const bool read = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) != FALSE;
    error.reset(raw_error);
    // The error object owns the old error now, and GLib wants an empty slot before the close below
    // may fill it.
    raw_error = nullptr;
    // Closed in any case, so the loader does not complain of an unfinished image.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), read ? &raw_error : nullptr) != FALSE;
    if (read) error.reset(raw_error);
    if (!read || !closed) {
        return std::unexpected("the window icon does not decode: " +
                               std::string(error ? error->message : "unknown"));
    }
    // The loader owns this image; GTK takes its own reference, so it outlives the loader.
    GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!icon || gdk_pixbuf_get_width(icon) != 32 || gdk_pixbuf_get_height(icon) != 32 ||
        !gdk_pixbuf_get_has_alpha(icon)) {
        return std::unexpected(std::string("the window icon is not a 32 x 32 image with alpha"));
    }
    gtk_window_set_default_icon(icon);
    return {};
}

}  // namespace norv::shell
