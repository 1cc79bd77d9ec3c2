#include "brund-support/whats_new.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brund-test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using brund::test::names_in;
using brund::test::TempDir;
using brund::test::write_file;

struct Case {
    std::string text;
    bool valid;
};

TEST(WhatsNewNames, VersionNames) {
    const Case cases[] = {
        {"1.4.2", true},
        {"2.0.0-beta.1", true},
        {"a.", true},
        {"1", false},
        {"1..2", false},
        {".1.2", false},
        {"1.2/3", false},
        {"1.2 ", false},
        {std::string(63, '1') + ".", true},
        {std::string(64, '1') + ".", false},
        {"", false},
        {"1.2_3", false},
        {"1.\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(brund::whats_new_version_valid(c.text), c.valid) << c.text;
}

TEST(WhatsNewNames, MediaFileNames) {
    const Case cases[] = {
        {"hero.png", true},
        {"hero.PNG", true},
        {"clip.final.mp4", true},
        {"a_b-c.webm", true},
        {"x.jpeg", true},
        {"x.JpG", true},
        {"x.gif", true},
        {"x.webp", true},
        {"hero.svg", false},
        {"hero", false},
        {"hero.", false},
        {".png", false},
        {"a b.png", false},
        {"../x.png", false},
        {"x/y.png", false},
        {"\xc3\xa9.png", false},
        {"png.hero", false},
        {std::string(60, 'a') + ".png", true},
        {std::string(61, 'a') + ".png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(brund::whats_new_file_valid(c.text), c.valid) << c.text;
}

TEST(WhatsNewNames, NameSegmentsTakeOnlyTheExtraCharactersAsked) {
    struct ExtraCase {
        std::string text;
        std::string_view extra;
        bool valid;
    } cases[] = {
        {"norv", "", true},
        {"Release2", "", true},
        {"my-app", "", false},
        {"my-app", "-", true},
        {"my_app.x", "-_", false},
        {"my_app.x", "-_.", true},
        {".hidden", ".", false},
        {"", "", false},
        {std::string(64, 'a'), "", true},
        {std::string(65, 'a'), "", false},
        {"caf\xc3\xa9", "", false},
        {"caf\xc3\xa9", "\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brund::whats_new_name_valid(c.text, c.extra), c.valid) << c.text << " / " << c.extra;
}

TEST(PruneOtherVersions, KeepsTheVersionAndPlainFilesAndNeverFollowsALink) {
    TempDir dir;
    const fs::path product = dir / "norv";
    const fs::path outside = dir / "outside";
    fs::create_directories(product / "1.4.2" / "deep");
    write_file(product / "1.4.2" / "deep" / "old.png", "old");
    fs::create_directories(product / "1.4.3");
    write_file(product / "1.4.3" / "hero.png", "new");
    write_file(product / "notes.txt", "notes");
    fs::create_directories(outside);
    write_file(outside / "precious.png", "keep me");
    fs::create_directory_symlink(outside, product / "1.4.1");

    brund::prune_other_versions(product, "1.4.3");

    EXPECT_EQ(names_in(product), (std::vector<std::string>{"1.4.3", "notes.txt"}));
    EXPECT_EQ(names_in(product / "1.4.3"), (std::vector<std::string>{"hero.png"}));
    EXPECT_EQ(names_in(outside), (std::vector<std::string>{"precious.png"}));
}

TEST(PruneOtherVersions, AFolderThatDoesNotListIsLeftAlone) {
    TempDir dir;
    brund::prune_other_versions(dir / "missing", "1.0.0");
    write_file(dir / "plain", "x");
    brund::prune_other_versions(dir / "plain", "1.0.0");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"plain"}));
}

}  // namespace
