#include "brund-support/digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "brund-support/unique_fd.h"
#include "brund-test/temp_dir.h"

namespace {

using brund::test::TempDir;

constexpr std::string_view empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 1,000,000 times "a", the standard's long test vector.
constexpr std::string_view million_a_digest =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Digest, FilesAndBytesGiveTheKnownDigestsWhateverTheBlockSize) {
    TempDir dir;
    const struct {
        std::string name;
        std::string content;
        std::string_view digest;
    } cases[] = {
        {"empty", "", empty_digest},
        {"abc", "abc", abc_digest},
        {"million", std::string(1'000'000, 'a'), million_a_digest},
    };
    for (const auto& c : cases) {
        brund::test::write_file(dir / c.name, c.content);
        EXPECT_EQ(brund::sha256_hex(c.content), c.digest) << c.name;
        EXPECT_EQ(brund::sha256_file_hex(dir / c.name), c.digest) << c.name;
        // Blocks that end inside the content, and one larger than it.
        for (std::size_t block : {std::size_t{7}, std::size_t{2'000'000}})
            EXPECT_EQ(brund::sha256_file_hex(dir / c.name, block), c.digest) << c.name << " " << block;
    }
}

TEST(Digest, PiecesFedOneByOneGiveTheDigestOfTheWhole) {
    TempDir dir;
    const std::string whole(1'000'000, 'a');
    brund::test::write_file(dir / "million", whole);
    brund::UniqueFd fd(::open((dir / "million").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto digest = brund::Sha256::start();
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->hex().value_or(""), empty_digest);
    ASSERT_TRUE(digest->update("abc"));
    EXPECT_EQ(digest->hex().value_or(""), abc_digest);
    ASSERT_TRUE(digest->restart());
    // Kept bytes read from the file, then the rest as it passes by; asking
    // on the way does not disturb the feeding.
    ASSERT_TRUE(digest->update_from_file(fd.get(), 333'333));
    ASSERT_TRUE(digest->hex());
    ASSERT_TRUE(digest->update(std::string_view(whole).substr(333'333)));
    EXPECT_EQ(digest->hex().value_or(""), million_a_digest);
    // The file's own offset stays where it was.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
    EXPECT_FALSE(digest->update_from_file(fd.get(), whole.size() + 1));
}

TEST(Digest, AMissingFileIsTheSystemsError) {
    TempDir dir;
    auto digest = brund::sha256_file_hex(dir / "missing");
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().code, ENOENT);
}

}  // namespace
