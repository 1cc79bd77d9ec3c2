// Running part of a test as an ordinary user: root reads, lists and removes
// whatever it likes, so a test of what a refused permission does would see
// nothing refused when the tests run as root (as they do in many containers).
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace brund::test {

// Runs `body` in a forked child that, when this process is root, has first
// given up root for the user and group "nobody"; the child's failures are the
// test's. When root, `owned` and everything in it is handed to nobody first,
// so the child may change it. Only for a test that started no threads: the
// child keeps only the calling one.
template <class Body>
void as_unprivileged(const std::filesystem::path& owned, Body body) {
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::lchown(owned.c_str(), uid, gid), 0) << owned;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(owned, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            ASSERT_EQ(::lchown(it->path().c_str(), uid, gid), 0) << it->path();
        }
        ASSERT_FALSE(ec) << ec.message();
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr int not_dropped = 3;
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0 || ::geteuid() == 0)) {
            std::fputs("could not give up root\n", stderr);
            std::fflush(nullptr);
            ::_exit(not_dropped);
        }
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged part ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (see above)";
}

}  // namespace brund::test
