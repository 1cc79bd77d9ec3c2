// The setup_tracking tool: checks the folder an assistant names, gets the
// user's confirmation of it (or, where the client cannot ask, finds it inside
// the client's workspace folders, which the user granted) and only then
// installs the tracking hooks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "brund-mcp/action_tools.h"
#include "brund-mcp/server.h"
#include "brund-support/env.h"

namespace brund::mcp {

// The client's workspace folders, none when the client gave no usable list.
using ListRoots = std::function<std::optional<std::vector<std::filesystem::path>>()>;

struct SetupTrackingContext {
    Env env;
    std::filesystem::path container;
    bool container_is_default = true;
    bool elicitation = false;  // the client declared it can ask the user
    bool roots = false;        // the client declared it can name its workspace folders
    AskUser ask;
    ListRoots list_roots;
    // The server's working folder, used when no directory is passed; none
    // takes the process's.
    std::optional<std::filesystem::path> working_folder;
};

// "Error: setup_tracking refuses {folder}: {reason}. Nothing was written."
std::string setup_refusal(std::string_view folder, std::string_view reason);

bool component_is_hidden(std::string_view component);

// Whether `path` is `folder` or lies below it, by whole components.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The folder rules: the refusal text, or the canonical folder.
std::expected<std::filesystem::path, std::string> setup_folder_check(const SetupTrackingContext& context,
                                                                     std::string_view folder_text);

// The confirmation: the user's yes, else (no question possible or no usable
// answer) the folder inside one of the client's roots. None to go on, or the
// refusal text.
std::optional<std::string> mcp_setup_tracking(const SetupTrackingContext& context,
                                              const std::filesystem::path& folder, std::string_view project);

// The whole tool call.
ToolResult mcp_setup_tracking_call(const SetupTrackingContext& context, const json::Value& arguments);

}  // namespace brund::mcp
