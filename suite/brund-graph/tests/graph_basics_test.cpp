/*
 * Pins the texts of GraphError: message() puts a fixed prefix before the payload given to a
 * factory, and log_text() puts the context of an I/O failure in front of that. The second test
 * converts sqlite::Error values to GraphError and checks that kind, text and SQLite code come
 * through.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "brund-graph/error.h"
#include "brund-sqlite/error.h"

namespace brund::graph {
namespace {

TEST(GraphErrorDisplay, FillsThePayload) {
    EXPECT_EQ(GraphError::lock_timeout("catalog.oslock").message(), "lock timeout: catalog.oslock");
    EXPECT_EQ(GraphError::event_log_gap(42).message(),
              "event log gap: requested sequence precedes minSeq 42");
    EXPECT_EQ(GraphError::container_unavailable().message(), "brund container unavailable");
    EXPECT_EQ(GraphError::store_unavailable("x").message(), "store unavailable: x");
    EXPECT_EQ(GraphError::sqlite("boom").message(), "database error: boom");
    EXPECT_EQ(GraphError::empty_project_name().message(), "Project name must not be empty");
}

TEST(GraphErrorDisplay, TheBindingsFailuresKeepTheirTextAndOnlySqlitesCodes) {
    // The extended code is kept whole instead of being cut down to SQLITE_BUSY, and is_busy()
    // still recognises it.
    const GraphError busy = sqlite::Error::from_code(SQLITE_BUSY_SNAPSHOT, std::string("database is locked"));
    EXPECT_EQ(busy.kind(), GraphErrorKind::Sqlite);
    EXPECT_EQ(busy.message(), "database error: database is locked");
    EXPECT_EQ(busy.sqlite_code(), SQLITE_BUSY_SNAPSHOT);
    EXPECT_TRUE(busy.is_busy());
    const GraphError own = sqlite::Error(sqlite::Error::Conversion{1, sqlite::ValueType::Text, "not a date"});
    EXPECT_EQ(own.message(), "database error: Conversion error from type Text at index: 1, not a date");
    // A conversion failure comes from the binding, not from SQLite, so there is no result code to
    // report and 0 stands for that.
    EXPECT_EQ(own.sqlite_code(), 0);
    EXPECT_FALSE(own.is_busy());
    EXPECT_EQ(GraphError::io("denied", "create folder /x").log_text(), "create folder /x: I/O error: denied");
    EXPECT_EQ(GraphError::lock_timeout("core.oslock").log_text(), "lock timeout: core.oslock");
}

}  // namespace
}  // namespace brund::graph
