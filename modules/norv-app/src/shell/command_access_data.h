// The grants of this build in compact form: one row per command of norv with
// the set of windows that may call it, and the window shell's operations by
// area, each granted to every window or to none. command_access.cpp expands
// them into the table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace norv::command_access_data {

using WindowSet = std::uint16_t;

// A bit per window label, in the order of `labels`.
enum Window : WindowSet {
    Nobody = 0,
    Main = 1u << 0,
    Onboarding = 1u << 1,
    Tray = 1u << 2,
    ScreenshotEditor = 1u << 3,
    TaskPanel = 1u << 4,
    Recorder = 1u << 5,
    Detection = 1u << 6,
    QuickNote = 1u << 7,
    Dictation = 1u << 8,
    Settings = 1u << 9,
    Every = (1u << 10) - 1,
};

inline constexpr std::array<std::string_view, 10> labels = {
    "main",     "onboarding", "tray",      "screenshot-editor", "taskpanel",
    "recorder", "detection",  "quicknote", "dictation",         "settings"};

struct NorvCommand {
    std::string_view name;
    WindowSet windows;
};

enum class ShellGrant {
    None,
    EveryWindow,
    // Declared twice by the shell's own grant sets; the second grant changes
    // nothing but is kept so the table is what the shell declares.
    EveryWindowTwice,
};

struct ShellOperation {
    std::string_view name;  // within its area
    ShellGrant grant;
};

struct ShellArea {
    std::string_view name;  // the operations' prefix and the manifest's component
    std::span<const ShellOperation> operations;
};

// Every command of norv, by name in byte order.
std::span<const NorvCommand> norv_commands();
// Every area of the window shell with a manifest, the operations of each in
// byte order.
std::span<const ShellArea> shell_areas();

// The open-URL operation, the one that reads a scope, and its patterns.
inline constexpr std::string_view open_url_operation = "opener.open_url";
inline constexpr std::array<std::string_view, 4> open_url_patterns = {"mailto:*", "tel:*", "http://*",
                                                                      "https://*"};
// The opening area's permission that carries those patterns.
inline constexpr std::string_view open_url_scope_permission = "allow-default-urls";

}  // namespace norv::command_access_data
