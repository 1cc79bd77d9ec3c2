// What a registered action declares about itself inside its dispatch JSON
// (titles, whether other programs may offer it, its project parameter, a link
// asking for missing input, palette defaults), its writers, and the lists
// norv builds from the registry: palette commands, the actions offered to the
// sentence resolver and the projects either may fill in. Unreadable JSON never
// fails anything here: it makes a declaration empty (and so not safe) or a
// schema an empty object. Only store queries fail.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-graph/actions.h"
#include "brund-graph/error.h"
#include "brund-graph/reader.h"
#include "brund-json/json.h"
#include "brund-support/ids.h"

namespace brund::graph {

struct TitleAndSafety {
    std::optional<std::string> title_de;
    std::optional<std::string> title_en;
    bool safe = false;
    friend bool operator==(const TitleAndSafety&, const TitleAndSafety&) = default;
};

struct ProjectAndAsk {
    std::optional<std::string> project_param;
    std::optional<std::string> ask_link;
    friend bool operator==(const ProjectAndAsk&, const ProjectAndAsk&) = default;
};

// Titles trimmed of white space, an empty one absent; safe only for the
// boolean true.
TitleAndSafety declaration_title_and_safety(std::string_view dispatch_json);
// Both trimmed, an empty one absent.
ProjectAndAsk declaration_project_and_ask(std::string_view dispatch_json);
// Only the boolean true counts.
bool declaration_user_only(std::string_view dispatch_json);
bool declaration_confirms_in_app(std::string_view dispatch_json);
bool declaration_read_only(std::string_view dispatch_json);

struct DeclaredAction {
    std::string action_id;
    std::string title;
    std::optional<std::string> title_de;
    std::optional<std::string> title_en;
    std::optional<std::string> description;  // the schema's, as stored
    json::Value param_schema = json::Value::object();
    bool requires_params = false;
    SuiteApp app = SuiteApp::Norv;
    std::optional<std::string> project_param;  // for the palette only
    std::optional<std::string> ask_link;       // for the palette only
    friend bool operator==(const DeclaredAction&, const DeclaredAction&) = default;
};

DeclaredAction declared_action_read(const RegisteredAction& action);

struct ProjectChoice {
    std::string id;
    std::string title;
    std::optional<std::string> client;
    friend bool operator==(const ProjectChoice&, const ProjectChoice&) = default;
};

struct PaletteCommand {
    std::string id;
    std::string action_id;
    std::string label;
    std::optional<std::string> label_de;
    std::optional<std::string> label_en;
    std::optional<std::string> description;
    std::optional<ProjectChoice> project;
    std::optional<std::string> ask_link;
    json::Value params = json::Value::object();
    SuiteApp app = SuiteApp::Norv;
    friend bool operator==(const PaletteCommand&, const PaletteCommand&) = default;
};

// The commands of one action: a plain one when it needs no parameters;
// otherwise one per project (the first 25 of `projects`) when its only
// required parameter is its project parameter, then an ask command when its
// ask link is one into its own program.
std::vector<PaletteCommand> palette_commands_build(const DeclaredAction& action,
                                                   const std::vector<ProjectChoice>& projects);

// The safe actions of programs other than core and `own_app`, by action id,
// as commands; projects are read only when some action takes one.
std::expected<std::vector<PaletteCommand>, GraphError> palette_command_list(SuiteReader& reader,
                                                                            SuiteApp own_app);
// The same actions as declared, for the sentence resolver (core excludes
// nothing more).
std::expected<std::vector<DeclaredAction>, GraphError> intent_action_list(SuiteReader& reader,
                                                                          SuiteApp excluded_app);
// Active projects, the most recently tracked first (by wesk's 500 newest time
// entries), then the others by lower-cased title.
std::expected<std::vector<ProjectChoice>, GraphError> project_choices(SuiteReader& reader);

// The declaration's paletteParams object, or an empty object.
json::Value palette_params(std::string_view dispatch_json);
// Sets each default whose member in `params` is missing or a string that is
// blank; other values stay.
void palette_params_apply(json::Value& params, const json::Value& defaults);

// Writers: the dispatch text with the members set or removed, in compact
// form (a text that is no object becomes one holding only these members).
std::string declaration_set_title_and_safety(std::string_view dispatch_json,
                                             const std::optional<std::string>& title_de,
                                             const std::optional<std::string>& title_en, bool safe);
std::string declaration_set_project_and_ask(std::string_view dispatch_json,
                                            const std::optional<std::string>& project_param,
                                            const std::optional<std::string>& ask_link);
std::string declaration_set_user_only(std::string_view dispatch_json, bool user_only);
std::string declaration_set_confirms_in_app(std::string_view dispatch_json, bool confirms_in_app);

}  // namespace brund::graph
