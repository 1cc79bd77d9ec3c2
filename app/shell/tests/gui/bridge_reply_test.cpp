// The Reply alone, without a page: one answer whatever its holder does.
#include <gtest/gtest.h>

#include <vector>

#include "norv-shell/bridge.h"
#include "norv-shell/page_view.h"

namespace norv::shell {
namespace {

// Gathers every answer in the order it arrives. The replies it makes keep a pointer to it, so it
// must outlive them.
struct Answers {
    std::vector<InvokeAnswer> got;
    Reply reply(const char* command) {
        return Reply([this](InvokeAnswer a) { got.push_back(std::move(a)); }, command);
    }
};

TEST(Reply, AnswersOnceAndADroppedOneAnswersWithTheInternalError) {
    Answers answers;
    {
        Reply first = answers.reply("first");
        first.value("1");
        // Comes after the value, so it adds no entry: "1" stays the only answer to "first".
        first.error("late");
        EXPECT_FALSE(first.pending());
        Reply second = answers.reply("second");
        Reply moved = std::move(second);
        EXPECT_FALSE(second.pending());
        EXPECT_TRUE(moved.pending());
        // Overwriting a pending Reply answers it first.
        Reply third = answers.reply("third");
        // "third" is answered here, while "second" is still pending and is answered only when the
        // block ends, hence the order 1, third, second below.
        third = std::move(moved);
    }
    ASSERT_EQ(answers.got.size(), 3u);
    EXPECT_EQ(answers.got[0].kind, InvokeAnswer::Kind::Json);
    EXPECT_EQ(answers.got[0].data, "1");
    EXPECT_EQ(answers.got[1].data, internal_error_text("third"));
    EXPECT_EQ(answers.got[2].data, internal_error_text("second"));
    EXPECT_EQ(answers.got[2].kind, InvokeAnswer::Kind::Error);
}

TEST(FileDrops, OnlyLocalFilesOfADragAreTaken) {
    // The %20 becomes a space, and entries that are not file URIs are skipped without disturbing
    // the order of the rest.
    EXPECT_EQ(dropped_paths({"file:///home/a/Report%20Final.m4a", "https://example.com/x",
                             "file:///tmp/b.wav", "not a uri"}),
              (std::vector<std::filesystem::path>{"/home/a/Report Final.m4a", "/tmp/b.wav"}));
}

TEST(AssetUrl, PathsAreEncodedIntoTheAssetScheme) {
    // Slashes are encoded too, making the path one URL segment; a bare # would start the fragment
    // and cut the name short.
    EXPECT_EQ(asset_url("/home/a/take one#1.wav"), "asset://localhost/%2Fhome%2Fa%2Ftake%20one%231.wav");
}

}  // namespace
}  // namespace norv::shell
