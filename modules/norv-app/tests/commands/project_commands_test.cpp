// The project picker's commands over a real suite store in a temporary
// container: listing, the client suggestion, creating a project with the
// meeting filed under it, and filing meetings or taking them out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../meeting_rows.h"
#include "brund-json/json.h"
#include "brund-test/wait.h"
#include "dispatch_fixture.h"
#include "norv-brund/suite_catalog.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace project_commands_test {

using test::error_of;
using test::json;

// One text serves all five project commands, so the last test can compare each of them to it.
constexpr std::string_view store_missing = "The shared project store is not available.";

// A function builds the options because they must be complete when the fixture's constructor hands
// them to its base.
test::AppTestOptions with_store() {
    test::AppTestOptions options;
    options.with_suite_store = true;
    return options;
}

// Three places are compared here: the meeting database, the project store in the container and the
// recorded events. Meetings and projects are set up directly in storage, the commands are
// dispatched, and the result is read back from the store rather than from the command's answer,
// which is mostly null.
class ProjectCommands : public test::Dispatch {
protected:
    ProjectCommands() : Dispatch(with_store()) {}

    // The container is an optional that is dereferenced unchecked, so this holds only for a state
    // built with the suite store.
    const std::filesystem::path& container() { return *app.state->suite_container; }
    // The title is fixed because the webhook test expects to read it back from the payload.
    // Attendees matter where a client is to learn its mail domain. A failed insert is recorded as
    // a test failure and answers 0.
    std::int64_t meeting(std::vector<std::string> attendees = {}) {
        Meeting row;
        row.title = "Kick-off";
        row.started_at = {1'741'080'600, 0};
        row.created_at = row.started_at;
        row.attendees = std::move(attendees);
        auto id = create_meeting(app.state->db, row);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    // A firm name brings its client into the store along with the project. The error text after
    // the check is evaluated only when saving failed, so reading it on success does no harm.
    std::string project(std::string name, std::optional<std::string> firm_name = std::nullopt,
                        std::vector<std::string> attendees = {}) {
        auto saved = project_save(app.state->env, container(),
                                  NewProject{std::move(name), std::nullopt, std::nullopt,
                                             std::move(firm_name), std::move(attendees)});
        EXPECT_TRUE(saved) << saved.error().message();
        return saved ? saved->project_id : std::string();
    }
    // The meeting's project in the store; none when it has none.
    std::optional<std::string> filed_under(std::int64_t meeting_id) {
        // The store knows a meeting by its uuid, not by its database id, so the lookup takes two
        // steps. No uuid and no assignment both answer none, which means none alone does not tell
        // whether the meeting was ever filed.
        auto uuid = fetch_meeting_uuid(app.state->db, meeting_id);
        if (!uuid || !*uuid) return std::nullopt;
        auto engagement = meeting_engagement_get(app.state->env, container(), **uuid);
        EXPECT_TRUE(engagement);
        if (!engagement || !*engagement) return std::nullopt;
        return (*engagement)->project_id;
    }
    ProjectList listed() { return suite_projects_list(app.state->env, container()); }
    // Payloads keep the order in which the events were raised; the test on assigning several
    // meetings relies on that.
    std::vector<std::string> changed() { return app.events->payloads("norv://meeting-changed"); }
};

std::string meeting_changed(std::int64_t meeting_id) {
    return fmt::format(R"({{"meetingId":{}}})", meeting_id);
}

// The answer is compared as raw text, which fixes the order of keys and rows as well as the
// values. Audit is expected ahead of Website although it is saved second, and a missing client or
// rate appears as null instead of being left out.
TEST_F(ProjectCommands, ListsProjectsAndClientsWithTheirRecordKeys) {
    EXPECT_EQ(call("list_projects").answer(), R"({"projects":[],"organizations":[]})");
    const std::string website = project("Website", "Acme", {"anna@acme.example"});
    const std::string loose = project("Audit");
    const auto list = listed();
    ASSERT_EQ(list.organizations.size(), 1u);
    const std::string firm = list.organizations[0].id;
    // The expected colour is computed from the name by the product's own function, so this checks
    // that the list reports it, not which colour it is.
    const std::string color(firm_color_for_name("Acme"));
    EXPECT_EQ(
        call("list_projects").answer(),
        fmt::format(R"({{"projects":[)"
                    R"({{"id":"{}","name":"Audit","hourlyRate":null,"orgId":null,"isArchived":false}},)"
                    R"({{"id":"{}","name":"Website","hourlyRate":null,"orgId":"{}","isArchived":false}}],)"
                    R"("organizations":[{{"isArchived":false,"id":"{}","name":"Acme","color":"{}"}}]}})",
                    loose, website, firm, firm, color));
}

// The client is found by mail domain: Anna's address ties acme.example to Acme, so Bob matches
// without having been seen before, even with a display name around his address. No match and no
// attendees both answer null, not an error.
TEST_F(ProjectCommands, SuggestsTheClientOfTheAttendeesDomain) {
    project("Website", "Acme", {"anna@acme.example"});
    const auto firm = listed().organizations.at(0);
    const auto suggested =
        value_of("suggested_organization", json(R"({"attendees":["Bob <bob@acme.example>"]})"));
    ASSERT_TRUE(suggested.is_object());
    EXPECT_EQ(suggested["id"], firm.id);
    EXPECT_EQ(suggested["name"], "Acme");
    EXPECT_EQ(value_of("suggested_organization", json(R"({"attendees":["eve@other.example"]})")), nullptr);
    EXPECT_EQ(value_of("suggested_organization", json(R"({"attendees":[]})")), nullptr);
}

TEST_F(ProjectCommands, CreatesTheProjectWithItsClientAndFilesTheMeeting) {
    // The two flags describe the expected client: a newly created one, the existing one, or with
    // both false none at all.
    struct Case {
        const char* name;
        const char* args;  // after meetingId and name
        bool new_client;
        bool under_existing;
    };
    const Case cases[] = {
        {"blank firm name", R"("firmName":"   ")", false, false},
        {"no firm at all", R"("firmId":null,"firmName":null,"hourlyRate":null)", false, false},
        {"new firm name", R"("firmName":"  Globex ","hourlyRate":120.5)", true, false},
        {"firm id wins over a firm name", R"("firmId":"{firm}","firmName":"Other")", false, true},
    };
    // This first project exists to put a client into the store, whose id the last case uses.
    project("Seed", "Acme");
    const std::string existing = listed().organizations.at(0).id;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = listed();
        const std::int64_t id = meeting({"li@globex.example"});
        app.events->clear();
        std::string extra = c.args;
        // The real id is known only at run time, so the six characters of the placeholder are
        // replaced by hand. The text then enters the payload as an argument of the formatting, not
        // as part of its pattern, so its braces would not be interpreted.
        if (const auto at = extra.find("{firm}"); at != std::string::npos) extra.replace(at, 6, existing);
        const std::string args = fmt::format(R"({{"meetingId":{},"name":"  Launch  ",{}}})", id, extra);
        EXPECT_EQ(value_of("create_project_and_assign", json(args.c_str())), nullptr);

        const auto after = listed();
        ASSERT_EQ(after.projects.size(), before.projects.size() + 1);
        const ProjectEntry* created = nullptr;
        // The new project is found through the meeting's assignment, which proves creation and
        // filing together: were the meeting unfiled, no id would match and the pointer would stay
        // null. It points into after, which must outlive it.
        for (const auto& p : after.projects)
            if (p.id == filed_under(id)) created = &p;
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->name, "Launch");
        // In the last case the count stays the same, so the ignored firm name "Other" has not left
        // a client behind.
        EXPECT_EQ(after.organizations.size(), before.organizations.size() + (c.new_client ? 1 : 0));
        if (c.under_existing) {
            EXPECT_EQ(created->org_id, existing);
        }
        if (!c.new_client && !c.under_existing) {
            EXPECT_EQ(created->org_id, std::nullopt);
        }
        if (c.new_client) {
            ASSERT_TRUE(created->org_id);
            EXPECT_NE(*created->org_id, existing);
            EXPECT_EQ(created->hourly_rate, 120.5);
        }
        // Events were cleared after the meeting was stored, so exactly one notice per creation is
        // expected, for this meeting.
        EXPECT_EQ(changed(), std::vector{meeting_changed(id)});
        EXPECT_GE(app.events->count("norv://snapshot"), 1u);
    }
    // The new client took its mail domain from the meeting's attendees.
    const auto suggested = value_of("suggested_organization", json(R"({"attendees":["x@globex.example"]})"));
    ASSERT_TRUE(suggested.is_object());
    EXPECT_EQ(suggested["name"], "Globex");
}

// Creating and filing are two steps, not one unit. If the first is refused, nothing is stored and
// nobody is told; if the second fails, the project stays and the meeting's event is still raised.
TEST_F(ProjectCommands, ARefusedProjectAssignsNothingAndAnUnknownMeetingKeepsTheProject) {
    const std::int64_t id = meeting();
    app.events->clear();
    const std::string blank = fmt::format(R"({{"meetingId":{},"name":"   "}})", id);
    EXPECT_EQ(error_of(call("create_project_and_assign", json(blank.c_str())).answer()),
              "Could not create the project.");
    EXPECT_TRUE(listed().projects.empty());
    EXPECT_TRUE(changed().empty());
    EXPECT_EQ(app.events->count("norv://snapshot"), 0u);

    const std::int64_t unknown = id + 1000;
    const std::string args = fmt::format(R"({{"meetingId":{},"name":"Orphan"}})", unknown);
    const auto answered = call("create_project_and_assign", json(args.c_str())).answer();
    ASSERT_FALSE(answered);
    // The project was created, so the answer has to carry the filing's own error and not the text
    // for a refused creation.
    EXPECT_NE(answered.error(), "Could not create the project.");
    ASSERT_EQ(listed().projects.size(), 1u);
    EXPECT_EQ(listed().projects[0].name, "Orphan");
    EXPECT_EQ(changed(), std::vector{meeting_changed(unknown)});
}

TEST_F(ProjectCommands, SetMeetingProjectFilesAndClearsAndAlwaysTellsTheMeeting) {
    const std::string website = project("Website");
    const std::int64_t id = meeting();
    app.events->clear();
    const std::string set = fmt::format(R"({{"meetingId":{},"engagementId":"{}"}})", id, website);
    EXPECT_EQ(value_of("set_meeting_project", json(set.c_str())), nullptr);
    EXPECT_EQ(filed_under(id), website);
    // These texts are formatting patterns, hence the doubled braces. They show that a null
    // engagementId and a missing one clear the assignment alike; the meeting is filed again in
    // each round so that there is something to clear.
    for (const char* clear : {R"({{"meetingId":{},"engagementId":null}})", R"({{"meetingId":{}}})"}) {
        ASSERT_EQ(value_of("set_meeting_project", json(set.c_str())), nullptr);
        const std::string args = fmt::format(fmt::runtime(clear), id);
        EXPECT_EQ(value_of("set_meeting_project", json(args.c_str())), nullptr);
        EXPECT_EQ(filed_under(id), std::nullopt);
    }
    // One filing before the loop and a filing plus a clearing in each of two rounds make 1 + 2 * 2
    // = 5 events.
    EXPECT_EQ(changed().size(), 5u);

    // A meeting that does not exist: the assignment's error, and the event still goes out.
    app.events->clear();
    const std::string unknown = fmt::format(R"({{"meetingId":{},"engagementId":"{}"}})", id + 50, website);
    EXPECT_FALSE(call("set_meeting_project", json(unknown.c_str())).answer());
    EXPECT_EQ(changed(), std::vector{meeting_changed(id + 50)});
}

// Filing publishes the meeting's node first, so the store's assignment never
// points at a meeting it lacks; each stored filing, a clearing too, raises
// "meeting_assigned" with the meeting as it now reads, in the background.
TEST_F(ProjectCommands, EveryStoredAssignmentPublishesTheMeetingAndRaisesMeetingAssigned) {
    const std::string website = project("Website");
    const std::int64_t id = meeting();
    const std::string set = fmt::format(R"({{"meetingId":{},"engagementId":"{}"}})", id, website);
    ASSERT_EQ(value_of("set_meeting_project", json(set.c_str())), nullptr);
    // A failed read and a missing uuid are both folded into an empty string, so the single check
    // that follows catches either.
    const auto uuid = fetch_meeting_uuid(app.state->db, id).value_or(std::nullopt).value_or("");
    ASSERT_FALSE(uuid.empty());
    EXPECT_TRUE(app.state->suite->meeting_node_read(uuid));
    const std::string clear = fmt::format(R"({{"meetingId":{},"engagementId":null}})", id);
    ASSERT_EQ(value_of("set_meeting_project", json(clear.c_str())), nullptr);
    // A meeting that cannot be assigned raises nothing.
    const std::string unknown = fmt::format(R"({{"meetingId":{},"engagementId":"{}"}})", id + 50, website);
    EXPECT_FALSE(call("set_meeting_project", json(unknown.c_str())).answer());

    // The events are queued in the background after the commands have answered, so the count is
    // waited for before it is compared.
    ASSERT_TRUE(brund::test::wait_until([&] { return app.webhooks->queued().size() >= 2; }));
    const auto queued = app.webhooks->queued();
    ASSERT_EQ(queued.size(), 2u);
    // The loop counts instead of expecting an order between the two events. The filing carries
    // engagementId and the clearing leaves the key out altogether, so the sum must be 1.
    int with_project = 0;
    for (const auto& event : queued) {
        EXPECT_EQ(event.event, "meeting_assigned");
        const auto body = brund::json::Value::parse(event.payload);
        EXPECT_EQ(body["meeting"]["id"], id) << event.payload;
        EXPECT_EQ(body["meeting"]["uuid"], uuid) << event.payload;
        EXPECT_EQ(body["meeting"]["title"], "Kick-off") << event.payload;
        if (body.contains("engagementId")) {
            EXPECT_EQ(body["engagementId"], website);
            ++with_project;
        }
    }
    EXPECT_EQ(with_project, 1);
}

TEST_F(ProjectCommands, AssignMeetingsKeepsGoingPastAFailureAndAnswersTheFirstOne) {
    const std::string website = project("Website");
    const std::int64_t first = meeting(), third = meeting();
    // Two different ids that do not exist let the error text show which failure was reported, the
    // first or the last.
    const std::int64_t missing_a = third + 100, missing_b = third + 200;
    app.events->clear();
    const std::string args = fmt::format(R"({{"meetingIds":[{},{},{},{}],"engagementId":"{}"}})", first,
                                         missing_a, third, missing_b, website);
    const auto answered = call("assign_meetings", json(args.c_str())).answer();
    ASSERT_FALSE(answered);
    // The first failure's text names its own meeting.
    EXPECT_NE(answered.error().find(std::to_string(missing_a)), std::string::npos) << answered.error();
    EXPECT_EQ(filed_under(first), website);
    EXPECT_EQ(filed_under(third), website);
    // The notices follow the order of the request and include the meetings that failed, so third
    // being told after missing_a shows that the work went on.
    EXPECT_EQ(changed(), (std::vector{meeting_changed(first), meeting_changed(missing_a),
                                      meeting_changed(third), meeting_changed(missing_b)}));

    // Clearing several at once; an empty list only refreshes.
    const std::string clear = fmt::format(R"({{"meetingIds":[{},{}]}})", first, third);
    // The key engagementId is absent here, which clears a whole list just as it clears a single
    // meeting.
    EXPECT_EQ(value_of("assign_meetings", json(clear.c_str())), nullptr);
    EXPECT_EQ(filed_under(first), std::nullopt);
    EXPECT_EQ(filed_under(third), std::nullopt);
    app.events->clear();
    EXPECT_EQ(value_of("assign_meetings", json(R"({"meetingIds":[]})")), nullptr);
    EXPECT_TRUE(changed().empty());
    // With no meetings to tell, the refresh is the one trace the call leaves, and it is raised
    // exactly once.
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);
}

// The default test state has no suite container.
class NoSharedStore : public test::Dispatch {};

TEST_F(NoSharedStore, ProjectCommandsAnswerTheStoreError) {
    const std::int64_t id = test::store_meeting(app.state->db, {});
    // One payload serves two commands: it holds the name that creating needs and the engagementId
    // that filing needs, and each passes over the key it does not use.
    const std::string with_meeting =
        fmt::format(R"({{"meetingId":{},"name":"Launch","engagementId":"p"}})", id);
    const std::string ids = fmt::format(R"({{"meetingIds":[{}],"engagementId":"p"}})", id);
    struct Case {
        const char* command;
        std::string args;
        std::size_t meeting_changed;  // the assignments still tell the meeting
    };
    // Creating stops at the missing store before it reaches the meeting, so it raises no notice,
    // while the two assigning commands raise one for their single meeting even though they fail.
    const Case cases[] = {
        {"list_projects", "{}", 0},
        {"suggested_organization", R"({"attendees":["a@b.example"]})", 0},
        {"create_project_and_assign", with_meeting, 0},
        {"set_meeting_project", with_meeting, 1},
        {"assign_meetings", ids, 1},
    };
    for (const Case& c : cases) {
        app.events->clear();
        EXPECT_EQ(error_of(call(c.command, json(c.args.c_str())).answer()), store_missing) << c.command;
        EXPECT_EQ(app.events->count("norv://meeting-changed"), c.meeting_changed) << c.command;
    }
}

}  // namespace project_commands_test
}  // namespace norv
