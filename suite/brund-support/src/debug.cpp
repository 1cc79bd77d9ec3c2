/*
 * Builds small trees of nodes and turns them into text, on one line or spread over indented lines.
 * The builder functions pick the kind of a node and fill its label, its children and, for a
 * record, the field names. Simple values become finished text at once and are kept as atoms.
 * Rendering then walks the tree depth first and adds only brackets, separators and indentation, so
 * any escaping has to happen while building.
 */
#include "brund-support/debug.h"

#include <fmt/format.h>

#include "brund-support/text.h"

namespace brund::debug {

Node name(std::string_view variant) {
    return Node{Node::Kind::Atom, std::string(variant), {}, {}};
}

// Without payloads the result is a bare name, so it renders as "Idle" and not "Idle()".
Node tuple(std::string_view variant, std::vector<Node> payloads) {
    if (payloads.empty()) return name(variant);
    return Node{Node::Kind::Tuple, std::string(variant), std::move(payloads), {}};
}

// names and children run in parallel: the renderer reads names[i] for children[i], so both must
// grow together.
Node record(std::string_view variant, std::vector<std::pair<std::string, Node>> fields) {
    Node node{Node::Kind::Record, std::string(variant), {}, {}};
    for (auto& [field, value] : fields) {
        node.names.push_back(std::move(field));
        node.children.push_back(std::move(value));
    }
    return node;
}

Node list(std::vector<Node> elements) {
    return Node{Node::Kind::List, {}, std::move(elements), {}};
}

// Puts the value in double quotes and escapes what would break the line or not show.
std::string quoted(std::string_view value) {
    std::string out = "\"";
    std::size_t offset = 0;
    while (offset < value.size()) {
        // Whole characters, so that a C1 control (two bytes in UTF-8) is
        // escaped as one; ill-formed bytes pass through as they are.
        const Utf8Char c = decode_utf8(value, offset);
        const std::string_view bytes = value.substr(offset, c.size);
        // Moves on before the switch, because each `continue` in it goes straight to the next
        // character.
        offset += c.size;
        switch (c.value) {
            case U'\0':
                out += "\\0";
                continue;
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        const bool control = c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F);
        if (control) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.value));
        } else {
            out += bytes;
        }
    }
    out += '"';
    return out;
}

Node text(std::string_view value) {
    return name(quoted(value));
}

Node integer(std::int64_t value) {
    return name(std::to_string(value));
}
Node none() {
    return name("None");
}
Node some(Node value) {
    return tuple("Some", {std::move(value)});
}
// Nothing is quoted or escaped here; the caller passes text in its final form.
Node verbatim(std::string_view form) {
    return name(form);
}

namespace {

// `indent` is the column of the line the node starts on; children go 4 further in. Some(3) stays
// "Some(3)" when compact, and expanded it becomes "Some(", then "3," indented by 4, then ")" back
// at the indent.
void render_into(std::string& out, const Node& node, Layout layout, std::size_t indent) {
    const bool expanded = layout == Layout::Expanded;
    const char* open = "(";
    const char* close = ")";
    switch (node.kind) {
        case Node::Kind::Atom:
            out += node.label;
            return;
        case Node::Kind::Tuple:
            break;
        case Node::Kind::Record:
            // The space belongs to the bracket, so a record gives "P { x: 1 }" and, without
            // fields, "P {}".
            open = " {";
            close = "}";
            break;
        case Node::Kind::List:
            open = "[";
            close = "]";
            break;
    }
    out += node.label;
    out += open;
    // Returns before any line break is added, so an empty list is "[]" in both layouts.
    if (node.children.empty()) {
        out += close;
        return;
    }
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (expanded) {
            out += '\n';
            out.append(indent + 4, ' ');
        } else if (i > 0) {
            out += ", ";
        } else if (node.kind == Node::Kind::Record) {
            out += ' ';
        }
        if (node.kind == Node::Kind::Record) {
            out += node.names[i];
            out += ": ";
        }
        render_into(out, node.children[i], layout, indent + 4);
        // In the expanded layout the last child gets a comma too.
        if (expanded) out += ',';
    }
    if (expanded) {
        out += '\n';
        out.append(indent, ' ');
    } else if (node.kind == Node::Kind::Record) {
        out += ' ';
    }
    out += close;
}

}  // namespace

std::string render(const Node& node, Layout layout) {
    std::string out;
    render_into(out, node, layout, 0);
    return out;
}

}  // namespace brund::debug
