// The web views of the windows: one web context serving the embedded front
// end over the page scheme and local files over the asset scheme, and a
// factory making the page view of one window with the page bridge in it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-shell/bridge.h"
#include "norv-shell/shell_events.h"
#include "norv-web/asset_access.h"
#include "norv-web/asset_table.h"
#include "norv-web/csp.h"

namespace norv {
class DropRegistry;
}

namespace norv::shell {

// The embedded pages' scheme and origin ('self' of their policy).
inline constexpr std::string_view page_scheme = "norv-page";
inline constexpr std::string_view page_origin = "norv-page://localhost";
// Local files: "asset://localhost/" followed by the percent-encoded
// absolute path.
inline constexpr std::string_view asset_scheme = "asset";

// What a page finds on its global object before its own scripts run:
//  - page_marker_global: true (the page runs inside the shell);
//  - page_label_global: the window's label;
//  - page_bridge_global: a frozen object with `label`, `invoke(name, args)`
//    (a promise of the parsed JSON result, an ArrayBuffer for bytes, or a
//    rejection with the error text) and `listen(name, callback)` (a promise
//    of the function that unlistens; the callback gets {event, id, payload})
//    and `window`, the calling window: `close`, `minimize`, `toggleMaximize`,
//    `startDragging`, `isMaximized`, `isFullscreen` (promises; each a
//    "window.<operation>" call through the gate, answered by the shell) and
//    `onResized(handler)`, `onFocusChanged(handler)` (promises of the
//    function that unsubscribes; the focus handler gets whether it has focus);
//    calls of "clipboard.write_text" {text} put the text on the desktop's
//    clipboard, answered by the shell too;
//  - "__NORV_ROUNDED_WINDOW__": true in the main and onboarding windows.
inline constexpr std::string_view page_marker_global = "__NORV_IN_SHELL__";
inline constexpr std::string_view page_label_global = "__NORV_WINDOW_LABEL__";
inline constexpr std::string_view page_bridge_global = "__NORV__";
// The shim's function events are delivered through.
inline constexpr std::string_view page_dispatch_function = "window.__norvDispatch";
// The script message handler the shim posts calls to.
inline constexpr std::string_view page_message_handler = "norv";

struct PageSettings {
    brund::Env env = brund::Env::from_process();
    // The pages; none: the table the program was built with.
    const web::EmbeddedAssetTable* table = nullptr;
    // Embedded pages, or the development server's (with its policy).
    web::PageSource source = web::PageSource::Embedded;
    std::string development_url = "http://localhost:1420/";
    // What the asset scheme serves.
    web::AssetScope asset_scope;
    // Which window's page may call which command; none: the access table.
    CommandGate gate;
    CommandHandler handler;
    // Where dropped files are kept; none: drops are ignored.
    DropRegistry* drops = nullptr;
};

// Main thread only. Outlives every view it made.
class PageContext {
public:
    PageContext(PageSettings settings, ShellEvents& events);
    ~PageContext();
    PageContext(const PageContext&) = delete;
    PageContext& operator=(const PageContext&) = delete;

    WebKitWebContext* web_context() const;

    // The address a window loads for `url`: a relative one ("index.html",
    // "index.html?settings=general") below the embedded origin or the
    // development server; a full one as it is.
    std::string page_url(std::string_view url) const;

    // A new page view (a floating WebKitWebView) for the window `label`,
    // loading `url`, with the page's globals, the bridge and the events.
    GtkWidget* make_page_view(std::string_view label, std::string_view url);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Adds `source` to run in the top frame of every document the views of
// `content` load, before the page's own scripts.
void add_document_start_script(WebKitUserContentManager* content, const std::string& source);

// The asset-scheme address of a local file.
std::string asset_url(const std::filesystem::path& path);

// The local paths among a drag's URIs ("file://…"), in order; the others
// are left out.
std::vector<std::filesystem::path> dropped_paths(const std::vector<std::string>& uris);

}  // namespace norv::shell
