// The fallback tray icon through the AppIndicator library, opened at run time
// so that norv starts without it: the library exports an item of its own for
// the icon and its menu on the process's session-bus connection.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-app/shell/tray.h"

namespace norv::shell {

// The first AppIndicator library the loader opens (opened and closed again),
// none when NORV_NO_APPINDICATOR exists; loader errors are dropped.
std::optional<std::string> find_appindicator_library(const brund::Env& env);

class AppIndicatorIcon {
public:
    // A chosen menu entry's id; main thread.
    using OnItem = std::function<void(const std::string& id)>;

    // Main thread. The indicator "tray-icon tray app <tray id>" titled `text`
    // with `menu` and the glyph's image, shown; the loader's or the
    // library's failure as text.
    static std::expected<std::unique_ptr<AppIndicatorIcon>, std::string> create(
        const brund::Env& env, const std::string& library, std::string_view tray_id, std::string_view text,
        std::span<const TrayMenuItem> menu, TrayGlyph glyph, OnItem on_item);
    ~AppIndicatorIcon();
    AppIndicatorIcon(const AppIndicatorIcon&) = delete;
    AppIndicatorIcon& operator=(const AppIndicatorIcon&) = delete;

    // Main thread, all three.
    void set_menu(std::span<const TrayMenuItem> menu);
    // A glyph whose image cannot be decoded leaves the icon unset.
    void set_icon(TrayGlyph glyph);
    void set_visible(bool visible);
    bool visible() const { return visible_; }

    struct Library;

private:
    AppIndicatorIcon(brund::Env env, const Library* library, OnItem on_item);

    brund::Env env_;
    const Library* library_;
    std::shared_ptr<OnItem> on_item_;
    GObject* indicator_ = nullptr;
    std::string folder_;  // where the glyph images lie while the icon lives
    bool visible_ = false;
};

}  // namespace norv::shell
