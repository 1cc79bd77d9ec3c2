#include <gtest/gtest.h>

#include "brund-graph/error.h"

namespace brund::graph {
namespace {

TEST(GraphErrorDisplay, FillsThePayload) {
    EXPECT_EQ(GraphError::lock_timeout("catalog.oslock").message(), "lock timeout: catalog.oslock");
    EXPECT_EQ(GraphError::event_log_gap(42).message(), "event log gap: requested sequence precedes minSeq 42");
    EXPECT_EQ(GraphError::container_unavailable().message(), "brund container unavailable");
    EXPECT_EQ(GraphError::store_unavailable("x").message(), "store unavailable: x");
    EXPECT_EQ(GraphError::sqlite("boom").message(), "database error: boom");
    EXPECT_EQ(GraphError::empty_project_name().message(), "Project name must not be empty");
}

}  // namespace
}  // namespace brund::graph
