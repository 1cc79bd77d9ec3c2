// The window-size file "window-sizes.json": the last size of each window (or
// of the main window on each monitor) by its key, and the rule that keeps a
// window on a monitor. Lengths are logical pixels.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-support/io_error.h"

namespace norv {

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// By key, in ascending byte order, as the file is written.
using WindowSizes = std::map<std::string, Size, std::less<>>;

struct ScreenRect {
    double x = 0;  // the top-left corner; y grows downwards
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One size, as {"width":…,"height":…} (other keys skipped) or [width, height].
// No range check: the callers decide what a size of 0 means.
std::expected<Size, brund::json::ParseError> read_size(brund::json::PullReader& reader);

// The whole file's text; any bad member fails the whole map. A key given
// twice keeps its last size.
std::expected<WindowSizes, brund::json::ParseError> read_window_sizes(std::string_view text);

// Compact, keys in byte order, numbers in their shortest exact form.
std::string write_window_sizes(const WindowSizes& sizes);

// A missing file is an empty map; a malformed one is an error (EINVAL, or
// ENODATA when the text ends early), never a part of the map.
std::expected<WindowSizes, brund::IoError> load_window_sizes(const std::filesystem::path& file);

// Sets the size unless it is not positive and finite, or is within 2 pixels
// of a valid stored size in both dimensions; true when the map changed.
bool record_window_size(WindowSizes& sizes, std::string_view key, double width, double height);

// Writes the map atomically, readable by the owner only, making the folder.
std::expected<void, brund::IoError> store_window_sizes(const WindowSizes& sizes,
                                                       const std::filesystem::path& file);

// Where `window` has to go to lie on `area`: none when it lies within the
// area grown by `margin` on every side, or when either rectangle is unusable
// (a coordinate not finite, a length not finite and above zero). Otherwise
// it is shrunk to the area and keeps its place as far as the area allows,
// or is centred on the area when its centre lies off it.
std::optional<ScreenRect> fit_window_to_area(const ScreenRect& window, const ScreenRect& area, double margin);

}  // namespace norv
