/*
 * Reads and writes the desktop's clipboard with the GTK part on the main thread and a bounded wait
 * for it. Both directions keep their text in a shared_ptr, since the main-thread part may outlast
 * a caller that gave up.
 */
#include "norv-shell/desktop_clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "norv-shell/main_thread.h"

namespace norv::shell {
namespace {

// Long enough for a clipboard owner that answers slowly, short enough that a
// dictation does not hang on a stuck main loop.
constexpr std::chrono::milliseconds clipboard_limit{2000};

}  // namespace

std::expected<void, std::string> DesktopClipboard::set_text(std::string_view text) {
    auto owned = std::make_shared<std::string>(text);
    const bool ran = run_on_main(
        [owned] {
            ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_text(clipboard, owned->data(), static_cast<gint>(owned->size()));
        },
        clipboard_limit);
    if (!ran) return std::unexpected(std::string("the clipboard did not answer in time"));
    return {};
}

std::expected<std::string, std::string> DesktopClipboard::get_text() {
    auto read = std::make_shared<std::optional<std::string>>();
    const bool ran = run_on_main(
        [read] {
            ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            // Runs the main loop while it waits for the clipboard's owner, so other main-thread
            // work can run in between.
            if (gchar* text = gtk_clipboard_wait_for_text(clipboard)) {
                *read = std::string(text);
                g_free(text);
            }
        },
        clipboard_limit);
    // After a timeout the slot is not read, as the main thread may still write to it.
    if (!ran) return std::unexpected(std::string("the clipboard did not answer in time"));
    // An empty optional means no text; an empty string on the clipboard is returned as a success.
    if (!*read) return std::unexpected(std::string("the clipboard holds no text"));
    return std::move(**read);
}

}  // namespace norv::shell
