// The tray as the program runs it, without the desktop: which tray is in
// use and how the own item's attempts and the tray host's comings and goings
// change that, the menu, the glyphs and the item state the own item serves,
// and where a click puts the tray panel. The shell carries the decisions out
// (norv-shell's tray).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-desktop/menu_model.h"
#include "brund-desktop/sni_item.h"
#include "brund-support/env.h"

namespace norv {

enum class TrayBackend : std::uint8_t { None = 0, AppIndicator = 1, Sni = 2 };
std::string_view tray_backend_text(TrayBackend backend);

// Whether a click on the icon reaches norv with this tray; for the
// AppIndicator only while its activation filter is installed.
bool tray_click_supported(TrayBackend backend, bool activation_filter_installed);

// How one attempt of the own item ended, or that it is slow.
struct SniAttemptOutcome {
    enum class Kind { Registered, Failed, Slow, Lost };
    Kind kind = Kind::Registered;
    std::string text;  // Failed and Lost
};
// The variant name; Failed and Lost with their text: Failed("…").
std::string sni_outcome_text(const SniAttemptOutcome& outcome);

enum class HostAction { StartSni, Fallback, Keep };
std::string_view host_action_text(HostAction action);

struct OutcomeAction {
    enum class Kind { Adopt, Fallback, Keep };
    Kind kind = Kind::Keep;
    bool remove_fallback = false;  // Adopt
    bool operator==(const OutcomeAction&) const = default;
};
// "Adopt { remove_fallback: true }", "Fallback", "Keep".
std::string outcome_action_text(const OutcomeAction& action);

// The tray host appeared (`present`) or went away.
HostAction decide_host_action(bool present, bool pending, TrayBackend backend, bool own_item_allowed);
// None: a Slow outcome while no attempt is under way, which does nothing.
std::optional<OutcomeAction> decide_outcome_action(SniAttemptOutcome::Kind outcome, bool pending,
                                                   TrayBackend backend);

// NORV_TRAY_BACKEND: the own item is off only for "appindicator" (white
// space around it and any ASCII case allowed).
bool backend_allows_own_item(std::optional<std::string_view> value);
bool own_tray_item_allowed(const brund::Env& env);

struct TrayMenuItem {
    std::optional<std::string> label;  // none: a separator
    std::string id;
    bool enabled = true;
    bool operator==(const TrayMenuItem&) const = default;
};

// The menu for the recording state and the dictation bits (dictation_state.h:
// tray_dictation_enabled shows "Copy last dictation", tray_has_last_dictation
// enables it), labels localized.
std::vector<TrayMenuItem> build_tray_menu_items(bool recording, std::uint8_t dictation_flags);
std::vector<brund::desktop::MenuEntry> tray_menu_entries(std::span<const TrayMenuItem> items);

// The id of the fallback icon shown through the AppIndicator library.
inline constexpr std::string_view fallback_tray_id = "norv-tray";
// The AppIndicator libraries, in the order they are tried.
inline constexpr std::array<std::string_view, 2> appindicator_libraries = {"libayatana-appindicator3.so.1",
                                                                           "libappindicator3.so.1"};
// The first of the libraries that `loads` opens; none when
// NORV_NO_APPINDICATOR exists (even empty) or none opens.
std::optional<std::string> pick_appindicator_library(const brund::Env& env,
                                                     const std::function<bool(std::string_view)>& loads);
// Some("…") around the file name, or None, as the start-up line writes it.
std::string appindicator_library_text(const std::optional<std::string>& library);

enum class TrayGlyph { Default, Light, Recording };
// Recording wins; else NORV_TRAY_LIGHT exactly "1" picks the dark shape for
// light panels.
TrayGlyph tray_glyph_for(bool recording, const brund::Env& env);
// The glyph's PNG file, held in the program.
std::span<const std::uint8_t> tray_glyph_png(TrayGlyph glyph);
// One ARGB pixmap of the PNG, or none when it cannot be decoded (logged).
std::vector<brund::desktop::IconPixmap> decode_tray_glyph(std::span<const std::uint8_t> png,
                                                          const brund::Env& env);
// Turns decoded RGBA rows into the item's ARGB pixmap; none when the byte
// count does not fit the size.
std::vector<brund::desktop::IconPixmap> tray_pixmap_from_rgba(std::int32_t width, std::int32_t height,
                                                              std::span<const std::uint8_t> rgba);
brund::desktop::SniItemState build_sni_item_state(bool recording, const brund::Env& env);

// The screen rectangle the tray panel is placed against, physical pixels.
struct PanelAnchor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PanelAnchor&) const = default;
};

// A click at (x, y) on a primary monitor of scale `scale`: the square of
// 24 logical pixels around it; none for (0, 0), which hosts send when they
// know no position.
std::optional<PanelAnchor> tray_click_anchor(double x, double y, double scale);

struct ScreenArea {
    double x = 0, y = 0, width = 0, height = 0;
};
struct PanelPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PanelPosition&) const = default;
};
// Where the panel of outer size `width` × `height` goes against the anchor
// edge (right edge `right`, top `top`, height `anchor_height`) inside the
// monitor's work area: right-aligned, above the anchor when it lies in the
// lower half, else below it, a margin of 6 logical pixels from the edges.
PanelPosition place_tray_panel(double right, double top, double anchor_height, const ScreenArea& work_area,
                               double scale, double width, double height);

// Halves away from zero, saturating to the signed 32-bit range (0 for NaN).
std::int32_t round_to_i32(double value);

}  // namespace norv
