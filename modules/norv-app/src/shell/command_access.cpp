/*
 * Decides which window may call which command and which addresses may be opened. A table is built
 * once from static rows: grants per command, a manifest per component and one global scope, all
 * cross-checked before use. Every query then reads that table, and a refusal comes back as text
 * for the caller. An inconsistency in the rows throws instead of giving a partly valid table.
 */
#include "norv-app/shell/command_access.h"

#include <fnmatch.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "brund-json/json.h"
#include "shell/command_access_data.h"

// The helpers live beside the data, so their names meet no other file's in a
// unity batch.
namespace norv::command_access_data {
namespace {

constexpr std::string_view norv_component = "norv";

// Underscores become hyphens in the command part only: "allow-" with "start_now" gives
// "allow-start-now".
std::string permission_name(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    for (char c : command) identifier.push_back(c == '_' ? '-' : c);
    return identifier;
}

// Both permissions of every command a manifest declares; `command_prefix`
// turns the name within the component into the name a page calls.
PermissionManifest declare_manifest(std::string component, std::string_view command_prefix,
                                    std::span<const std::string_view> names) {
    PermissionManifest manifest{std::move(component), {}, {}};
    for (std::string_view name : names) {
        std::string command = std::string(command_prefix) + std::string(name);
        // The permission takes the bare name while its command takes the prefixed one: "close"
        // under "window." gives "allow-close" for "window.close". Permission names are thus
        // distinct only within one manifest.
        manifest.permissions.push_back({allow_permission_for(name), {command}, {}, std::nullopt});
        manifest.permissions.push_back({deny_permission_for(name), {}, {command}, std::nullopt});
        manifest.commands.push_back(std::move(command));
    }
    return manifest;
}

AccessScope open_url_scope() {
    AccessScope scope;
    for (std::string_view pattern : open_url_patterns)
        scope.allow.push_back(brund::json::Value::object({{"url", std::string(pattern)}}));
    return scope;
}

std::vector<std::string> labels_of(WindowSet windows) {
    std::vector<std::string> granted;
    // Bit n stands for labels[n], so the order of labels must agree with the window masks in the
    // data. A mask of 5 yields the first and third labels; bits past the end are ignored.
    for (std::size_t bit = 0; bit < labels.size(); ++bit)
        if (windows & (1u << bit)) granted.emplace_back(labels[bit]);
    return granted;
}

// One grant per window, each with the window's label as its one pattern.
void grant(CommandGrants& grants, const std::string& command, WindowSet windows, int times = 1) {
    // Looking up with [] creates the entry even when no window is granted. An empty list and an
    // absent one give the same refusal in check.
    auto& list = grants[CommandKey{command, ExecutionContext::Local}];
    for (const std::string& label : labels_of(windows))
        for (int i = 0; i < times; ++i) list.push_back({ExecutionContext::Local, {label}, {}, std::nullopt});
}

// The glob rules of the shell's patterns; no flags, so "*" also crosses "/".
// A text with a NUL byte matches nothing: the C matcher would see only the
// part before it.
bool glob_matches(const std::string& pattern, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    return ::fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

bool matches(const CommandGrant& grant, const AccessRequest& request) {
    // The context must be equal, and then either label is enough: a grant naming the window covers
    // it whatever its webview is called.
    if (grant.context != request.context) return false;
    auto matches_label = [](std::string_view label) {
        return [label](const std::string& pattern) { return glob_matches(pattern, label); };
    };
    return std::ranges::any_of(grant.windows, matches_label(request.window_label)) ||
           std::ranges::any_of(grant.webviews, matches_label(request.webview_label));
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace
}  // namespace norv::command_access_data

namespace norv {

namespace data = command_access_data;

std::string allow_permission_for(std::string_view command) {
    return data::permission_name("allow-", command);
}
std::string deny_permission_for(std::string_view command) {
    return data::permission_name("deny-", command);
}

CommandAccessTable CommandAccessTable::build() {
    CommandAccessTable table;

    std::vector<std::string_view> norv_names;
    for (const data::NorvCommand& row : data::norv_commands()) {
        norv_names.push_back(row.name);
        // A command granted to nobody is still declared below, so calling it is answered with "not
        // allowed" and not with "not found".
        if (row.windows != data::Nobody) data::grant(table.grants_, std::string(row.name), row.windows);
    }
    table.manifests_.push_back(data::declare_manifest(std::string(data::norv_component), "", norv_names));

    for (const data::ShellArea& area : data::shell_areas()) {
        std::vector<std::string_view> names;
        const std::string prefix = std::string(area.name) + ".";
        for (const data::ShellOperation& operation : area.operations) {
            names.push_back(operation.name);
            const std::string command = prefix + std::string(operation.name);
            if (operation.grant == data::ShellGrant::EveryWindow)
                data::grant(table.grants_, command, data::Every);
            // Two equal grants per window make check return two entries for such a command, so
            // callers must not take the count as a number of windows.
            if (operation.grant == data::ShellGrant::EveryWindowTwice)
                data::grant(table.grants_, command, data::Every, 2);
        }
        table.manifests_.push_back(data::declare_manifest(std::string(area.name), prefix, names));
    }

    const std::string open_url(data::open_url_operation);
    for (PermissionManifest& manifest : table.manifests_) {
        // Only a manifest that declares the command gets the scoped permission. The global scope
        // below is added regardless, which is why its command is verified at the end.
        if (std::ranges::find(manifest.commands, open_url) == manifest.commands.end()) continue;
        manifest.permissions.push_back(
            {std::string(data::open_url_scope_permission), {open_url}, {}, data::open_url_scope()});
    }
    table.global_scopes_.emplace(open_url, data::open_url_scope());

    // This loop fills known_, so it has to run before the two checks after it. A second insert of
    // the same name means two rows or areas claim one command.
    for (const PermissionManifest& manifest : table.manifests_)
        for (const std::string& command : manifest.commands)
            if (!table.known_.insert(command).second)
                throw std::logic_error("command declared twice: " + command);
    // Without this, a misspelt name in a grant would go unnoticed, since check answers "not found"
    // before it looks at grants.
    for (const auto& [key, grants] : table.grants_)
        if (!table.known_.contains(key.command))
            throw std::logic_error("grant for an undeclared command: " + key.command);
    if (!table.known_.contains(open_url))
        throw std::logic_error("scope for an undeclared command: " + open_url);
    return table;
}

// Three steps in fixed order: unknown commands, then refusals, then grants, so one matching
// refusal outweighs any number of grants. A successful result is never empty, and its pointers
// lead into the table, so they are valid only while it lives unchanged.
std::expected<std::vector<const CommandGrant*>, std::string> CommandAccessTable::check(
    const AccessRequest& request) const {
    if (!knows(request.command))
        return std::unexpected("Command " + std::string(request.command) + " not found");

    const CommandKeyLess::View key{request.command, request.context};
    if (auto refused = refusals_.find(key); refused != refusals_.end())
        if (std::ranges::any_of(refused->second,
                                [&](const CommandGrant& g) { return data::matches(g, request); }))
            return std::unexpected(data::not_allowed_text(request.command));

    std::vector<const CommandGrant*> found;
    if (auto granted = grants_.find(key); granted != grants_.end())
        for (const CommandGrant& g : granted->second)
            if (data::matches(g, request)) found.push_back(&g);
    if (found.empty()) return std::unexpected(data::not_allowed_text(request.command));
    return found;
}

const CommandAccessTable& command_access_table() {
    // Built at the first call, and the language makes concurrent first calls wait for it. If build
    // throws, the exception reaches the caller and the next call builds again.
    static const CommandAccessTable table = CommandAccessTable::build();
    return table;
}

std::optional<std::string> command_refusal(std::string_view window_label, std::string_view command) {
    return command_refusal(window_label, command, ExecutionContext::Local);
}

std::optional<std::string> command_refusal(std::string_view window_label, std::string_view command,
                                           ExecutionContext context) {
    // The one label serves as both window and webview, so a grant by either kind of pattern
    // applies.
    auto granted = command_access_table().check({command, window_label, window_label, context});
    if (granted) return std::nullopt;
    return std::move(granted).error();
}

std::optional<std::string> open_url_refusal(std::string_view url, std::string_view program) {
    const auto& scopes = command_access_table().global_scopes();
    const auto scope = scopes.find(data::open_url_operation);
    auto listed = [&](const std::vector<brund::json::Value>& entries) {
        // An entry without a text "url" matches nothing, so it neither allows nor denies an
        // address.
        return std::ranges::any_of(entries, [&](const brund::json::Value& entry) {
            const auto pattern = entry.find("url");
            return pattern != entry.end() && pattern->is_string() &&
                   data::glob_matches(pattern->get<std::string>(), url);
        });
    };
    // An address needs a match in the allow list and none in the deny list; a missing scope
    // refuses everything. The program plays no part in the decision and only extends the message.
    if (scope != scopes.end() && listed(scope->second.allow) && !listed(scope->second.deny))
        return std::nullopt;
    std::string text = "Not allowed to open url " + std::string(url);
    if (!program.empty()) text += " with " + std::string(program);
    return text;
}

}  // namespace norv
