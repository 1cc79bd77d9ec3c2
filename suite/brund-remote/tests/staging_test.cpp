#include "brund-remote/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <set>
#include <string>

#include "brund-support/digest.h"
#include "brund-test/temp_dir.h"

namespace brund::remote {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string item_a = "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
const std::string item_b = "11111111-2222-4333-8444-555555555555";

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// Sets the file's modification time `seconds` before the start of the test
// run (negative: after), so that equal ages give equal times.
void age(const fs::path& path, std::int64_t seconds) {
    static const struct timespec start = [] {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return now;
    }();
    struct timespec times[2] = {start, start};
    times[1].tv_sec -= seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::set<std::string> names(const fs::path& folder) {
    const auto list = brund::test::names_in(folder);
    return {list.begin(), list.end()};
}

TEST(StagingStore, ChunksAreWrittenAtTheirOffsetsAndAResumeCutsThePartialLastChunk) {
    const brund::test::TempDir dir;
    auto store = StagingStore::open(dir / "remote" / "staging");
    ASSERT_TRUE(store);
    StagingStore& s = **store;
    EXPECT_EQ(s.part_file_path(item_a), dir / "remote" / "staging" / (item_a + ".part"));
    EXPECT_EQ(s.part_file_len(item_a), 0u);

    const Bytes content = pattern(200000, 3);
    ASSERT_TRUE(s.part_file_write_chunk(item_a, 0, std::span(content).subspan(0, 100000)));
    EXPECT_EQ(s.part_file_len(item_a), 100000u);
    // A resume from chunk 3 cuts the file to 98,304 bytes before writing.
    ASSERT_TRUE(s.part_file_write_chunk(item_a, 98304, std::span(content).subspan(98304, 32768)));
    EXPECT_EQ(s.part_file_len(item_a), 98304u + 32768u);
    for (std::uint64_t offset = 131072; offset < content.size(); offset += 32768) {
        const auto n = std::min<std::uint64_t>(32768, content.size() - offset);
        ASSERT_TRUE(s.part_file_write_chunk(item_a, offset, std::span(content).subspan(offset, n)));
    }
    ASSERT_TRUE(s.part_file_sync(item_a));
    const auto digest = s.part_file_sha256_hex(item_a);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest,
              *sha256_hex(std::string_view(reinterpret_cast<const char*>(content.data()), content.size())));

    struct stat info {};
    ASSERT_EQ(::stat(s.part_file_path(item_a).c_str(), &info), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    // An empty write at 0 leaves an empty file whose digest is that of nothing.
    ASSERT_TRUE(s.part_file_write_chunk(item_b, 0, {}));
    ASSERT_TRUE(fs::exists(s.part_file_path(item_b)));
    EXPECT_EQ(*s.part_file_sha256_hex(item_b),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    s.part_file_remove(item_a);
    s.part_file_remove(item_a);  // a missing file is no failure
    EXPECT_EQ(s.part_file_len(item_a), 0u);
    EXPECT_FALSE(s.part_file_sync(item_a));
    EXPECT_FALSE(s.part_file_sha256_hex(item_a));
}

TEST(StagingStore, AnOpenPartFileLeavesWhatSingleChunkWritesLeave) {
    const brund::test::TempDir dir;
    auto store = StagingStore::open(dir / "staging");
    ASSERT_TRUE(store);
    StagingStore& s = **store;
    const Bytes content = pattern(4 * 32768, 9);
    const auto chunk = [&](std::uint64_t index) { return std::span(content).subspan(index * 32768, 32768); };
    // A part file left longer by an earlier connection.
    ASSERT_TRUE(s.part_file_write_chunk(item_a, 0, std::span(content).first(100000)));

    auto file = s.part_file_open(item_a);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_chunk(32768, chunk(1)));  // the first write cuts
    EXPECT_EQ(s.part_file_len(item_a), 2u * 32768);
    ASSERT_TRUE(file->write_chunk(2 * 32768, chunk(2)));
    ASSERT_TRUE(file->write_chunk(3 * 32768, chunk(3)));
    EXPECT_EQ(s.part_file_len(item_a), 4u * 32768);
    ASSERT_TRUE(file->write_chunk(32768, chunk(1)));  // a chunk again cuts after it
    EXPECT_EQ(s.part_file_len(item_a), 2u * 32768);
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(file->write_chunk(2 * 32768, chunk(2)));
    EXPECT_EQ(*s.part_file_sha256_hex(item_a),
              *sha256_hex(std::string_view(reinterpret_cast<const char*>(content.data()), 2 * 32768)));
}

// The digest a part file keeps is the file's own, whatever its writes did to
// it: in order, resumed over bytes an earlier connection left, or cut back by
// a chunk sent again; taken in place or on a thread beside the writes.
TEST(StagingStore, APartFileKeepsTheDigestOfWhatItHolds) {
    const Bytes content = pattern(300000, 5);
    const auto digest_of = [&](std::size_t length) {
        return *sha256_hex(std::string_view(reinterpret_cast<const char*>(content.data()), length));
    };
    const Env env = Env::for_test();
    for (const Env* thread : {static_cast<const Env*>(nullptr), &env}) {
        const brund::test::TempDir dir;
        auto store = StagingStore::open(dir / "staging");
        ASSERT_TRUE(store);
        StagingStore& s = **store;
        // Left by an earlier connection: the first chunk right, the second wrong.
        Bytes earlier(content.begin(), content.begin() + 40000);
        earlier[35000] ^= 1;
        ASSERT_TRUE(s.part_file_write_chunk(item_a, 0, earlier));

        auto file = s.part_file_open(item_a, thread);
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->kept_sha256_hex());  // nothing written through it yet
        for (std::uint64_t offset = 32768; offset < content.size(); offset += 32768) {
            const auto n = std::min<std::uint64_t>(32768, content.size() - offset);
            ASSERT_TRUE(file->write_chunk(offset, std::span(content).subspan(offset, n)));
        }
        EXPECT_EQ(file->kept_sha256_hex(), digest_of(content.size()));
        // The digest may be asked for again, and the writes go on after it.
        ASSERT_TRUE(file->write_chunk(65536, std::span(content).subspan(65536, 32768)));
        EXPECT_EQ(file->kept_sha256_hex(), digest_of(98304));
        EXPECT_EQ(file->kept_sha256_hex(), *s.part_file_sha256_hex(item_a));
        ASSERT_TRUE(file->close());

        // Resumed over a wrong byte the digest is the file's, not the content's.
        earlier.assign(content.begin(), content.begin() + 40000);
        earlier[100] ^= 1;
        ASSERT_TRUE(s.part_file_write_chunk(item_a, 0, earlier));
        auto resumed = s.part_file_open(item_a, thread);
        ASSERT_TRUE(resumed);
        ASSERT_TRUE(resumed->write_chunk(32768, std::span(content).subspan(32768, 32768)));
        EXPECT_NE(resumed->kept_sha256_hex(), digest_of(65536));
        EXPECT_EQ(resumed->kept_sha256_hex(), *s.part_file_sha256_hex(item_a));
    }
}

TEST(StagingStore, AFolderThatCannotBeMadeIsAFailure) {
    const brund::test::TempDir dir;
    brund::test::write_file(dir / "file", "x");
    EXPECT_FALSE(StagingStore::open(dir / "file" / "staging"));
}

TEST(StagingStore, ReservationsKeepTheBudget) {
    const brund::test::TempDir dir;
    auto store = StagingStore::open(dir.path());
    ASSERT_TRUE(store);
    StagingStore& s = **store;
    brund::test::write_file(dir / "stale.part", std::string(100, 's'));

    // need = other reservations + other files + own length; exactly the limit is granted.
    EXPECT_TRUE(s.staging_reserve(item_a, 50, 150));
    EXPECT_FALSE(s.staging_reserve(item_b, 1, 150));
    // A's own new reservation replaces its old one.
    EXPECT_TRUE(s.staging_reserve(item_a, 49, 150));
    EXPECT_TRUE(s.staging_reserve(item_b, 1, 150));
    // A refused call leaves B without a reservation: A may take it all again.
    EXPECT_FALSE(s.staging_reserve(item_b, 2, 150));
    EXPECT_TRUE(s.staging_reserve(item_a, 50, 150));

    // What A has written counts once, inside its reservation.
    ASSERT_TRUE(s.part_file_write_chunk(item_a, 0, pattern(30, 1)));
    EXPECT_TRUE(s.staging_reserve(item_b, 0, 150));
    EXPECT_FALSE(s.staging_reserve(item_b, 1, 150));
    // So does B's own part file, which its whole length already covers.
    ASSERT_TRUE(s.part_file_write_chunk(item_b, 0, pattern(20, 1)));
    EXPECT_FALSE(s.staging_reserve(item_b, 1, 150));
    EXPECT_TRUE(s.staging_reserve(item_b, 0, 150));

    s.locked_map_remove(item_a);
    EXPECT_TRUE(s.staging_reserve(item_b, 20, 150));  // 30 bytes of A now stale: 100 + 30 + 20
    EXPECT_FALSE(s.staging_reserve(item_b, 21, 150));
    EXPECT_EQ(s.staging_total_len(), 150u);
}

TEST(StagingStore, PruningDeletesOldFilesOldestFirstButNeverTheSparedOnes) {
    const brund::test::TempDir dir;
    auto store = StagingStore::open(dir.path());
    ASSERT_TRUE(store);
    StagingStore& s = **store;
    const struct {
        std::string name;
        std::size_t size;
        std::int64_t age;
    } files[] = {
        {"two-hours.part", 10, 7200},   {"three-hours.part", 20, 10800}, {"three-hours-b.part", 5, 10800},
        {"recent.part", 1000, 3000},    {item_a + ".part", 1000, 20000}, {item_b + ".part", 1000, 20000},
        {"future.part", 1000, -100000},
    };
    for (const auto& f : files) {
        brund::test::write_file(dir / f.name, std::string(f.size, 'x'));
        age(dir / f.name, f.age);
    }
    ASSERT_TRUE(s.staging_reserve(item_b, 0, staging_budget));

    // Equal times: the smaller first. 5 bytes are not enough, 5 + 20 are.
    s.staging_prune(6, item_a);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"two-hours.part", "recent.part", item_a + ".part",
                                                        item_b + ".part", "future.part"}));
    s.staging_prune(1000000, item_a);
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{"recent.part", item_a + ".part", item_b + ".part", "future.part"}));
}

TEST(StagingStore, PurgingDeletesWhatIsOlderThanTwoWeeks) {
    const brund::test::TempDir dir;
    auto store = StagingStore::open(dir.path());
    ASSERT_TRUE(store);
    StagingStore& s = **store;
    const struct {
        std::string name;
        std::int64_t age;
    } files[] = {{"fifteen-days.part", 15 * 86400},
                 {"thirteen-days.part", 13 * 86400},
                 {item_a + ".part", 15 * 86400},
                 {"future.part", -86400}};
    for (const auto& f : files) {
        brund::test::write_file(dir / f.name, "x");
        age(dir / f.name, f.age);
    }
    ASSERT_TRUE(s.staging_reserve(item_a, 1, staging_budget));
    s.staging_purge_old();
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{"thirteen-days.part", item_a + ".part", "future.part"}));
    s.locked_map_remove(item_a);
    s.staging_purge_old();
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"thirteen-days.part", "future.part"}));
}

}  // namespace
}  // namespace brund::remote
