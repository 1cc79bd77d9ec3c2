/*
 * Serves a fixed table of HTML pages as MCP resources. A uri is looked up by exact match, and its
 * page is put together anew on each call by filling the markers of one template with the view's
 * own title and script and the shared CSS and JavaScript. An unknown uri travels up as an empty
 * optional and becomes an RPC error in the read handler.
 */
#include "brund-mcp/views.h"

#include <array>

#include "brund-mcp/assets.h"

namespace brund::mcp {
namespace {

using json::Value;

struct ViewDefinition {
    std::string_view uri;
    std::string_view name;
    std::string_view description;
    std::string_view title;
    // Points at the asset instead of copying it, so the table does not read it while being built;
    // document_of reads it per call.
    const std::string_view* script;
};

const std::array<ViewDefinition, 3> view_table{{
    {"ui://brund/time-entries.html", "Time entries",
     "Wesk time entries grouped by day, and billing readiness by project.", "brund time entries",
     &assets::view_time_entries_js},
    {"ui://brund/meeting-recap.html", "Meeting recap",
     "A norv meeting: attendees, summary, action items, transcript collapsed.", "brund meeting recap",
     &assets::view_meeting_recap_js},
    {"ui://brund/search-results.html", "Suite search results",
     "Search hits across the brund apps, grouped by kind with the owning app.", "brund search",
     &assets::view_search_results_js},
}};

// Collects the result in a second string, so inserted text is not searched again: "a#b#" with "#"
// replaced by "##" gives "a##b##". The marker must not be empty, or from would stop moving and the
// loop would not end.
void replace_all(std::string& text, std::string_view marker, std::string_view by) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
        out.append(text, from, at - from);
        out.append(by);
        from = at + marker.size();
    }
    out.append(text, from);
    text = std::move(out);
}

const ViewDefinition* find_view(std::string_view uri) {
    for (const auto& view : view_table) {
        if (view.uri == uri) return &view;
    }
    return nullptr;
}

std::string document_of(const ViewDefinition& view) {
    std::string text(assets::view_page_html);
    // Each pass searches the whole text so far, so a CSS or common script marker inside the view's
    // own script is filled too.
    replace_all(text, "/*BRUND_TITLE*/", view.title);
    replace_all(text, "/*BRUND_VIEW_JS*/", *view.script);
    replace_all(text, "/*BRUND_COMMON_CSS*/", assets::view_common_css);
    replace_all(text, "/*BRUND_COMMON_JS*/", assets::view_common_js);
    return text;
}

}  // namespace

Value view_resource_meta() {
    // The domain lists are sent empty: the view asks for no outside origin, and its script and CSS
    // are put into the page text.
    return {{"ui",
             {{"csp",
               {{"connectDomains", Value::array()},
                {"resourceDomains", Value::array()},
                {"frameDomains", Value::array()},
                {"baseUriDomains", Value::array()}}},
              {"prefersBorder", true}}}};
}

Value view_resource_list() {
    auto list = Value::array();
    for (const auto& view : view_table) {
        list.push_back({{"uri", view.uri},
                        {"name", view.name},
                        {"description", view.description},
                        {"mimeType", view_mime_type},
                        {"_meta", view_resource_meta()}});
    }
    return list;
}

std::optional<std::string> view_document(std::string_view uri) {
    const auto* view = find_view(uri);
    if (!view) return std::nullopt;
    return document_of(*view);
}

std::optional<Value> mcp_ui_resource(std::string_view uri) {
    const auto* view = find_view(uri);
    if (!view) return std::nullopt;
    Value contents = {{"uri", view->uri},
                      {"mimeType", view_mime_type},
                      {"text", document_of(*view)},
                      {"_meta", view_resource_meta()}};
    return Value{{"contents", Value::array({std::move(contents)})}};
}

std::expected<Value, RpcError> mcp_resource_read(const Value& params) {
    // The tests run from the outside in, because get_ref below needs a string. A bad shape is an
    // invalid params error, while a well-formed uri outside the table gets the not found code.
    if (!params.is_object() || !params.contains("uri") || !params["uri"].is_string()) {
        return std::unexpected(RpcError{-32602, "Invalid params: missing uri"});
    }
    const auto& uri = params["uri"].get_ref<const std::string&>();
    auto answer = mcp_ui_resource(uri);
    if (!answer) return std::unexpected(RpcError{-32002, "Resource not found: " + uri});
    return std::move(*answer);
}

}  // namespace brund::mcp
