/*
 * Turns Msg values into bytes and back. A payload is a four-byte big-endian header length, a JSON
 * header whose "t" names the kind, and then raw body bytes. msg_encode visits the message and lets
 * the matching write_fields add its keys; msg_decode_view checks the lengths, read_header collects
 * the JSON members, and read_kind runs them through a table of fields for that kind. Both
 * directions share the name arrays, whose positions serve as variant indexes and enum values.
 * Helpers for chunk counts, UUID text and display text round it off.
 */
#include "brund-remote/messages.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "brund-json/json.h"
#include "brund-support/text.h"

namespace brund::remote {
namespace {

namespace json = brund::json;
using json::Value;

// The order is that of the alternatives in Msg: msg_kind_name looks names up by variant index, and
// the case numbers in read_kind are positions in this list. "need" is at position 6, so case 6
// must build a Need. The assertion below checks the count, not the order, so a new kind has to go
// to the same place in all three.
constexpr std::array<std::string_view, 17> kind_names = {
    "welcome", "claim",        "new_key",           "key_stored", "refused", "offer",
    "need",    "chunk",        "delivered",         "rejected",   "later",   "catalog_request",
    "catalog", "catalog_part", "catalog_unchanged", "bye",        "revoke"};
static_assert(kind_names.size() == std::variant_size_v<Msg>);

// In this and the next three arrays a name's position is the numeric value of its enum constant.
// read_enum casts the position to the enum, and the to_text functions further down index with the
// value, so reordering names changes what both sides of a connection understand.
constexpr std::array<std::string_view, 3> app_names = {"sorle", "norv", "wesk"};
constexpr std::array<std::string_view, 3> item_kind_names = {"receipt", "recording", "time_entry"};
constexpr std::array<std::string_view, 4> later_names = {"busy", "not_ready", "read_only", "no_space"};
constexpr std::array<std::string_view, 4> refuse_names = {"qr_expired", "already_claimed", "not_allowed",
                                                          "busy"};

// ---- writing ----

class Out {
public:
    Out() { text_.reserve(128); }
    // Always writes a comma first, so the first member of an object can't go through here.
    // msg_encode and write_item write theirs with raw.
    void key(std::string_view name) {
        text_ += ',';
        json::append_quoted(text_, name);
        text_ += ':';
    }
    void string(std::string_view value) { json::append_quoted(text_, value); }
    template <class I>
    void integer(I value) {
        // The longest 64-bit integer takes 20 characters with its sign, so 24 are enough and
        // to_chars can't run out of room.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text_.append(digits, end);
    }
    void raw(std::string_view text) { text_ += text; }
    std::string& text() { return text_; }

private:
    std::string text_;
};

// Writes a complete nested object, braces included, whereas the write_fields overloads add members
// to an object that msg_encode opens and closes.
void write_item(Out& out, const ItemMeta& item) {
    out.raw("{\"item_id\":");
    out.string(item.item_id);
    out.key("kind");
    out.string(to_text(item.kind));
    out.key("created_at");
    out.integer(item.created_at);
    out.key("plain_len");
    out.integer(item.plain_len);
    out.key("sha256");
    out.string(item.sha256);
    out.key("name_hint");
    // A missing hint is written as null rather than left out; read_item also accepts an item
    // without the key.
    if (item.name_hint) {
        out.string(*item.name_hint);
    } else {
        out.raw("null");
    }
    out.raw("}");
}

// There is one overload for each alternative of Msg, and std::visit picks it by type, so a new
// alternative without one does not compile. The keys written here must match those in the field
// table in read_kind.
void write_fields(Out& out, const msg::Welcome& m) {
    out.key("app");
    out.string(to_text(m.app));
    out.key("desktop_name");
    out.string(m.desktop_name);
    out.key("desktop_time");
    out.integer(m.desktop_time);
    out.key("claim_required");
    out.raw(m.claim_required ? "true" : "false");
    out.key("refused");
    if (m.refused) {
        out.string(to_text(*m.refused));
    } else {
        out.raw("null");
    }
    out.key("apps");
    out.raw("[");
    for (std::size_t i = 0; i < m.apps.size(); ++i) {
        if (i > 0) out.raw(",");
        out.string(to_text(m.apps[i]));
    }
    out.raw("]");
    out.key("ports");
    out.raw("[");
    // Each entry becomes an array of two, giving for example [["sorle",4000],["norv",4001]], which
    // is the form read_port_pair expects.
    for (std::size_t i = 0; i < m.ports.size(); ++i) {
        if (i > 0) out.raw(",");
        out.raw("[");
        out.string(to_text(m.ports[i].first));
        out.raw(",");
        out.integer(m.ports[i].second);
        out.raw("]");
    }
    out.raw("]");
}
void write_fields(Out& out, const msg::Claim& m) {
    out.key("device_name");
    out.string(m.device_name);
}
void write_fields(Out& out, const msg::NewKey& m) {
    out.key("key");
    out.string(m.key);
}
void write_fields(Out& out, const msg::Refused& m) {
    out.key("reason");
    out.string(to_text(m.reason));
}
void write_fields(Out& out, const msg::Offer& m) {
    out.key("item");
    write_item(out, m.item);
}
void write_fields(Out& out, const msg::Need& m) {
    out.key("item_id");
    out.string(m.item_id);
    out.key("from");
    out.integer(m.from);
}
void write_fields(Out& out, const msg::Chunk& m) {
    out.key("item_id");
    out.string(m.item_id);
    out.key("index");
    out.integer(m.index);
}
void write_fields(Out& out, const msg::Delivered& m) {
    out.key("item_id");
    out.string(m.item_id);
}
void write_fields(Out& out, const msg::Rejected& m) {
    out.key("item_id");
    out.string(m.item_id);
    out.key("reason");
    out.string(m.reason);
}
void write_fields(Out& out, const msg::Later& m) {
    out.key("item_id");
    out.string(m.item_id);
    out.key("code");
    out.string(to_text(m.code));
}
void write_fields(Out& out, const msg::CatalogRequest& m) {
    out.key("have");
    if (m.have) {
        out.integer(*m.have);
    } else {
        out.raw("null");
    }
}
void write_fields(Out& out, const msg::Catalog& m) {
    out.key("generated_at");
    out.integer(m.generated_at);
    out.key("parts");
    out.integer(m.parts);
}
void write_fields(Out& out, const msg::CatalogPart& m) {
    out.key("index");
    out.integer(m.index);
}
// These four kinds have no fields, so their header is just the kind, as in {"t":"bye"}.
void write_fields(Out&, const msg::KeyStored&) {}
void write_fields(Out&, const msg::CatalogUnchanged&) {}
void write_fields(Out&, const msg::Bye&) {}
void write_fields(Out&, const msg::Revoke&) {}

// ---- reading field values ----

using Read = std::expected<void, std::string>;

template <class E, std::size_t N>
std::expected<E, std::string> read_enum(const Value& value, const std::array<std::string_view, N>& names) {
    auto index = json::read_named_index(value, names);
    if (!index) return std::unexpected(std::move(index).error());
    return static_cast<E>(*index);
}

// Gives -1 for anything that is not a hex digit, which read_uuid turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Any standard UUID text form to the lower-case hyphenated one.
std::expected<std::string, std::string> read_uuid(const Value& value) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text).error());
    std::string_view s = *text;
    constexpr std::string_view urn = "urn:uuid:";
    // 45 characters are the 9 of the prefix and a 36-character UUID, and 38 below are the 36 with
    // two braces. Both wrappers are thus taken only around the hyphenated form; 32 bare digits
    // must stand alone.
    if (s.size() == 45 && brund::equals_ignore_ascii_case(s.substr(0, urn.size()), urn)) {
        s.remove_prefix(urn.size());
    } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, 36);
    }
    const bool hyphenated = s.size() == 36;
    if (!hyphenated && s.size() != 32) {
        return std::unexpected(fmt::format(
            "UUID parsing failed: invalid length: expected 32 or 36 characters, found {}", text->size()));
    }
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Hyphens are checked at their four places and left out, so that out collects just the 32
        // digits for either form.
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (s[i] != '-') {
                return std::unexpected(
                    fmt::format("UUID parsing failed: invalid group separator at {}", i + 1));
            }
            continue;
        }
        const int digit = hex_value(s[i]);
        if (digit < 0) {
            // Positions count from one, within the text that is left once a prefix or braces are
            // removed.
            return std::unexpected(fmt::format("UUID parsing failed: invalid character at {}", i + 1));
        }
        out += "0123456789abcdef"[digit];
    }
    // The positions are those of the finished text, so the hyphens must go in from left to right:
    // each insertion moves the later digits along by one, and 32 digits grow to 36 characters.
    out.insert(8, 1, '-');
    out.insert(13, 1, '-');
    out.insert(18, 1, '-');
    out.insert(23, 1, '-');
    return out;
}

// Tells three failures apart: 70000 is an integer out of range, -1 takes the signed branch so that
// the message shows it with its sign, and a string or a fraction is reported as the wrong type.
// Zero is accepted.
std::expected<std::uint16_t, std::string> read_port(const Value& value) {
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        const auto n = value.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint16_t>::max()) return static_cast<std::uint16_t>(n);
        return std::unexpected(json::invalid_value(fmt::format("integer `{}`", n), "u16"));
    }
    if (value.is_number_integer()) {
        return std::unexpected(
            json::invalid_value(fmt::format("integer `{}`", value.get<std::int64_t>()), "u16"));
    }
    return std::unexpected(json::invalid_type(value, "u16"));
}

std::expected<std::pair<RemoteApp, std::uint16_t>, std::string> read_port_pair(const Value& value) {
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a tuple of size 2"));
    if (value.size() != 2) return std::unexpected(json::invalid_length(value.size(), "a tuple of size 2"));
    auto app = read_enum<RemoteApp>(value[0], app_names);
    if (!app) return std::unexpected(std::move(app).error());
    auto port = read_port(value[1]);
    if (!port) return std::unexpected(std::move(port).error());
    return std::pair{*app, *port};
}

// The outer expected carries a failure, the inner optional a null, so "no value given" is not
// mistaken for an error.
std::expected<std::optional<std::int64_t>, std::string> read_optional_i64(const Value& value) {
    if (value.is_null()) return std::optional<std::int64_t>{};
    auto n = json::read_i64(value);
    if (!n) return std::unexpected(std::move(n).error());
    return std::optional<std::int64_t>{*n};
}

// The returned reader refers to names without copying it, so the array must outlive the reader;
// the arrays at the top of the namespace do.
template <class E, std::size_t N>
auto optional_enum(const std::array<std::string_view, N>& names) {
    return [&names](const Value& value) -> std::expected<std::optional<E>, std::string> {
        if (value.is_null()) return std::optional<E>{};
        auto e = read_enum<E>(value, names);
        if (!e) return std::unexpected(std::move(e).error());
        return std::optional<E>{*e};
    };
}

// One field of a kind: its key, whether it must be present, and how its value
// lands in the message.
template <class M>
struct Field {
    std::string_view key;
    bool required;
    // A plain function pointer, so readers must be lambdas without captures. That lets the tables
    // be constexpr.
    Read (*read)(const Value&, M&);
};

// Stores a value that was read, or passes the error on and leaves out as it was. The field tables
// use it for every field.
template <class T, class R>
Read assign(T& out, R&& result) {
    if (!result) return std::unexpected(std::move(result).error());
    out = std::move(*result);
    return {};
}

using Entries = std::vector<std::pair<std::string, Value>>;

// The entries read as the fields of one record, in the entries' order:
// unknown keys skipped, repeated known keys refused, required ones checked.
template <class M, std::size_t N>
std::expected<M, std::string> read_fields(const Entries& entries, const std::array<Field<M>, N>& fields) {
    // Value-initialized, so an optional field that never appears keeps its default.
    M out{};
    std::array<bool, N> seen{};
    for (const auto& [key, value] : entries) {
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].key != key) continue;
            // A repeated key is an error rather than the last value winning, so a header can't be
            // read in two ways.
            if (seen[i]) return std::unexpected(json::duplicate_field(key));
            seen[i] = true;
            if (auto r = fields[i].read(value, out); !r) return std::unexpected(std::move(r).error());
            break;
        }
    }
    // Runs after all entries are read, so a bad value is reported ahead of a missing field. Among
    // several missing fields, the first in the table is named.
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].required && !seen[i]) return std::unexpected(json::missing_field(fields[i].key));
    }
    return out;
}

std::expected<ItemMeta, std::string> read_item(const Value& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct ItemMeta"));
    Entries entries;
    // Copies the members into the list form that read_fields takes, so nested items and whole
    // messages follow the same rules for unknown, repeated and missing keys.
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), it.value());
    static constexpr std::array<Field<ItemMeta>, 6> fields = {{
        {"item_id", true, [](const Value& v, ItemMeta& m) { return assign(m.item_id, read_uuid(v)); }},
        {"kind", true,
         [](const Value& v, ItemMeta& m) { return assign(m.kind, read_enum<ItemKind>(v, item_kind_names)); }},
        {"created_at", true,
         [](const Value& v, ItemMeta& m) { return assign(m.created_at, json::read_i64(v)); }},
        {"plain_len", true,
         [](const Value& v, ItemMeta& m) { return assign(m.plain_len, json::read_u64(v)); }},
        {"sha256", true, [](const Value& v, ItemMeta& m) { return assign(m.sha256, json::read_string(v)); }},
        {"name_hint", false,
         [](const Value& v, ItemMeta& m) { return assign(m.name_hint, json::read_optional_string(v)); }},
    }};
    return read_fields(entries, fields);
}

// Lifts the result for one kind into the Msg variant and passes an error through unchanged.
template <class M>
std::expected<Msg, std::string> as_msg(std::expected<M, std::string> read) {
    if (!read) return std::unexpected(std::move(read).error());
    return Msg{std::move(*read)};
}

// kind is a position in kind_names. Each case with fields declares a table and hands it to
// read_fields; the table's type decides which alternative comes out.
std::expected<Msg, std::string> read_kind(std::size_t kind, const Entries& e) {
    using namespace msg;
    switch (kind) {
        case 0: {
            static constexpr std::array<Field<Welcome>, 7> f = {{
                {"app", true,
                 [](const Value& v, Welcome& m) {
                     return assign(m.app, read_enum<RemoteApp>(v, app_names));
                 }},
                {"desktop_name", true,
                 [](const Value& v, Welcome& m) { return assign(m.desktop_name, json::read_string(v)); }},
                {"desktop_time", true,
                 [](const Value& v, Welcome& m) { return assign(m.desktop_time, json::read_i64(v)); }},
                {"claim_required", true,
                 [](const Value& v, Welcome& m) { return assign(m.claim_required, json::read_bool(v)); }},
                {"refused", false,
                 [](const Value& v, Welcome& m) {
                     return assign(m.refused, optional_enum<RefuseReason>(refuse_names)(v));
                 }},
                {"apps", false,
                 [](const Value& v, Welcome& m) {
                     return assign(m.apps, json::read_list(v, [](const Value& a) {
                                       return read_enum<RemoteApp>(a, app_names);
                                   }));
                 }},
                {"ports", false,
                 [](const Value& v, Welcome& m) {
                     return assign(m.ports, json::read_list(v, read_port_pair));
                 }},
            }};
            return as_msg(read_fields(e, f));
        }
        case 1: {
            static constexpr std::array<Field<Claim>, 1> f = {
                {{"device_name", true,
                  [](const Value& v, Claim& m) { return assign(m.device_name, json::read_string(v)); }}}};
            return as_msg(read_fields(e, f));
        }
        case 2: {
            static constexpr std::array<Field<NewKey>, 1> f = {
                {{"key", true,
                  [](const Value& v, NewKey& m) { return assign(m.key, json::read_string(v)); }}}};
            return as_msg(read_fields(e, f));
        }
        // Kinds without fields never look at the entries, so extra keys are ignored here just as
        // read_fields skips unknown ones.
        case 3:
            return Msg{KeyStored{}};
        case 4: {
            static constexpr std::array<Field<Refused>, 1> f = {
                {{"reason", true, [](const Value& v, Refused& m) {
                      return assign(m.reason, read_enum<RefuseReason>(v, refuse_names));
                  }}}};
            return as_msg(read_fields(e, f));
        }
        case 5: {
            static constexpr std::array<Field<Offer>, 1> f = {
                {{"item", true, [](const Value& v, Offer& m) { return assign(m.item, read_item(v)); }}}};
            return as_msg(read_fields(e, f));
        }
        case 6: {
            static constexpr std::array<Field<Need>, 2> f = {{
                {"item_id", true, [](const Value& v, Need& m) { return assign(m.item_id, read_uuid(v)); }},
                {"from", true, [](const Value& v, Need& m) { return assign(m.from, json::read_u32(v)); }},
            }};
            return as_msg(read_fields(e, f));
        }
        case 7: {
            static constexpr std::array<Field<Chunk>, 2> f = {{
                {"item_id", true, [](const Value& v, Chunk& m) { return assign(m.item_id, read_uuid(v)); }},
                {"index", true, [](const Value& v, Chunk& m) { return assign(m.index, json::read_u32(v)); }},
            }};
            return as_msg(read_fields(e, f));
        }
        case 8: {
            static constexpr std::array<Field<Delivered>, 1> f = {
                {{"item_id", true,
                  [](const Value& v, Delivered& m) { return assign(m.item_id, read_uuid(v)); }}}};
            return as_msg(read_fields(e, f));
        }
        case 9: {
            static constexpr std::array<Field<Rejected>, 2> f = {{
                {"item_id", true,
                 [](const Value& v, Rejected& m) { return assign(m.item_id, read_uuid(v)); }},
                {"reason", true,
                 [](const Value& v, Rejected& m) { return assign(m.reason, json::read_string(v)); }},
            }};
            return as_msg(read_fields(e, f));
        }
        case 10: {
            static constexpr std::array<Field<Later>, 2> f = {{
                {"item_id", true, [](const Value& v, Later& m) { return assign(m.item_id, read_uuid(v)); }},
                {"code", true,
                 [](const Value& v, Later& m) {
                     return assign(m.code, read_enum<LaterCode>(v, later_names));
                 }},
            }};
            return as_msg(read_fields(e, f));
        }
        case 11: {
            static constexpr std::array<Field<CatalogRequest>, 1> f = {
                {{"have", false,
                  [](const Value& v, CatalogRequest& m) { return assign(m.have, read_optional_i64(v)); }}}};
            return as_msg(read_fields(e, f));
        }
        case 12: {
            static constexpr std::array<Field<msg::Catalog>, 2> f = {{
                {"generated_at", true,
                 [](const Value& v, msg::Catalog& m) { return assign(m.generated_at, json::read_i64(v)); }},
                {"parts", true,
                 [](const Value& v, msg::Catalog& m) { return assign(m.parts, json::read_u32(v)); }},
            }};
            return as_msg(read_fields(e, f));
        }
        case 13: {
            static constexpr std::array<Field<CatalogPart>, 1> f = {
                {{"index", true,
                  [](const Value& v, CatalogPart& m) { return assign(m.index, json::read_u32(v)); }}}};
            return as_msg(read_fields(e, f));
        }
        case 14:
            return Msg{CatalogUnchanged{}};
        case 15:
            return Msg{Bye{}};
        // Stands for position 16, the last name. A kind added to kind_names without a case of its
        // own would be read as Revoke, so add the case along with the name.
        default:
            return Msg{Revoke{}};
    }
}

// Reads the header member by member instead of as one value, because a repeated key has to be
// noticed and "t" may stand anywhere among the fields. The other members are kept in entries until
// the whole object has been read, and only then interpreted for the kind found.
std::expected<Msg, json::ParseError> read_header(std::string_view text) {
    json::PullReader reader(text, {.max_depth = 128});
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token != json::Token::Object) {
        // The value is read in full just so that the error can say what was found in place of an
        // object.
        auto found = reader.read_value();
        if (!found) return std::unexpected(std::move(found).error());
        return std::unexpected(reader.error_here(json::invalid_type(*found, "internally tagged enum Msg")));
    }
    if (auto r = reader.begin_object(); !r) return std::unexpected(std::move(r).error());
    std::optional<std::size_t> kind;
    Entries entries;
    std::string name;
    for (;;) {
        auto more = reader.next_member(name);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        if (name == "t") {
            // Checked before the second value is read, so the first kind is never overwritten.
            if (kind) return std::unexpected(reader.error_at_name(json::duplicate_field("t")));
            auto index =
                json::pull(reader, [](const Value& v) { return json::read_named_index(v, kind_names); });
            if (!index) return std::unexpected(std::move(index).error());
            kind = *index;
            continue;
        }
        auto value = reader.read_value();
        if (!value) return std::unexpected(std::move(value).error());
        // name is moved away here and filled again by the next call to next_member.
        entries.emplace_back(std::move(name), std::move(*value));
    }
    if (!kind) return std::unexpected(reader.error_here(json::missing_field("t")));
    auto message = read_kind(*kind, entries);
    if (!message) return std::unexpected(reader.error_here(std::move(message).error()));
    // Comes last, so an error in the fields is reported before anything that finish finds.
    if (auto r = reader.finish(); !r) return std::unexpected(std::move(r).error());
    return std::move(*message);
}

// Needs at least four bytes, which msg_decode_view checks first. Each byte is widened to 32
// unsigned bits before the shift, since a byte promoted to int could overflow when shifted by 24.
std::uint32_t read_be32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Removes control characters, among them tab, carriage return and the range 0x7F to 0x9F, and also
// invisible characters and those that change text direction, which could make a name look like
// another one. A line feed is the one control character the caller can choose to keep.
bool dropped(char32_t c, bool keep_line_feeds) {
    if (c == U'\n') return !keep_line_feeds;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x061C || c == 0xFEFF;
}

}  // namespace

// This and the next two functions index without a range check, so the value must be one of the
// enum's named constants.
std::string_view to_text(RefuseReason reason) {
    return refuse_names[static_cast<std::size_t>(reason)];
}
std::string_view to_text(ItemKind kind) {
    return item_kind_names[static_cast<std::size_t>(kind)];
}
std::string_view to_text(LaterCode code) {
    return later_names[static_cast<std::size_t>(code)];
}

// Puts the header length in front, highest byte first, and appends the body unchanged. The body
// gets no length of its own, since it is whatever follows the header. For {"t":"bye"} the header
// is 11 bytes, so the payload starts with 0, 0, 0, 11 and is 15 bytes long without a body.
std::vector<std::uint8_t> msg_encode(const Msg& message, std::span<const std::uint8_t> body) {
    Out out;
    out.raw("{\"t\":");
    out.string(msg_kind_name(message));
    std::visit([&out](const auto& m) { write_fields(out, m); }, message);
    out.raw("}");
    const std::string& header = out.text();
    const auto length = static_cast<std::uint32_t>(header.size());
    std::vector<std::uint8_t> payload;
    payload.reserve(4 + header.size() + body.size());
    payload.push_back(static_cast<std::uint8_t>(length >> 24));
    payload.push_back(static_cast<std::uint8_t>(length >> 16));
    payload.push_back(static_cast<std::uint8_t>(length >> 8));
    payload.push_back(static_cast<std::uint8_t>(length));
    payload.insert(payload.end(), header.begin(), header.end());
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}

// The body in the result is a view into payload, so the caller must keep those bytes alive while
// using it; msg_decode gives an independent copy.
std::expected<MsgView, std::string> msg_decode_view(std::span<const std::uint8_t> payload) {
    if (payload.size() < 4) return std::unexpected(std::string("short message"));
    const std::uint64_t header_length = read_be32(payload);
    // Subtracts from the size, which is known to be at least 4, instead of adding to a length that
    // came from the sender. With 20 bytes and a header length of 11, 16 >= 11 holds and the body
    // is the 5 bytes from offset 15.
    if (payload.size() - 4 < header_length) return std::unexpected(std::string("truncated header"));
    const std::string_view header(reinterpret_cast<const char*>(payload.data()) + 4, header_length);
    auto message = read_header(header);
    if (!message) return std::unexpected("bad header: " + message.error().message());
    return MsgView{std::move(*message), payload.subspan(4 + header_length)};
}

// Copies the body, so the result stays valid after the payload is gone.
std::expected<DecodedMsg, std::string> msg_decode(std::span<const std::uint8_t> payload) {
    auto view = msg_decode_view(payload);
    if (!view) return std::unexpected(std::move(view).error());
    return DecodedMsg{std::move(view->message),
                      std::vector<std::uint8_t>(view->body.begin(), view->body.end())};
}

std::expected<std::uint32_t, std::string> item_chunk_count(const ItemMeta& item) {
    const std::uint64_t whole = item.plain_len / chunk_size;
    // A partly filled last chunk counts as one, and an empty item still has one chunk. With
    // chunk_size C, a length of 0 gives 0 + 1 = 1, C gives 1 + 0 = 1, and C + 1 gives 1 + 1 = 2.
    const std::uint64_t count =
        whole + ((item.plain_len % chunk_size != 0 || item.plain_len < chunk_size) ? 1 : 0);
    // Chunk indexes travel as 32-bit numbers, so an item that needs more is refused instead of
    // having its count cut short.
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(std::string("item larger than u32 chunks"));
    }
    return static_cast<std::uint32_t>(count);
}

// Wraps the text as a JSON string so that it goes through the very checks used for ids in
// messages.
std::expected<std::string, std::string> uuid_text_normalize(std::string_view text) {
    return read_uuid(Value(std::string(text)));
}

std::string_view msg_kind_name(const Msg& message) {
    return kind_names[message.index()];
}

std::string clean_display_text(std::string_view text, std::size_t max_chars, bool keep_line_feeds) {
    std::string kept;
    std::size_t count = 0;
    // max_chars limits the characters kept, not those looked at: with a limit of 3, "a", U+200B,
    // "b", "c", "d" gives "abc". The loop moves on by c.size, so it relies on decode_utf8
    // reporting at least one byte.
    for (std::size_t offset = 0; offset < text.size() && count < max_chars;) {
        const Utf8Char c = decode_utf8(text, offset);
        // Bytes that are not well-formed UTF-8 are kept as they are and count towards the limit.
        if (!c.well_formed || !dropped(c.value, keep_line_feeds)) {
            kept.append(text.substr(offset, c.size));
            ++count;
        }
        offset += c.size;
    }
    // Trimming comes after the limit, so the result can be shorter than max_chars even when more
    // text followed.
    return std::string(trim(kept));
}

}  // namespace brund::remote
