/*
 * Runs the call recap feed against a real event store in a temporary folder. Events are appended
 * to the log, call_recap_drain returns the ids of new Quav call recordings and moves a cursor kept
 * in a file, call_recap_poll joins those ids with the hand-off folders on disk, and
 * call_processed_publish appends an announcement of its own. Store, cursor and hand-off folders
 * all live under one container path. What a call returns thus depends on the calls before it in
 * the same test.
 */
#include "norv-brund/call_recap_feed.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brund-graph/change_bus.h"
#include "brund-graph/edges.h"
#include "brund-graph/store.h"
#include "brund-support/ids.h"
#include "brund-test/temp_dir.h"
#include "norv-brund/handoff_folders.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using brund::SuiteApp;

// The helpers that touch the store open it anew on each call, so state passes between them only
// through the files in `container`, as it would between separate processes.
struct Feed {
    brund::test::TempDir dir;
    fs::path container = dir / "container";
    brund::Env env = brund::Env::for_test();
    std::vector<std::string> logged;

    // The log callback captures this Feed, so an ingestor must not outlive it. Several tests check
    // that `logged` stays empty, which proves a drain was silent as well as correct.
    CallRecapIngestor ingestor() {
        CallRecapIngestor made = recap_cursor_open(env, container);
        made.log = [this](std::string text) { logged.push_back(std::move(text)); };
        return made;
    }

    // `app` goes only into the urn; the last argument to the log is Quav in every call. A Wesk urn
    // appended here thus shows that the drain looks at the urn's app. The ASSERT macros need a
    // void function, and a failure leaves this helper only, not the test that called it.
    void append(std::string_view type, SuiteApp app, std::string node_type, std::string_view id) {
        auto store = brund::graph::CoreStore::open(env, container);
        ASSERT_TRUE(store) << store.error().message();
        brund::graph::EventLog log(*store);
        auto seq = log.append(type, brund::Urn::make(app, std::move(node_type), id), "{}", SuiteApp::Quav);
        ASSERT_TRUE(seq) << seq.error().message();
    }
    void recorded(std::string_view id) { append("call.recorded", SuiteApp::Quav, "call", id); }

    // Returns a value, so it can only use EXPECT; a failed read comes back as an empty list, which
    // callers catch by checking the size.
    std::vector<brund::graph::SuiteEvent> events() {
        auto store = brund::graph::CoreStore::open(env, container);
        EXPECT_TRUE(store);
        brund::graph::EventLog log(*store);
        auto read = log.read_since(0, 10000);
        EXPECT_TRUE(read);
        return read ? *read : std::vector<brund::graph::SuiteEvent>{};
    }

    // What the store's own pruning leaves: the log begins at `min_seq`.
    void set_min_seq(std::int64_t min_seq) {
        // Call this only once the store exists. sqlite3_open would otherwise create an empty
        // database, and SQLite also reports success for an UPDATE that matches no row.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((container / "core.sqlite").c_str(), &db), SQLITE_OK);
        const std::string sql =
            "UPDATE meta SET value = '" + std::to_string(min_seq) + "' WHERE key = 'minSeq'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    fs::path cursor_file() const { return container / "cursors" / "brund.lastSeenSeq.norv.callrecap"; }
};

// Seven events get the sequence numbers 1 to 7, and only 1, 5 and 6 match. Number 2 has another
// app in its urn, 3 another node type, 4 and 7 another event type. The cursor still ends at 7, so
// events that do not match are not read again. A call recorded twice is returned twice; the drain
// does not merge ids.
TEST(CallRecapFeed, DrainsOnlyQuavCallRecordingsAndMovesPastEveryEvent) {
    Feed feed;
    feed.recorded("Call-1");
    feed.append("call.recorded", SuiteApp::Wesk, "call", "wesk-call");
    feed.append("call.recorded", SuiteApp::Quav, "meeting", "not-a-call");
    feed.append("call.processed", SuiteApp::Quav, "call", "processed");
    feed.recorded("call-2");
    feed.recorded("call-2");
    feed.append("meeting.completed", SuiteApp::Norv, "meeting", "m");

    const auto ingestor = feed.ingestor();
    // Urn ids are held in lower case, so the id comes back folded; the
    // folder lookups ignore ASCII case.
    EXPECT_EQ(call_recap_drain(ingestor), (std::vector<std::string>{"call-1", "call-2", "call-2"}));
    EXPECT_EQ(brund::test::read_file(feed.cursor_file()), "7");
    EXPECT_TRUE(call_recap_drain(ingestor).empty()) << "the cursor keeps what was handled";
    feed.recorded("call-3");
    EXPECT_EQ(call_recap_drain(ingestor), std::vector<std::string>{"call-3"});
    EXPECT_TRUE(feed.logged.empty());
}

TEST(CallRecapFeed, AnEmptyLogLeavesTheCursorFileMissing) {
    Feed feed;
    // Opening the store first makes this the case of an existing but empty log, as opposed to a
    // store that cannot be opened.
    ASSERT_TRUE(brund::graph::CoreStore::open(feed.env, feed.container));
    EXPECT_TRUE(call_recap_drain(feed.ingestor()).empty());
    EXPECT_FALSE(fs::exists(feed.cursor_file()));
    EXPECT_TRUE(feed.logged.empty());
}

// A single drain has to return all 501 events in the order they were appended. The ids count from
// 0 but the sequence numbers from 1, so the last id is "500" while the cursor is 501.
TEST(CallRecapFeed, AFullPageIsFollowedByTheNextOne) {
    Feed feed;
    {
        // The store is opened once for the whole loop, since Feed::append would open it 501 times.
        // The enclosing block ends its life before the drain opens the store itself.
        auto store = brund::graph::CoreStore::open(feed.env, feed.container);
        ASSERT_TRUE(store);
        brund::graph::EventLog log(*store);
        for (int i = 0; i < 501; ++i) {
            ASSERT_TRUE(log.append("call.recorded",
                                   brund::Urn::make(SuiteApp::Quav, "call", std::to_string(i)), "{}",
                                   SuiteApp::Quav));
        }
    }
    const auto ids = call_recap_drain(feed.ingestor());
    ASSERT_EQ(ids.size(), 501u);
    EXPECT_EQ(ids.front(), "0");
    EXPECT_EQ(ids.back(), "500");
    EXPECT_EQ(brund::test::read_file(feed.cursor_file()), "501");
}

// No cursor file exists, so the cursor starts below 2 and is raised to 2. Reading begins after the
// cursor, which leaves events 3 and 4. The rows of the old events are still in the table; it is
// the raised cursor that skips them.
TEST(CallRecapFeed, ACursorBelowTheLogsStartIsMovedUpOnce) {
    Feed feed;
    for (const char* id : {"old-1", "old-2", "new-3", "new-4"}) feed.recorded(id);
    feed.set_min_seq(2);
    EXPECT_EQ(call_recap_drain(feed.ingestor()), (std::vector<std::string>{"new-3", "new-4"}));
    EXPECT_EQ(brund::test::read_file(feed.cursor_file()), "4");
    EXPECT_TRUE(feed.logged.empty());
}

TEST(CallRecapFeed, AStoreThatDoesNotOpenSkipsTheDrainAndKeepsTheCursor) {
    Feed feed;
    fs::create_directories(feed.dir.path());
    brund::test::write_file(feed.container, "not a folder");
    EXPECT_TRUE(call_recap_drain(feed.ingestor()).empty());
    ASSERT_EQ(feed.logged.size(), 1u);
    EXPECT_TRUE(
        feed.logged[0].starts_with("CallRecapIngestor: CoreStore unavailable \u2014 event drain skipped ("))
        << feed.logged[0];
}

// With a plain file named "cursors", the cursor's own path cannot be created. The drain still
// returns "first", whose cursor could not be written, and stops before "second". No id is lost
// that way, but a later drain may return it again.
TEST(CallRecapFeed, ACursorThatCannotBeStoredEndsTheDrainWithThatEventsId) {
    Feed feed;
    feed.recorded("first");
    feed.recorded("second");
    brund::test::write_file(feed.container / "cursors", "a file where the folder belongs");
    EXPECT_EQ(call_recap_drain(feed.ingestor()), std::vector<std::string>{"first"});
    ASSERT_EQ(feed.logged.size(), 1u);
    EXPECT_TRUE(feed.logged[0].starts_with("CallRecapIngestor: event drain failed \u2014 I/O error"))
        << feed.logged[0];
}

TEST(CallRecapFeed, ThePollJoinsEventsWithTheFoldersStillPresent) {
    Feed feed;
    feed.recorded("b");
    feed.recorded("b");
    feed.recorded("a");
    feed.recorded("c");
    const fs::path root = call_handoff_root(feed.container);
    // "B" matches the event's "b" in another case, "a" matches exactly, and "ab" has no event at
    // all. Where both sides know a call, the folder's spelling is the one returned. The result is
    // in byte order, which puts the capital "B" before "a".
    for (const char* id : {"B", "ab", "a"}) {
        fs::create_directories(root / id);
        brund::test::write_file(root / id / "manifest.json", "{}");
    }
    // The event's "b" is the folder "B": one call, one id; "c" has no folder yet.
    EXPECT_EQ(call_recap_poll(feed.env, feed.container), (std::vector<std::string>{"B", "a", "ab", "c"}));
    // The cursor passed the events; the folders are offered again.
    EXPECT_EQ(call_recap_poll(feed.env, feed.container), (std::vector<std::string>{"B", "a", "ab"}));
}

TEST(CallRecapFeed, AnnouncesAnImportWithTheIdLowerCasedAndPostsTheBus) {
    Feed feed;
    const auto ingestor = feed.ingestor();
    const brund::graph::ChangeBus bus(feed.env, feed.container);
    // The bytes C3 84 are a capital A with umlaut in UTF-8 and come back as C3 A4, so the
    // lower-casing goes beyond ASCII. Publishing the same id twice is not merged: it gives two
    // events with consecutive numbers and two posts on the bus.
    auto first = call_processed_publish(ingestor, "Call-\xC3\x84");
    ASSERT_TRUE(first) << first.error();
    auto second = call_processed_publish(ingestor, "Call-\xC3\x84");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first + 1);
    EXPECT_EQ(bus.read(), 2u);
    const auto events = feed.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "call.processed");
    EXPECT_EQ(events[0].urn.text(), "brund:quav/call/call-\xC3\xA4");
    EXPECT_EQ(events[0].payload_json, "{}");
    EXPECT_EQ(events[0].app, SuiteApp::Norv);
    EXPECT_TRUE(call_recap_drain(ingestor).empty()) << "its own announcements are no new calls";
}

// Unlike the drain, which logs and returns an empty list when the store does not open, publishing
// hands the failure to its caller.
TEST(CallRecapFeed, AnAnnouncementWithoutAStoreIsTheErrorText) {
    Feed feed;
    fs::create_directories(feed.dir.path());
    brund::test::write_file(feed.container, "not a folder");
    auto published = call_processed_publish(feed.ingestor(), "call");
    ASSERT_FALSE(published);
    EXPECT_TRUE(published.error().starts_with("I/O error")) << published.error();
}

}  // namespace
}  // namespace norv
