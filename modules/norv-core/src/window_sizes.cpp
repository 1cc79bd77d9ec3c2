/*
 * Keeps window sizes by key in a JSON file and fits a window rectangle into a screen area. Loading
 * reads the file and parses it into a map, recording changes that map in memory, and storing
 * writes it back whole. Recording never touches the disk, so a caller has to store the map after a
 * change for it to last.
 */
#include "norv-core/window_sizes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "brund-support/atomic_file.h"

namespace norv {

namespace {

using brund::json::ParseError;
using brund::json::PullReader;

// The size is assigned only after the number has been read, so a failed read leaves it as it was.
std::expected<void, ParseError> read_width(PullReader& reader, Size& size) {
    auto number = brund::json::pull(reader, brund::json::read_f64);
    if (!number) return std::unexpected(std::move(number).error());
    size.width = *number;
    return {};
}

std::expected<void, ParseError> read_height(PullReader& reader, Size& size) {
    auto number = brund::json::pull(reader, brund::json::read_f64);
    if (!number) return std::unexpected(std::move(number).error());
    size.height = *number;
    return {};
}

// Both members are required, so an entry with only a width fails the whole parse instead of
// getting a default height.
constexpr std::array<brund::json::RecordField<Size>, 2> size_fields{{
    {"width", brund::json::Presence::Required, &read_width},
    {"height", brund::json::Presence::Required, &read_height},
}};

// NaN, infinity, zero and negative lengths all fail. Parsing does not apply this test, so loaded
// sizes can still fail it, which is why record_window_size checks the stored ones too.
bool valid(double length) {
    return std::isfinite(length) && length > 0;
}

}  // namespace

std::expected<Size, ParseError> read_size(PullReader& reader) {
    return brund::json::pull_record(reader, "struct Size", size_fields);
}

std::expected<WindowSizes, ParseError> read_window_sizes(std::string_view text) {
    PullReader reader(text);
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token != brund::json::Token::Object) {
        // The value is read in full so that the error can name the type that was found. Malformed
        // input reports its own parse error first.
        auto found = reader.read_value();
        if (!found) return std::unexpected(std::move(found).error());
        return std::unexpected(reader.error_here(brund::json::invalid_type(*found, "a map")));
    }
    if (auto opened = reader.begin_object(); !opened) return std::unexpected(std::move(opened).error());
    WindowSizes sizes;
    std::string key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        auto size = read_size(reader);
        if (!size) return std::unexpected(std::move(size).error());
        // If a key comes up twice, the later size replaces the earlier one. One bad entry discards
        // all the sizes read so far.
        sizes.insert_or_assign(key, *size);
    }
    if (auto finished = reader.finish(); !finished) return std::unexpected(std::move(finished).error());
    return sizes;
}

std::string write_window_sizes(const WindowSizes& sizes) {
    std::string out;
    brund::json::Writer writer(out);
    writer.begin_object();
    for (const auto& [key, size] : sizes) {
        writer.key(key).begin_object();
        writer.field("width", size.width);
        writer.field("height", size.height);
        writer.end_object();
    }
    writer.end_object();
    return out;
}

std::expected<WindowSizes, brund::IoError> load_window_sizes(const std::filesystem::path& file) {
    auto text = brund::read_file(file);
    if (!text) {
        // A missing file is the normal first start and counts as an empty map. Other read errors
        // are passed on, so the caller can tell "nothing stored" from "could not read".
        if (text.error().code == ENOENT) return WindowSizes{};
        return std::unexpected(std::move(text).error());
    }
    auto sizes = read_window_sizes(*text);
    if (!sizes) {
        // Text that stops too soon becomes ENODATA and other malformed text EINVAL. The choice
        // rests on the wording of the parser's reason, so changing that wording changes the code
        // reported here.
        const bool ended_early = sizes.error().reason.starts_with("EOF while");
        return std::unexpected(brund::IoError::with_text(ended_early ? ENODATA : EINVAL,
                                                         sizes.error().message(), "read " + file.string()));
    }
    return std::move(*sizes);
}

// Returns true only when the map has changed, which tells the caller that there is something to
// store.
bool record_window_size(WindowSizes& sizes, std::string_view key, double width, double height) {
    if (!valid(width) || !valid(height)) return false;
    const auto found = sizes.find(key);
    if (found != sizes.end()) {
        // The stored size stays put when a small change is ignored, so slow drift still adds up:
        // from a stored width of 800, 801.5 is ignored, but 803 is 3 away and gets recorded.
        const Size& stored = found->second;
        // A pixel or two is the window manager's rounding, not a resize.
        if (valid(stored.width) && valid(stored.height) && std::abs(width - stored.width) <= 2.0 &&
            std::abs(height - stored.height) <= 2.0)
            return false;
        found->second = {width, height};
        return true;
    }
    sizes.emplace(std::string(key), Size{width, height});
    return true;
}

std::expected<void, brund::IoError> store_window_sizes(const WindowSizes& sizes,
                                                       const std::filesystem::path& file) {
    // A bare file name has no parent path, and there is then no directory to create.
    if (file.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error)
            return std::unexpected(
                brund::IoError::from_error_code(error, "create " + file.parent_path().string()));
    }
    return brund::write_file_atomic_private(file, write_window_sizes(sizes));
}

// An empty result means "leave the window alone": either a rectangle is unusable, or the window
// already lies within the area widened by m on each side.
std::optional<ScreenRect> fit_window_to_area(const ScreenRect& w, const ScreenRect& a, double m) {
    const auto usable = [](const ScreenRect& r) {
        return std::isfinite(r.x) && std::isfinite(r.y) && valid(r.width) && valid(r.height);
    };
    if (!usable(w) || !usable(a)) return std::nullopt;
    if (w.x >= a.x - m && w.y >= a.y - m && w.x + w.width <= a.x + a.width + m &&
        w.y + w.height <= a.y + a.height + m)
        return std::nullopt;
    // Shrinking comes first so that the clamping below has room: the fitted size never exceeds the
    // area, and the largest allowed x is never left of a.x.
    ScreenRect fitted{0, 0, std::min(w.width, a.width), std::min(w.height, a.height)};
    const double cx = w.x + w.width * 0.5;
    const double cy = w.y + w.height * 0.5;
    // The centre decides. In an area of 1920x1080 at 0,0, a 400x300 window at 1600,100 has its
    // centre at x 1800 and is only pushed back to x 1520. At 1800,100 its centre is at x 2000,
    // outside, so it moves to the middle, 760,390.
    if (a.x <= cx && cx < a.x + a.width && a.y <= cy && cy < a.y + a.height) {
        fitted.x = std::min(std::max(w.x, a.x), a.x + a.width - fitted.width);
        fitted.y = std::min(std::max(w.y, a.y), a.y + a.height - fitted.height);
    } else {
        // The window's monitor has gone: bring it to the middle of this one.
        fitted.x = a.x + (a.width - fitted.width) * 0.5;
        fitted.y = a.y + (a.height - fitted.height) * 0.5;
    }
    return fitted;
}

}  // namespace norv
