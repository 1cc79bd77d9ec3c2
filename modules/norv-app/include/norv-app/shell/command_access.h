// Which window's page may call which command. Every call a page makes, to one
// of norv's commands or to an operation of the window shell itself, passes
// this check before anything runs; the table is fixed when norv is built and
// the same for every run, so any thread may read it without a lock.
//
// Shell operations are named "<area>.<operation>" ("window.close",
// "clipboard.write_text", "opener.open_url"); norv's own commands keep their
// plain names ("get_snapshot"). The two never collide: no command has a dot.
#pragma once

#include <compare>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/forward.h"

namespace norv {

// Where the calling page came from. Local: norv's embedded files (or, in a
// development build, the development server); anything else is Remote and
// no grant names it.
enum class ExecutionContext { Local, Remote };

struct CommandKey {
    std::string command;
    ExecutionContext context = ExecutionContext::Local;

    friend auto operator<=>(const CommandKey&, const CommandKey&) = default;
};

// Orders keys by command name, then context; looks up without a copy of the
// name.
struct CommandKeyLess {
    using is_transparent = void;
    struct View {
        std::string_view command;
        ExecutionContext context;
    };
    static View view(const CommandKey& key) { return {key.command, key.context}; }
    static View view(const View& key) { return key; }
    bool operator()(const auto& left, const auto& right) const {
        const View a = view(left);
        const View b = view(right);
        if (auto order = a.command <=> b.command; order != 0) return order < 0;
        return a.context < b.context;
    }
};

struct CommandGrant {
    ExecutionContext context = ExecutionContext::Local;
    // Glob patterns of the window labels the grant covers.
    std::vector<std::string> windows;
    // Glob patterns of web-view labels; a window here has one web view, so
    // grants name windows only.
    std::vector<std::string> webviews;
    // The scope an operation reads for this grant, by name.
    std::optional<std::string> scope;

    friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

using CommandGrants = std::map<CommandKey, std::vector<CommandGrant>, CommandKeyLess>;

// Entries are JSON objects; the open-URL scope's have the one key "url", a
// pattern where "*" stands for any run of characters, "/" included.
struct AccessScope {
    std::vector<brund::json::Value> allow;
    std::vector<brund::json::Value> deny;
};

// One named permission of a manifest: "allow-<name>" grants exactly its
// command, "deny-<name>" refuses exactly it (the command's name with every
// "_" written "-"). A permission may carry a scope.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<AccessScope> scope;
};

// What one component declares: norv itself, or one area of the window shell.
// The commands of every manifest are the names the check knows.
struct PermissionManifest {
    std::string component;
    // Every command the component offers, granted or not.
    std::vector<std::string> commands;
    std::vector<Permission> permissions;
};

// One call to check. The web view's label is the window's: each window
// holds one web view under its own label.
struct AccessRequest {
    std::string_view command;
    std::string_view window_label;
    std::string_view webview_label;
    ExecutionContext context = ExecutionContext::Local;
};

class CommandAccessTable {
public:
    // Builds the table of this build. Throws std::logic_error when the
    // built-in data contradicts itself (a grant for a command no manifest
    // declares), which is a fault of the build, never of input.
    static CommandAccessTable build();

    // The grants that let the call run (the operation reads its scope
    // through them), or the text the call is refused with: "Command X not
    // found" for a name no component declares, "Command X not allowed by
    // ACL" when no grant matches the window and the page's context.
    std::expected<std::vector<const CommandGrant*>, std::string> check(const AccessRequest& request) const;

    // Whether any component declares the name.
    bool knows(std::string_view command) const { return known_.contains(command); }

    const CommandGrants& grants() const { return grants_; }
    // Grants that refuse a command outright; none in this build.
    const CommandGrants& refusals() const { return refusals_; }
    const std::vector<PermissionManifest>& manifests() const { return manifests_; }
    // Scopes by the operation that reads them; command-bound scopes: none.
    const std::map<std::string, AccessScope, std::less<>>& global_scopes() const { return global_scopes_; }

private:
    CommandGrants grants_;
    CommandGrants refusals_;
    std::vector<PermissionManifest> manifests_;
    std::map<std::string, AccessScope, std::less<>> global_scopes_;
    std::set<std::string, std::less<>> known_;
};

// The table of this build, made on first use.
const CommandAccessTable& command_access_table();

// Nothing when the page in the window `window_label` may call `command`,
// else the text the page's call is refused with (see check). The first form
// is for a page served from norv's own files.
std::optional<std::string> command_refusal(std::string_view window_label, std::string_view command);
std::optional<std::string> command_refusal(std::string_view window_label, std::string_view command,
                                           ExecutionContext context);

// The open-URL operation's scope: nothing when `url` may be opened with the
// user's default program, else "Not allowed to open url <url>"; a page that
// named a program gets " with <program>" after the URL.
std::optional<std::string> open_url_refusal(std::string_view url, std::string_view program = {});

// The identifiers of a command's two permissions.
std::string allow_permission_for(std::string_view command);
std::string deny_permission_for(std::string_view command);

}  // namespace norv
