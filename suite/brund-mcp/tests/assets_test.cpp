#include "brund-mcp/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace brund::mcp {
namespace {

std::string source_asset(const std::string& name) {
    std::ifstream in(std::string(BRUND_MCP_ASSET_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts reach the client and the disk as they are: the build must carry
// every byte of the files, final line feeds and their absence included.
TEST(Assets, BuiltInTextsAreTheAssetFilesByteForByte) {
    struct Case {
        std::string_view built_in;
        const char* file;
    };
    const Case cases[] = {
        {assets::prompt_rules, "prompts/rules.txt"},
        {assets::prompt_week_review, "prompts/week_review.txt"},
        {assets::prompt_prepare_invoice, "prompts/prepare_invoice.txt"},
        {assets::prompt_meeting_follow_up, "prompts/meeting_follow_up.txt"},
        {assets::hook_script, "wesk-agent-hook.sh"},
        {assets::view_page_html, "views/page.html"},
        {assets::view_common_css, "views/common.css"},
        {assets::view_common_js, "views/common.js"},
        {assets::view_search_results_js, "views/search-results.js"},
        {assets::view_meeting_recap_js, "views/meeting-recap.js"},
        {assets::view_time_entries_js, "views/time-entries.js"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.built_in.empty()) << c.file;
        EXPECT_EQ(c.built_in, source_asset(c.file)) << c.file;
    }
    EXPECT_FALSE(assets::prompt_rules.ends_with('\n'));
    EXPECT_TRUE(assets::hook_script.starts_with("#!/bin/sh\n"));
}

}  // namespace
}  // namespace brund::mcp
