/*
 * Checks the list of tools that the server offers and the links from tools to their HTML views.
 * Each test walks the JSON array from mcp_tool_list() and compares it by tool name with
 * expectations written out here, so adding, removing or reordering a tool means editing these
 * tables too. The last test passes the list through tool_view_links(), which adds the view links
 * to its result and must leave the plain list without them.
 */
#include "brund-mcp/tool_catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace brund::mcp {
namespace {

using json::Value;

// Keeps the order of the array, so the comparison below fails on a reordered list as well as on a
// missing or extra tool.
std::vector<std::string> names(const Value& tools) {
    std::vector<std::string> out;
    for (const auto& tool : tools) out.push_back(tool["name"]);
    return out;
}

TEST(ToolCatalogue, TenToolsInTheirOrderWithPlainSchemas) {
    const Value& tools = mcp_tool_list();
    EXPECT_EQ(names(tools),
              (std::vector<std::string>{"search", "get_node", "traverse", "list_projects", "list_actions",
                                        "invoke_action", "get_meeting_transcript", "list_nodes",
                                        "get_engagement_summary", "setup_tracking"}));
    // A tool that is not in this map, such as list_projects, must have no "required" key at all;
    // an empty array would fail too.
    const std::map<std::string, std::vector<std::string>> required{
        {"search", {"query"}},         {"get_node", {"urn"}},
        {"traverse", {"from"}},        {"invoke_action", {"action_id"}},
        {"list_nodes", {"node_type"}}, {"setup_tracking", {"project"}},
    };
    for (const auto& tool : tools) {
        const std::string name = tool["name"];
        std::set<std::string> keys;
        for (const auto& [key, _] : tool.items()) keys.insert(key);
        // The whole key set is compared, so an additional key such as "_meta" in the plain list
        // fails here.
        EXPECT_EQ(keys, (std::set<std::string>{"description", "inputSchema", "name"})) << name;
        EXPECT_FALSE(tool["description"].get<std::string>().empty()) << name;
        const Value& schema = tool["inputSchema"];
        EXPECT_EQ(schema["type"], "object") << name;
        ASSERT_TRUE(schema["properties"].is_object()) << name;
        if (auto it = required.find(name); it != required.end()) {
            EXPECT_EQ(schema["required"], Value(it->second)) << name;
        } else {
            EXPECT_FALSE(schema.contains("required")) << name;
        }
        for (const auto& [property, rule] : schema["properties"].items()) {
            std::set<std::string> rule_keys;
            for (const auto& [key, _] : rule.items()) rule_keys.insert(key);
            // This property is a list of strings, so its rule needs "items" as well; every other
            // property may have just a description and a type.
            if (property == "edge_types") {
                EXPECT_EQ(rule["items"], (Value{{"type", "string"}}));
                EXPECT_EQ(rule_keys, (std::set<std::string>{"description", "items", "type"}));
            } else {
                EXPECT_EQ(rule_keys, (std::set<std::string>{"description", "type"}))
                    << name << "." << property;
            }
        }
    }
}

TEST(ToolCatalogue, MoneyAndTranscriptToolsTakeTheConfirmation) {
    for (const auto& tool : mcp_tool_list()) {
        const std::string name = tool["name"];
        const bool takes = tool["inputSchema"]["properties"].contains("sensitive_data_confirmed");
        // The tools left out are list_actions, invoke_action and setup_tracking. Comparing two
        // booleans checks both directions: the property must be there for a sensitive tool and
        // absent for the rest.
        const bool sensitive = name == "search" || name == "get_node" || name == "traverse" ||
                               name == "list_projects" || name == "get_meeting_transcript" ||
                               name == "list_nodes" || name == "get_engagement_summary";
        EXPECT_EQ(takes, sensitive) << name;
    }
}

TEST(ToolCatalogue, ViewLinksOnExactlyTheToolsWithAView) {
    const Value linked = tool_view_links(mcp_tool_list());
    const std::map<std::string, std::string> views{
        {"search", "ui://brund/search-results.html"},
        {"get_meeting_transcript", "ui://brund/meeting-recap.html"},
        {"list_nodes", "ui://brund/time-entries.html"},
        {"get_engagement_summary", "ui://brund/time-entries.html"},
    };
    for (const auto& tool : linked) {
        const std::string name = tool["name"];
        if (auto view = views.find(name); view != views.end()) {
            // The same address is expected twice, once nested under "ui" and once under the flat
            // key "ui/resourceUri", with no other key beside them.
            EXPECT_EQ(tool["_meta"], (Value{{"ui", Value{{"resourceUri", view->second}}},
                                            {"ui/resourceUri", view->second}}));
        } else {
            EXPECT_FALSE(tool.contains("_meta")) << name;
        }
    }
    // The first tool is search, which has a link in the linked list, so finding none here shows
    // that linking did not change the plain list.
    EXPECT_FALSE(mcp_tool_list()[0].contains("_meta"));
}

}  // namespace
}  // namespace brund::mcp
