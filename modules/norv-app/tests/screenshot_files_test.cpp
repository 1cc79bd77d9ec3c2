/*
 * Exercises the saving of a screenshot to disk and the sorting of context entries. The file tests
 * write a PNG signature with filler below a temporary folder, then check contents, permission bits
 * and what else is left in the folder; one lets threads compete for the same target. The last test
 * needs no disk: two lambdas record what add_context_entries passes them.
 */
#include "norv-app/sessions/screenshot_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brund-support/atomic_file.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Twelve bytes: the eight of the signature, then "rest". The prefixes of 8 and 7 bytes below are
// thus the shortest match and one byte too few.
const std::string png_file_bytes("\x89PNG\r\n\x1a\nrest", 12);

TEST(ScreenshotFiles, PngSignatureIsCheckedOnTheFirstEightBytes) {
    EXPECT_TRUE(has_png_signature(png_file_bytes));
    EXPECT_TRUE(has_png_signature(png_file_bytes.substr(0, 8)));
    EXPECT_FALSE(has_png_signature(png_file_bytes.substr(0, 7)));
    EXPECT_FALSE(has_png_signature("GIF89a..."));
}

TEST(ScreenshotFiles, ANewPngIsWrittenPrivatelyIntoNewFolders) {
    brund::test::TempDir dir;
    const fs::path target = dir.path() / "rec" / "screenshots" / "shot.png";
    ASSERT_TRUE(write_new_png(target, png_file_bytes).has_value());
    EXPECT_EQ(brund::read_file(target).value(), png_file_bytes);
    struct stat info {};
    ASSERT_EQ(::stat(target.parent_path().c_str(), &info), 0);
    // The folder's mode must be exactly 0700; for the file below it is enough that group and
    // others get no bits.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0U);
}

TEST(ScreenshotFiles, ATakenTargetIsNeverOverwrittenAndLeavesNoTemporaryFile) {
    brund::test::TempDir dir;
    const fs::path target = dir.path() / "shot.png";
    ASSERT_TRUE(write_new_png(target, png_file_bytes).has_value());
    // Other contents than the first write, so that an overwrite would show when the file is read
    // back.
    auto second = write_new_png(target, "\x89PNG\r\n\x1a\nother");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, EEXIST);
    EXPECT_EQ(second.error().message(), "the screenshot file already exists");
    EXPECT_EQ(brund::read_file(target).value(), png_file_bytes);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{target});
}

TEST(ScreenshotFiles, OfManySaversAtOnceExactlyOneWins) {
    brund::test::TempDir dir;
    const fs::path target = dir.path() / "shot.png";
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by copy because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the joins below.
        threads.emplace_back([&, i] {
            if (write_new_png(target, png_file_bytes + std::to_string(i))) ++wins;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wins.load(), 1);
}

TEST(ScreenshotFiles, ContextEntriesGoToTheirAddersAndTheFirstErrorIsKept) {
    std::vector<std::string> files;
    std::vector<std::string> texts;
    ContextAdder add_files = [&](const std::string& value) -> std::optional<std::string> {
        files.push_back(value);
        return std::nullopt;
    };
    ContextAdder add_text = [&](const std::string& value) -> std::optional<std::string> {
        texts.push_back(value);
        if (value == "bad text") return "text refused";
        return std::nullopt;
    };
    const std::vector<ContextEntry> entries{
        {ContextEntry::Kind::File, "/tmp/a.pdf"},
        {ContextEntry::Kind::Link, "file:///etc/passwd"},
        {ContextEntry::Kind::Link, "HTTPS://Example.com/X"},
        {ContextEntry::Kind::Link, "https://exa mple.com"},
        {ContextEntry::Kind::Text, "bad text"},
        {ContextEntry::Kind::Text, "notes"},
    };
    // The file link is refused first, so "link refused" is kept and the later "text refused" is
    // dropped. An error does not end the walk: "notes" still arrives. The accepted link goes to
    // the text adder with its capitals unchanged.
    EXPECT_EQ(add_context_entries(entries, add_files, add_text, "link refused"), "link refused");
    EXPECT_EQ(files, std::vector<std::string>{"/tmp/a.pdf"});
    EXPECT_EQ(texts, (std::vector<std::string>{"HTTPS://Example.com/X", "bad text", "notes"}));
    EXPECT_EQ(add_context_entries({}, add_files, add_text, "link refused"), std::nullopt);
}

}  // namespace
}  // namespace norv
