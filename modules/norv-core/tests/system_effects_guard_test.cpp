/*
 * Checks the guard that decides from environment variables whether system effects are allowed.
 * Most tests pass it a made-up environment, and a table pairs such environments with the expected
 * refusal or none. The last two start from the real process environment and skip themselves when
 * CTest did not start the program. Two markers cause a refusal, and two allow variables lift it
 * only when both are exactly "1".
 */
#include "norv-core/system_effects_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "brund-test/case_name.h"

namespace norv {
namespace {

// An environment of the given variables; a nullptr value leaves one unset.
brund::Env env_of(std::initializer_list<std::pair<const char*, const char*>> entries) {
    brund::Env::Variables variables;
    for (const auto& [name, value] : entries) {
        // An empty string is still added, so the table can tell a variable set to nothing from one
        // that is not set.
        if (value != nullptr) variables.emplace(name, value);
    }
    return brund::Env::for_test(std::move(variables));
}

// nullptr: unset.
struct GuardCase {
    const char* name;
    const char* hermetic;
    // Becomes the value of NORV_CTEST_SOURCE_DIR, the marker for a process started by CTest.
    const char* build_tool;
    const char* allow_hardware;
    const char* allow_effects;
    std::optional<SystemEffectsRefusal> expected;  // none: allowed
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class SystemEffectsGuardTest : public ::testing::TestWithParam<GuardCase> {};

// The four strings of a case are given to the guard under their variable names, and the answer
// must be either a value or exactly the expected refusal.
TEST_P(SystemEffectsGuardTest, AnswersFromTheEnvironment) {
    const GuardCase& c = GetParam();
    auto env = env_of({{"BRUND_HERMETIC", c.hermetic},
                       {"NORV_CTEST_SOURCE_DIR", c.build_tool},
                       {"BRUND_ALLOW_HARDWARE", c.allow_hardware},
                       {"BRUND_ALLOW_SYSTEM_EFFECTS", c.allow_effects}});

    auto answer = system_effects_guard(env);
    if (!c.expected) {
        EXPECT_TRUE(answer.has_value());
    } else {
        // The test has to stop here if the guard allowed the run, because there is then no error
        // to read on the next line.
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), *c.expected);
    }
}

constexpr auto hermetic_refusal = SystemEffectsRefusal::Hermetic;
constexpr auto build_tool_refusal = SystemEffectsRefusal::BuildTool;

// A marker counts as soon as it is set, even to an empty string. When both are set, the hermetic
// refusal is the one reported. The allow values are compared as exact text: "true", "01" and "1 "
// do not count, and one allow alone is not enough. In the last case both markers are set and both
// allows are "1", so the run is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemEffectsGuardTest,
    ::testing::Values(GuardCase{"nothing_set", nullptr, nullptr, nullptr, nullptr, std::nullopt},
                      GuardCase{"hermetic_empty_value", "", nullptr, nullptr, nullptr, hermetic_refusal},
                      GuardCase{"hermetic_with_both_allows", "1", nullptr, "1", "1", std::nullopt},
                      GuardCase{"hermetic_with_one_allow", "1", nullptr, "1", nullptr, hermetic_refusal},
                      GuardCase{"build_tool_allow_true", nullptr, "/src", "true", "1", build_tool_refusal},
                      GuardCase{"build_tool_empty_value", nullptr, "", nullptr, nullptr, build_tool_refusal},
                      GuardCase{"hermetic_wins_over_build_tool", "1", "/src", nullptr, nullptr,
                                hermetic_refusal},
                      GuardCase{"allow_with_leading_zero", nullptr, "/src", "01", "1", build_tool_refusal},
                      GuardCase{"allow_with_trailing_space", nullptr, "/src", "1", "1 ", build_tool_refusal},
                      GuardCase{"both_allows_lift_build_tool", "", "/src", "1", "1", std::nullopt}),
    brund::test::CaseName());

// The order matters: allowed, refused, allowed again. An answer cached from the first or second
// call would make a later line fail.
TEST(SystemEffectsGuard, KeepsNoStateBetweenCalls) {
    EXPECT_TRUE(system_effects_guard(env_of({})).has_value());
    EXPECT_FALSE(system_effects_guard(env_of({{"BRUND_HERMETIC", "1"}})).has_value());
    EXPECT_TRUE(system_effects_guard(env_of({})).has_value());
}

// The texts are compared in full because they tell the user which variable caused the refusal and
// which two to set for a manual run. A renamed variable has to be changed here as well.
TEST(SystemEffectsGuard, RefusalsNameTheirCause) {
    EXPECT_EQ(message(SystemEffectsRefusal::Hermetic),
              "refused: this is a hermetic run (BRUND_HERMETIC is set); a deliberate manual run sets both "
              "BRUND_ALLOW_HARDWARE=1 and BRUND_ALLOW_SYSTEM_EFFECTS=1");
    EXPECT_EQ(
        message(SystemEffectsRefusal::BuildTool),
        "refused: this process was started by CTest (NORV_CTEST_SOURCE_DIR is set); a deliberate manual "
        "run sets both BRUND_ALLOW_HARDWARE=1 and BRUND_ALLOW_SYSTEM_EFFECTS=1");
}

// CTest starts this test program, so with the hermetic marker lifted the
// guard must still see the build tool in this process's own environment.
TEST(SystemEffectsGuard, RefusesUnderCTest) {
    // This is a copy, so the erasures below do not touch the environment of the running process.
    brund::Env::Variables variables = brund::Env::from_process().variables();
    if (!variables.contains("NORV_CTEST_SOURCE_DIR")) GTEST_SKIP() << "not started by CTest";
    // With this marker left in place the guard would answer Hermetic, which comes before
    // BuildTool.
    variables.erase("BRUND_HERMETIC");
    // Both allows are needed to lift a refusal, so removing one is enough, whatever the other
    // holds.
    variables.erase("BRUND_ALLOW_HARDWARE");
    auto answer = system_effects_guard(brund::Env::for_test(std::move(variables)));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), SystemEffectsRefusal::BuildTool);
}

// Every variable of the test environment must reach a GoogleTest test, not
// only the first of the list: without the hermetic marker a test could reach
// the user's keyring or devices. (The folders are the test main's own.)
TEST(SystemEffectsGuard, CTestGivesEachTestTheWholeTestEnvironment) {
    brund::Env::Variables variables = brund::Env::from_process().variables();
    if (!variables.contains("NORV_CTEST_SOURCE_DIR")) GTEST_SKIP() << "not started by CTest";
    // Indexing a missing name adds an empty string to this local copy, so an unset variable fails
    // the comparison like a wrong value does.
    EXPECT_EQ(variables["BRUND_HERMETIC"], "1");
    EXPECT_EQ(variables["NORV_SECRET_STORE"], "memory");
}

}  // namespace
}  // namespace norv
