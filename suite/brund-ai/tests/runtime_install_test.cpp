/*
 * Checks that a delivered program is copied to its target only when needed and only if it matches
 * the expected SHA-256 digest. The fixture gives a test its own temporary folder and a runtime on
 * which install() runs the coroutine to its end. A test writes source_, and sometimes target_,
 * installs with a digest, then examines content, mode, inode and the names left in the folder. The
 * digest has to be taken before the install, since a source that changes in between must be
 * refused.
 */
#include "brund-ai/runtime_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace brund::ai;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
namespace fs = std::filesystem;

struct stat meta_of(const fs::path& path) {
    // Cleared first, because a failed stat is reported without ending the function, and the caller
    // then gets zeros.
    struct stat meta {};
    EXPECT_EQ(::stat(path.c_str(), &meta), 0) << path;
    return meta;
}

class RuntimeInstall : public testing::Test {
protected:
    // Dereferences the result unchecked, so the file must exist.
    std::string digest(const fs::path& path) { return *sha256_file_hex_blocking(path); }
    std::expected<void, AiError> install(const std::string& expected) {
        return runtime_->block_on(install_runtime_program(source_, target_, expected));
    }

    // Members are initialised in this order: the two paths are built from dir_, which must stay
    // above them. Destruction runs backwards, so the runtime goes before the folder.
    TempDir dir_;
    fs::path source_ = dir_ / "delivered";
    fs::path target_ = dir_ / "runtime" / "brund-llama-server";
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(1, 1);
    void SetUp() override { fs::create_directories(target_.parent_path()); }
};

TEST_F(RuntimeInstall, DigestIsSha256InLowerCaseHex) {
    write_file(source_, "");
    EXPECT_EQ(digest(source_), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Both expected digests are fixed hex text, so neither relies on the code under test.
    write_file(source_, std::string(300'000, 'a'));  // more than one read
    EXPECT_EQ(digest(source_), "12e1b9b179b29a4f7e5889b185d7ac71bff0ad1f49a7b391d0911b737a0f5381");
    EXPECT_EQ(runtime_->block_on(sha256_file_hex(dir_ / "missing")),
              std::unexpected(AiError::io("No such file or directory (os error 2)")));
}

TEST_F(RuntimeInstall, CopiesAMissingTargetAsAPrivateProgram) {
    write_file(source_, "program v1");
    ASSERT_TRUE(install(digest(source_)));
    EXPECT_EQ(read_file(target_), "program v1");
    // The mask drops the file type bits; 0700 lets the owner alone read, write and run it.
    EXPECT_EQ(meta_of(target_).st_mode & 0777, 0700u);
    EXPECT_EQ(names_in(target_.parent_path()), std::vector<std::string>{"brund-llama-server"});
}

TEST_F(RuntimeInstall, LeavesAnIdenticalTargetUntouched) {
    write_file(source_, "program v1");
    write_file(target_, "program v1");
    // Installing sets 0700, so a mode still at 0600 afterwards shows that the target was not
    // touched.
    fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_write);
    const auto before = meta_of(target_);
    ASSERT_TRUE(install(digest(source_)));
    const auto after = meta_of(target_);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    // A rename would bring a new inode, and a rewrite in place a new modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(RuntimeInstall, ReplacesAnOlderTargetInOneRename) {
    write_file(target_, "program v0");
    const auto before = meta_of(target_);
    write_file(source_, "program v1");
    ASSERT_TRUE(install(digest(source_)));
    EXPECT_EQ(read_file(target_), "program v1");
    // The old file still exists while the new one is written, so the two cannot share an inode.
    EXPECT_NE(meta_of(target_).st_ino, before.st_ino);
}

TEST_F(RuntimeInstall, SourceChangedSinceItsDigestKeepsTheTargetAndLeavesNoPartFile) {
    write_file(target_, "program v0");
    write_file(source_, "program v1");
    const std::string taken = digest(source_);
    // Same length as before, so the size alone cannot reveal the change.
    write_file(source_, "program v2");
    EXPECT_EQ(install(taken), std::unexpected(AiError::backend_unavailable(
                                  "The bundled runtime changed during installation. Try again.")));
    EXPECT_EQ(read_file(target_), "program v0");
    EXPECT_EQ(names_in(target_.parent_path()), std::vector<std::string>{"brund-llama-server"});
    // The refused attempt must not block the next one.
    ASSERT_TRUE(install(digest(source_)));
    EXPECT_EQ(read_file(target_), "program v2");
}

TEST_F(RuntimeInstall, PartFileOfAnotherAttemptIsLeftAlone) {
    const fs::path other =
        target_.parent_path() / "brund-llama-server.0b5c9e2a-54a6-4d4c-9d55-3c1c7c1b3a10-part";
    write_file(other, "half");
    write_file(source_, "");
    ASSERT_TRUE(install(digest(source_)));
    EXPECT_EQ(read_file(target_), "");
    EXPECT_EQ(read_file(other), "half");
}

TEST_F(RuntimeInstall, MissingSourceIsAnIoError) {
    // The digest matches nothing, yet the answer is the read error and not the message about a
    // changed runtime.
    EXPECT_EQ(install("00"), std::unexpected(AiError::io("No such file or directory (os error 2)")));
    EXPECT_FALSE(fs::exists(target_));
}

TEST(RuntimePartPath, ReplacesTheExtensionOnly) {
    EXPECT_EQ(runtime_part_path("/r/brund-ai-runtime", "u"), "/r/brund-ai-runtime.u-part");
    EXPECT_EQ(runtime_part_path("/r/tool.exe", "u"), "/r/tool.u-part");
    // A leading dot starts a name, not an extension, so nothing is cut off.
    EXPECT_EQ(runtime_part_path("/r/.hidden", "u"), "/r/.hidden.u-part");
}

}  // namespace
