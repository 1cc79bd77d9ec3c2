// XML property lists, parsed by pugixml (whose parser and document do not
// recurse per level) and checked against the property-list element set.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <pugixml.hpp>

#include "brund-support/text.h"
#include "plist_reader.h"

namespace norv::plist {

namespace {

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_text(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// pugixml's parse_ws_pcdata_single keeps white space that is its element's only child, so an array
// holding a single space has a text node here and must still count as empty. A CDATA section is
// never blank, even with only spaces in it, so containers refuse it.
bool is_blank_text(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata && brund::trim(node.value()).empty();
}

// The character content of a scalar element; none when it holds elements.
std::optional<std::string> text_of(const pugi::xml_node& element) {
    // CDATA sections split the text into sibling nodes, so the pieces are joined in order: "a", a
    // CDATA section with "b", then "c" give "abc". An element without children gives an empty
    // string, not none.
    std::string out;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (!is_text(child)) return std::nullopt;
        out += child.value();
    }
    return out;
}

// Accepts decimal or 0x hexadecimal from -2^63 up to 2^64 - 1. Only syntax and range matter; the
// number itself is dropped.
bool valid_integer(std::string_view text) {
    text = brund::trim(text);
    bool negative = false;
    // from_chars reads no sign into an unsigned type, so one sign is taken off here; a second one,
    // as in "+-5", then fails the parse.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The whole text must be used up: a bare "0x" stays decimal, stops at the x and is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // A negative number may reach magnitude 9223372036854775808, one more than the largest signed
    // 64-bit value.
    return !negative || magnitude <= std::uint64_t{1} << 63;
}

bool valid_real(std::string_view text) {
    text = brund::trim(text);
    // from_chars takes a leading minus but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number in correct form but too large for a double, such as 1e999, still passes, since only
    // its form is needed.
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return false;
    return end == text.data() + text.size();
}

// 2001-02-03T04:05:06Z
bool valid_date(std::string_view text) {
    text = brund::trim(text);
    // Each d stands for one digit, every other character for itself. Only this shape is checked,
    // not the range of the fields.
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool ok = pattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

// Checks the alphabet only; padding and length are not looked at, and empty data passes.
bool valid_base64(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/' || c == '=' || is_xml_space(c);
        if (!ok) return false;
    }
    return true;
}

// Sets and UIDs have no element here. "key" and "plist" give none too, so callers must deal with
// keys before asking.
std::optional<Kind> kind_of(std::string_view name) {
    if (name == "dict") return Kind::Dictionary;
    if (name == "array") return Kind::Array;
    if (name == "string") return Kind::String;
    if (name == "data") return Kind::Data;
    if (name == "integer") return Kind::Integer;
    if (name == "real") return Kind::Real;
    if (name == "true" || name == "false") return Kind::Boolean;
    if (name == "date") return Kind::Date;
    return std::nullopt;
}

// One value element with its direct content; the walk visits the children.
bool valid_element(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    auto kind = kind_of(name);
    if (!kind) return false;
    switch (*kind) {
        case Kind::Dictionary: {
            // Flips with each element, so keys and values must alternate. It ends true only after
            // a complete pair or in an empty dictionary; a key without its value leaves it false.
            bool want_key = true;
            for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
                if (is_blank_text(child)) continue;
                if (child.type() != pugi::node_element) return false;
                const bool is_key = std::string_view(child.name()) == "key";
                if (is_key != want_key) return false;
                want_key = !want_key;
            }
            return want_key;
        }
        case Kind::Array:
            for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
                if (is_blank_text(child)) continue;
                // Unknown element names pass here and are refused once valid_tree reaches them.
                if (child.type() != pugi::node_element || std::string_view(child.name()) == "key")
                    return false;
            }
            return true;
        default:
            break;
    }
    auto text = text_of(element);
    if (!text) return false;
    switch (*kind) {
        case Kind::Integer:
            return valid_integer(*text);
        case Kind::Real:
            return valid_real(*text);
        case Kind::Date:
            return valid_date(*text);
        case Kind::Data:
            return valid_base64(*text);
        case Kind::Boolean:
            return brund::trim(*text).empty();
        default:
            return true;  // string
    }
}

// Checks every element under the top value, walking by parent and sibling
// links instead of recursion.
bool valid_tree(const pugi::xml_node& top) {
    pugi::xml_node node = top;
    for (;;) {
        if (node.type() == pugi::node_element) {
            const bool is_key = std::string_view(node.name()) == "key";
            if (is_key ? !text_of(node) : !valid_element(node)) return false;
            // Keys are not entered: text_of has already shown that they hold text alone.
            if (!is_key && node.first_child()) {
                node = node.first_child();
                continue;
            }
        }
        while (node != top && !node.next_sibling()) node = node.parent();
        // The climb ends at the top without looking at its siblings, which lie outside the value.
        if (node == top) return true;
        node = node.next_sibling();
    }
}

// Whether an XML reader would have met a declaration, a document type or an
// element before failing: past a byte-order mark, white space and comments,
// "<?xml", "<!DOCTYPE" or "<" and a name.
bool xml_started(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    for (;;) {
        while (!bytes.empty() && is_xml_space(bytes.front())) bytes.remove_prefix(1);
        if (!bytes.starts_with("<!--")) break;
        // Searching from offset 4 keeps the opening dashes from also closing the comment.
        auto end = bytes.find("-->", 4);
        if (end == std::string_view::npos) return false;
        bytes.remove_prefix(end + 3);
    }
    if (bytes.starts_with("<?xml") || bytes.starts_with("<!DOCTYPE")) return true;
    if (bytes.size() < 2 || bytes[0] != '<') return false;
    const auto c = static_cast<unsigned char>(bytes[1]);
    // Bytes from 0x80 up can begin a non-ASCII name in UTF-8. A digit or a space after the bracket
    // starts no name, so such input is reported as BeforeStart.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

std::optional<TopLevel> read_document(std::string_view bytes) {
    pugi::xml_document document;
    // parse_fragment keeps text outside the root, so stray text is seen.
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_fragment;
    if (!document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto)) return std::nullopt;
    pugi::xml_node root;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        if (is_blank_text(child) || child.type() == pugi::node_doctype) continue;
        // A second element, stray text or a CDATA section beside the root is refused.
        if (child.type() != pugi::node_element || root) return std::nullopt;
        root = child;
    }
    if (!root) return std::nullopt;
    pugi::xml_node top = root;
    if (std::string_view(root.name()) == "plist") {
        // Emptied so that the loop can tell a second value from the first; plist must wrap exactly
        // one.
        top = {};
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
            if (is_blank_text(child)) continue;
            if (child.type() != pugi::node_element || top) return std::nullopt;
            top = child;
        }
        if (!top) return std::nullopt;
    }
    // valid_tree would pass a key as top, yet kind_of has no kind for it, so keys are ruled out
    // first. The dereferences of kind_of and text_of below rely on this line.
    if (std::string_view(top.name()) == "key" || !valid_tree(top)) return std::nullopt;
    TopLevel result{*kind_of(top.name()), {}};
    if (result.kind == Kind::Dictionary) {
        for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element && std::string_view(child.name()) == "key") {
                // Keys stay in document order, repeated ones included.
                result.keys.push_back(*text_of(child));
            }
        }
    }
    return result;
}

}  // namespace

XmlResult read_xml(std::string_view bytes) {
    XmlResult result;
    result.top = read_document(bytes);
    if (!result.top) result.failure = xml_started(bytes) ? XmlFailure::Inside : XmlFailure::BeforeStart;
    return result;
}

}  // namespace norv::plist
