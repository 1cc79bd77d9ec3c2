/*
 * Checks how completed intent parameters become labelled lines. Each case gives
 * intent_facts_complete the parameters, their date-times with offsets, the assumed names and the
 * candidate's own words, then compares the resulting lines as text through fact_lines. A start and
 * an end on one day fold into day, duration and start lines; on different days they stay two full
 * date-times. The other parameters follow by their own rules of order and label. The last test
 * fills the vector beforehand to show that earlier lines survive and are not repeated.
 */
#include "brund-mcp/intent_facts.h"

#include <gtest/gtest.h>

#include "intent_dump.h"

namespace brund::mcp {
namespace {

using json::Value;
using test::fact_lines;

// "2026-06-05T09:00:00+02:00" with its offset kept.
OffsetDateTime facts_at(std::string_view text) {
    // Reads the offset from the last six characters, so the text has to end in the +hh:mm form;
    // the UTC case is therefore written with +00:00 here. The offset's minutes are ignored, which
    // limits it to whole hours: "+02:00" gives 1 * 2 * 3600 = 7200 seconds.
    const int sign = text[text.size() - 6] == '-' ? -1 : 1;
    const int hours = std::stoi(std::string(text.substr(text.size() - 5, 2)));
    return OffsetDateTime{parse_rfc3339(text).value(), sign * hours * 3600};
}

// params and assumed describe the result of the resolution, said and said_assumed what the
// candidate brought along. Both are needed because the marks on the day and duration lines depend
// on which of the two times the candidate named itself.
struct FactsCase {
    std::string name;
    std::string params;  // the completed parameters
    std::vector<std::pair<std::string, std::string>> date_times;
    std::vector<std::string> assumed;  // the resolution's
    std::string said;                  // the candidate's own params
    std::vector<std::string> said_assumed;
    std::optional<std::int64_t> duration;
    bool german;
    std::vector<std::string> lines;
};

TEST(IntentFacts, LinesForEachCase) {
    // Shared by three cases, so their lines differ by language and by what was assumed.
    const std::string same_day =
        R"({"start":"2026-06-05T09:00:00+02:00","end":"2026-06-05T10:30:00+02:00","description":"Review"})";
    // 09:00 to 10:30 is 90 minutes, which the duration line shows as 1:30.
    const std::vector<std::pair<std::string, std::string>> friday{{"start", "2026-06-05T09:00:00+02:00"},
                                                                  {"end", "2026-06-05T10:30:00+02:00"}};
    // An asterisk marks what was not said. With "heute 9" and no duration just the end is assumed,
    // so the duration line is marked while day and start are not; 45 given minutes remove that
    // mark too. When the start is assumed on both sides, all three lines carry it. Known
    // parameters come in a fixed order with translated labels, unknown ones such as count, extra
    // and tags after them under their own names in key order.
    const std::vector<FactsCase> cases{
        {"same day, German",
         same_day,
         friday,
         {},
         R"({"start":"x","end":"y","description":"Review"})",
         {},
         std::nullopt,
         true,
         {"day:Tag=Fr., 05.06.2026", "duration:Dauer=1:30", "start:Beginn=09:00",
          "description:Beschreibung=Review"}},
        {"same day, English",
         same_day,
         friday,
         {},
         R"({"start":"x","end":"y"})",
         {},
         std::nullopt,
         false,
         {"day:Day=Fri, 2026-06-05", "duration:Duration=1:30", "start:Start=09:00",
          "description:Description=Review"}},
        {"a day only, both computed",
         same_day,
         friday,
         {"start", "end"},
         R"({"start":"heute"})",
         {"start"},
         std::nullopt,
         true,
         {"day:Tag*=Fr., 05.06.2026", "duration:Dauer*=1:30", "start:Beginn*=09:00",
          "description:Beschreibung=Review"}},
        {"a said start and a duration",
         R"({"start":"2026-06-05T09:00:00+02:00","end":"2026-06-05T09:45:00+02:00"})",
         {{"start", "2026-06-05T09:00:00+02:00"}, {"end", "2026-06-05T09:45:00+02:00"}},
         {},
         R"({"start":"heute 9"})",
         {},
         45,
         false,
         {"day:Day=Fri, 2026-06-05", "duration:Duration=0:45", "start:Start=09:00"}},
        {"a said start without duration",
         R"({"start":"2026-06-05T09:00:00+02:00","end":"2026-06-05T10:00:00+02:00"})",
         {{"start", "2026-06-05T09:00:00+02:00"}, {"end", "2026-06-05T10:00:00+02:00"}},
         {"end"},
         R"({"start":"heute 9"})",
         {},
         std::nullopt,
         false,
         {"day:Day=Fri, 2026-06-05", "duration:Duration*=1:00", "start:Start=09:00"}},
        {"different days",
         R"({"start":"2026-06-05T23:00:00+02:00","end":"2026-06-06T00:05:00+02:00"})",
         {{"start", "2026-06-05T23:00:00+02:00"}, {"end", "2026-06-06T00:05:00+02:00"}},
         {"end"},
         R"({"start":"x"})",
         {},
         std::nullopt,
         true,
         {"start:Beginn=05.06.2026, 23:00", "end:Ende*=06.06.2026, 00:05"}},
        {"different days in English",
         R"({"start":"2026-06-05T23:00:00+02:00","end":"2026-06-06T00:05:00+02:00"})",
         {{"start", "2026-06-05T23:00:00+02:00"}, {"end", "2026-06-06T00:05:00+02:00"}},
         {},
         R"({})",
         {},
         std::nullopt,
         false,
         {"start:Start=2026-06-05 23:00", "end:End=2026-06-06 00:05"}},
        // The same instants, one given in UTC: each is compared on its own offset's day.
        {"each value's own offset decides the day",
         R"({"start":"2026-06-05T22:30:00Z","end":"2026-06-06T00:10:00+02:00"})",
         {{"start", "2026-06-05T22:30:00+00:00"}, {"end", "2026-06-06T00:10:00+02:00"}},
         {},
         R"({})",
         {},
         std::nullopt,
         false,
         {"start:Start=2026-06-05 22:30", "end:End=2026-06-06 00:10"}},
        {"values of every kind",
         R"({"billable":true,"hourlyRate":2.5,"tags":["a","b"],"extra":{"b":1,"a":null},"name":"Ana","count":3})",
         {},
         {"name"},
         R"({"billable":true})",
         {},
         std::nullopt,
         true,
         {"name:Name*=Ana", "billable:Abrechenbar=ja", "hourlyRate:Stundensatz=2.5", "count:count=3",
          R"(extra:extra={"a":null,"b":1})", R"(tags:tags=["a","b"])"}},
        {"no in English",
         R"({"billable":false,"mode":"timer"})",
         {},
         {},
         R"({})",
         {},
         std::nullopt,
         false,
         {"mode:Running timer=timer", "billable:Billable=no"}},
        {"parameters named like the block's lines",
         R"({"day":"monday","duration":"long","start":"2026-06-05T09:00:00+02:00","end":"2026-06-05T09:05:00+02:00"})",
         {{"start", "2026-06-05T09:00:00+02:00"}, {"end", "2026-06-05T09:05:00+02:00"}},
         {},
         R"({"day":"monday","duration":"long","start":"a","end":"b"})",
         {},
         std::nullopt,
         false,
         {"day:Day=Fri, 2026-06-05", "day:Day=monday", "duration:Duration=0:05", "duration:Duration=long",
          "start:Start=09:00"}},
        {"an end before the start",
         R"({"start":"2026-06-05T10:30:00+02:00","end":"2026-06-05T09:00:00+02:00"})",
         {{"start", "2026-06-05T10:30:00+02:00"}, {"end", "2026-06-05T09:00:00+02:00"}},
         {},
         R"({"start":"a","end":"b"})",
         {},
         std::nullopt,
         false,
         {"day:Day=Fri, 2026-06-05", "duration:Duration=-1:30", "start:Start=10:30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IntentDateTimes date_times;
        // Cases without times leave this map empty, and then no day or duration line is made.
        for (const auto& [key, text] : c.date_times) date_times[key] = facts_at(text);
        IntentCandidate candidate{"wesk.log", json::parse(c.said).value(), c.said_assumed, c.duration};
        std::vector<IntentFact> lines;
        // Lines go into an empty vector, so the comparison covers their order as well. Ids need
        // not be unique: a parameter called day gets its own line right behind the block's day
        // line. An end before the start is not refused at this point; 10:30 to 09:00 comes out as
        // -1:30.
        intent_facts_complete(lines, json::parse(c.params).value(), date_times, c.assumed, candidate,
                              c.german);
        EXPECT_EQ(fact_lines(lines), c.lines);
    }
}

TEST(IntentFacts, EarlierLinesKeepTheirChoiceAndTheirParameterGetsNoSecondLine) {
    std::vector<IntentFact> lines;
    IntentChoice choice{{{"p1", "Site · Acme"}, {"p2", "Shop · Acme"}}, "p1", "2 Projekte bei Acme"};
    // The parameters below hold the id p1, while this line shows the project's title. If
    // completion did not look for an existing line with the same id, it would add a second one
    // with the bare p1.
    intent_fact_push(lines, true, "projectId", "Site · Acme", true, choice);
    intent_fact_push(lines, true, "clientName", "Acme", false);
    const Value params = json::parse(R"({"projectId":"p1","clientName":"Acme","notes":"x","zz":1})").value();
    // The candidate carries no parameters at all, yet notes and zz come out without an asterisk:
    // for them the mark follows the assumed list, which is empty here.
    IntentCandidate candidate{"wesk.log", Value::object(), {}, std::nullopt};
    intent_facts_complete(lines, params, {}, {}, candidate, true);
    EXPECT_EQ(
        fact_lines(lines),
        (std::vector<std::string>{
            "projectId:Projekt*=Site · Acme [p1=Site · Acme | p2=Shop · Acme -> p1 (2 Projekte bei Acme)]",
            "clientName:Kunde=Acme", "notes:Notizen=x", "zz:zz=1"}));
    // Must stop the test when the choice is gone, since the next line dereferences it.
    ASSERT_TRUE(lines[0].choice);
    EXPECT_EQ(*lines[0].choice, choice);
    EXPECT_FALSE(lines[1].choice);
}

}  // namespace
}  // namespace brund::mcp
