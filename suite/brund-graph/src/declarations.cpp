/*
 * Reads and writes the JSON declarations that apps attach to their registered actions, and builds
 * command lists from them. A list starts from the registry rows, drops those not offered, reads
 * each row into a declared action and, for the palette, expands it into commands. Projects for
 * such commands are ranked by recent time entries. Readers tolerate bad input: a member that is
 * missing or of the wrong type counts as absent. The setters return new JSON text and leave their
 * input alone.
 */
#include "brund-graph/declarations.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "brund-graph/json_text.h"
#include "brund-graph/props.h"
#include "brund-support/text.h"
#include "text_internal.h"

namespace brund::graph {

namespace {

using json::Value;

constexpr std::size_t max_project_commands = 25;
// Counted in bytes of UTF-8, not in characters.
constexpr std::size_t max_ask_link_bytes = 512;
constexpr std::int64_t ranked_time_entries = 500;

Value object_or_empty(std::string_view text) {
    return parse_json_object_or_empty(text);
}

// Gives null for a missing key and for a value that is not an object, so lookups can be nested
// without checks. The pointer leads into the given object and must not outlive it.
const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Blank text counts as absent, so callers never get an empty title, parameter name or link.
std::optional<std::string> trimmed_text(const Value* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const std::string_view text = trim(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Only the JSON boolean counts; 1 or the text "true" does not.
bool is_true(const Value* value) {
    return value && value->is_boolean() && value->get<bool>();
}

bool flag(std::string_view dispatch_json, std::string_view key) {
    // The parsed object is a temporary that lives until the end of this statement. Storing the
    // result of member first and testing it on a later line would read freed memory.
    return is_true(member(object_or_empty(dispatch_json), key));
}

// A schema member that is an object whose type is "string".
bool is_string_property(const Value& schema, std::string_view name) {
    const Value* properties = member(schema, "properties");
    const Value* property = properties ? member(*properties, name) : nullptr;
    const Value* type = property ? member(*property, "type") : nullptr;
    return type && type->is_string() && type->get_ref<const std::string&>() == "string";
}

// A link into the action's own program, printable and of bounded length.
bool ask_link_fits(std::string_view link, SuiteApp app) {
    if (link.size() > max_ask_link_bytes) return false;
    const auto separator = link.find("://");
    if (separator == std::string_view::npos || link.substr(0, separator) != suite_app_text(app)) return false;
    if (separator + 3 >= link.size()) return false;
    for (std::size_t i = 0; i < link.size();) {
        // Tests whole decoded characters, so white space and control characters outside ASCII are
        // refused too.
        const auto c = decode_utf8(link, i);
        if (is_white_space(c.value) || is_control(c.value)) return false;
        i += c.size;
    }
    return true;
}

std::optional<std::string> with_suffix(const std::optional<std::string>& text, std::string_view suffix) {
    if (!text) return std::nullopt;
    return *text + std::string(suffix);
}

std::expected<std::vector<RegisteredAction>, GraphError> offered_rows(SuiteReader& reader,
                                                                      SuiteApp excluded) {
    auto rows = reader.action_registry_list(std::nullopt);
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<RegisteredAction> kept;
    for (auto& row : *rows) {
        // Three kinds of row drop out: those of Core, those of the app the caller excludes, and
        // those whose declaration lacks "safe": true. A row without readable dispatch JSON
        // therefore never appears.
        if (row.app == SuiteApp::Core || row.app == excluded) continue;
        if (!declaration_title_and_safety(row.dispatch_json).safe) continue;
        kept.push_back(std::move(row));
    }
    // Orders by the bytes of the id; rows with equal ids keep the registry's order.
    std::stable_sort(kept.begin(), kept.end(), [](const RegisteredAction& a, const RegisteredAction& b) {
        return a.action_id < b.action_id;
    });
    return kept;
}

}  // namespace

TitleAndSafety declaration_title_and_safety(std::string_view dispatch_json) {
    const Value object = object_or_empty(dispatch_json);
    TitleAndSafety out;
    if (const Value* title = member(object, "title"); title && title->is_object()) {
        out.title_de = trimmed_text(member(*title, "de"));
        out.title_en = trimmed_text(member(*title, "en"));
    }
    out.safe = is_true(member(object, "safe"));
    return out;
}

ProjectAndAsk declaration_project_and_ask(std::string_view dispatch_json) {
    const Value object = object_or_empty(dispatch_json);
    return {trimmed_text(member(object, "projectParam")), trimmed_text(member(object, "askLink"))};
}

bool declaration_user_only(std::string_view dispatch_json) {
    return flag(dispatch_json, "userOnly");
}

bool declaration_confirms_in_app(std::string_view dispatch_json) {
    return flag(dispatch_json, "confirmsInApp");
}

bool declaration_read_only(std::string_view dispatch_json) {
    return flag(dispatch_json, "readOnly");
}

// Leaves project_param and ask_link unset, since they come from a separate read of the dispatch
// JSON; palette_command_list adds them before it builds commands.
DeclaredAction declared_action_read(const RegisteredAction& action) {
    const auto titles = declaration_title_and_safety(action.dispatch_json);
    DeclaredAction out;
    out.action_id = action.action_id;
    out.title = action.title;
    out.title_de = titles.title_de;
    out.title_en = titles.title_en;
    out.param_schema = object_or_empty(action.param_schema_json);
    if (const Value* description = member(out.param_schema, "description");
        description && description->is_string()) {
        out.description = description->get<std::string>();
    }
    const Value* required = member(out.param_schema, "required");
    // A missing "required", an empty array and a value that is no array all mean that nothing is
    // required.
    out.requires_params = required && required->is_array() && !required->empty();
    out.app = action.app;
    return out;
}

// Without required parameters there is one plain command. Otherwise there is one command per
// project if the project alone satisfies the schema, then one for the ask link if it fits. With
// neither, the action yields no command. Example: 30 projects and a fitting link give 25 project
// commands and one "@ask" command, 26 in all.
std::vector<PaletteCommand> palette_commands_build(const DeclaredAction& action,
                                                   const std::vector<ProjectChoice>& projects) {
    std::vector<std::string> required;
    if (const Value* names = member(action.param_schema, "required"); names && names->is_array()) {
        for (const auto& name : *names) {
            if (name.is_string()) required.push_back(name.get<std::string>());
        }
    }
    // Fills what the forms have in common. The suffix goes onto all three labels, but a missing
    // translation stays missing and does not become a bare suffix.
    auto command = [&](std::string id, std::string_view suffix) {
        PaletteCommand c;
        c.id = std::move(id);
        c.action_id = action.action_id;
        c.label = action.title + std::string(suffix);
        c.label_de = with_suffix(action.title_de, suffix);
        c.label_en = with_suffix(action.title_en, suffix);
        c.description = action.description;
        c.app = action.app;
        return c;
    };
    std::vector<PaletteCommand> out;
    if (required.empty()) {
        out.push_back(command(action.action_id, ""));
        return out;
    }
    const auto& param = action.project_param;
    // The parameter must be declared as a string, and no other name may be required: with
    // "project" as the parameter, ["project"] passes and ["project", "hours"] does not, as a
    // project alone could not fill "hours".
    const bool project_form = param && is_string_property(action.param_schema, *param) &&
                              std::all_of(required.begin(), required.end(),
                                          [&](const std::string& name) { return name == *param; });
    if (project_form) {
        // The id goes along only if the schema declares a string "projectId". If the project
        // parameter itself has that name it is left out, because it would overwrite the title
        // stored under the same key.
        const bool add_project_id =
            *param != "projectId" && is_string_property(action.param_schema, "projectId");
        // Projects arrive ranked, so the cap keeps the first 25 of that order.
        const std::size_t count = std::min(projects.size(), max_project_commands);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& project = projects[i];
            // The project's id makes the command id unique per project, while the label shows its
            // title.
            auto c = command(action.action_id + "@" + project.id, ": " + project.title);
            c.params[*param] = project.title;
            if (add_project_id) c.params["projectId"] = project.id;
            c.project = project;
            out.push_back(std::move(c));
        }
    }
    // A link that does not fit is dropped without an error; project commands built above remain.
    if (action.ask_link && ask_link_fits(*action.ask_link, action.app)) {
        auto c = command(action.action_id + "@ask", " \u2026");
        c.ask_link = action.ask_link;
        out.push_back(std::move(c));
    }
    return out;
}

std::expected<std::vector<DeclaredAction>, GraphError> intent_action_list(SuiteReader& reader,
                                                                          SuiteApp excluded_app) {
    auto rows = offered_rows(reader, excluded_app);
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<DeclaredAction> out;
    out.reserve(rows->size());
    // These actions carry no project parameter or ask link, as only the palette reads those.
    for (const auto& row : *rows) out.push_back(declared_action_read(row));
    return out;
}

std::expected<std::vector<PaletteCommand>, GraphError> palette_command_list(SuiteReader& reader,
                                                                            SuiteApp own_app) {
    auto rows = offered_rows(reader, own_app);
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<DeclaredAction> actions;
    bool takes_project = false;
    for (const auto& row : *rows) {
        auto action = declared_action_read(row);
        auto extra = declaration_project_and_ask(row.dispatch_json);
        action.project_param = std::move(extra.project_param);
        action.ask_link = std::move(extra.ask_link);
        // One action with a project parameter is enough to need the project list; without any, the
        // three reads behind project_choices are saved.
        takes_project = takes_project || action.project_param.has_value();
        actions.push_back(std::move(action));
    }
    std::vector<ProjectChoice> projects;
    if (takes_project) {
        auto choices = project_choices(reader);
        // A failed project read fails the whole list, including the commands that need no project.
        if (!choices) return std::unexpected(std::move(choices).error());
        projects = std::move(*choices);
    }
    std::vector<PaletteCommand> out;
    for (const auto& action : actions) {
        auto commands = palette_commands_build(action, projects);
        std::move(commands.begin(), commands.end(), std::back_inserter(out));
    }
    return out;
}

// Orders projects by where they first occur in the recent time entries; those without an entry
// follow by title. Client names are joined from the organizations, and a project whose
// organization is unknown just has no client.
std::expected<std::vector<ProjectChoice>, GraphError> project_choices(SuiteReader& reader) {
    auto orgs = reader.organizations_list();
    if (!orgs) return std::unexpected(std::move(orgs).error());
    std::map<std::string, std::string, std::less<>> org_names;
    for (auto& org : *orgs) org_names.emplace(std::move(org.id), std::move(org.name));

    auto entries = reader.nodes_recent_by_type("timeentry", SuiteApp::Wesk, ranked_time_entries);
    if (!entries) return std::unexpected(std::move(entries).error());
    std::map<std::string, std::size_t, std::less<>> rank;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        // emplace keeps the first index seen for an id. Entries for A, B, A give A rank 0 and B
        // rank 1; the third changes nothing. Entries without an engagement id leave a gap in the
        // ranks, which does not affect the order.
        if (auto id = engagement_id_from_props((*entries)[i].props_json)) rank.emplace(std::move(*id), i);
    }

    auto engagements = reader.engagements_list(true);
    if (!engagements) return std::unexpected(std::move(engagements).error());
    struct Ranked {
        ProjectChoice choice;
        std::size_t rank;
        std::string folded_title;
    };
    std::vector<Ranked> ranked;
    for (auto& engagement : *engagements) {
        ProjectChoice choice{engagement.id, engagement.title, std::nullopt};
        if (engagement.org_id) {
            if (auto name = org_names.find(*engagement.org_id); name != org_names.end())
                choice.client = name->second;
        }
        auto r = rank.find(engagement.id);
        ranked.push_back({std::move(choice),
                          r == rank.end() ? std::numeric_limits<std::size_t>::max() : r->second,
                          to_lower(engagement.title)});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        // Real ranks are unique, so the title decides only among projects without an entry. It was
        // lowercased once beforehand, which spares doing so in each comparison.
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.folded_title < b.folded_title;
    });
    std::vector<ProjectChoice> out;
    out.reserve(ranked.size());
    for (auto& r : ranked) out.push_back(std::move(r.choice));
    return out;
}

Value palette_params(std::string_view dispatch_json) {
    const Value object = object_or_empty(dispatch_json);
    // Returned as a copy, because the parsed object ends with this function.
    if (const Value* params = member(object, "paletteParams"); params && params->is_object()) return *params;
    return Value::object();
}

// Fills gaps in params and leaves given values alone. With params {"a": " ", "b": 0} and defaults
// {"a": 1, "b": 2, "c": 3}, the result is {"a": 1, "b": 0, "c": 3}.
void palette_params_apply(Value& params, const Value& defaults) {
    if (!defaults.is_object()) return;
    // Params that are not an object are replaced, but only once the defaults are known to be
    // usable; otherwise they stay untouched.
    if (!params.is_object()) params = Value::object();
    for (const auto& [key, value] : defaults.items()) {
        auto current = params.find(key);
        // Only a string of nothing but white space is blank; null, false and 0 count as given.
        const bool blank = current != params.end() && current->is_string() &&
                           trim(current->get_ref<const std::string&>()).empty();
        if (current == params.end() || blank) params[key] = value;
    }
}

std::string declaration_set_title_and_safety(std::string_view dispatch_json,
                                             const std::optional<std::string>& title_de,
                                             const std::optional<std::string>& title_en, bool safe) {
    std::optional<Value> title;
    // With one title given, the new object holds just that language, so a translation stored
    // earlier under "title" is not merged in. With neither, no value is passed for the key.
    if (title_de || title_en) {
        title = Value::object();
        if (title_de) (*title)["de"] = *title_de;
        if (title_en) (*title)["en"] = *title_en;
    }
    const JsonKeyChange changes[] = {{"title", title},
                                     {"safe", safe ? std::optional<Value>(true) : std::nullopt}};
    return json_object_set_keys(dispatch_json, changes);
}

std::string declaration_set_project_and_ask(std::string_view dispatch_json,
                                            const std::optional<std::string>& project_param,
                                            const std::optional<std::string>& ask_link) {
    // Wraps the text as a JSON value as it is; trimming and the check for blank text happen on
    // reading.
    auto text = [](const std::optional<std::string>& v) {
        return v ? std::optional<Value>(*v) : std::nullopt;
    };
    const JsonKeyChange changes[] = {{"projectParam", text(project_param)}, {"askLink", text(ask_link)}};
    return json_object_set_keys(dispatch_json, changes);
}

std::string declaration_set_user_only(std::string_view dispatch_json, bool user_only) {
    // As with "safe", only true is written as a value.
    const JsonKeyChange changes[] = {{"userOnly", user_only ? std::optional<Value>(true) : std::nullopt}};
    return json_object_set_keys(dispatch_json, changes);
}

std::string declaration_set_confirms_in_app(std::string_view dispatch_json, bool confirms_in_app) {
    const JsonKeyChange changes[] = {
        {"confirmsInApp", confirms_in_app ? std::optional<Value>(true) : std::nullopt}};
    return json_object_set_keys(dispatch_json, changes);
}

}  // namespace brund::graph
