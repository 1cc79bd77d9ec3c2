/*
 * Checks whether a start may go ahead, given the app identifier, the environment and the places
 * that hold real data. A table runs check_run_variant over single changes to one good probe
 * environment and compares the refusal word for word. The remaining tests take up the parts around
 * it: the start warning, the opt-in list, the list of real data locations, links in folder paths,
 * the cell that fixes the variant once, and the refusal of side effects. Environment, cell and log
 * are passed in as arguments, so each test sets up its own.
 */
#include "norv-app/shell/run_variant.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-app/shell/build_info.h"

namespace fs = std::filesystem;

namespace norv {
namespace {

// The folder cases are built around these paths: a parent (/home/ann), a child
// (/home/ann/.claude/probe) and a sibling that only shares a prefix (/home/ann/.claude-probe).
const std::vector<fs::path> variant_real_data = {"/home/ann/.local/share/norv", "/home/ann/.claude",
                                                 "/home/ann/.config/norv"};

// The identifier is a view and owns nothing. GoogleTest keeps the parameters until the tests run,
// so it must point at text that lives as long.
struct VariantStartCase {
    std::string name;
    std::string_view identifier;
    brund::Env::Variables variables;
    std::string refusal;  // empty: started
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the raw bytes of the case.
void PrintTo(const VariantStartCase& c, std::ostream* out) {
    *out << c.name;
}

brund::Env::Variables probe_folders(std::string data, std::string config, std::string container) {
    return {{"NORV_SECRET_STORE", "memory"},
            {"NORV_DATA_DIR", std::move(data)},
            {"NORV_CONFIG_DIR", std::move(config)},
            {"BRUND_CONTAINER_DIR", std::move(container)}};
}

// The base comes by value, so the shared good set stays as it is. insert_or_assign replaces a name
// that is already there; a plain insert would keep the old value and the case would test nothing.
brund::Env::Variables with(brund::Env::Variables base, std::string name, std::string value) {
    base.insert_or_assign(std::move(name), std::move(value));
    return base;
}

// The tests compare these texts whole, so a reworded refusal in the app must be changed here too.
const std::string isolated_refusal =
    "The directories of a probe, CI or UI-test build must be absolute, outside real data, and free of '..'.";
const std::string overlap_refusal = "The three directories of a probe, CI or UI-test build must not overlap.";
const std::string folders_missing =
    "Probe, CI and UI-test builds need NORV_DATA_DIR, NORV_CONFIG_DIR and BRUND_CONTAINER_DIR.";
const std::string memory_refusal = "Probe, CI and UI-test builds need NORV_SECRET_STORE=memory.";
// Three siblings, none inside another and none near the real data. Each case built from it changes
// one value, so a refusal can only come from that value.
const auto good = probe_folders("/run/probe/data", "/run/probe/config", "/run/probe/brund");

class VariantStartTest : public ::testing::TestWithParam<VariantStartCase> {};

TEST_P(VariantStartTest, StartsOrRefusesWithItsText) {
    const auto& c = GetParam();
    auto start = check_run_variant(c.identifier, brund::Env::for_test(c.variables), variant_real_data);
    if (c.refusal.empty()) {
        // The streamed part is evaluated only when the check fails, so error() is read only when
        // there is one.
        EXPECT_TRUE(start.has_value()) << start.error();
    } else {
        // This must be an ASSERT: reading error() of a start that went ahead is undefined.
        ASSERT_FALSE(start.has_value());
        EXPECT_EQ(start.error(), c.refusal);
    }
}

// The cases fix the edges. "MEMORY" passes but "memory " does not, so case is ignored and spaces
// are kept. With no variables at all the secret store's text comes back, not the folders' one, so
// the store is checked first. "/run/probe/../elsewhere" is refused although it leads to
// /run/elsewhere, away from real data. A parent of real data is refused like a child, while
// "/home/ann/.claude-probe" passes because whole path components are compared, not characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantStartTest,
    ::testing::Values(
        VariantStartCase{"the user's build ignores every folder", app_identifier, {}, ""},
        VariantStartCase{"a CI build never starts", ci_app_identifier, good,
                         "CI builds must not be started as an application."},
        VariantStartCase{"isolated probe folders start", probe_app_identifier, good, ""},
        VariantStartCase{"memory in capitals", probe_app_identifier,
                         with(good, "NORV_SECRET_STORE", "MEMORY"), ""},
        VariantStartCase{"memory with a trailing space", probe_app_identifier,
                         with(good, "NORV_SECRET_STORE", "memory "), memory_refusal},
        VariantStartCase{"no secret store named", probe_app_identifier, {}, memory_refusal},
        VariantStartCase{"an empty container folder", probe_app_identifier,
                         with(good, "BRUND_CONTAINER_DIR", ""), folders_missing},
        VariantStartCase{"a relative data folder", probe_app_identifier,
                         with(good, "NORV_DATA_DIR", "probe/data"), isolated_refusal},
        VariantStartCase{"dot-dot even when it leads outside", probe_app_identifier,
                         with(good, "NORV_DATA_DIR", "/run/probe/../elsewhere"), isolated_refusal},
        VariantStartCase{"the home folder holds real data", probe_app_identifier,
                         with(good, "NORV_DATA_DIR", "/home/ann"), isolated_refusal},
        VariantStartCase{"inside the real .claude", probe_app_identifier,
                         with(good, "NORV_CONFIG_DIR", "/home/ann/.claude/probe"), isolated_refusal},
        VariantStartCase{"a sibling with a common prefix is apart", probe_app_identifier,
                         with(good, "NORV_DATA_DIR", "/home/ann/.claude-probe"), ""},
        VariantStartCase{"configuration inside the data folder", probe_app_identifier,
                         with(good, "NORV_CONFIG_DIR", "/run/probe/data/config"), overlap_refusal},
        VariantStartCase{"the same folder twice", probe_app_identifier,
                         with(good, "BRUND_CONTAINER_DIR", "/run/probe/config"), overlap_refusal}),
    brund::test::CaseName());

TEST(RunVariantStart, WarningNamesTheOptInsInTheirOrder) {
    // The list is written in reverse and with spaces around the comma; the warning below still
    // names global shortcuts first.
    auto variables = with(good, "NORV_PROBE_OPT_IN", "notifications , shortcuts");
    auto start = check_run_variant(probe_app_identifier, brund::Env::for_test(variables), variant_real_data);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->start_warning,
              "probe build: isolated data, memory secrets, external integrations disabled; opted in: global "
              "shortcuts, notifications");
    auto plain = check_run_variant(probe_app_identifier, brund::Env::for_test(good), variant_real_data);
    EXPECT_EQ(plain->start_warning,
              "probe build: isolated data, memory secrets, external integrations disabled");
    // The same opt-ins under the user's identifier give no warning at all.
    EXPECT_EQ(
        check_run_variant(app_identifier, brund::Env::for_test(variables), variant_real_data)->start_warning,
        std::nullopt);
}

TEST(RunVariantStart, OptInsAreExactAndOnlyForProbes) {
    auto record = [](RunVariant variant, std::string value) {
        return run_variant_record(variant, brund::Env::for_test({{"NORV_PROBE_OPT_IN", std::move(value)}}));
    };
    EXPECT_EQ(record(RunVariant::Probe, " shortcuts ,notifications"),
              (RunVariantRecord{RunVariant::Probe, true, true}));
    // Opt-in names are case-sensitive, unlike the value of NORV_SECRET_STORE, and an unknown name
    // is ignored without an error.
    EXPECT_EQ(record(RunVariant::Probe, "Shortcuts,NOTIFICATIONS"), (RunVariantRecord{RunVariant::Probe}));
    EXPECT_EQ(record(RunVariant::Normal, "shortcuts,notifications"), (RunVariantRecord{RunVariant::Normal}));
    EXPECT_EQ(record(RunVariant::Ci, "shortcuts"), (RunVariantRecord{RunVariant::Ci}));
}

TEST(RunVariantStart, RealDataCoversTheSuiteTheAiClientsAndTheNamedHomes) {
    const UserFolderView view{.data_base = "/h/.local/share", .config_base = "/h/.config", .home = "/h"};
    const auto list = real_data_locations(view, brund::Env::for_test({{"CODEX_HOME", "/opt/codex"}}));
    // Only membership is checked, so the list may hold more. /opt/codex can come only from
    // CODEX_HOME.
    for (const fs::path expected :
         {"/h/.local/share/norv", "/h/.config/norv", "/h/.local/share/norv/models", "/h/.local/share/brund",
          "/h/.config/wesk", "/h/.config/Claude Desktop", "/h/.codeium", "/opt/codex"}) {
        EXPECT_NE(std::ranges::find(list, expected), list.end()) << expected;
    }
    EXPECT_TRUE(std::ranges::all_of(list, [](const fs::path& p) { return p.is_absolute(); }));
    // Without bases only the home's entries remain.
    const auto home_only = real_data_locations(
        UserFolderView{.data_base = {}, .config_base = {}, .home = "/h"}, brund::Env::for_test());
    // The count is exact: a new entry under the home must raise it. An empty base that still
    // yielded a relative entry such as "norv" would also show here.
    EXPECT_EQ(home_only.size(), 6u);
}

TEST(RunVariantStart, LinksOnTheWayAreRefusedMissingTailsAreNot) {
    brund::test::TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, dir.path() / "link");
    // Neither "data" nor "deeper" exists; a folder yet to be created must not count as a refusal.
    const std::vector<fs::path> not_yet = {dir.path() / "real" / "data" / "deeper"};
    EXPECT_TRUE(folders_free_of_links(not_yet));
    // The last part is missing here too, but the link comes before it on the path, and that
    // decides.
    const std::vector<fs::path> under_link = {dir.path() / "link" / "data"};
    EXPECT_FALSE(folders_free_of_links(under_link));
    const std::vector<fs::path> the_link = {dir.path() / "link"};
    EXPECT_FALSE(folders_free_of_links(the_link));
}

TEST(RunVariantStart, ResolvingFixesTheVariantOnce) {
    RunVariantCell cell;
    auto env = brund::Env::for_test();
    auto first = resolve_run_variant(app_identifier, env, cell);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(cell.get(), (RunVariantRecord{RunVariant::Normal}));
    // The lazy path that came first wins; a start that disagrees is refused.
    RunVariantCell early;
    EXPECT_EQ(run_variant(env, probe_app_identifier, early).variant, RunVariant::Probe);
    auto refused = resolve_run_variant(app_identifier, env, early);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "norv: the build variant was already fixed differently. Not started.\n");
    // This cell already holds Normal, yet the text is the CI one: the CI refusal comes before the
    // comparison with the fixed variant.
    auto ci = resolve_run_variant(ci_app_identifier, env, cell);
    ASSERT_FALSE(ci.has_value());
    EXPECT_EQ(ci.error(), "norv: CI builds must not be started as an application. Not started.\n");
}

TEST(RunVariantStart, TestBuildsRefuseSideEffectsExceptTheirOptIns) {
    brund::test::EnvLog log;
    // The first flag opts in to global shortcuts, the second to notifications, so the same record
    // passes one side effect and refuses the other.
    const RunVariantRecord probe{RunVariant::Probe, true, false};
    EXPECT_EQ(refuse_in_test_build(RunVariantRecord{}, side_effect::model_download, log.env), std::nullopt);
    EXPECT_EQ(refuse_in_test_build(probe, side_effect::global_shortcuts, log.env), std::nullopt);
    const auto refused = refuse_in_test_build(probe, side_effect::notifications, log.env);
    EXPECT_EQ(refused,
              "Not available in this test build: it never changes external services, other apps or AI-client "
              "settings.");
    // Both flags are set, but they count for a probe only; a CI record is refused all the same.
    EXPECT_TRUE(refuse_in_test_build(RunVariantRecord{RunVariant::Ci, true, true},
                                     side_effect::global_shortcuts, log.env)
                    .has_value());
    const auto events = log.events();
    // Four calls, two events: only a refusal is logged. The ASSERT also guards the indexing below.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "test build (probe): notifications refused");
    EXPECT_EQ(events[1].message, "test build (ci): global shortcuts refused");
}

}  // namespace
}  // namespace norv
