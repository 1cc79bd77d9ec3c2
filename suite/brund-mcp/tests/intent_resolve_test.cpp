/*
 * Checks how a candidate, an action id with loosely worded parameters, is turned into parameters
 * that fit the action's schema, or is dropped, which shows as an empty result. The tests build up
 * from single date-times through start and end pairs, project and client names and schema checks
 * to lists of candidates. The parsing tests hand suite_intent_parse its projects and clients
 * directly, and the last two read them from a store on disk through intent_candidates_resolve. The
 * current time is passed in everywhere, so results do not depend on the day of the run.
 */
#include "brund-mcp/intent_resolve.h"

#include <gtest/gtest.h>

#include "brund-graph/catalog.h"
#include "brund-graph/store.h"
#include "brund-sqlite/sqlite.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "intent_dump.h"

namespace brund::mcp {
namespace {

using graph::DeclaredAction;
using graph::ProjectChoice;
using json::Value;
using test::fact_lines;

// The fields are read as UTC, so Berlin's clock shows two hours more in summer and one more in
// winter. The result is taken unchecked and needs a date that exists.
UtcTime resolve_utc(std::int64_t year, int month, int day, int hour, int minute, int second,
                    std::uint32_t nanos = 0) {
    return to_utc(CivilDateTime{year, month, day, hour, minute, second, nanos}).value();
}

// Friday 2026-06-05, 12:17:42.5 in Berlin (summer time).
const UtcTime friday_noon = resolve_utc(2026, 6, 5, 10, 17, 42, 500'000'000);

// Fills the fields these tests rely on. The translated titles keep their defaults and are set by
// the one test that looks at titles. The schema has to be well-formed JSON because its parse
// result is taken unchecked.
DeclaredAction resolve_command(std::string id, std::string schema, SuiteApp app = SuiteApp::Wesk) {
    DeclaredAction c;
    c.action_id = std::move(id);
    c.title = "Log time";
    c.param_schema = json::parse(schema).value();
    c.app = app;
    return c;
}

// minutes is a duration the candidate states beside its params, not inside them, and assumed lists
// the parameter names it marked as its own guesses.
IntentCandidate resolve_candidate(std::string action, std::string params,
                                  std::vector<std::string> assumed = {},
                                  std::optional<std::int64_t> minutes = std::nullopt) {
    return IntentCandidate{std::move(action), json::parse(params).value(), std::move(assumed), minutes};
}

// One date-time parameter "at" and nothing else.
const DeclaredAction at_command =
    resolve_command("wesk.remind", R"({"properties":{"at":{"type":"string","format":"date-time"}}})");

// now comes last with a default, so just the rows about another weekday, midnight or the turn of
// the year have to name one.
struct AtCase {
    std::string text;
    std::optional<std::string> at;  // none: dropped
    UtcTime now = friday_noon;
};

// A value is read either as a day word with an optional time behind it, or as a written date with
// an optional time. Without a readable time the day gets 09:00. Written values are Berlin time
// unless they bring their own offset, which is then kept: -05:00 stays -05:00 and Z becomes
// +00:00. Fractions of a second are cut from the result.
TEST(IntentDateTimes, EachFormAndDayWordReadsInBerlinTime) {
    // 10:00 UTC is noon in Berlin, far enough from midnight that both zones agree on the day.
    const UtcTime monday = resolve_utc(2026, 6, 1, 10, 0, 0);
    const UtcTime sunday = resolve_utc(2026, 6, 7, 10, 0, 0);
    const UtcTime past_midnight = resolve_utc(2026, 6, 4, 22, 30, 0);  // 00:30 on Friday in Berlin
    // Berlin is one hour ahead in winter, so there it is already 00:30 on 1 January 2027 and
    // "heute" falls in the new year.
    const UtcTime new_year = resolve_utc(2026, 12, 31, 23, 30, 0);
    // Weekday names look back and never ahead. On Friday 5 June "freitag" is that same day, while
    // "Samstag" is 30 May, six days earlier; on Sunday 7 June "montag" is 1 June. The day word
    // must be the first word left after the fillers, and a comma stuck to it spoils it, so "heute,
    // 14" is dropped. A bad time such as 24 or 10:60 does not drop the value but falls back to
    // 09:00.
    const std::vector<AtCase> cases{
        {"heute", "2026-06-05T09:00:00+02:00"},
        {"  Today 14 ", "2026-06-05T14:00:00+02:00"},
        {"HEUTE um 14 Uhr", "2026-06-05T14:00:00+02:00"},
        {"heute ab 14 uhr noch mehr", "2026-06-05T14:00:00+02:00"},
        {"gestern", "2026-06-04T09:00:00+02:00"},
        {"yesterday from 10:30", "2026-06-04T10:30:00+02:00"},
        {"vorgestern 8", "2026-06-03T08:00:00+02:00"},
        {"morgen", "2026-06-06T09:00:00+02:00"},
        {"tomorrow at 7:05", "2026-06-06T07:05:00+02:00"},
        {"freitag", "2026-06-05T09:00:00+02:00"},
        {"Samstag", "2026-05-30T09:00:00+02:00"},
        {"montag 11", "2026-06-01T11:00:00+02:00"},
        {"Sunday", "2026-05-31T09:00:00+02:00"},
        {"donnerstag", "2026-06-04T09:00:00+02:00"},
        {"montag", "2026-06-01T09:00:00+02:00", monday},
        {"montag", "2026-06-01T09:00:00+02:00", sunday},
        {"sonntag", "2026-06-07T09:00:00+02:00", sunday},
        {"heute", "2026-06-05T09:00:00+02:00", past_midnight},
        {"heute 10", "2027-01-01T10:00:00+01:00", new_year},
        // Time words: trailing h, a plus sign, leading zeros; anything else leaves the day at 9:00.
        {"gestern 10h", "2026-06-04T10:00:00+02:00"},
        {"gestern 10hh", "2026-06-04T10:00:00+02:00"},
        {"gestern +10", "2026-06-04T10:00:00+02:00"},
        {"gestern 010", "2026-06-04T10:00:00+02:00"},
        {"gestern 10:00", "2026-06-04T10:00:00+02:00"},
        {"gestern 0", "2026-06-04T00:00:00+02:00"},
        {"gestern 23:59h", "2026-06-04T23:59:00+02:00"},
        {"gestern -10", "2026-06-04T09:00:00+02:00"},
        {"gestern 24", "2026-06-04T09:00:00+02:00"},
        {"gestern 25", "2026-06-04T09:00:00+02:00"},
        {"gestern 10:60", "2026-06-04T09:00:00+02:00"},
        {"gestern h", "2026-06-04T09:00:00+02:00"},
        {"gestern abends", "2026-06-04T09:00:00+02:00"},
        {"gestern 99999999999999999999", "2026-06-04T09:00:00+02:00"},
        // No day word first: dropped.
        {"übermorgen", std::nullopt},
        {"um 9 heute", std::nullopt},
        {"next monday", std::nullopt},
        {"heute, 14", std::nullopt},
        {"um uhr", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        // Written dates and times.
        {"2026-01-10T08:15:30", "2026-01-10T08:15:30+01:00"},
        {"2026-01-10T08:15", "2026-01-10T08:15:00+01:00"},
        {"2026-01-10 08:15", "2026-01-10T08:15:00+01:00"},
        {"2026-1-9 8:05", "2026-01-09T08:05:00+01:00"},
        {"2026-01-10", "2026-01-10T09:00:00+01:00"},
        {"2026-07-10T08:15:00-05:00", "2026-07-10T08:15:00-05:00"},
        {"2026-07-10T08:15:00Z", "2026-07-10T08:15:00+00:00"},
        {"2026-07-10T08:15:00.250+02:00", "2026-07-10T08:15:00+02:00"},
        {"2026-03-29T02:30", "2026-03-29T03:30:00+02:00"},
        {"2026-03-29T01:59", "2026-03-29T01:59:00+01:00"},
        {"2026-03-29T03:00", "2026-03-29T03:00:00+02:00"},
        {"2026-10-25T02:30", "2026-10-25T02:30:00+02:00"},
        {"2026-10-25T03:00", "2026-10-25T03:00:00+01:00"},
        {"2026-02-30", std::nullopt},
        {"2026-01-10T24:00", std::nullopt},
        {"10.01.2026", std::nullopt},
        {"2026-01-10T08:15:30.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto resolved =
            suite_intent_parse({}, {}, resolve_candidate("wesk.remind", Value{{"at", c.text}}.dump()),
                               at_command, SuiteApp::Norv, "de", c.now);
        // Ends the test on a mismatch, because the comparison below dereferences the result
        // whenever a time is expected.
        ASSERT_EQ(resolved.has_value(), c.at.has_value());
        if (c.at) {
            EXPECT_EQ(resolved->params, (Value{{"at", *c.at}}));
        }
    }
}

// The schema asks for a string, so the number 5 drops the intent. A missing "at" does not, because
// the schema does not require it.
TEST(IntentDateTimes, AValueThatIsNoTextFailsTheDateTimeCheck) {
    EXPECT_FALSE(suite_intent_parse({}, {}, resolve_candidate("wesk.remind", R"({"at":5})"), at_command,
                                    SuiteApp::Norv, "de", friday_noon));
    EXPECT_TRUE(suite_intent_parse({}, {}, resolve_candidate("wesk.remind", "{}"), at_command, SuiteApp::Norv,
                                   "de", friday_noon));
}

TEST(IntentDateTimes, WallClockTimesAcrossTheSwitches) {
    struct Case {
        CivilDateTime local;
        std::string text;
    };
    // On 29 March 2026 the clock jumps from 02:00 to 03:00. A time inside the gap is read with the
    // offset from before the jump: 02:30 at +01:00 is 01:30 UTC, which shows as 03:30+02:00. On 25
    // October the hour from 02:00 to 02:59 happens twice and the first pass, still at +02:00, is
    // taken; from 03:00 on the offset is +01:00.
    const Case cases[] = {
        {{2026, 3, 29, 1, 59, 0, 0}, "2026-03-29T01:59:00+01:00"},
        {{2026, 3, 29, 2, 0, 0, 0}, "2026-03-29T03:00:00+02:00"},
        {{2026, 3, 29, 2, 30, 0, 0}, "2026-03-29T03:30:00+02:00"},
        {{2026, 10, 25, 1, 59, 0, 0}, "2026-10-25T01:59:00+02:00"},
        {{2026, 10, 25, 2, 0, 0, 0}, "2026-10-25T02:00:00+02:00"},
        {{2026, 10, 25, 2, 59, 59, 0}, "2026-10-25T02:59:59+02:00"},
        {{2026, 10, 25, 3, 0, 0, 0}, "2026-10-25T03:00:00+01:00"},
        {{2026, 12, 24, 18, 0, 0, 0}, "2026-12-24T18:00:00+01:00"},
    };
    for (const auto& c : cases) {
        const auto instant = berlin_local_to_utc(c.local);
        ASSERT_TRUE(instant);
        EXPECT_EQ(offset_date_time_text(*instant), c.text);
    }
    // A year at the limit of 64 bits has no instant that fits, and the answer is an empty result.
    EXPECT_FALSE(berlin_local_to_utc({INT64_MAX, 12, 31, 23, 0, 0, 0}));
}

// Start and end of a time entry: both required date-times, a description.
const DeclaredAction log_command =
    resolve_command("wesk.log",
                    R"({"properties":{"start":{"type":"string","format":"date-time"},
                        "end":{"type":"string","format":"date-time"},"description":{"type":"string"}},
                        "required":["start","end"]})");

// params, assumed and minutes make up the candidate; start, end and lines are what must come out,
// with the lines in German.
struct SpanCase {
    std::string name;
    std::string params;
    std::vector<std::string> assumed;
    std::optional<std::int64_t> minutes;
    std::string start;
    std::string end;
    std::vector<std::string> lines;
};

TEST(IntentStartAndEnd, MissingEndsComeFromTheDurationOrAnHour) {
    // A missing time is worked out from the other one and the duration, or from one hour if no
    // duration is given. "heute" without a time counts back from now, cut to the minute: 12:17
    // less 90 minutes is 10:47. "heute 17" as an end with 30 minutes starts at 16:30. Given both
    // times, the 240 minutes are ignored. An end before the start, as in "heute" and "gestern", is
    // kept as it is and not swapped.
    const std::vector<SpanCase> cases{
        {"today with a duration ends now",
         R"({"start":"heute"})",
         {},
         90,
         "2026-06-05T10:47:00+02:00",
         "2026-06-05T12:17:00+02:00",
         {"day:Tag=Fr., 05.06.2026", "duration:Dauer=1:30", "start:Beginn*=10:47"}},
        {"a day and an hour",
         R"({"start":"gestern 14"})",
         {},
         std::nullopt,
         "2026-06-04T14:00:00+02:00",
         "2026-06-04T15:00:00+02:00",
         {"day:Tag=Do., 04.06.2026", "duration:Dauer*=1:00", "start:Beginn=14:00"}},
        {"a day without a readable hour",
         R"({"start":"gestern 25"})",
         {},
         std::nullopt,
         "2026-06-04T09:00:00+02:00",
         "2026-06-04T10:00:00+02:00",
         {"day:Tag=Do., 04.06.2026", "duration:Dauer*=1:00", "start:Beginn*=09:00"}},
        {"only an end with a duration",
         R"({"end":"heute 17"})",
         {},
         30,
         "2026-06-05T16:30:00+02:00",
         "2026-06-05T17:00:00+02:00",
         {"day:Tag=Fr., 05.06.2026", "duration:Dauer=0:30", "start:Beginn=16:30"}},
        {"only an end",
         R"({"end":"heute 17"})",
         {},
         std::nullopt,
         "2026-06-05T16:00:00+02:00",
         "2026-06-05T17:00:00+02:00",
         {"day:Tag=Fr., 05.06.2026", "duration:Dauer*=1:00", "start:Beginn*=16:00"}},
        {"both given: the duration is ignored",
         R"({"start":"2026-06-02T08:00","end":"2026-06-02T08:20"})",
         {},
         240,
         "2026-06-02T08:00:00+02:00",
         "2026-06-02T08:20:00+02:00",
         {"day:Tag=Di., 02.06.2026", "duration:Dauer=0:20", "start:Beginn=08:00"}},
        {"nothing given: the last hour",
         R"({"description":"Call"})",
         {},
         std::nullopt,
         "2026-06-05T11:17:00+02:00",
         "2026-06-05T12:17:00+02:00",
         {"day:Tag*=Fr., 05.06.2026", "duration:Dauer*=1:00", "start:Beginn*=11:17",
          "description:Beschreibung=Call"}},
        {"a start keeps its own offset for the end",
         R"({"start":"2026-06-02T08:00:00-05:00"})",
         {},
         45,
         "2026-06-02T08:00:00-05:00",
         "2026-06-02T08:45:00-05:00",
         {"day:Tag=Di., 02.06.2026", "duration:Dauer=0:45", "start:Beginn=08:00"}},
        {"two dates: the start's day with an hour, then the end's day at nine",
         R"({"start":"2026-06-01","end":"2026-06-03"})",
         {},
         std::nullopt,
         "2026-06-01T09:00:00+02:00",
         "2026-06-03T09:00:00+02:00",
         {"start:Beginn*=01.06.2026, 09:00", "end:Ende*=03.06.2026, 09:00"}},
        {"today and an earlier end date",
         R"({"start":"heute","end":"gestern"})",
         {},
         std::nullopt,
         "2026-06-05T11:17:00+02:00",
         "2026-06-04T09:00:00+02:00",
         {"start:Beginn*=05.06.2026, 11:17", "end:Ende*=04.06.2026, 09:00"}},
        {"an end given on another day than the start",
         R"({"start":"gestern 22","end":"heute 1"})",
         {},
         std::nullopt,
         "2026-06-04T22:00:00+02:00",
         "2026-06-05T01:00:00+02:00",
         {"start:Beginn=04.06.2026, 22:00", "end:Ende=05.06.2026, 01:00"}},
        {"the model's assumed names stay assumed",
         R"({"start":"gestern 22","end":"heute 1"})",
         {"end"},
         std::nullopt,
         "2026-06-04T22:00:00+02:00",
         "2026-06-05T01:00:00+02:00",
         {"start:Beginn=04.06.2026, 22:00", "end:Ende*=05.06.2026, 01:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved =
            suite_intent_parse({}, {}, resolve_candidate("wesk.log", c.params, c.assumed, c.minutes),
                               log_command, SuiteApp::Norv, "de", friday_noon);
        ASSERT_TRUE(resolved);
        // Compared as text, so the right instant written in another offset would fail. A start at
        // 08:00-05:00 with 45 minutes has to give 08:45-05:00, not the Berlin time.
        EXPECT_EQ(resolved->params["start"], c.start);
        EXPECT_EQ(resolved->params["end"], c.end);
        // The lines show which parts count as said. "gestern 25" names the day but no usable hour,
        // so the start is marked and the day is not. An end with a duration settles the start,
        // which stays unmarked; an end alone leaves start and duration marked.
        EXPECT_EQ(fact_lines(resolved->facts), c.lines);
    }
}

TEST(IntentStartAndEnd, OnlyRunWhenSomethingAsksForThem) {
    // Neither required nor given, no duration: no times are made up.
    const DeclaredAction optional_times =
        resolve_command("wesk.note", R"({"properties":{"start":{"type":"string","format":"date-time"},
                         "end":{"type":"string","format":"date-time"},"notes":{"type":"string"}}})");
    auto plain = suite_intent_parse({}, {}, resolve_candidate("wesk.note", R"({"notes":"x"})"),
                                    optional_times, SuiteApp::Norv, "en", friday_noon);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->params, (Value{{"notes", "x"}}));
    // The 15 minutes alone are enough to ask for both times. The end is now, 12:17, and the start
    // 12:02.
    auto timed = suite_intent_parse({}, {}, resolve_candidate("wesk.note", R"({"notes":"x"})", {}, 15),
                                    optional_times, SuiteApp::Norv, "en", friday_noon);
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->params, (Value{{"notes", "x"},
                                    {"start", "2026-06-05T12:02:00+02:00"},
                                    {"end", "2026-06-05T12:17:00+02:00"}}));
    // A required start that nothing can fill, without an end property.
    const DeclaredAction start_only = resolve_command(
        "wesk.start",
        R"({"properties":{"start":{"type":"string","format":"date-time"}},"required":["start"]})");
    // The 30 minutes do not help here. Unlike a required plain text, a required date-time is not
    // left blank for the user, so the intent is dropped.
    EXPECT_FALSE(suite_intent_parse({}, {}, resolve_candidate("wesk.start", "{}", {}, 30), start_only,
                                    SuiteApp::Norv, "en", friday_noon));
}

// The names give each number of hits: "web" begins two titles, Acme has three projects, Beta GmbH
// has one, and p3 belongs to no client.
const std::vector<ProjectChoice> resolve_projects{
    {"p1", "Website", "Acme"},         {"p2", "Webshop", "Acme"}, {"p3", "Intern", std::nullopt},
    {"p4", "Mobile App", "Beta GmbH"}, {"p5", "Wartung", "Acme"},
};
// All three contain an m, so that letter alone matches every client. Gamma has no project, which
// tests a client name that leads nowhere.
const std::vector<std::string> resolve_clients{"Acme", "Beta GmbH", "Gamma"};

// Has a parameter for the title and one for the id, because a matched project is written back in
// the form the parameter asks for. Nothing is required, so an empty candidate stays empty.
const DeclaredAction project_command = resolve_command(
    "wesk.timer", R"({"properties":{"projectName":{"type":"string"},"clientName":{"type":"string"},
                      "projectId":{"type":"string"}},"required":[]})");

// german comes last with a default, as a single row asks for English.
struct ProjectCase {
    std::string name;
    std::string params;
    std::vector<std::string> assumed;
    std::optional<std::string> result;  // the params; none: dropped
    std::vector<std::string> lines;
    bool german = true;
};

TEST(IntentProjects, MatchedByIdByTitleOrThroughTheirClient) {
    // One hit counts as said, unless the model listed the parameter as assumed. With several hits
    // the first in list order is taken, marked as assumed, and all of them are offered as a
    // choice: "Web" gives Website with Webshop beside it. The note with the count appears when the
    // hits came through a client, as in "ACME" with its three projects. Option values are titles
    // for projectName and ids for projectId. No hit at all drops the intent, and so does a blank
    // name.
    const std::vector<ProjectCase> cases{
        {"an id in other letter case",
         R"({"projectName":"P3"})",
         {},
         R"({"projectName":"Intern"})",
         {"projectName:Projekt=Intern"}},
        {"an exact title beats a longer one",
         R"({"projectName":" website "})",
         {},
         R"({"projectName":"Website"})",
         {"projectName:Projekt=Website · Acme"}},
        {"the beginning of two titles",
         R"({"projectName":"Web"})",
         {},
         R"({"projectName":"Website"})",
         {"projectName:Projekt*=Website · Acme [Website=Website · Acme | Webshop=Webshop · Acme -> "
          "Website]"}},
        {"inside a title",
         R"({"projectName":"app"})",
         {"projectName"},
         R"({"projectName":"Mobile App"})",
         {"projectName:Projekt*=Mobile App · Beta GmbH"}},
        {"a client with one project",
         R"({"projectName":"beta"})",
         {},
         R"({"projectName":"Mobile App"})",
         {"projectName:Projekt=Mobile App · Beta GmbH"}},
        {"a client with three projects",
         R"({"projectName":"ACME"})",
         {},
         R"({"projectName":"Website"})",
         {"projectName:Projekt*=Website · Acme [Website=Website · Acme | Webshop=Webshop · Acme | "
          "Wartung=Wartung · Acme -> Website (3 Projekte bei Acme)]"}},
        {"the same in English",
         R"({"projectId":"acme"})",
         {},
         R"({"projectId":"p1"})",
         {"projectId:Project*=Website · Acme [p1=Website · Acme | p2=Webshop · Acme | p5=Wartung · Acme -> "
          "p1 (3 "
          "projects at Acme)]"},
         false},
        {"a client without projects", R"({"projectName":"Gamma"})", {}, std::nullopt, {}},
        {"nothing matches", R"({"projectName":"Zirkus"})", {}, std::nullopt, {}},
        {"a blank name", R"({"projectName":"  "})", {}, std::nullopt, {}},
        {"an id and a title both resolved",
         R"({"projectId":"P2","projectName":"wart"})",
         {},
         R"({"projectId":"p2","projectName":"Wartung"})",
         {"projectId:Projekt=Webshop · Acme", "projectName:Projekt=Wartung · Acme"}},
        {"a client by the beginning of its name",
         R"({"clientName":"bet"})",
         {"clientName"},
         R"({"clientName":"Beta GmbH"})",
         {"clientName:Kunde*=Beta GmbH"}},
        {"several clients",
         R"({"clientName":"m"})",
         {},
         R"({"clientName":"Acme"})",
         {"clientName:Kunde*=Acme [Acme=Acme | Beta GmbH=Beta GmbH | Gamma=Gamma -> Acme]"}},
        {"no such client", R"({"clientName":"Delta"})", {}, std::nullopt, {}},
        {"a project that is no text is left to the schema check",
         R"({"projectName":7})",
         {},
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved = suite_intent_parse(
            resolve_projects, resolve_clients, resolve_candidate("wesk.timer", c.params, c.assumed),
            project_command, SuiteApp::Norv, c.german ? "de" : "en", friday_noon);
        ASSERT_EQ(resolved.has_value(), c.result.has_value());
        // An expected drop leaves nothing to compare, so the empty lines of those rows are not
        // looked at.
        if (!resolved) continue;
        EXPECT_EQ(resolved->params, json::parse(*c.result).value());
        EXPECT_EQ(fact_lines(resolved->facts), c.lines);
    }
}

TEST(IntentProjects, ARequiredProjectTheModelLeftOutIsOffered) {
    const DeclaredAction needs_project = resolve_command(
        "wesk.timer", R"({"properties":{"projectId":{"type":"string"}},"required":["projectId"]})");
    std::vector<ProjectChoice> many;
    // Ten projects, two more than the eight options expected below, so that the cut at p8 shows.
    for (int i = 1; i <= 10; ++i)
        many.push_back({"p" + std::to_string(i), "Project " + std::to_string(i), {}});
    const auto offered = suite_intent_parse(many, {}, resolve_candidate("wesk.timer", "{}"), needs_project,
                                            SuiteApp::Norv, "en", friday_noon);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->params, (Value{{"projectId", "p1"}}));
    ASSERT_EQ(offered->facts.size(), 1u);
    // The model named no project, so the first one is a guess and has to be marked as such.
    EXPECT_TRUE(offered->facts[0].assumed);
    ASSERT_TRUE(offered->facts[0].choice);
    EXPECT_EQ(offered->facts[0].choice->options.size(), 8u);
    EXPECT_EQ(offered->facts[0].choice->options.back().value, "p8");
    EXPECT_EQ(offered->facts[0].choice->value, "p1");
    // The options did not come from a client's name, so there is no count to tell.
    EXPECT_FALSE(offered->facts[0].choice->note);

    // With a single project there is nothing to choose between, so no options are listed. The line
    // stays marked because nobody asked for that project.
    const auto single =
        suite_intent_parse({{"p9", "Solo", "Acme"}}, {}, resolve_candidate("wesk.timer", "{}"), needs_project,
                           SuiteApp::Norv, "en", friday_noon);
    ASSERT_TRUE(single);
    EXPECT_EQ(fact_lines(single->facts), (std::vector<std::string>{"projectId:Project*=Solo · Acme"}));

    // With no projects there is no value for the required parameter, and the intent is dropped
    // rather than passed on with a blank id.
    EXPECT_FALSE(suite_intent_parse({}, {}, resolve_candidate("wesk.timer", "{}"), needs_project,
                                    SuiteApp::Norv, "en", friday_noon));
    // Not required: nothing is filled in.
    const auto left =
        suite_intent_parse(resolve_projects, resolve_clients, resolve_candidate("wesk.timer", "{}"),
                           project_command, SuiteApp::Norv, "en", friday_noon);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->params, Value::object());
    EXPECT_TRUE(left->facts.empty());
}

TEST(IntentChecks, RequiredTextsAreLeftToTheUserAndEverythingElseMustFit) {
    const DeclaredAction command = resolve_command(
        "sorle.invoice", R"({"properties":{"customer":{"type":"string"},"count":{"type":"integer"},
                             "billable":{"type":"boolean"},"kind":{"enum":["a","b"]}},"required":["customer"]})");
    struct Case {
        std::string params;
        std::optional<std::string> result;
    };
    // A required text that is missing becomes an empty string and the intent survives. What is
    // given must fit the schema: a wrong type, a value outside the enum and a key the schema does
    // not declare each drop it.
    const Case cases[] = {
        {"{}", R"({"customer":""})"},
        {R"({"customer":"Acme","count":2,"billable":false,"kind":"b"})",
         R"({"customer":"Acme","count":2,"billable":false,"kind":"b"})"},
        {R"({"customer":5})", std::nullopt},
        {R"({"customer":"x","billable":"yes"})", std::nullopt},
        {R"({"customer":"x","kind":"c"})", std::nullopt},
        {R"({"customer":"x","other":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        const auto resolved = suite_intent_parse({}, {}, resolve_candidate("sorle.invoice", c.params),
                                                 command, SuiteApp::Norv, "de", friday_noon);
        ASSERT_EQ(resolved.has_value(), c.result.has_value());
        if (resolved) {
            EXPECT_EQ(resolved->params, json::parse(*c.result).value());
        }
    }
    const auto blank = suite_intent_parse({}, {}, resolve_candidate("sorle.invoice", "{}"), command,
                                          SuiteApp::Norv, "en", friday_noon);
    ASSERT_TRUE(blank);
    // The blank still gets a line, marked as assumed and with nothing behind the equals sign, so
    // the gap can be seen.
    EXPECT_EQ(fact_lines(blank->facts), (std::vector<std::string>{"customer:customer*="}));

    const DeclaredAction counted =
        resolve_command("sorle.count", R"({"properties":{"count":{"type":"integer"}},"required":["count"]})");
    // An integer has no blank form to leave open, so a missing one drops the intent.
    EXPECT_FALSE(suite_intent_parse({}, {}, resolve_candidate("sorle.count", "{}"), counted, SuiteApp::Norv,
                                    "de", friday_noon));
    // The required name has no entry under properties, so nothing says it is a text that may be
    // left blank.
    const DeclaredAction undeclared = resolve_command("sorle.ghost", R"({"required":["ghost"]})");
    EXPECT_FALSE(suite_intent_parse({}, {}, resolve_candidate("sorle.ghost", "{}"), undeclared,
                                    SuiteApp::Norv, "de", friday_noon));
}

TEST(IntentCandidates, IdsCountEveryCandidateAndTitlesFollowTheLanguage) {
    DeclaredAction wesk =
        resolve_command("wesk.timer", R"({"properties":{"projectName":{"type":"string"}}})");
    wesk.title_en = "Start timer";
    DeclaredAction norv = resolve_command("norv.record", "{}", SuiteApp::Norv);
    norv.title_de = "Aufnehmen";
    const std::vector<DeclaredAction> commands{wesk, norv};
    // The first candidate names a project that matches nothing and the third an action that is not
    // in the list, so two of the five are dropped.
    const std::vector<IntentCandidate> candidates{
        resolve_candidate("wesk.timer", R"({"projectName":"nowhere"})"),
        resolve_candidate("wesk.timer", R"({"projectName":"web"})"),
        resolve_candidate("sorle.gone", "{}"),
        resolve_candidate("norv.record", "{}"),
        resolve_candidate("wesk.timer", "{}"),
    };
    for (const std::string language : {"de", "en", "fr"}) {
        SCOPED_TRACE(language);
        std::vector<ResolvedIntent> out;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // i is the position in the full list, not among the survivors. Dropped candidates
            // therefore leave gaps in the ids: the three that remain end in 1, 3 and 4.
            if (auto r = intent_candidate_resolve(commands, resolve_projects, resolve_clients, language,
                                                  SuiteApp::Norv, friday_noon, i, candidates[i]))
                out.push_back(std::move(*r));
        }
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].id, "wesk.timer:1");
        EXPECT_EQ(out[1].id, "norv.record:3");
        EXPECT_EQ(out[2].id, "wesk.timer:4");
        EXPECT_EQ(out[0].title, "Start timer");  // German falls back to English
        // Only a German title is set for this action, and English and French fall back to it. The
        // untranslated "Log time", which both actions also carry, is not expected in any of the
        // three languages.
        EXPECT_EQ(out[1].title, "Aufnehmen");
        EXPECT_EQ(out[0].app, SuiteApp::Wesk);
        // Norv is the app passed in above; the flag is expected for its own action and not for
        // Wesk's.
        EXPECT_FALSE(out[0].adjust_in_app);
        EXPECT_TRUE(out[1].adjust_in_app);
        EXPECT_EQ(out[0].action_id, "wesk.timer");
    }
}

TEST(IntentNames, StagesAndFillerWords) {
    const std::vector<std::string> names{"Ärzte GmbH", "Acme", "acme labs", "Lab Acme", "ÄRZTE"};
    // Matching goes in stages and stops at the first that finds something: the whole name, then
    // its beginning, then any place inside. " ACME " is trimmed and equals entry 1, so "acme labs"
    // is not reported. "acm" begins entries 1 and 2, which leaves out "Lab Acme". "cme" begins
    // none, so all three that contain it are returned.
    EXPECT_EQ(intent_name_matches(" ACME ", names), (std::vector<std::size_t>{1}));
    EXPECT_EQ(intent_name_matches("acm", names), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(intent_name_matches("cme", names), (std::vector<std::size_t>{1, 2, 3}));
    // Ä and ä have to count as the same letter, which lower-casing ASCII alone would miss.
    EXPECT_EQ(intent_name_matches("ärzte", names), (std::vector<std::size_t>{4}));
    EXPECT_EQ(intent_name_matches("ÄRZ", names), (std::vector<std::size_t>{0, 4}));
    // A blank query would otherwise be found inside every name.
    EXPECT_TRUE(intent_name_matches("\t", names).empty());
    EXPECT_TRUE(intent_name_matches("zzz", names).empty());
    // Fillers go wherever they stand, and the double space makes no empty word. The order of the
    // rest is kept, which is why "um 9 heute" is no date: its first remaining word is 9, not a
    // day.
    EXPECT_EQ(intent_time_words("um 9 uhr heute at  from ab von x"),
              (std::vector<std::string_view>{"9", "heute", "x"}));
}

// The order of the members matters: core opens inside dir with log's environment, so both have to
// be built before it and destroyed after it.
struct ResolveStore : ::testing::Test {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    graph::CoreStore core = graph::CoreStore::open(log.env, dir.path()).value();

    // ASSERT_TRUE returns from the function it stands in, so the helpers must return void. A
    // failure ends the helper and marks the test as failed, but the test's next line still runs.
    void organization(std::string id, std::string name) {
        ASSERT_TRUE(graph::organization_upsert(
            core, graph::Organization{std::move(id), std::move(name), {}, {}, {}, {}, {1, 0}, {1, 0}}));
    }
    // org is the id of an organization, not its name; none makes a project without a client.
    void project(std::string id, std::string title, std::optional<std::string> org) {
        ASSERT_TRUE(graph::engagement_upsert(core, graph::Engagement{std::move(id),
                                                                     std::move(title),
                                                                     std::move(org),
                                                                     std::nullopt,
                                                                     graph::EngagementStatus::Active,
                                                                     std::nullopt,
                                                                     std::nullopt,
                                                                     {1, 0},
                                                                     {1, 0}}));
    }
};

TEST_F(ResolveStore, ClientNamesAndProjectsComeFromTheStore) {
    // The store lists them in byte order; the names are offered by their lower-cased form.
    organization("o1", "Zeta Consulting");
    organization("o2", "acme");
    organization("o3", "Acme Labs");
    project("e1", "Relaunch", "o2");
    const std::vector<DeclaredAction> commands{project_command};
    const std::vector<IntentCandidate> candidates{
        resolve_candidate("wesk.timer", R"({"clientName":"e"})"),
        resolve_candidate("wesk.timer", R"({"projectName":"acme"})"),
    };
    // Opened on the directory that core has written to, so what the reader finds comes from the
    // stored rows.
    graph::SuiteReader reader = graph::SuiteReader::open(log.env, dir.path());
    const auto resolved =
        intent_candidates_resolve(reader, candidates, commands, "de", SuiteApp::Norv, friday_noon);
    ASSERT_TRUE(resolved) << resolved.error().message();
    ASSERT_EQ(resolved->size(), 2u);
    // No name begins with e, so all three that contain it match. Byte order would put the capitals
    // first: Acme Labs, Zeta Consulting, acme. By lower-cased form acme leads, and being first it
    // becomes the chosen value.
    EXPECT_EQ(fact_lines((*resolved)[0].facts),
              (std::vector<std::string>{"clientName:Kunde*=acme [acme=acme | Acme Labs=Acme Labs | Zeta "
                                        "Consulting=Zeta Consulting -> acme]"}));
    // No title contains "acme", but the client o2 has that name, and its only project is Relaunch.
    EXPECT_EQ((*resolved)[1].params, (Value{{"projectName", "Relaunch"}}));
}

TEST_F(ResolveStore, AStoreThatCannotBeReadFailsTheWhole) {
    project("e1", "Relaunch", std::nullopt);
    {
        // Removes a table the reader needs, using a separate connection. The block ends that
        // connection's life before the reader is opened.
        auto plain = sqlite::Connection::open(core.path.string()).value();
        ASSERT_TRUE(plain.execute_batch("DROP TABLE organizations"));
    }
    graph::SuiteReader reader = graph::SuiteReader::open(log.env, dir.path());
    // The candidate names neither a client nor a project, and the call still fails. An unreadable
    // store is an error for the whole list, not a reason to drop single intents, which would look
    // as if nothing had matched.
    const auto resolved = intent_candidates_resolve(reader, {resolve_candidate("wesk.timer", "{}")},
                                                    {project_command}, "de", SuiteApp::Norv, friday_noon);
    ASSERT_FALSE(resolved);
    // The message has to name the table, so that the cause can be found from the error alone.
    EXPECT_NE(resolved.error().message().find("organizations"), std::string::npos)
        << resolved.error().message();
}

}  // namespace
}  // namespace brund::mcp
