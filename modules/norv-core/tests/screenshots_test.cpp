/*
 * Puts files into a temporary meeting folder and checks which of them are listed as screenshots,
 * with what offset and in what order. The parameterised test writes one file per case and expects
 * either that file with its offset or an empty list. The other tests cover a missing folder,
 * sorting, and the round trip from the function that names a screenshot to the one that lists it.
 */
#include "norv-core/screenshots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"
#include "norv-core/media_layout.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using brund::test::write_file;

constexpr const char* sample_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct NameCase {
    std::string name;
    std::optional<std::int64_t> offset;  // none: left out
};
// Prints the file name for a failing case, which tells more than the raw struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenshotNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ScreenshotNameTest, AcceptsOnlyTheWrittenForm) {
    TempDir dir;
    write_file(dir / "screenshots" / GetParam().name, "png");
    std::vector<ListedScreenshot> listed = list_meeting_screenshots(dir.path());
    if (!GetParam().offset) {
        // A name that does not fit is passed over without an error, so the list is just empty.
        EXPECT_TRUE(listed.empty());
    } else {
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].offset_ms, *GetParam().offset);
        EXPECT_EQ(listed[0].path, dir / "screenshots" / GetParam().name);
    }
}

// A std::string, so that the cases can join it with + and cut it with substr.
const std::string u = sample_uuid;

// Offsets may have leading zeros or a plus sign and go up to 9223372036854775807; one more is
// refused. The extension matches in any case, the "screenshot-" prefix only in lower case. The
// UUID may be plain, without hyphens, in braces or after "urn:uuid:", but an unclosed brace or
// text after it is refused. The last case swaps the final UUID digit for a byte that is not valid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Names, ScreenshotNameTest,
    ::testing::Values(
        NameCase{"screenshot-000000061250-" + u + ".png", 61250},
        NameCase{"screenshot-000000061250-" + u + ".PNG", 61250}, NameCase{"screenshot-7-" + u + ".pNg", 7},
        NameCase{"screenshot-+7-" + u + ".png", 7},
        NameCase{"screenshot-9223372036854775807-" + u + ".png", INT64_MAX},
        NameCase{"screenshot-1-0F8FAD5BD9CB469FA16570867728950E.png", 1},
        NameCase{"screenshot-2-{" + u + "}.png", 2}, NameCase{"screenshot-3-URN:uuid:" + u + ".png", 3},
        NameCase{"screenshot-9223372036854775808-" + u + ".png", std::nullopt},
        NameCase{"screenshot-1-" + u + ".png.tmp", std::nullopt}, NameCase{"screenshot-12.png", std::nullopt},
        NameCase{"screenshot-12-notauuid.png", std::nullopt},
        NameCase{"Screenshot-12-" + u + ".png", std::nullopt},
        NameCase{"shot-12-" + u + ".png", std::nullopt}, NameCase{"screenshot--" + u + ".png", std::nullopt},
        NameCase{"screenshot-1x-" + u + ".png", std::nullopt},
        NameCase{"screenshot-+-" + u + ".png", std::nullopt},
        NameCase{"screenshot-1-" + u + "-extra.png", std::nullopt},
        NameCase{"screenshot-1-{" + u + ".png", std::nullopt},
        NameCase{"screenshot-1-" + u + ".jpg", std::nullopt},
        NameCase{"screenshot-1-" + u.substr(0, 35) + "\xff.png", std::nullopt}),
    brund::test::CaseName());

TEST(ListMeetingScreenshots, MissingFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(list_meeting_screenshots(dir.path()).empty());
    // A plain file where the folder should be is treated like a missing folder.
    write_file(dir / "screenshots", "a file, not a folder");
    EXPECT_TRUE(list_meeting_screenshots(dir.path()).empty());
}

TEST(ListMeetingScreenshots, OrdersByOffsetThenName) {
    TempDir dir;
    fs::path shots = dir / "screenshots";
    const std::string later = "screenshot-40-" + u + ".png";
    // Offsets sort as numbers: 5 comes before 40, although the text "40" sorts before "5".
    const std::string early = "screenshot-5-" + u + ".png";
    // This shares the offset 40 with the first file, so the name decides: its UUID starts with
    // "00", which sorts before "0f". It is written later, so creation order would give the wrong
    // result.
    const std::string same_a =
        "screenshot-40-" + std::string("00000000-0000-4000-8000-000000000000") + ".png";
    write_file(shots / later, "");
    write_file(shots / early, "");
    write_file(shots / same_a, "");
    fs::create_directories(shots / ("screenshot-6-" + u + ".png"));  // a folder with such a name counts too
    // Has no place in the expected list below, since other files in the folder are ignored.
    write_file(shots / "notes.txt", "");

    std::vector<ListedScreenshot> expected = {{5, shots / early},
                                              {6, shots / ("screenshot-6-" + u + ".png")},
                                              {40, shots / same_a},
                                              {40, shots / later}};
    EXPECT_EQ(list_meeting_screenshots(dir.path()), expected);
}

TEST(ListMeetingScreenshots, FindsWhatScreenshotFilePathNames) {
    TempDir dir;
    // The negative offset is named as 0, as the expected list shows. The largest has 13 digits,
    // one more than the zero-padded names above, and must come back whole.
    for (std::int64_t offset : {std::int64_t{61250}, std::int64_t{-3}, std::int64_t{1'000'000'000'000}}) {
        write_file(screenshot_file_path(dir.path(), offset), "png");
    }
    std::vector<std::int64_t> offsets;
    for (const auto& shot : list_meeting_screenshots(dir.path())) offsets.push_back(shot.offset_ms);
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 61250, 1'000'000'000'000}));
}

}  // namespace
}  // namespace norv
