/*
 * Checks reads and writes on raw file descriptors, both at the file's own offset and at a given
 * position. The positioned calls must leave the shared offset alone, and failures must carry the
 * errno value.
 */
#include "brund-support/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "brund-support/unique_fd.h"
#include "brund-test/temp_dir.h"

namespace {

using brund::UniqueFd;
using brund::test::TempDir;

UniqueFd open_rw(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd) << path;
    return fd;
}

TEST(FdIo, PositionedWritesLeaveTheOffsetForAppends) {
    TempDir dir;
    UniqueFd fd = open_rw(dir / "f");
    ASSERT_TRUE(brund::write_all(fd.get(), "abcdef"));
    // Overwrites "bc" and gives "aXYdef"; the offset stays at 6, so "gh" lands at the end and not
    // after "XY".
    ASSERT_TRUE(brund::write_all_at(fd.get(), "XY", 1));
    ASSERT_TRUE(brund::write_all(fd.get(), "gh"));
    EXPECT_EQ(brund::test::read_file(dir / "f"), "aXYdefgh");
}

TEST(FdIo, PositionedReadFillsTheBufferAndStopsAtTheEnd) {
    TempDir dir;
    UniqueFd fd = open_rw(dir / "f");
    ASSERT_TRUE(brund::write_all(fd.get(), "0123456789"));
    std::string buffer(4, '.');
    EXPECT_EQ(brund::read_full_at(fd.get(), buffer, 2), 4u);
    EXPECT_EQ(buffer, "2345");
    // Only two of the ten bytes are left from position 8, so the count is short and just that part
    // of the buffer is compared.
    EXPECT_EQ(brund::read_full_at(fd.get(), buffer, 8), 2u);
    EXPECT_EQ(buffer.substr(0, 2), "89");
    EXPECT_EQ(brund::read_full_at(fd.get(), buffer, 50), 0u);
    // The offset is untouched: a plain read starts after the last write.
    char c = 0;
    EXPECT_EQ(brund::read_some(fd.get(), &c, 1), 0);
}

TEST(FdIo, ErrorsCarryTheSystemsNumber) {
    // Linux fails each write to /dev/full with ENOSPC, which gives a full disk without filling
    // one.
    UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto written = brund::write_all(fd.get(), "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ENOSPC);
    std::string buffer(1, '.');
    auto read = brund::read_full_at(-1, buffer, 0);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, EBADF);
}

}  // namespace
