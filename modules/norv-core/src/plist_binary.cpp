// Binary property lists ("bplist00"): a header, the objects, a table of
// object offsets and a 32-byte trailer. Objects refer to each other by index,
// so one object may be shared or, in a damaged file, refer back to itself.
// Written here rather than through libplist, whose reader recurses per level
// (a few hundred kilobytes of nesting overflow the stack) and copies shared
// objects once per reference (a file of a few hundred bytes grows to
// gigabytes).
#include <cstdint>
#include <cstring>

#include "brund-support/text.h"
#include "plist_reader.h"

namespace norv::plist {

namespace {

constexpr std::size_t header_size = 8;
constexpr std::size_t trailer_size = 32;

std::uint64_t big_endian(const unsigned char* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// One object's header, checked against the bounds of the object area.
struct Object {
    Kind kind;
    std::uint64_t count = 0;    // elements, entries, characters or bytes
    std::uint64_t payload = 0;  // offset of the payload in the file
};

class BinaryList {
public:
    explicit BinaryList(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    std::optional<TopLevel> read() {
        if (!read_trailer()) return std::nullopt;
        if (!check_reachable()) return std::nullopt;
        auto top = object(top_);
        if (!top) return std::nullopt;
        TopLevel result{top->kind, {}};
        if (top->kind == Kind::Dictionary) {
            result.keys.reserve(top->count);
            for (std::uint64_t i = 0; i < top->count; ++i) {
                auto key = string_at(ref(top->payload, i));
                if (!key) return std::nullopt;
                result.keys.push_back(std::move(*key));
            }
        }
        return result;
    }

private:
    bool read_trailer() {
        if (size_ < header_size + 1 + 1 + trailer_size || size_ > 0xFFFFFFFFu) return false;
        const unsigned char* t = data_ + size_ - trailer_size;
        offset_width_ = t[6];
        ref_width_ = t[7];
        object_count_ = big_endian(t + 8, 8);
        top_ = big_endian(t + 16, 8);
        table_ = big_endian(t + 24, 8);
        if (offset_width_ < 1 || offset_width_ > 8 || ref_width_ < 1 || ref_width_ > 8) return false;
        if (object_count_ == 0 || top_ >= object_count_) return false;
        const std::uint64_t table_end = size_ - trailer_size;
        if (table_ < header_size + 1 || table_ > table_end) return false;
        if (object_count_ > (table_end - table_) / offset_width_) return false;
        return true;
    }

    // Objects lie between the header and the offset table.
    std::optional<std::uint64_t> offset_of(std::uint64_t index) const {
        std::uint64_t offset = big_endian(data_ + table_ + index * offset_width_, offset_width_);
        if (offset < header_size || offset >= table_) return std::nullopt;
        return offset;
    }

    std::uint64_t ref(std::uint64_t at, std::uint64_t i) const {
        return big_endian(data_ + at + i * ref_width_, ref_width_);
    }

    // Reads the count that follows a marker with 0xF in its low half: an
    // integer object of 1, 2, 4 or 8 bytes.
    std::optional<std::uint64_t> extended_count(std::uint64_t& pos) const {
        if (pos >= table_) return std::nullopt;
        const unsigned char marker = data_[pos++];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return std::nullopt;
        const std::size_t width = std::size_t{1} << (marker & 0x0F);
        if (width > table_ - pos) return std::nullopt;
        std::uint64_t count = big_endian(data_ + pos, width);
        pos += width;
        return count;
    }

    std::optional<Object> object(std::uint64_t index) const {
        auto offset = offset_of(index);
        if (!offset) return std::nullopt;
        std::uint64_t pos = *offset;
        const unsigned char marker = data_[pos++];
        const unsigned high = marker >> 4;
        const unsigned low = marker & 0x0F;
        Object o{Kind::Boolean};
        std::uint64_t unit = 0;  // payload bytes per counted item
        switch (high) {
            case 0x0:
                if (low != 0x8 && low != 0x9) return std::nullopt;
                return o;
            case 0x1:
                if (low > 4) return std::nullopt;
                o = {Kind::Integer, std::uint64_t{1} << low};
                unit = 1;
                break;
            case 0x2:
                if (low != 2 && low != 3) return std::nullopt;
                o = {Kind::Real, std::uint64_t{1} << low};
                unit = 1;
                break;
            case 0x3:
                if (low != 3) return std::nullopt;
                o = {Kind::Date, 8};
                unit = 1;
                break;
            case 0x8:
                o = {Kind::Uid, std::uint64_t{low} + 1};
                unit = 1;
                break;
            case 0x4:
                o.kind = Kind::Data;
                unit = 1;
                break;
            case 0x5:
                o.kind = Kind::String;
                unit = 1;
                break;
            case 0x6:
                o.kind = Kind::String;
                unit = 2;
                break;
            case 0xA:
                o.kind = Kind::Array;
                unit = ref_width_;
                break;
            case 0xC:
                o.kind = Kind::Set;
                unit = ref_width_;
                break;
            case 0xD:
                o.kind = Kind::Dictionary;
                unit = 2 * ref_width_;
                break;
            default:
                return std::nullopt;
        }
        if (high >= 0x4 && high != 0x8) {
            if (low == 0x0F) {
                auto count = extended_count(pos);
                if (!count) return std::nullopt;
                o.count = *count;
            } else {
                o.count = low;
            }
        }
        o.payload = pos;
        const std::uint64_t room = table_ - pos;
        if (o.count > room / unit) return std::nullopt;
        if (high <= 0x3 || high == 0x8) o.count = 0;  // scalars: the count was their width
        return o;
    }

    // Every object reachable from the top is well formed, every reference
    // names an object, dictionary keys are strings, and no container holds
    // itself. Each object is examined once, with a heap stack for the walk.
    bool check_reachable() {
        enum : unsigned char { Unseen, Open, Done };
        std::vector<unsigned char> state(object_count_, Unseen);
        // Offsets and counts fit 32 bits (read() refuses larger files), which
        // keeps a deep chain's stack small.
        struct Step {
            std::uint32_t index;
            std::uint32_t payload;
            std::uint32_t refs;  // references to follow, keys first in a dictionary
            std::uint32_t next = 0;
            std::uint32_t keys;  // leading references that must name strings
        };
        std::vector<Step> stack;
        auto enter = [&](std::uint64_t index) -> bool {
            if (index >= object_count_) return false;
            if (state[index] == Done) return true;
            if (state[index] == Open) return false;  // a cycle
            auto o = object(index);
            if (!o) return false;
            if (o->kind == Kind::String && (data_[*offset_of(index)] >> 4) == 0x6 && !utf16_ok(*o))
                return false;
            if (o->kind != Kind::Array && o->kind != Kind::Set && o->kind != Kind::Dictionary) {
                state[index] = Done;
                return true;
            }
            state[index] = Open;
            const bool dict = o->kind == Kind::Dictionary;
            const auto count = static_cast<std::uint32_t>(o->count);
            stack.push_back({static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(o->payload),
                             dict ? 2 * count : count, 0, dict ? count : 0});
            return true;
        };
        if (!enter(top_)) return false;
        while (!stack.empty()) {
            Step& step = stack.back();
            if (step.next == step.refs) {
                state[step.index] = Done;
                stack.pop_back();
                continue;
            }
            const std::uint64_t target = ref(step.payload, step.next);
            if (step.next < step.keys && !is_string(target)) return false;
            ++step.next;
            if (!enter(target)) return false;  // may grow the stack: step is stale now
        }
        return true;
    }

    bool is_string(std::uint64_t index) const {
        if (index >= object_count_) return false;
        auto offset = offset_of(index);
        if (!offset) return false;
        const unsigned high = data_[*offset] >> 4;
        return high == 0x5 || high == 0x6;
    }

    // UTF-16 text with its surrogates in pairs.
    bool utf16_ok(const Object& o) const {
        for (std::uint64_t i = 0; i < o.count; ++i) {
            const std::uint32_t unit = static_cast<std::uint32_t>(big_endian(data_ + o.payload + 2 * i, 2));
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 1 == o.count) return false;
                const auto low = static_cast<std::uint32_t>(big_endian(data_ + o.payload + 2 * (i + 1), 2));
                if (low < 0xDC00 || low > 0xDFFF) return false;
                ++i;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return false;
            }
        }
        return true;
    }

    std::optional<std::string> string_at(std::uint64_t index) const {
        auto o = object(index);
        if (!o || o->kind != Kind::String) return std::nullopt;
        const auto* p = data_ + o->payload;
        std::string out;
        if ((data_[*offset_of(index)] >> 4) == 0x5) {
            // ASCII strings; a byte above 0x7F is taken as Latin-1.
            for (std::uint64_t i = 0; i < o->count; ++i) brund::append_utf8(out, p[i]);
            return out;
        }
        for (std::uint64_t i = 0; i < o->count; ++i) {
            std::uint32_t unit = static_cast<std::uint32_t>(big_endian(p + 2 * i, 2));
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < o->count) {
                const auto low = static_cast<std::uint32_t>(big_endian(p + 2 * (i + 1), 2));
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            brund::append_utf8(out, unit);
        }
        return out;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t offset_width_ = 0;
    std::size_t ref_width_ = 0;
    std::uint64_t object_count_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t table_ = 0;
};

}  // namespace

std::optional<TopLevel> read_binary(std::string_view bytes) {
    if (!bytes.starts_with("bplist00")) return std::nullopt;
    return BinaryList(bytes).read();
}

}  // namespace norv::plist
