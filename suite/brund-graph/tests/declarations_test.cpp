/*
 * Follows a registered action from its dispatch JSON to the commands a palette shows. The
 * declaration functions read and rewrite members of that JSON, and palette_commands_build combines
 * the result with the action's schema and a list of projects to give a plain command, one command
 * per project, an ask command or nothing. The Registry fixture then runs the same path through
 * real stores, where a SuiteReader supplies actions and ranked projects. Malformed JSON leads to
 * defaults rather than errors.
 */
#include "brund-graph/declarations.h"

#include <gtest/gtest.h>

#include "brund-graph/catalog.h"
#include "brund-graph/nodes.h"
#include "brund-graph/reader.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using json::Value;
using namespace std::chrono_literals;

TEST(Declaration, ReadsTitlesAndSafetyByTheirRules) {
    struct Case {
        const char* dispatch;
        TitleAndSafety expected;
    };
    // Titles are trimmed, and one that is not a string is dropped without affecting the other
    // language. Only the JSON literal true makes an action safe; the text "true" does not.
    // Trailing text or a top-level array voids the whole declaration, so its safe member is
    // ignored.
    const Case cases[] = {
        {R"({"title":{"de":"  Zeit buchen \n","en":""},"safe":true})", {"Zeit buchen", std::nullopt, true}},
        {R"({"title":{"de":1,"en":"Log time"},"safe":"true"})", {std::nullopt, "Log time", false}},
        {R"({"title":"Log time","safe":false})", {std::nullopt, std::nullopt, false}},
        {R"({"safe":true} trailing)", {std::nullopt, std::nullopt, false}},
        {R"([{"safe":true}])", {std::nullopt, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dispatch);
        EXPECT_EQ(declaration_title_and_safety(c.dispatch), c.expected);
    }
    // The parameter name is trimmed before use, and a link of nothing but spaces counts as absent.
    EXPECT_EQ(declaration_project_and_ask(R"({"projectParam":" project ","askLink":"  "})"),
              (ProjectAndAsk{"project", std::nullopt}));
    // The two flags are read independently, and the number 1 does not pass for true.
    EXPECT_TRUE(declaration_user_only(R"({"userOnly":true,"confirmsInApp":1})"));
    EXPECT_FALSE(declaration_confirms_in_app(R"({"userOnly":true,"confirmsInApp":1})"));
    EXPECT_TRUE(declaration_read_only(R"({"readOnly":true})"));
}

TEST(Declaration, WritersSetOrRemoveMembersAndKeepTheRest) {
    const std::string start = R"({"kind":"ipc","name":"a/b","safe":true,"title":{"de":"x"}})";
    // The title is replaced as a whole: passing no German text removes the old "x" instead of
    // keeping it. False removes the safe member rather than writing it. Unrelated members such as
    // kind and name survive, with slashes written in escaped form.
    EXPECT_EQ(declaration_set_title_and_safety(start, std::nullopt, "Export", false),
              R"({"kind":"ipc","name":"a\/b","title":{"en":"Export"}})");
    EXPECT_EQ(declaration_set_title_and_safety(start, std::nullopt, std::nullopt, true),
              R"({"kind":"ipc","name":"a\/b","safe":true})");
    // Text that is not JSON is replaced by a fresh object holding just the new members.
    EXPECT_EQ(declaration_set_project_and_ask("not json", "project", "norv://tasks/new"),
              R"({"askLink":"norv:\/\/tasks\/new","projectParam":"project"})");
    // The writers take and return text, so they can be nested. Neither may lose the flag set by
    // the other.
    EXPECT_EQ(declaration_set_user_only(declaration_set_confirms_in_app("{}", true), true),
              R"({"confirmsInApp":true,"userOnly":true})");
    EXPECT_EQ(declaration_set_user_only(R"({"userOnly":true,"a":1})", false), R"({"a":1})");
}

// Builds an action through the real reader, then overwrites the project parameter and ask link, so
// a test can vary them without composing dispatch JSON. The id stays "wesk.log" even when another
// app is passed.
DeclaredAction action(std::string schema, std::optional<std::string> project_param = std::nullopt,
                      std::optional<std::string> ask_link = std::nullopt, SuiteApp app = SuiteApp::Wesk) {
    RegisteredAction row{
        "wesk.log", app, "Log", std::move(schema), R"({"title":{"de":"Buchen"},"safe":true})", {}};
    auto out = declared_action_read(row);
    out.project_param = std::move(project_param);
    out.ask_link = std::move(ask_link);
    return out;
}

// GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Ids and titles differ only in the case of the letter, "p0" and "P0", so an assertion shows which
// of the two ended up in a parameter.
std::vector<ProjectChoice> projects(int count) {
    std::vector<ProjectChoice> out;
    for (int i = 0; i < count; ++i)
        out.push_back({"p" + std::to_string(i), "P" + std::to_string(i), std::nullopt});
    return out;
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

// Keeps the order of the commands, so comparing the result also checks their sorting.
std::vector<std::string> ids(const std::vector<PaletteCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.id);
    return out;
}

// Only "project" is required. The optional "projectId" is there so that the builder can pass the
// id along with the title.
constexpr const char* project_schema =
    R"({"description":"Logs time","required":["project"],)"
    R"("properties":{"project":{"type":"string"},"projectId":{"type":"string"}}})";

// None of these schemas names a required parameter in usable form: the list is missing, empty,
// holds a number, is not a list, or the schema cannot be read. The action then runs directly, and
// the project parameter and ask link passed in are ignored.
TEST(PaletteCommands, PlainCommandForActionsWithoutRequiredParameters) {
    for (const char* schema :
         {"{}", R"({"required":[]})", R"({"required":[1]})", R"({"required":"x"})", "bad"}) {
        SCOPED_TRACE(schema);
        auto commands = palette_commands_build(action(schema, "project", "wesk://log"), projects(3));
        ASSERT_EQ(ids(commands), std::vector<std::string>{"wesk.log"});
        EXPECT_EQ(commands[0].label, "Log");
        EXPECT_EQ(commands[0].label_de, "Buchen");
        EXPECT_EQ(commands[0].label_en, std::nullopt);
        EXPECT_EQ(commands[0].params, Value::object());
        EXPECT_EQ(commands[0].ask_link, std::nullopt);
    }
}

TEST(PaletteCommands, OneCommandPerProjectUpTo25ThenTheAskCommand) {
    // With 30 projects the list is cut at 25, indexes 0 to 24. The ask command follows at index
    // 25, giving 26 in total and leaving a way to reach the other five.
    auto commands = palette_commands_build(action(project_schema, "project", "wesk://log/new"), projects(30));
    ASSERT_EQ(commands.size(), 26u);
    EXPECT_EQ(commands[0].id, "wesk.log@p0");
    EXPECT_EQ(commands[24].id, "wesk.log@p24");
    EXPECT_EQ(commands[0].label, "Log: P0");
    EXPECT_EQ(commands[0].label_de, "Buchen: P0");
    EXPECT_EQ(commands[0].description, "Logs time");
    // The project parameter receives the title, while the id goes into projectId because the
    // schema declares that property.
    EXPECT_EQ(commands[0].params, (Value{{"project", "P0"}, {"projectId", "p0"}}));
    EXPECT_EQ(commands[0].project, projects(1)[0]);
    EXPECT_EQ(commands[25].id, "wesk.log@ask");
    EXPECT_EQ(commands[25].label, "Log \u2026");
    EXPECT_EQ(commands[25].label_de, "Buchen \u2026");
    EXPECT_EQ(commands[25].ask_link, "wesk://log/new");
    // The ask command carries no parameters, since its link opens the program where the user
    // supplies them.
    EXPECT_EQ(commands[25].params, Value::object());

    // A project parameter named projectId gets the title and nothing more.
    const char* by_id = R"({"required":["projectId"],"properties":{"projectId":{"type":"string"}}})";
    // No ask link is passed here, so the single project yields exactly one command.
    auto named = palette_commands_build(action(by_id, "projectId"), projects(1));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].params, (Value{{"projectId", "P0"}}));

    // Without a projectId property, no projectId member.
    const char* plain = R"({"required":["project"],"properties":{"project":{"type":"string"}}})";
    EXPECT_EQ(palette_commands_build(action(plain, "project"), projects(1))[0].params,
              (Value{{"project", "P0"}}));
}

TEST(PaletteCommands, NoProjectFormUnlessTheProjectIsTheOnlyStringParameter) {
    // In order: a second required parameter, a project that is not a string, properties that are
    // not an object, and no properties at all. In these cases a title alone could not be shown to
    // complete the call.
    const char* schemas[] = {
        R"({"required":["project","hours"],"properties":{"project":{"type":"string"}}})",
        R"({"required":["project"],"properties":{"project":{"type":"integer"}}})",
        R"({"required":["project"],"properties":[]})",
        R"({"required":["project"]})",
    };
    for (const char* schema : schemas) {
        SCOPED_TRACE(schema);
        // With a link the action is still reachable through the ask command. Without one it yields
        // no command, rather than one that would run with input missing.
        EXPECT_EQ(ids(palette_commands_build(action(schema, "project", "wesk://ask"), projects(3))),
                  std::vector<std::string>{"wesk.log@ask"});
        EXPECT_EQ(ids(palette_commands_build(action(schema, "project"), projects(3))),
                  std::vector<std::string>{});
    }
    // The schema would allow the project form, but the action declares no project parameter, so
    // the builder does not guess one.
    EXPECT_EQ(ids(palette_commands_build(action(project_schema, std::nullopt, "wesk://x"), projects(3))),
              std::vector<std::string>{"wesk.log@ask"});
}

TEST(PaletteCommands, AskLinkMustOpenTheActionsOwnProgram) {
    const char* needs_input = R"({"required":["text"]})";
    struct Case {
        std::string link;
        bool accepted;
    };
    const Case cases[] = {
        {"norv://tasks/new", true},
        {"norv://" + std::string(505, 'a'), true},
        {"norv://" + std::string(506, 'a'), false},
        {"wesk://tasks/new", false},
        {"norv://", false},
        {"norv:/tasks", false},
        {"norv://tasks new", false},
        {"norv://tasks\u00a0new", false},
        {"norv://tasks\x7f", false},
        {"norv://tasks\u0085", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // The required "text" rules out the plain command, and no project parameter is given. The
        // ask command is thus the only possible result, and the count shows whether the link was
        // accepted.
        auto commands = palette_commands_build(action(needs_input, std::nullopt, c.link, SuiteApp::Norv), {});
        EXPECT_EQ(commands.size(), c.accepted ? 1u : 0u);
    }
}

TEST(PaletteParams, DefaultsFillMissingAndBlankTextsOnly) {
    // Defaults are taken from the paletteParams member only if it is an object. Anything else
    // gives an empty object, so callers need no error path.
    EXPECT_EQ(palette_params(R"({"paletteParams":{"a":1}})"), (Value{{"a", 1}}));
    EXPECT_EQ(palette_params(R"({"paletteParams":[1]})"), Value::object());
    EXPECT_EQ(palette_params("x"), Value::object());

    // A text of only spaces counts as missing and takes its default, whereas the number 5 stays
    // although its default is a text. A value already given is never replaced by type, and absent
    // members are added.
    Value params{{"blank", "  "}, {"number", 5}, {"kept", "mine"}};
    palette_params_apply(params,
                         Value{{"blank", "d1"}, {"number", "d2"}, {"kept", "d3"}, {"added", Value::array()}});
    EXPECT_EQ(params, (Value{{"blank", "d1"}, {"number", 5}, {"kept", "mine"}, {"added", Value::array()}}));
}

// Members are initialised in declaration order, and core needs both log and dir, so it has to stay
// below them.
struct Registry : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;
    CoreStore core = CoreStore::open(log.env, dir.path()).value();

    void add(std::string id, SuiteApp app, std::string dispatch, std::string schema = "{}") {
        // A failed ASSERT in a helper like this leaves only the helper. The test itself runs on
        // with the failure recorded.
        ASSERT_TRUE(action_registry_upsert(core, 1s, {{id, app, "T " + id, schema, dispatch, {1, 0}}}));
    }
    void project(std::string id, std::string title, std::optional<std::string> org = std::nullopt,
                 EngagementStatus status = EngagementStatus::Active) {
        ASSERT_TRUE(engagement_upsert(
            core,
            Engagement{id, title, org, std::nullopt, status, std::nullopt, std::nullopt, {1, 0}, {1, 0}}));
    }
    // The one time value fills both timestamps of the node, so ranking by recency gives the same
    // order whichever is used.
    void time_entry(ProjectionStore& wesk, std::string id, std::int64_t at, std::string props) {
        GraphNode node{Urn::make(SuiteApp::Wesk, "timeentry", id),
                       "timeentry",
                       SuiteApp::Wesk,
                       "Entry",
                       std::nullopt,
                       UtcTime{at, 0},
                       std::move(props),
                       "",
                       {at, 0}};
        ASSERT_TRUE(nodes_publish_checked(wesk, node));
    }
    SuiteReader reader() { return SuiteReader::open(log.env, dir.path()); }
};

TEST_F(Registry, OffersSafeActionsOfOtherProgramsInActionIdOrder) {
    add("wesk.z", SuiteApp::Wesk, R"({"safe":true})");
    add("sorle.a", SuiteApp::Sorle, R"({"safe":true})");
    add("core.a", SuiteApp::Core, R"({"safe":true})");
    add("norv.a", SuiteApp::Norv, R"({"safe":true})");
    add("quav.unsafe", SuiteApp::Quav, R"({"safe":"true"})");
    add("quav.plain", SuiteApp::Quav, R"({})");

    auto r = reader();
    auto palette = palette_command_list(r, SuiteApp::Norv);
    ASSERT_TRUE(palette) << palette.error().message();
    // Norv's own action is left out, as are the Core action and the two without a literal true.
    // The remaining two were added in reverse, so their order comes from sorting by id.
    EXPECT_EQ(ids(*palette), (std::vector<std::string>{"sorle.a", "wesk.z"}));

    auto intents = intent_action_list(r, SuiteApp::Core);
    ASSERT_TRUE(intents);
    std::vector<std::string> intent_ids;
    for (const auto& a : *intents) intent_ids.push_back(a.action_id);
    // Norv's action appears now that another program is asking.
    EXPECT_EQ(intent_ids, (std::vector<std::string>{"norv.a", "sorle.a", "wesk.z"}));
}

TEST_F(Registry, ProjectsRankByNewestTimeEntryThenByFoldedTitle) {
    ASSERT_TRUE(organization_upsert(core, Organization{"o1", "Acme", {}, {}, {}, {}, {1, 0}, {1, 0}}));
    project("e-old", "Old");
    project("e-new", "New", "o1");
    project("e-b", "beta");
    // A reference to an organization that does not exist must leave the name empty, not drop the
    // project or fail the list.
    project("e-a", "Alpha", "unknown-org");
    project("e-arch", "Archived", std::nullopt, EngagementStatus::Archived);
    {
        auto wesk = ProjectionStore::open(log.env, dir.path(), SuiteApp::Wesk).value();
        // The newest entry counts per project: "e-old" has 100 and 200, so it ranks by 200, below
        // "e-new" with 300. The entry at 400 has unreadable properties and must be skipped without
        // spoiling the ranking.
        time_entry(wesk, "t1", 100, R"({"engagementId":"e-old"})");
        time_entry(wesk, "t2", 300, R"({"engagementId":"e-new"})");
        time_entry(wesk, "t3", 400, "not json");
        time_entry(wesk, "t4", 200, R"({"engagementId":"e-old"})");
    }
    auto r = reader();
    auto choices = project_choices(r);
    ASSERT_TRUE(choices) << choices.error().message();
    // The archived project is absent. The two projects without time entries come last, ordered by
    // title.
    const std::vector<ProjectChoice> expected{
        {"e-new", "New", "Acme"},
        {"e-old", "Old", std::nullopt},
        {"e-a", "Alpha", std::nullopt},
        {"e-b", "beta", std::nullopt},
    };
    EXPECT_EQ(*choices, expected);

    // The reader was opened before this action was added, so the palette must pick up writes made
    // afterwards.
    add("wesk.log", SuiteApp::Wesk, R"({"safe":true,"projectParam":"project"})",
        R"({"required":["project"],"properties":{"project":{"type":"string"}}})");
    auto palette = palette_command_list(r, SuiteApp::Norv);
    ASSERT_TRUE(palette);
    // The per-project commands keep the ranking from above. The declaration has no ask link, so no
    // ask command follows.
    EXPECT_EQ(ids(*palette),
              (std::vector<std::string>{"wesk.log@e-new", "wesk.log@e-old", "wesk.log@e-a", "wesk.log@e-b"}));
}

}  // namespace
}  // namespace brund::graph
