/*
 * Checks how the status of Quav contacts gets from a JSON file in the container folder into search
 * hits, and how a refresh of that file is requested. The fixture writes the file, registers Quav
 * as running when a test needs it, and passes hits to contact_presence_apply, which fills in their
 * facts in place. A status needs a running Quav, a readable file and a fresh entry. Expected times
 * derive from one fixed moment, so the results do not depend on the clock.
 */
#include "brund-graph/contact_presence.h"

#include <gtest/gtest.h>

#include "brund-graph/actions.h"
#include "brund-graph/app_registry.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "store_internal.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using brund::test::write_file;
using namespace std::chrono_literals;

constexpr UtcTime now{1'750'000'000, 0};

SearchHit contact_hit(std::string urn) {
    return SearchHit{"contact", SuiteApp::Quav, std::move(urn), "C", ContactFacts{}, std::nullopt, {}};
}

struct Presence : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;

    // The contacts argument is pasted in as raw JSON, so a test can supply either entry form or a
    // malformed entry. The folder must exist before the file is written.
    void write_contacts(const std::string& contacts, int version = 1) {
        fs::create_directories(dir / "runtime");
        write_file(contacts_file_path(dir.path()),
                   R"({"version":)" + std::to_string(version) + R"(,"contacts":)" + contacts + "}");
    }
    static std::string at(std::int64_t seconds_from_now) {
        return format_rfc3339(UtcTime{now.seconds + seconds_from_now, 0});
    }
    // Callers keep the returned AppPresence in a local until the test ends, so that Quav counts as
    // running throughout.
    AppPresence run_quav() {
        return app_registry_register(log.env, dir.path(), SuiteApp::Quav, "/usr/bin/quav", "1").value();
    }
    // Starts from empty facts on a single hit, so whatever comes back was set by this one call.
    ContactFacts facts_for(const std::string& urn) {
        std::vector<SearchHit> hits{contact_hit(urn)};
        contact_presence_apply(log.env, dir.path(), hits, now);
        return std::get<ContactFacts>(hits[0].facts);
    }
};

TEST_F(Presence, FreshEntriesOnlyWithinFiveMinutesBackAndOneAhead) {
    auto quav = run_quav();
    struct Case {
        std::int64_t offset;
        bool fresh;
    };
    // Both limits are inclusive: an entry 300 seconds old or 60 seconds ahead counts, and one
    // second further in either direction drops it. The small allowance ahead tolerates a time
    // slightly later than now.
    for (Case c : {Case{-300, true}, Case{-301, false}, Case{60, true}, Case{61, false}, Case{0, true}}) {
        SCOPED_TRACE(c.offset);
        // A second, fresh entry keeps the map from being empty.
        write_contacts(R"({"a":["busy",")" + at(c.offset) + R"("],"other":["away",")" + at(0) + R"("]})");
        auto facts = facts_for("brund:quav/contact/a");
        EXPECT_TRUE(facts.quav_running);
        EXPECT_EQ(facts.status, c.fresh ? std::optional(ContactStatus::Busy) : std::nullopt);
        // A stale entry loses its time together with its status, so the facts never show one
        // without the other here.
        EXPECT_EQ(facts.observed_at, c.fresh ? std::optional(at(c.offset)) : std::nullopt);
    }
}

TEST_F(Presence, IdsMatchWhateverTheirCaseAndBadEntriesFallAlone) {
    auto quav = run_quav();
    const std::string fresh = at(-10);
    std::string spaced = fresh;
    // The date takes positions 0 to 9, so position 10 is the separator between date and time. A
    // space there must be accepted as well as the usual letter.
    spaced[10] = ' ';
    // These entries use the object form with named members, while the other tests use the
    // two-element array form. Both must be readable.
    write_contacts(R"({"ABC":{"status":"dnd","observedAt":")" + spaced +
                   R"("},)"
                   R"("XYZ":{"status":"dnd","observedAt":")" +
                   fresh +
                   R"("},)"
                   R"("bad":{"status":"offline","observedAt":")" +
                   fresh + R"("}})");
    // The observed time comes back exactly as written in the file, with its space, and is not
    // reformatted.
    EXPECT_EQ(facts_for("brund:quav/contact/abc"), (ContactFacts{ContactStatus::Dnd, spaced, true}));
    EXPECT_EQ(facts_for("brund:quav/contact/XYZ").status, ContactStatus::Dnd);
    EXPECT_EQ(facts_for("brund:quav/contact/xyz").status, ContactStatus::Dnd);
    // An unknown status voids only its own entry: the two lookups above succeed from the same
    // file.
    EXPECT_EQ(facts_for("brund:quav/contact/bad"), (ContactFacts{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(facts_for("not a urn"), (ContactFacts{std::nullopt, std::nullopt, true}));
}

TEST_F(Presence, QuavNotRunningOrNoUsableFileGivesNoStatus) {
    write_contacts(R"({"a":["busy",")" + at(0) + R"("]})");
    // The file is usable here, so the missing status comes solely from Quav not running.
    EXPECT_EQ(facts_for("brund:quav/contact/a"), (ContactFacts{std::nullopt, std::nullopt, false}));

    auto quav = run_quav();
    EXPECT_EQ(facts_for("brund:quav/contact/a").status, ContactStatus::Busy);
    write_contacts(R"({"a":["busy",")" + at(0) + R"("]})", 2);
    EXPECT_EQ(facts_for("brund:quav/contact/a"), (ContactFacts{std::nullopt, std::nullopt, true}));

    // Exactly 256 KiB is read; one byte more and the file is ignored.
    const std::string body = R"({"version":1,"contacts":{"a":["busy",")" + at(0) + R"("]}})";
    // Trailing spaces keep the JSON valid, so the size is the only thing that differs between the
    // two writes below.
    const std::string at_limit = body + std::string(262144 - body.size(), ' ');
    write_file(contacts_file_path(dir.path()), at_limit);
    EXPECT_EQ(facts_for("brund:quav/contact/a").status, ContactStatus::Busy);
    write_file(contacts_file_path(dir.path()), at_limit + " ");
    EXPECT_EQ(facts_for("brund:quav/contact/a"), (ContactFacts{std::nullopt, std::nullopt, true}));
}

TEST_F(Presence, OtherHitsStayAsTheyWere) {
    auto quav = run_quav();
    write_contacts(R"({"a":["busy",")" + at(0) + R"("]})");
    // Shares the id "a" with the contact, so a match on the id alone would wrongly touch this hit.
    const SearchHit meeting{"meeting", SuiteApp::Norv, "brund:norv/meeting/a", "M", MeetingFacts{}, "l", {}};
    std::vector<SearchHit> hits{meeting, contact_hit("brund:quav/contact/a")};
    contact_presence_apply(log.env, dir.path(), hits, now);
    EXPECT_EQ(hits[0], meeting);
    EXPECT_EQ(std::get<ContactFacts>(hits[1].facts).status, ContactStatus::Busy);
}

TEST_F(Presence, RefreshIsAskedOnceOfARunningQuavThatOffersIt) {
    EXPECT_EQ(contacts_refresh_request(log.env, dir.path()), false);
    auto quav = run_quav();
    // A running Quav is not enough: until its refresh action is registered, there is nothing to
    // ask for and the answer stays false.
    EXPECT_EQ(contacts_refresh_request(log.env, dir.path()), false);

    auto core = CoreStore::open(log.env, dir.path()).value();
    ASSERT_TRUE(action_registry_upsert(
        core, 1s,
        {RegisteredAction{"quav.refreshContactStatus", SuiteApp::Quav, "Refresh", "{}", "{}", {1, 0}}}));
    const ChangeBus bus(log.env, dir.path());
    const auto before = bus.read().value_or(0);
    EXPECT_EQ(contacts_refresh_request(log.env, dir.path()), true);
    const auto after_first = bus.read().value_or(0);
    EXPECT_GT(after_first, before);
    // The repeated request still answers true because one is already queued, but it adds no row
    // and leaves the bus value alone, so listeners are not woken twice.
    EXPECT_EQ(contacts_refresh_request(log.env, dir.path()), true);
    EXPECT_EQ(bus.read().value_or(0), after_first);

    auto g = core.connection->lock().value();
    auto s = g.db()
                 .prepare("SELECT count(*) FROM action_queue WHERE actionId = 'quav.refreshContactStatus'")
                 .value();
    ASSERT_TRUE(s.step().value());
    EXPECT_EQ(s.row().get_int64(0).value(), 1);
}

}  // namespace
}  // namespace brund::graph
