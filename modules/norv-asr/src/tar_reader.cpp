/*
 * Walks a tar stream forward only, one 512-byte header at a time. `next()` first reads past what
 * is left of the previous entry, then collects long-name and pax records until a real entry's
 * header turns up. It leaves that entry's data length in `remaining_` and the filler after it in
 * `padding_`; `read()` uses up the first, and the following `next()` skips the rest of both.
 * Keeping these two in step with the source is what makes each header read start on a block
 * boundary.
 */
#include "tar_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <string_view>

namespace norv {

namespace {

constexpr std::size_t block = 512;
// Longer long names or pax records than this are refused rather than held.
constexpr std::uint64_t max_record = 1 << 20;
// Larger entries are refused: the data and its padding must add up without
// wrapping, or a skip would land inside the data and read it as headers.
constexpr std::uint64_t max_entry_size = std::numeric_limits<std::int64_t>::max();

brund::IoError damaged(std::string text) {
    return brund::IoError::with_text(EINVAL, std::move(text));
}

// A header text field ends at its first NUL, or fills its whole width with no terminator at all.
std::string_view field(const std::array<char, block>& header, std::size_t offset, std::size_t length) {
    std::string_view text(header.data() + offset, length);
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Reads a numeric header field in either of its two encodings. As octal, "00000001750" gives 1000;
// blank or NUL-filled fields count as 0, and other text yields nothing.
std::optional<std::uint64_t> number(const std::array<char, block>& header, std::size_t offset,
                                    std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data() + offset);
    if (bytes[0] & 0x80) {
        // Base-256 for values that do not fit the octal digits; a set second
        // bit makes the value negative.
        if (bytes[0] & 0x40) return std::nullopt;
        std::uint64_t value = bytes[0] & 0x7f;
        for (std::size_t i = 1; i < length; ++i) {
            // The shift by 8 would push out the top byte, so a value already using it is refused
            // instead of wrapping.
            if (value >> 56) return std::nullopt;
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    std::string_view text(header.data() + offset, length);
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return 0;
    text.remove_prefix(start);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
    if (error != std::errc{})
        return text.empty() || text[0] == '\0' ? std::optional<std::uint64_t>(0) : std::nullopt;
    // Digits must run to the field's end or stop at a space or NUL; "123x" is refused, not read as
    // 83.
    if (end != text.data() + text.size() && *end != ' ' && *end != '\0') return std::nullopt;
    return value;
}

bool checksum_matches(const std::array<char, block>& header) {
    const auto stored = number(header, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < block; ++i) {
        // The checksum's own eight bytes are summed as spaces, because the sum was made before it
        // was stored. Bytes count as unsigned, so names with bytes above 127 add up the same on
        // every platform.
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    }
    return sum == *stored;
}

std::expected<std::string, brund::IoError> entry_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return std::unexpected(damaged("tar: entry name holds a NUL byte"));
    return std::string(name);
}

// The "path" of a pax record list ("<length> <key>=<value>\n" ...), if any.
std::expected<std::optional<std::string>, brund::IoError> pax_path(std::string_view records) {
    std::optional<std::string> path;
    while (!records.empty()) {
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(records.data(), records.data() + records.size(), length);
        // The newline test also proves that the length reaches past the digits and the space,
        // which hold no newline. The `remove_prefix` below therefore stays inside the record.
        if (error != std::errc{} || end == records.data() + records.size() || *end != ' ' ||
            length > records.size() || length < 2 || records[length - 1] != '\n') {
            return std::unexpected(damaged("tar: damaged pax header"));
        }
        std::string_view record = records.substr(0, length - 1);
        record.remove_prefix(static_cast<std::size_t>(end - records.data()) + 1);
        const auto equals = record.find('=');
        if (equals == std::string_view::npos) return std::unexpected(damaged("tar: damaged pax header"));
        if (record.substr(0, equals) == "path") {
            auto name = entry_name(record.substr(equals + 1));
            if (!name) return std::unexpected(std::move(name).error());
            path = std::move(*name);
        }
        records.remove_prefix(length);
    }
    return path;
}

}  // namespace

// A source may hand over fewer bytes than asked for, so this loops until `out` is full. A stream
// that ends early is an error here, unlike at a header boundary.
std::expected<void, brund::IoError> TarReader::read_exact(std::span<char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto got = source_(out.subspan(filled));
        if (!got) return std::unexpected(std::move(got).error());
        if (*got == 0) return std::unexpected(brund::IoError::other("tar: archive ends inside an entry"));
        filled += *got;
    }
    return {};
}

// Skips by reading into a scratch buffer, as the source offers no seek.
std::expected<void, brund::IoError> TarReader::skip(std::uint64_t count) {
    std::array<char, 8192> scratch;
    while (count > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
        auto done = read_exact(std::span(scratch.data(), take));
        if (!done) return done;
        count -= take;
    }
    return {};
}

std::expected<std::string, brund::IoError> TarReader::read_text(std::uint64_t size) {
    // Checked before the string is allocated, so a header's size field cannot demand a huge
    // buffer.
    if (size > max_record) return std::unexpected(damaged("tar: extended header too long"));
    std::string text(static_cast<std::size_t>(size), '\0');
    auto done = read_exact(std::span(text.data(), text.size()));
    if (!done) return std::unexpected(std::move(done).error());
    // A size of 1000 leaves 24 bytes of filler; the outer modulo turns the 512 of an exact
    // multiple such as 1024 into 0.
    auto padded = skip((block - size % block) % block);
    if (!padded) return std::unexpected(std::move(padded).error());
    return text;
}

std::expected<std::optional<TarEntry>, brund::IoError> TarReader::next() {
    {
        auto skipped = skip(remaining_ + padding_);
        if (!skipped) return std::unexpected(std::move(skipped).error());
        remaining_ = padding_ = 0;
    }
    // Lives across loop rounds: a name record comes before the header it belongs to, and a later
    // record replaces an earlier one.
    std::optional<std::string> long_name;
    for (;;) {
        std::array<char, block> header{};
        std::size_t filled = 0;
        // Not `read_exact`, because a stream that ends right before a header is a normal end of
        // the archive. Ending partway through one, or straight after a name record, is an error.
        while (filled < block) {
            auto got = source_(std::span(header.data() + filled, block - filled));
            if (!got) return std::unexpected(std::move(got).error());
            if (*got == 0) break;
            filled += *got;
        }
        if (filled == 0 && !long_name) return std::nullopt;  // no end blocks: still the end
        if (filled < block)
            return std::unexpected(brund::IoError::other("tar: archive ends inside a header"));
        // Must come before the checksum test: an all-zero block sums to 256, from the eight
        // assumed spaces, but stores 0.
        if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) return std::nullopt;
        if (!checksum_matches(header)) return std::unexpected(damaged("tar: header checksum mismatch"));

        const auto size = number(header, 124, 12);
        if (!size || *size > max_entry_size) return std::unexpected(damaged("tar: damaged entry size"));
        const char type = header[156];
        if (type == 'L' || type == 'x') {
            auto text = read_text(*size);
            if (!text) return std::unexpected(std::move(text).error());
            if (type == 'L') {
                // NULs end the name; one inside it is refused.
                std::string_view name = *text;
                name = name.substr(0, name.find_last_not_of('\0') + 1);
                auto checked = entry_name(name);
                if (!checked) return std::unexpected(std::move(checked).error());
                long_name = std::move(*checked);
            } else {
                auto path = pax_path(*text);
                if (!path) return std::unexpected(std::move(path).error());
                if (*path) long_name = std::move(**path);
            }
            continue;
        }
        // These records are read only to get past their data and filler; nothing in them is
        // applied to the entry.
        if (type == 'K' || type == 'g') {
            auto text = read_text(*size);
            if (!text) return std::unexpected(std::move(text).error());
            continue;
        }

        TarEntry entry;
        entry.type = type;
        entry.size = *size;
        if (long_name) {
            entry.path = std::move(*long_name);
        } else {
            const std::string_view name = field(header, 0, 100);
            // The prefix field is used only when the magic is exactly "ustar" up to a NUL. The
            // older GNU form has a space there, so it does not match and those bytes are not taken
            // for a path.
            const std::string_view prefix =
                field(header, 257, 6) == "ustar" ? field(header, 345, 155) : std::string_view();
            entry.path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
        }
        // Links and folders carry no data whatever their size field says.
        const bool has_data = entry.is_regular_file() || (type != '1' && type != '2' && type != '5');
        // `entry.size` still reports the stored size for links and folders, while `read()` returns
        // 0 for them at once. Unknown types are taken to have data, so that it is skipped.
        remaining_ = has_data ? entry.size : 0;
        padding_ = has_data ? (block - entry.size % block) % block : 0;
        return entry;
    }
}

// Fills `out` unless the entry's data ends first. The filler is left for `next()`.
std::expected<std::size_t, brund::IoError> TarReader::read(std::span<char> out) {
    if (remaining_ == 0 || out.empty()) return 0;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, out.size()));
    auto done = read_exact(out.first(take));
    if (!done) return std::unexpected(std::move(done).error());
    remaining_ -= take;
    return take;
}

}  // namespace norv
