/*
 * Decides how the tray icon behaves and prepares what it shows, while the calls that put it on
 * screen are made by the callers. The backend decisions are pure functions of the arguments passed
 * in: decide_host_action reacts to a host appearing or going away, and decide_outcome_action
 * reacts to the result of an attempt to register the own item. Menu content goes from
 * build_tray_menu_items to tray_menu_entries, and icon content from tray_glyph_for through
 * tray_glyph_png and decode_tray_glyph to tray_pixmap_from_rgba. The last functions turn a click
 * position into an anchor and place the panel inside the work area. No state is kept between
 * calls.
 */
#include "norv-app/shell/tray.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <limits>

#include "brund-support/text.h"
#include "norv-app/shell/tray_actions.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/localize.h"

namespace norv {

// The three glyphs, embedded at configure time (tray_glyphs.cpp.in).
std::span<const std::uint8_t> tray_glyph_default_png();
std::span<const std::uint8_t> tray_glyph_light_png();
std::span<const std::uint8_t> tray_glyph_recording_png();

// The switch has no default case, so a compiler can warn when a new enumerator is left out. The
// return after it serves values outside the enumeration. The other switches here follow the same
// pattern.
std::string_view tray_backend_text(TrayBackend backend) {
    switch (backend) {
        case TrayBackend::None:
            return "None";
        case TrayBackend::AppIndicator:
            return "AppIndicator";
        case TrayBackend::Sni:
            return "Sni";
    }
    return "None";
}

// With AppIndicator a click can be noticed only through the activation filter, so the answer
// depends on whether that filter was installed. Sni needs no such help.
bool tray_click_supported(TrayBackend backend, bool activation_filter_installed) {
    switch (backend) {
        case TrayBackend::Sni:
            return true;
        case TrayBackend::AppIndicator:
            return activation_filter_installed;
        case TrayBackend::None:
            return false;
    }
    return false;
}

// Only Failed and Lost carry outcome.text into the result, between quotes, for example
// Failed("timeout").
std::string sni_outcome_text(const SniAttemptOutcome& outcome) {
    using Kind = SniAttemptOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Registered:
            return "Registered";
        case Kind::Slow:
            return "Slow";
        case Kind::Failed:
            return fmt::format("Failed(\"{}\")", outcome.text);
        case Kind::Lost:
            return fmt::format("Lost(\"{}\")", outcome.text);
    }
    return "Registered";
}

std::string_view host_action_text(HostAction action) {
    switch (action) {
        case HostAction::StartSni:
            return "StartSni";
        case HostAction::Fallback:
            return "Fallback";
        case HostAction::Keep:
            return "Keep";
    }
    return "Keep";
}

std::string outcome_action_text(const OutcomeAction& action) {
    switch (action.kind) {
        case OutcomeAction::Kind::Adopt:
            // Doubled braces are fmt's escape for literal ones, so this gives "Adopt {
            // remove_fallback: true }".
            return fmt::format("Adopt {{ remove_fallback: {} }}", action.remove_fallback);
        case OutcomeAction::Kind::Fallback:
            return "Fallback";
        case OutcomeAction::Kind::Keep:
            return "Keep";
    }
    return "Keep";
}

// With a host present, a new attempt starts only if none is pending, the own item is not already
// in use and the setting allows it; otherwise a second attempt could run beside the first. With
// the host gone, a pending attempt or an active Sni item has lost its ground and gives way to the
// fallback. An AppIndicator or an empty tray without a pending attempt stays as it is.
HostAction decide_host_action(bool present, bool pending, TrayBackend backend, bool own_item_allowed) {
    if (present) {
        if (backend == TrayBackend::Sni || pending || !own_item_allowed) return HostAction::Keep;
        return HostAction::StartSni;
    }
    if (pending || backend == TrayBackend::Sni) return HostAction::Fallback;
    return HostAction::Keep;
}

// Maps the result of a registration attempt to the next step. An empty optional means there is
// nothing to do, which differs from Keep, an explicit decision to leave the backend alone.
std::optional<OutcomeAction> decide_outcome_action(SniAttemptOutcome::Kind outcome, bool pending,
                                                   TrayBackend backend) {
    using Kind = SniAttemptOutcome::Kind;
    using Action = OutcomeAction::Kind;
    switch (outcome) {
        case Kind::Registered:
            // The fallback icon has to go once the own item is registered, or two icons would
            // show. With backend None there is nothing to remove, so the flag is false.
            return OutcomeAction{Action::Adopt, backend == TrayBackend::AppIndicator};
        case Kind::Failed:
            // A fallback that is already showing is kept; it is asked for only when AppIndicator
            // is not the current backend.
            return OutcomeAction{backend == TrayBackend::AppIndicator ? Action::Keep : Action::Fallback};
        case Kind::Slow:
            // A slowness report that arrives after the attempt was settled is stale and must not
            // change the backend.
            if (!pending) return std::nullopt;
            return OutcomeAction{backend == TrayBackend::AppIndicator ? Action::Keep : Action::Fallback};
        case Kind::Lost:
            // Losing the item matters only while it is the active backend. If another backend has
            // taken over, the loss changes nothing.
            return OutcomeAction{backend == TrayBackend::Sni ? Action::Fallback : Action::Keep};
    }
    return OutcomeAction{};
}

bool backend_allows_own_item(std::optional<std::string_view> value) {
    // Unicode white space around it, as from a desktop file, and any ASCII case.
    if (!value) return true;
    // Only this one word forbids the own item: " AppIndicator " is refused after trimming and
    // lowering, while an empty or unknown value still allows it.
    return brund::ascii_lower(brund::trim(*value)) != "appindicator";
}

bool own_tray_item_allowed(const brund::Env& env) {
    return backend_allows_own_item(env.variable("NORV_TRAY_BACKEND"));
}

std::optional<std::string> pick_appindicator_library(const brund::Env& env,
                                                     const std::function<bool(std::string_view)>& loads) {
    // The variable counts by being set; its value is not compared with anything.
    if (env.variable("NORV_NO_APPINDICATOR")) return std::nullopt;
    for (const std::string_view name : appindicator_libraries) {
        // The order of appindicator_libraries is the order of preference. The search stops at the
        // first name that loads, so later names are not tried.
        if (loads(name)) return std::string(name);
    }
    return std::nullopt;
}

std::string appindicator_library_text(const std::optional<std::string>& library) {
    return library ? fmt::format("Some(\"{}\")", *library) : std::string("None");
}

// The labels are localized, but the ids are fixed, because on_tray_menu_item compares them to find
// the action. A new entry needs a branch there as well.
std::vector<TrayMenuItem> build_tray_menu_items(bool recording, std::uint8_t dictation_flags) {
    auto item = [](std::string_view label, std::string_view id, bool enabled = true) {
        return TrayMenuItem{localize(label), std::string(id), enabled};
    };
    const TrayMenuItem separator{std::nullopt, "", true};
    std::vector<TrayMenuItem> items;
    items.push_back(item("Open norv", tray_item_panel));
    items.push_back(separator);
    items.push_back(item(recording ? "Stop recording" : "Start recording", tray_item_record));
    // One bit decides whether the dictation entry exists, the other whether it can be chosen. With
    // only tray_dictation_enabled set the entry is shown disabled; with only
    // tray_has_last_dictation set there is no entry at all.
    if ((dictation_flags & tray_dictation_enabled) != 0) {
        items.push_back(item("Copy last dictation", tray_item_copy_dictation,
                             (dictation_flags & tray_has_last_dictation) != 0));
    }
    items.push_back(item("Dashboard", tray_item_dashboard));
    items.push_back(item("Task Panel", tray_item_task_panel));
    items.push_back(item("Settings", tray_item_settings));
    items.push_back(separator);
    items.push_back(item("Quit", tray_item_quit));
    return items;
}

std::vector<brund::desktop::MenuEntry> tray_menu_entries(std::span<const TrayMenuItem> items) {
    std::vector<brund::desktop::MenuEntry> entries;
    entries.reserve(items.size());
    for (const TrayMenuItem& item : items) {
        brund::desktop::MenuEntry entry;
        // A missing label is what marks a separator; its id and enabled values are not carried
        // over.
        if (item.label) {
            entry.id = item.id;
            entry.label = *item.label;
            entry.enabled = item.enabled;
        } else {
            entry.is_separator = true;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Recording wins over the light setting, so the recording glyph shows in either theme. Only the
// exact value "1" selects the light glyph.
TrayGlyph tray_glyph_for(bool recording, const brund::Env& env) {
    if (recording) return TrayGlyph::Recording;
    return env.variable("NORV_TRAY_LIGHT") == "1" ? TrayGlyph::Light : TrayGlyph::Default;
}

std::span<const std::uint8_t> tray_glyph_png(TrayGlyph glyph) {
    switch (glyph) {
        case TrayGlyph::Default:
            return tray_glyph_default_png();
        case TrayGlyph::Light:
            return tray_glyph_light_png();
        case TrayGlyph::Recording:
            return tray_glyph_recording_png();
    }
    return tray_glyph_default_png();
}

// Reorders each pixel from RGBA to ARGB, the byte order StatusNotifierItem icons use. The pixel
// 10, 20, 30, 255 becomes 255, 10, 20, 30. An empty vector reports input that does not fit its
// stated size.
std::vector<brund::desktop::IconPixmap> tray_pixmap_from_rgba(std::int32_t width, std::int32_t height,
                                                              std::span<const std::uint8_t> rgba) {
    if (width < 0 || height < 0) return {};
    // Four bytes per pixel are required exactly, so a 2 x 2 image needs 16. The loop relies on
    // this when it reads up to at + 3. Negative sizes must be rejected first, since the cast would
    // turn them into huge ones.
    if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return {};
    brund::desktop::IconPixmap pixmap{width, height, std::vector<std::uint8_t>(rgba.size())};
    for (std::size_t at = 0; at < rgba.size(); at += 4) {
        pixmap.data[at] = rgba[at + 3];
        pixmap.data[at + 1] = rgba[at];
        pixmap.data[at + 2] = rgba[at + 1];
        pixmap.data[at + 3] = rgba[at + 2];
    }
    return {std::move(pixmap)};
}

// Feeds the PNG bytes through a GdkPixbufLoader and repacks the result. Each failure path frees
// what it holds, logs one warning and returns no pixmaps, so callers see an empty vector and no
// exception from the decoder.
std::vector<brund::desktop::IconPixmap> decode_tray_glyph(std::span<const std::uint8_t> png,
                                                          const brund::Env& env) {
    auto fail = [&](std::string_view why) {
        env.log({brund::LogLevel::Warn, fmt::format("sni: tray glyph not decodable: {}", why), "", ""});
        return std::vector<brund::desktop::IconPixmap>{};
    };
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string why = error ? error->message : "no PNG loader";
        if (error) g_error_free(error);
        return fail(why);
    }
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != FALSE;
    // Closed once, whatever the write did; its own error counts only after a good write.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
    if (!written || !closed) {
        std::string why = error ? error->message : "not a PNG image";
        if (error) g_error_free(error);
        g_object_unref(loader);
        return fail(why);
    }
    // The loader owns this pixbuf and no reference is taken here, so the loader must live until
    // the copy with alpha has been made.
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!decoded) {
        g_object_unref(loader);
        return fail("no image");
    }
    // 8-bit RGBA rows without padding, whatever the file held.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    g_object_unref(loader);
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
        if (rgba) g_object_unref(rgba);
        return fail("not 8-bit RGBA");
    }
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<std::uint8_t> packed;
    packed.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int row = 0; row < height; ++row) {
        // Rows start rowstride bytes apart, which may be more than width * 4. Copying only the
        // pixel bytes of each row keeps padding out; with padding included, the size check in
        // tray_pixmap_from_rgba would reject the image. The cast widens the product so that it is
        // not computed in int.
        const guint8* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
        packed.insert(packed.end(), line, line + static_cast<std::ptrdiff_t>(width) * 4);
    }
    g_object_unref(rgba);
    return tray_pixmap_from_rgba(width, height, packed);
}

// A glyph that cannot be decoded leaves icon_pixmap empty, and the item is still built with its id
// and title. The PNG is decoded again on each call.
brund::desktop::SniItemState build_sni_item_state(bool recording, const brund::Env& env) {
    brund::desktop::SniItemState state;
    state.id = "norv";
    state.title = "norv";
    state.status = brund::desktop::SniStatus::Active;
    state.category = brund::desktop::SniCategory::ApplicationStatus;
    state.icon_pixmap = decode_tray_glyph(tray_glyph_png(tray_glyph_for(recording, env)), env);
    state.tool_tip.title = "norv";
    return state;
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Converting a double outside the
// target range is undefined behaviour, so NaN becomes 0 and larger values, infinities included,
// stop at the limits before the cast.
std::int32_t round_to_i32(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

namespace {

// The unsigned counterpart for sizes: negative values and NaN become 0.
std::uint32_t round_to_u32(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

}  // namespace

// A click at exactly 0, 0 is taken as carrying no position. Otherwise the anchor is a square of 24
// scaled units centred on the click: at 100, 50 with scale 2 it starts at 76, 26 and is 48 wide
// and high.
std::optional<PanelAnchor> tray_click_anchor(double x, double y, double scale) {
    if (x == 0 && y == 0) return std::nullopt;
    const double c = 12 * scale;
    return PanelAnchor{round_to_i32(x - c), round_to_i32(y - c), round_to_u32(2 * c), round_to_u32(2 * c)};
}

// Aligns the panel's right edge with the anchor's and opens it away from the nearer screen edge.
// In a 1920 x 1040 area at 0, 0 with scale 1, a 400 x 600 panel for right 1910, top 0 and anchor
// height 24 lands at 1510, 30. With top 1016 it opens upward, at y 410.
PanelPosition place_tray_panel(double right, double top, double anchor_height, const ScreenArea& work_area,
                               double scale, double width, double height) {
    const double margin = 6 * scale;
    // When the area is smaller than the panel and its margins, the start
    // edge wins: the panel's top left stays on the screen.
    auto clamp = [](double value, double low, double high) { return std::max(low, std::min(value, high)); };
    const double area_right = work_area.x + work_area.width;
    double x = std::min(right, area_right) - width;
    // The upper bound can fall below the lower one, which std::clamp does not permit. For a 400
    // wide panel in a 300 wide area at 0 and scale 1 the bounds are 6 and -106, and the result is
    // 6.
    x = clamp(x, work_area.x + margin, area_right - width - margin);
    double y =
        top > work_area.y + work_area.height / 2 ? top - height - margin : top + anchor_height + margin;
    y = clamp(y, work_area.y + margin, work_area.y + work_area.height - height - margin);
    return {round_to_i32(x), round_to_i32(y)};
}

}  // namespace norv
