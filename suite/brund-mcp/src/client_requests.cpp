/*
 * Sends requests from the server to the connected MCP client and turns the loosely typed answers
 * into plain results: a consent decision, or the folders the client works in. Each answer is
 * checked for its shape before use, and a missing or malformed one becomes a distinct value
 * instead of an error. Folder addresses arrive as file URIs and are decoded to paths here as well.
 */
#include "brund-mcp/client_requests.h"

#include "brund-support/text.h"

namespace brund::mcp {

using json::Value;

Consent mcp_elicit(McpSession& session, const std::string& message) {
    const Value schema{{"properties", Value{{"allow", Value{{"default", true},
                                                            {"description", "Allow this once"},
                                                            {"title", "Allow"},
                                                            {"type", "boolean"}}}}},
                       {"required", Value::array({"allow"})},
                       {"type", "object"}};
    auto answer = session.client_request("elicitation/create",
                                         Value{{"message", message}, {"requestedSchema", schema}});
    if (!answer || !answer->is_object()) return Consent::NoAnswer;
    auto action = answer->find("action");
    if (action == answer->end() || !action->is_string()) return Consent::NoAnswer;
    // Whatever is not a yes ("decline", "cancel": the question dismissed) is
    // the user's no.
    if (action->get_ref<const std::string&>() != "accept") return Consent::Declined;
    // Accepting is enough by itself, in line with the schema's default of true; only an explicit
    // false for "allow" turns it into a no.
    auto content = answer->find("content");
    if (content != answer->end() && content->is_object()) {
        auto allow = content->find("allow");
        if (allow != content->end() && allow->is_boolean() && !allow->get<bool>()) return Consent::Declined;
    }
    return Consent::Allowed;
}

// Returns nullopt when the client gave no usable list, but an empty vector when it gave a list
// without usable folders. Single bad entries are skipped and don't spoil the rest.
std::optional<std::vector<std::string>> mcp_roots_list(McpSession& session) {
    auto answer = session.client_request("roots/list", Value::object());
    if (!answer || !answer->is_object()) return std::nullopt;
    auto roots = answer->find("roots");
    if (roots == answer->end() || !roots->is_array()) return std::nullopt;
    std::vector<std::string> folders;
    for (const auto& root : *roots) {
        if (!root.is_object()) continue;
        auto uri = root.find("uri");
        if (uri == root.end() || !uri->is_string()) continue;
        if (auto path = file_uri_to_path(uri->get_ref<const std::string&>()))
            folders.push_back(std::move(*path));
    }
    return folders;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::string> file_uri_to_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto authority = uri.substr(0, slash);
    if (!authority.empty() && !equals_ignore_ascii_case(authority, "localhost")) return std::nullopt;
    const auto encoded = uri.substr(slash);
    std::string path;
    path.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path.push_back(encoded[i]);
            continue;
        }
        // Both hex digits must still be there: "/a%2" is rejected, as i is 2 and i + 2 reaches the
        // size of 4.
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = hex_digit(encoded[i + 1]);
        const int low = hex_digit(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked after decoding, because escapes such as %FF can produce bytes that the encoded text
    // didn't show.
    if (!is_utf8(path)) return std::nullopt;
    // Drops the slash before a drive letter, so "/C:/work" becomes "C:/work".
    if (path.size() >= 3 && path[0] == '/' && is_ascii_letter(path[1]) && path[2] == ':') path.erase(0, 1);
    return path;
}

}  // namespace brund::mcp
