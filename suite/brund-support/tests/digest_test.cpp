#include "brund-support/digest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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

TEST(Digest, AMissingFileIsTheSystemsError) {
    TempDir dir;
    auto digest = brund::sha256_file_hex(dir / "missing");
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().code, ENOENT);
}

}  // namespace
