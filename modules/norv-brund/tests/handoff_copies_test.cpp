/*
 * Exercises recap_attachments_store, which copies a list of sources to relative destinations
 * inside a meeting folder. Each copy goes through a temporary file beside its destination, named
 * by a digest of the destination's file name. Destinations are checked before anything is created,
 * leftovers of earlier runs are swept, and existing names are never replaced. When a copy fails
 * the store ends, but the copies already made remain.
 */
#include "norv-brund/handoff_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "norv-brund/handoff_files.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

struct Copies {
    brund::test::TempDir dir;
    fs::path meeting = dir / "meeting";
    fs::path source = dir / "slides.pdf";
    std::vector<std::string> logged;
    // The callback holds a pointer to this object, so a Copies has to stay where it was
    // constructed.
    CopyLog log = [this](const brund::LogEvent& event) { logged.push_back(event.message); };
    // The mode is set explicitly so that the later check does not depend on the umask of the
    // process running the tests.
    Copies() {
        fs::create_directories(meeting);
        brund::test::write_file(source, "new bytes");
        ::chmod(source.c_str(), 0640);
    }
    // Repeats the store's naming rule, so that a test can occupy the temporary path beforehand.
    // Only the file name is hashed; the folder decides where the temporary lies.
    fs::path part_of(const fs::path& destination) const {
        return destination.parent_path() / (".norv-part-" + sha256_of_bytes(destination.filename().string()));
    }
};

TEST(HandoffCopies, CopiesIntoNewFoldersWithTheSourcesModeAndNoTemporaryLeft) {
    Copies c;
    ASSERT_TRUE(recap_attachments_store({{c.source, "context/quav/a/slides.pdf"}, {c.source, "video/x.mp4"}},
                                        c.meeting, c.log));
    const fs::path copied = c.meeting / "context/quav/a/slides.pdf";
    EXPECT_EQ(brund::test::read_file(copied), "new bytes");
    EXPECT_EQ(brund::test::read_file(c.meeting / "video/x.mp4"), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat(copied.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts into st_mode and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(brund::test::names_in(copied.parent_path()), std::vector<std::string>{"slides.pdf"});
}

TEST(HandoffCopies, NeverReplacesWhatIsAlreadyThere) {
    Copies c;
    const fs::path existing = c.meeting / "context/slides.pdf";
    fs::create_directories(existing.parent_path());
    brund::test::write_file(existing, "the user's own");
    // A dangling link looks absent to a check that follows links, so the store has to notice the
    // link itself. Both destinations are skipped and the call still succeeds.
    fs::create_symlink(c.dir / "nowhere", c.meeting / "context/dangling.pdf");
    ASSERT_TRUE(recap_attachments_store(
        {{c.source, "context/slides.pdf"}, {c.source, "context/dangling.pdf"}}, c.meeting, c.log));
    EXPECT_EQ(brund::test::read_file(existing), "the user's own");
    EXPECT_TRUE(fs::is_symlink(c.meeting / "context/dangling.pdf"));
    EXPECT_FALSE(fs::exists(c.dir / "nowhere")) << "nothing is written through a link";
}

TEST(HandoffCopies, RefusesAnyDestinationOutsideTheMeetingBeforeCopying) {
    // The first destination is valid and the second is not, so an empty meeting folder proves that
    // the whole list is checked before the first copy. "./x" would stay inside the meeting and is
    // refused all the same: the spelling counts, not just where it leads.
    for (const char* refused : {"../escape.pdf", "/abs.pdf", "", "context/../../x", "./x"}) {
        SCOPED_TRACE(refused);
        Copies c;
        auto stored =
            recap_attachments_store({{c.source, "context/first.pdf"}, {c.source, refused}}, c.meeting);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().code, EINVAL);
        EXPECT_TRUE(brund::test::names_in(c.meeting).empty()) << "nothing was made";
    }
}

// Of the five names with the prefix, two are removed: the plain file "0123" and the link, but not
// what the link points to. The folder stays because it is no file, "kept.pdf" because it is a
// destination of this run, and "elsewhere" because no destination lies directly in the meeting
// folder.
TEST(HandoffCopies, SweepsLeftoversOnceAndKeepsWhatIsNoFile) {
    Copies c;
    const fs::path context = c.meeting / "context";
    fs::create_directories(context / ".norv-part-folder");
    brund::test::write_file(context / ".norv-part-0123", "half");
    fs::create_symlink(c.dir / "nowhere", context / ".norv-part-link");
    brund::test::write_file(context / ".norv-part-kept.pdf", "a destination of this run keeps its name");
    brund::test::write_file(c.meeting / ".norv-part-elsewhere", "not a destination folder");
    ASSERT_TRUE(recap_attachments_store(
        {{c.source, "context/a.pdf"}, {c.source, "context/.norv-part-kept.pdf"}}, c.meeting, c.log));
    EXPECT_EQ(brund::test::names_in(context),
              (std::vector<std::string>{".norv-part-folder", ".norv-part-kept.pdf", "a.pdf"}));
    EXPECT_TRUE(fs::exists(c.meeting / ".norv-part-elsewhere"));
    EXPECT_EQ(c.logged, std::vector<std::string>{"2 temporary attachment file(s) of an earlier run removed"});
}

TEST(HandoffCopies, AFolderInTheTemporarysPlaceEndsTheStore) {
    Copies c;
    const fs::path destination = c.meeting / "context/a.pdf";
    // The sweep leaves folders alone, so this one is still in the way when the copy wants its
    // temporary file.
    fs::create_directories(c.part_of(destination));
    auto stored = recap_attachments_store({{c.source, "context/a.pdf"}}, c.meeting);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), "a folder sits where the temporary file of an attachment goes");
    EXPECT_FALSE(fs::exists(destination));
}

TEST(HandoffCopies, AMissingSourceLeavesNoFileUnderTheDestination) {
    Copies c;
    ASSERT_TRUE(recap_attachments_store({{c.source, "first.pdf"}}, c.meeting));
    auto stored =
        recap_attachments_store({{c.source, "again.pdf"}, {c.dir / "gone.pdf", "context/b.pdf"}}, c.meeting);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code, ENOENT);
    EXPECT_TRUE(fs::exists(c.meeting / "again.pdf")) << "copies done before stay";
    EXPECT_TRUE(brund::test::names_in(c.meeting / "context").empty());
}

// A destination protects its name only if its parent is the folder being swept. A "." segment or a
// trailing slash makes no difference, and two spellings of one path give a single entry. Deeper or
// higher paths and names without the prefix give none.
TEST(HandoffCopies, OnlyNamesDirectlyInTheFolderAreProtected) {
    const std::set<std::string> expected{".norv-part-3"};
    EXPECT_EQ(protected_part_names({"/m/x/.norv-part-3", "/m/x/./.norv-part-3"}, "/m/x"), expected);
    EXPECT_EQ(protected_part_names({"/m/x/.norv-part-3"}, "/m/x/"), expected);
    EXPECT_TRUE(protected_part_names({"/m/x/sub/.norv-part-3", "/m/.norv-part-3", "part", "/m/x/.."}, "/m/x")
                    .empty());
}

}  // namespace
}  // namespace norv
