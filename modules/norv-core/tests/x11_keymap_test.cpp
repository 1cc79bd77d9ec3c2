#include "norv-core/x11_keymap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "brund-test/case_name.h"

namespace {

using norv::KeyboardMapping;

constexpr std::uint32_t XK_a = 0x61;
constexpr std::uint32_t XK_A = 0x41;
constexpr std::uint32_t XK_b = 0x62;
constexpr std::uint32_t XK_F12 = 0xffc9;
constexpr std::uint32_t NoSymbol = 0;

// Keycodes 8 to 11, two keysyms each: a/A, b, a again, F12 in the last row.
const KeyboardMapping four_keys{2, {XK_a, XK_A, XK_b, NoSymbol, XK_a, NoSymbol, NoSymbol, XK_F12}};

struct RowCase {
    std::string what;
    KeyboardMapping mapping;
    std::uint64_t row;
    std::uint32_t keysym;
    bool contains;
};
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.what;
}

class KeymapRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(KeymapRowTest, LooksOnlyAtTheRowsEntriesAndNeverPastTheList) {
    const RowCase& c = GetParam();
    EXPECT_EQ(norv::keymap_row_contains(c.mapping, c.row, c.keysym), c.contains);
}

constexpr std::uint64_t max_row = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, KeymapRowTest,
    testing::Values(
        RowCase{"first entry", four_keys, 0, XK_a, true}, RowCase{"second entry", four_keys, 0, XK_A, true},
        RowCase{"other row", four_keys, 1, XK_a, false}, RowCase{"last row", four_keys, 3, XK_F12, true},
        RowCase{"row past the list", four_keys, 4, NoSymbol, false},
        RowCase{"zero per keycode", KeyboardMapping{0, {XK_a}}, 0, XK_a, false},
        RowCase{"zero per keycode, far row", KeyboardMapping{0, {XK_a}}, max_row, XK_a, false},
        RowCase{"row plus one overflows", four_keys, max_row, XK_a, false},
        RowCase{"row end overflows", KeyboardMapping{255, {XK_a}}, max_row / 2, XK_a, false},
        RowCase{"row cut short", KeyboardMapping{2, {XK_b, XK_a, XK_a}}, 1, XK_a, false},
        RowCase{"full row before a cut one", KeyboardMapping{2, {XK_b, XK_a, XK_a}}, 0, XK_a, true}),
    brund::test::CaseName());

struct LookupCase {
    std::string what;
    KeyboardMapping mapping;
    std::uint8_t lowest;
    std::uint8_t highest;
    std::uint32_t keysym;
    std::optional<std::uint8_t> keycode;
};
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.what;
}

class KeycodeLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(KeycodeLookupTest, GivesTheLowestKeycodeWhoseRowHoldsTheKeysym) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(norv::keymap_keycode(c.mapping, c.lowest, c.highest, c.keysym), c.keycode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeycodeLookupTest,
    testing::Values(LookupCase{"in two rows, the lower", four_keys, 8, 11, XK_a, 8},
                    LookupCase{"second row", four_keys, 8, 11, XK_b, 9},
                    LookupCase{"only in the highest", four_keys, 8, 11, XK_F12, 11},
                    LookupCase{"not mapped", four_keys, 8, 11, 0x7a, std::nullopt},
                    LookupCase{"zero per keycode", KeyboardMapping{0, {XK_a, XK_b}}, 8, 11, XK_a,
                               std::nullopt},
                    // The reply covers three of the four keycodes.
                    LookupCase{"short reply", KeyboardMapping{2, {XK_a, XK_A, XK_b, 0, XK_a, 0, XK_F12}}, 8,
                               11, XK_F12, std::nullopt},
                    LookupCase{"up to keycode 255", KeyboardMapping{1, {XK_a, XK_b}}, 254, 255, XK_b, 255},
                    LookupCase{"highest below lowest", four_keys, 11, 8, XK_a, std::nullopt}),
    brund::test::CaseName());

}  // namespace
