/*
 * Exercises a per-app sharing switch that is kept as a small JSON file in the container's
 * ai-sharing folder. A write replaces the whole file, and a read gives true only for a well-formed
 * "on"; a missing, damaged or odd file reads as off. The tests compare exact bytes, permissions,
 * inodes and folder listings, so that leftovers and needless rewrites show up. The case of a full
 * disk is imitated in a child process, because the limits it sets hold for a whole process.
 */
#include "brund-graph/ai_sharing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. If
// stat fails, the test is marked failed and the zeroed struct gives 0.
mode_t sharing_mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A file replaced by renaming another over it gets a new inode, so an unchanged number shows that
// no replacement took place.
ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// The umask belongs to the whole process, so it is put back on every way out of the scope,
// including an early return from a failed ASSERT.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(AiSharingSwitch, WritesCompactPrivateFileAndReadsItBack) {
    TempDir dir;
    // Under this mask, files made with the usual modes would end up 0644 and folders 0755. Seeing
    // 0600 and 0700 below shows that the modes are asked for explicitly.
    UmaskGuard mask(022);
    const Env env = Env::for_test();
    const fs::path container = dir / "suite";
    const fs::path file = ai_sharing_switch_path(container, SuiteApp::Norv);
    EXPECT_EQ(file, container / "ai-sharing" / "norv.json");

    ASSERT_TRUE(ai_sharing_switch_write(env, container, SuiteApp::Norv, true));
    EXPECT_EQ(read_file(file), R"({"shareContent":true})");
    EXPECT_EQ(sharing_mode_of(file), 0600);
    EXPECT_EQ(sharing_mode_of(container / "ai-sharing"), 0700);
    EXPECT_EQ(names_in(container / "ai-sharing"), std::vector<std::string>{"norv.json"});
    EXPECT_TRUE(ai_sharing_switch_read(container, SuiteApp::Norv));
    EXPECT_FALSE(ai_sharing_switch_read(container, SuiteApp::Sorle));

    ASSERT_TRUE(ai_sharing_switch_write(env, container, SuiteApp::Norv, false));
    EXPECT_EQ(read_file(file), R"({"shareContent":false})");
    EXPECT_FALSE(ai_sharing_switch_read(container, SuiteApp::Norv));
}

// Whether to write is decided by bytes, not by meaning. An extra space or a final newline still
// reads as on, yet the file is brought back to the compact form.
TEST(AiSharingSwitch, SameValueTouchesNothingButOtherBytesAreRewritten) {
    TempDir dir;
    const Env env = Env::for_test();
    const fs::path file = ai_sharing_switch_path(dir.path(), SuiteApp::Norv);
    ASSERT_TRUE(ai_sharing_switch_write(env, dir.path(), SuiteApp::Norv, true));
    const ino_t first = inode_of(file);
    ASSERT_TRUE(ai_sharing_switch_write(env, dir.path(), SuiteApp::Norv, true));
    EXPECT_EQ(inode_of(file), first);

    for (const char* edited : {"{\"shareContent\": true}", "{\"shareContent\":true}\n"}) {
        SCOPED_TRACE(edited);
        write_file(file, edited);
        ASSERT_TRUE(ai_sharing_switch_write(env, dir.path(), SuiteApp::Norv, true));
        EXPECT_EQ(read_file(file), R"({"shareContent":true})");
    }
}

TEST(AiSharingSwitch, OnlyTheBooleanTrueOfOneObjectReadsAsOn) {
    struct Case {
        const char* bytes;
        bool on;
    };
    // Spaces, other members and a final newline are accepted. A string "true", the number 1, an
    // enclosing array, text after the object and a cut-off literal all read as off.
    const Case cases[] = {
        {R"({"shareContent":true})", true},
        {" {\"shareContent\" : true, \"note\": [1]}\n", true},
        {"", false},
        {R"({"shareContent":"true"})", false},
        {R"({"shareContent":1})", false},
        {R"([{"shareContent":true}])", false},
        {R"({"other":true})", false},
        {R"({"shareContent":true} x)", false},
        {R"({"shareContent":tru)", false},
    };
    TempDir dir;
    fs::create_directories(dir / "ai-sharing");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        write_file(ai_sharing_switch_path(dir.path(), SuiteApp::Sorle), c.bytes);
        EXPECT_EQ(ai_sharing_switch_read(dir.path(), SuiteApp::Sorle), c.on);
    }
}

TEST(AiSharingSwitch, FailedRenameLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    const Env env = Env::for_test();
    const fs::path file = ai_sharing_switch_path(dir.path(), SuiteApp::Norv);
    // A folder in the file's place cannot be renamed over.
    fs::create_directories(file / "keep");
    auto written = ai_sharing_switch_write(env, dir.path(), SuiteApp::Norv, true);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), GraphErrorKind::Io);
    // The folder in the way is untouched and the listing shows only its name, so the temporary
    // file was removed after the failed rename.
    EXPECT_EQ(names_in(dir / "ai-sharing"), std::vector<std::string>{"norv.json"});
    EXPECT_EQ(names_in(file), std::vector<std::string>{"keep"});
}

// With no room to write, switching off cannot publish "false"; the old "on"
// must not survive that.
NORV_TEST_CHILD_MODE(switch_off_without_room) {
    const fs::path container = arguments.at(0);
    // By default this signal ends the process when a write passes the size limit. Ignored, the
    // write fails with an error that the code under test can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // A limit of zero bytes lets files be created, renamed and removed but not filled. The hard
    // limit is lowered as well, which an ordinary process cannot undo, so this must not run in the
    // test process itself.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 3;
    auto written = ai_sharing_switch_write(Env::for_test(), container, SuiteApp::Norv, false);
    if (written) return 4;
    if (written.error().message() != "I/O error: File too large") {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 5;
    }
    return 0;
}

// The switch starts as on. When "false" cannot be written, the old file is removed instead, and a
// missing file reads as off; the write still reports its error.
TEST(AiSharingSwitch, SwitchingOffThatCannotBeWrittenStillReadsAsOff) {
    TempDir dir;
    ASSERT_TRUE(ai_sharing_switch_write(Env::for_test(), dir.path(), SuiteApp::Norv, true));
    auto child = brund::test::run_child("switch_off_without_room", {dir.path().string()});
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(ai_sharing_switch_read(dir.path(), SuiteApp::Norv));
    EXPECT_EQ(names_in(dir / "ai-sharing"), std::vector<std::string>{});
}

}  // namespace
}  // namespace brund::graph
