/*
 * Installs time-tracking hooks in a project folder after checking the folder and getting the
 * user's permission. mcp_setup_tracking_call reads the arguments and chooses the folder,
 * setup_folder_check resolves and vets it, mcp_setup_tracking obtains permission, and only then
 * does hook_install run. Each step can end the call with an error text. The steps after the check
 * work on the resolved path it returns, not on the text that was passed in.
 */
#include "brund-mcp/setup_tracking.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "brund-mcp/hook_install.h"
#include "brund-mcp/tool_call.h"
#include "brund-support/text.h"
#include "tool_text.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Compared through path_is_within, so each entry also covers what lies below it: /usr covers
// /usr/local/x. Of /var only the two listed branches are covered. The /private entries are needed
// because macOS resolves /etc and /var to places below /private.
constexpr std::array<std::string_view, 18> system_folders{"/bin",
                                                          "/sbin",
                                                          "/usr",
                                                          "/etc",
                                                          "/dev",
                                                          "/proc",
                                                          "/sys",
                                                          "/boot",
                                                          "/lib",
                                                          "/lib64",
                                                          "/var/lib",
                                                          "/var/log",
                                                          "/System",
                                                          "/Library",
                                                          "/Applications",
                                                          "/private/etc",
                                                          "/private/var/db",
                                                          "/private/var/log"};

// realpath follows symbolic links and removes ".." parts, and it fails for a path that does not
// exist. It allocates the result with malloc, hence the deleter std::free.
std::optional<fs::path> resolved_path(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

// Falls back to the path as written, so that a home or container that cannot be resolved still
// takes part in the comparisons.
fs::path canonical_or_as_is(const fs::path& path) {
    return resolved_path(path).value_or(path);
}

}  // namespace

std::string setup_refusal(std::string_view folder, std::string_view reason) {
    return to_valid_utf8("Error: setup_tracking refuses " + std::string(folder) + ": " + std::string(reason) +
                         ". Nothing was written.");
}

bool component_is_hidden(std::string_view component) {
    return component.starts_with('.');
}

// Compares whole components and not characters, so /usr2 is not within /usr. A folder counts as
// within itself. The test is purely lexical, so links must be resolved beforehand.
bool path_is_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator shows as an empty last component.
        if (f->empty() && std::next(f) == folder.end()) break;
        // Running out of components in path means that it lies above folder.
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::expected<fs::path, std::string> setup_folder_check(const SetupTrackingContext& context,
                                                        std::string_view folder_text) {
    auto refuse = [&](std::string_view reason) {
        return std::unexpected(setup_refusal(folder_text, reason));
    };
    if (folder_text.empty() || !folder_text.starts_with('/')) {
        return refuse("pass the absolute path of the project folder");
    }
    // Resolved before the other tests, so that a link pointing to /etc is judged as /etc.
    auto folder = resolved_path(fs::path(folder_text));
    if (!folder) return refuse("the folder does not exist");
    struct stat status {};
    if (::stat(folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return refuse("not a folder");
    if (*folder == folder->root_path()) return refuse("the file-system root is not a project folder");
    if (auto home = home_folder(context.env)) {
        auto resolved_home = canonical_or_as_is(*home);
        // The home is the first argument here: this catches the home itself and its parents, such
        // as /home for a home of /home/u.
        if (path_is_within(resolved_home, *folder)) {
            return refuse("the home folder (or a folder above it) is not a project folder");
        }
        if (path_is_within(*folder, resolved_home)) {
            // Only the first component below the home is tested. For a home of /home/u,
            // /home/u/.config/x is refused, while /home/u/work/.cache passes because its first
            // component is "work".
            auto below = folder->lexically_relative(resolved_home);
            if (!below.empty() && component_is_hidden(below.begin()->native())) {
                return refuse("hidden folders of the home (settings, keys) are not project folders");
            }
        }
    }
    for (auto system : system_folders) {
        if (path_is_within(*folder, fs::path(system)))
            return refuse("a system folder is not a project folder");
    }
    if (path_is_within(*folder, canonical_or_as_is(context.container))) {
        return refuse("the brund container is not a project folder");
    }
    // lstat looks at the entry itself and does not follow it. A link in one of these places would
    // lead the later writes out of the folder that was just checked. Entries that do not exist yet
    // pass.
    for (std::string_view entry : {".wesk", ".claude", ".claude/settings.local.json"}) {
        struct stat link {};
        if (::lstat((*folder / entry).c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return refuse(std::string(entry) + " is a symbolic link");
        }
    }
    return *folder;
}

// Returns nullopt when setup may go ahead and otherwise the error text for the caller. Asking the
// user comes first; the client's workspace folders are consulted only when there was no answer or
// no way to ask.
std::optional<std::string> mcp_setup_tracking(const SetupTrackingContext& context, const fs::path& folder,
                                              std::string_view project) {
    auto trimmed = trim(project);
    if (context.elicitation && context.ask) {
        auto question =
            "Set up automatic Wesk time tracking for project \"" + std::string(trimmed) +
            "\" in this folder?\n" + path_text(folder) +
            "\nThis writes a .wesk file and Claude Code hooks (.claude/settings.local.json) there.";
        // The hooks run a script outside the folder: the user is told where.
        if (auto home = home_folder(context.env)) {
            question +=
                "\nThe hooks run " + path_text(hook_script_path(*home)) + ", which this installs or updates.";
        }
        switch (context.ask(question)) {
            // Allowed and Declined are both final. Only NoAnswer goes on to the workspace folders,
            // so a declined request is not overruled by them.
            case Consent::Allowed:
                return std::nullopt;
            case Consent::Declined:
                return "Error: the user declined setting up tracking in this folder. Nothing was written.";
            case Consent::NoAnswer:
                break;
        }
    }
    if (context.roots && context.list_roots) {
        // Once the client has delivered its list, that list decides: an empty one gives the
        // "outside" error. Without a list the general error at the end applies.
        if (auto roots = context.list_roots()) {
            bool inside = false;
            for (const auto& root : *roots) {
                // The folder is already resolved, so the roots must be too, or a root reached
                // through a link would not match. Roots that cannot be resolved are skipped.
                auto resolved = resolved_path(root);
                if (resolved && path_is_within(folder, *resolved)) inside = true;
            }
            // The client's workspace folders are the user's grant.
            if (inside) return std::nullopt;
            return "Error: " + path_text(folder) +
                   " is outside this client's workspace folders; setup_tracking writes only inside them. "
                   "Nothing was written.";
        }
    }
    return "Error: setup_tracking needs the user's confirmation of the folder, and this AI client can "
           "neither ask "
           "them (MCP elicitation) nor name its workspace folders (MCP roots). Nothing was written. The user "
           "can write "
           "a .wesk file with the project name into the folder themselves.";
}

ToolResult mcp_setup_tracking_call(const SetupTrackingContext& context, const Value& arguments) {
    const auto project = json_string_checked(arguments, "project");
    // There are two layers: the outer one fails with an error text for an unusable value, the
    // inner one is empty when the argument was not given. That is why the string itself is read as
    // **project.
    if (!project) return {project.error(), true};
    if (!*project) return {"Missing 'project'.", true};
    if (trim(**project).empty()) {
        return {"Error: " + TrackingSetupError{TrackingSetupError::Kind::EmptyProject, {}, {}}.message(),
                true};
    }
    const auto directory = json_string_checked(arguments, "directory");
    if (!directory) return {directory.error(), true};
    // Checked before any question goes out, so the user is not asked about a call that would fail
    // over this argument.
    auto client = json_string_checked(arguments, "client");
    if (!client) return {client.error(), true};
    std::string folder_text;
    // The folder comes from the argument, then from the context's working folder, then from the
    // current folder of the process. All three go through the same check.
    if (*directory) {
        folder_text = **directory;
    } else if (context.working_folder) {
        folder_text = context.working_folder->native();
    } else {
        std::error_code error;
        auto here = fs::current_path(error);
        if (error) return {"Error: " + error.message(), true};
        folder_text = here.native();
    }
    auto folder = setup_folder_check(context, folder_text);
    if (!folder) return {std::move(folder).error(), true};
    // A value here is the refusal; an empty result means permission, and only then does the
    // installation below run.
    if (auto refused = mcp_setup_tracking(context, *folder, **project)) return {std::move(*refused), true};

    auto done =
        hook_install(context.env, HookInstallRequest{**project, std::move(*client), *folder,
                                                     context.container, context.container_is_default});
    if (!done) return {to_valid_utf8("Error: " + done.error().message()), true};
    return {std::move(*done), false};
}

}  // namespace brund::mcp
