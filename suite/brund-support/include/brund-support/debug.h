// Developer-facing text forms of error values: a variant's name with its
// payload, compact on one line or expanded over several. Users never see
// these texts; logs and diagnostics do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brund::debug {

enum class Layout { Compact, Expanded };

// One value to print. Build with the functions below.
struct Node {
    enum class Kind { Atom, Tuple, Record, List };
    Kind kind = Kind::Atom;
    std::string label;               // atom text, or the variant name
    std::vector<Node> children;      // tuple payloads, record values, list elements
    std::vector<std::string> names;  // record field names, parallel to children
};

// A variant without payload, printed as its bare name.
Node name(std::string_view variant);
// A variant with unnamed payloads: Name(a, b).
Node tuple(std::string_view variant, std::vector<Node> payloads);
// A variant with named fields: Name { a: x, b: y }.
Node record(std::string_view variant, std::vector<std::pair<std::string, Node>> fields);
// [a, b]; an empty list prints as [].
Node list(std::vector<Node> elements);
// A quoted text (see quoted).
Node text(std::string_view value);
Node integer(std::int64_t value);
Node none();
Node some(Node value);
// A text that is already a debug form (a component's own), printed as is.
Node verbatim(std::string_view form);

std::string render(const Node& node, Layout layout = Layout::Compact);

// The debug form of a text on its own: in quotes, '"' and '\\' escaped, and
// the control characters (U+0000-U+001F, U+007F-U+009F) as \0, \t, \n, \r or
// \u{hex}, e.g. \u{1b}. Other characters and ill-formed UTF-8 bytes are kept
// as they are.
std::string quoted(std::string_view value);

}  // namespace brund::debug
