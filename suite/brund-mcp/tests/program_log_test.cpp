/*
 * Pins two parts of the server's logging: how a filter text becomes a threshold per target, and
 * the exact shape of a written line. Neither test opens a log; both call the parse and format
 * functions directly.
 */
#include <gtest/gtest.h>

#include "brund-mcp/program.h"

namespace brund::mcp {
namespace {

using Level = McpLogLevel;

TEST(McpLogFilter, WholeTextOrNothing) {
    struct Case {
        const char* text;
        std::optional<Level> for_server;  // none: refused
    };
    // One bad directive refuses the whole text, even after a good one. A directive naming
    // brund_mcp beats a bare level, and a text that names just other targets leaves brund_mcp at
    // Off.
    const Case cases[] = {
        {"debug", Level::Debug},
        {"WARN", Level::Warn},
        {"off", Level::Off},
        {"error,brund_mcp=trace", Level::Trace},
        {"brund_mcp=info", Level::Info},
        {"other=debug", Level::Off},
        {"brund=debug,brund_mcp=error", Level::Error},
        {"info, brund_mcp=debug", Level::Debug},
        {"verbose", std::nullopt},
        {"debug,brund_mcp=loud", std::nullopt},
        {"=debug", std::nullopt},
        {"brund mcp=debug", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto filter = log_filter_parse(c.text);
        ASSERT_EQ(filter.has_value(), c.for_server.has_value()) << c.text;
        if (filter) {
            EXPECT_EQ(filter->threshold("brund_mcp"), *c.for_server) << c.text;
        }
    }
}

TEST(McpLogFilter, LinesCarryUtcMicrosecondsLevelAndTarget) {
    // The last six digits, 000042, must keep their leading zeros. Levels are right-aligned to five
    // columns, hence two spaces before WARN.
    const auto time = std::chrono::system_clock::time_point(std::chrono::microseconds(1'750'237'507'000'042));
    EXPECT_EQ(log_line_format(time, Level::Warn, "brund_mcp", "slow store path=/x"),
              "2025-06-18T09:05:07.000042Z  WARN brund_mcp: slow store path=/x");
    EXPECT_EQ(log_line_format(time, Level::Debug, "t", "m"), "2025-06-18T09:05:07.000042Z DEBUG t: m");
    EXPECT_EQ(log_line_format(time, Level::Error, "t", ""), "2025-06-18T09:05:07.000042Z ERROR t: ");
}

}  // namespace
}  // namespace brund::mcp
