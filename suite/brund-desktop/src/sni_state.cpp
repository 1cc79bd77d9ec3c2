/*
 * Compares two snapshots of an item's state and works out what hosts must be told. One pass over
 * the fields fills two lists: signals carrying their arguments, in the order of the checks, and
 * property names for PropertiesChanged. Equal snapshots leave both empty. Arguments are read from
 * the new snapshot, so swapping the two would announce stale values.
 */
#include "brund-desktop/sni_item.h"

namespace brund::desktop {

SniChangeSet sni_state_changes(const SniItemState& p, const SniItemState& n) {
    SniChangeSet changes;
    auto& signals_out = changes.signals_to_send;
    auto& names = changes.changed_properties;
    using Kind = SniSignal::Kind;

    if (p.title != n.title) {
        signals_out.push_back({Kind::NewTitle, {}});
        names.push_back("Title");
    }
    if (p.icon_theme_path != n.icon_theme_path) {
        signals_out.push_back({Kind::NewIconThemePath, {n.icon_theme_path}});
        names.push_back("IconThemePath");
    }
    // A new theme path changes how the icon name resolves, so the host
    // must fetch the icon again too.
    if (p.icon_name != n.icon_name || p.icon_pixmap != n.icon_pixmap ||
        p.icon_theme_path != n.icon_theme_path) {
        // One signal covers all three causes, while the names stay exact. If just the theme path
        // differs, the result is NewIconThemePath then NewIcon, with IconThemePath as the sole
        // name.
        signals_out.push_back({Kind::NewIcon, {}});
        if (p.icon_name != n.icon_name) names.push_back("IconName");
        if (p.icon_pixmap != n.icon_pixmap) names.push_back("IconPixmap");
    }
    // Unlike the main icon, a change in either half names both properties.
    if (p.overlay_icon_name != n.overlay_icon_name || p.overlay_icon_pixmap != n.overlay_icon_pixmap) {
        signals_out.push_back({Kind::NewOverlayIcon, {}});
        names.insert(names.end(), {"OverlayIconName", "OverlayIconPixmap"});
    }
    if (p.attention_icon_name != n.attention_icon_name ||
        p.attention_icon_pixmap != n.attention_icon_pixmap ||
        p.attention_movie_name != n.attention_movie_name) {
        signals_out.push_back({Kind::NewAttentionIcon, {}});
        names.insert(names.end(), {"AttentionIconName", "AttentionIconPixmap", "AttentionMovieName"});
    }
    if (p.tool_tip != n.tool_tip) {
        signals_out.push_back({Kind::NewToolTip, {}});
        names.push_back("ToolTip");
    }
    if (p.status != n.status) {
        signals_out.push_back({Kind::NewStatus, {std::string(sni_status_text(n.status))}});
        names.push_back("Status");
    }
    // Label and guide travel in one signal, so a change to one sends the current value of both.
    if (p.x_ayatana_label != n.x_ayatana_label || p.x_ayatana_label_guide != n.x_ayatana_label_guide) {
        signals_out.push_back({Kind::XAyatanaNewLabel, {n.x_ayatana_label, n.x_ayatana_label_guide}});
        names.insert(names.end(), {"XAyatanaLabel", "XAyatanaLabelGuide"});
    }
    // Hosts have no signal for these; PropertiesChanged alone names them.
    if (p.id != n.id) names.push_back("Id");
    if (p.category != n.category) names.push_back("Category");
    if (p.window_id != n.window_id) names.push_back("WindowId");
    if (p.item_is_menu != n.item_is_menu) names.push_back("ItemIsMenu");
    if (p.x_ayatana_ordering_index != n.x_ayatana_ordering_index) names.push_back("XAyatanaOrderingIndex");
    return changes;
}

}  // namespace brund::desktop
