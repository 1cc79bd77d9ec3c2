#include "norv-brund/suite_recaps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RecapFiles, WriteCreatesTheFolderAndKeepsTheBytes) {
    brund::test::TempDir dir;
    const fs::path container = dir / "deep" / "container";
    const std::string text = std::string("# Plan\r\n\n\xC3\x9C") + "bersicht" + std::string(1, '\0') + "tail";
    ASSERT_TRUE(recap_markdown_write(container, "1B4E28BA-2FA1", text));
    EXPECT_EQ(read_all(container / "recaps" / "1b4e28ba-2fa1.md"), text);
    EXPECT_EQ(recap_markdown_path(container, "1B4E28BA-2FA1"), container / "recaps" / "1b4e28ba-2fa1.md");
    EXPECT_TRUE(recap_markdown_exists(container, "1b4e28ba-2fa1"));
    EXPECT_TRUE(recap_markdown_exists(container, "1B4E28BA-2FA1"));
    EXPECT_FALSE(fs::exists(container / "recaps" / ".1b4e28ba-2fa1.md.tmp"));

    ASSERT_TRUE(recap_markdown_write(container, "1b4e28ba-2fa1", "short"));
    EXPECT_EQ(read_all(container / "recaps" / "1b4e28ba-2fa1.md"), "short");
}

TEST(RecapFiles, ExistsOnlyForARegularFile) {
    brund::test::TempDir dir;
    const fs::path container = dir / "container";
    EXPECT_FALSE(recap_markdown_exists(container, "a"));
    ASSERT_TRUE(fs::create_directories(container / "recaps" / "folder.md"));
    EXPECT_FALSE(recap_markdown_exists(container, "folder"));
    std::ofstream(container / "recaps" / "real.md") << "x";
    fs::create_symlink(container / "recaps" / "real.md", container / "recaps" / "link.md");
    EXPECT_TRUE(recap_markdown_exists(container, "link"));
    fs::create_symlink(container / "recaps" / "gone.md", container / "recaps" / "dangling.md");
    EXPECT_FALSE(recap_markdown_exists(container, "dangling"));
}

TEST(RecapFiles, AFailedRenameRemovesTheTemporaryFileAndKeepsWhatWasThere) {
    brund::test::TempDir dir;
    const fs::path container = dir / "container";
    // A non-empty folder where the recap should go cannot be replaced.
    ASSERT_TRUE(fs::create_directories(container / "recaps" / "m.md" / "inside"));
    auto written = recap_markdown_write(container, "M", "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), brund::graph::GraphErrorKind::Io);
    EXPECT_FALSE(fs::exists(container / "recaps" / ".m.md.tmp"));
    EXPECT_TRUE(fs::exists(container / "recaps" / "m.md" / "inside"));

    // A file where the folder should be: nothing is written.
    const fs::path blocked = dir / "blocked";
    std::ofstream(dir / "blocked") << "x";
    auto refused = recap_markdown_write(blocked, "m", "new");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), brund::graph::GraphErrorKind::Io);
}

}  // namespace
}  // namespace norv
