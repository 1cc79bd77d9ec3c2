/*
 * Checks how files of a hand-off are found and how attachment names are made.
 * handoff_relative_file resolves a textual reference below a named folder, handoff_absolute_file
 * takes a full path that must lie inside the hand-off, and canonical_regular_file has no folder to
 * stay within. All three return a canonical path, or nothing. The name functions work on text
 * alone: they replace characters, take the last segment or shorten a digest.
 */
#include "norv-brund/handoff_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

// A hand-off folder with one attachment, and a secret beside it that no
// reference may reach.
struct Handoff {
    brund::test::TempDir dir;
    fs::path folder = dir / "handoff";
    fs::path secret = dir / "secret.txt";
    Handoff() {
        fs::create_directories(folder / "context" / "sub");
        brund::test::write_file(folder / "context" / "a.pdf", "pdf");
        brund::test::write_file(folder / "context" / "sub" / "b.txt", "b");
        // Lies in the hand-off but outside "context", so the relative lookup must refuse it while
        // the absolute one accepts it.
        brund::test::write_file(folder / "audio.wav", "x");
        brund::test::write_file(secret, "secret");
    }
    std::optional<fs::path> resolve(std::string_view reference) const {
        return handoff_relative_file(reference, folder, "context");
    }
};

TEST(HandoffFiles, AcceptsOnlyPlainReferencesBelowTheNamedFolder) {
    Handoff h;
    const fs::path canonical = fs::canonical(h.folder);
    EXPECT_EQ(h.resolve("context/a.pdf"), canonical / "context" / "a.pdf");
    EXPECT_EQ(h.resolve("context/sub/b.txt"), canonical / "context" / "sub" / "b.txt");
    // Many of these would open a.pdf if passed to the system, such as "context//a.pdf" or
    // "./context/a.pdf"; they are refused for their spelling. The length 15 keeps the NUL and the
    // "x" after the 13 characters of "context/a.pdf", which a C string would cut off, leaving a
    // valid reference.
    for (const std::string& reference : std::vector<std::string>{
             "context", "Context/a.pdf", "context/a:b.pdf", (h.folder / "context/a.pdf").string(),
             "context\\a.pdf", "context//a.pdf", "context/a.pdf/", "./context/a.pdf", "context/../a.pdf",
             "context/./a.pdf", "context/sub/../../../secret.txt", "context/missing.pdf", "context/sub",
             "audio.wav", std::string("context/a.pdf\0x", 15), ""}) {
        SCOPED_TRACE(reference);
        EXPECT_FALSE(h.resolve(reference));
    }
}

TEST(HandoffFiles, RefusesEveryLinkBelowTheFolder) {
    struct Case {
        const char* what;
        const char* link;    // made inside the hand-off folder
        const char* target;  // relative to the test folder; "" for the secret
        const char* reference;
    };
    // Each reference leads to a file that exists, so a refusal can only come from the link. The
    // second row points to a file inside the hand-off and is refused too: the target does not
    // matter. In the third, "." is the test folder, which puts secret.txt below the link.
    const Case cases[] = {
        {"a file linked to a file outside", "context/out.txt", "", "context/out.txt"},
        {"a file linked to one inside", "context/same.pdf", "handoff/context/a.pdf", "context/same.pdf"},
        {"a folder linked outside", "context/away", ".", "context/away/secret.txt"},
        {"the first folder itself linked", "context", "handoff/elsewhere", "context/a.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh hand-off for each case, because the links change the folder tree.
        Handoff h;
        fs::create_directories(h.dir / "handoff" / "elsewhere");
        brund::test::write_file(h.dir / "handoff" / "elsewhere" / "a.pdf", "other");
        const fs::path target = *c.target ? fs::path(h.dir / c.target) : h.secret;
        // Making a symlink fails if the name is taken, which is so for the "context" row.
        fs::remove_all(h.folder / c.link);
        fs::create_symlink(target, h.folder / c.link);
        EXPECT_FALSE(h.resolve(c.reference));
    }
}

// The rule against links covers only what lies below the hand-off folder. The folder itself may be
// reached through one, and the result is then given by its canonical path.
TEST(HandoffFiles, ALinkedHandoffFolderIsResolvedFirst) {
    Handoff h;
    fs::create_symlink(h.folder, h.dir / "linked-root");
    EXPECT_EQ(handoff_relative_file("context/a.pdf", h.dir / "linked-root", "context"),
              fs::canonical(h.folder / "context" / "a.pdf"));
    EXPECT_FALSE(handoff_relative_file("context/a.pdf", h.dir / "missing", "context"));
}

TEST(HandoffFiles, AnAbsolutePathCountsOnlyInsideTheHandoff) {
    Handoff h;
    fs::create_symlink(h.folder, h.dir / "linked-root");
    fs::create_symlink(h.secret, h.folder / "context" / "to-secret");
    const fs::path file = fs::canonical(h.folder / "context" / "a.pdf");
    // The folder may be named through a link, and the path through the
    // folder's name or its canonical one.
    EXPECT_EQ(handoff_absolute_file(h.dir / "linked-root" / "context" / "a.pdf", h.dir / "linked-root"),
              file);
    EXPECT_EQ(handoff_absolute_file(file, h.dir / "linked-root"), file);
    EXPECT_EQ(handoff_absolute_file(h.folder / "audio.wav", h.folder), fs::canonical(h.folder / "audio.wav"));
    // Refused in turn: a file outside, the folder itself, a way out through "..", a link to the
    // secret under both names of the folder, a relative path and a missing file.
    for (const fs::path& refused :
         {h.secret, fs::path(h.folder), h.folder / "context" / ".." / ".." / "secret.txt",
          h.folder / "context" / "to-secret", h.dir / "linked-root" / "context" / "to-secret",
          fs::path("context/a.pdf"), h.folder / "context" / "missing"}) {
        SCOPED_TRACE(refused.string());
        EXPECT_FALSE(handoff_absolute_file(refused, h.folder));
    }
}

// The same reference gives a file first and nothing after the swap, so each call looks at the disk
// again and keeps no earlier answer.
TEST(HandoffFiles, AFileSwappedForALinkIsNoLongerGiven) {
    Handoff h;
    ASSERT_TRUE(h.resolve("context/a.pdf"));
    fs::remove(h.folder / "context" / "a.pdf");
    fs::create_symlink(h.secret, h.folder / "context" / "a.pdf");
    EXPECT_FALSE(h.resolve("context/a.pdf"));
}

TEST(HandoffFiles, OnlyRegularFilesAreCanonicalRegularFiles) {
    Handoff h;
    // Opening a fifo for reading can block until someone writes to it, so it has to be refused by
    // its type.
    ASSERT_EQ(::mkfifo((h.dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(h.secret, h.dir / "to-secret");
    fs::create_symlink(h.dir / "gone", h.dir / "dangling");
    // Here a link is followed to its target, in contrast to the lookups inside a hand-off. The
    // loop below covers targets that are missing or not regular files, and a path with a NUL in
    // the middle.
    EXPECT_EQ(canonical_regular_file(h.dir / "to-secret"), fs::canonical(h.secret));
    EXPECT_EQ(canonical_regular_file(h.dir / "." / "secret.txt"), fs::canonical(h.secret));
    for (const fs::path& refused : {h.dir / "fifo", h.folder / "context", h.dir / "dangling", h.dir / "gone",
                                    fs::path("/dev/null"), fs::path(std::string("/etc\0/passwd", 12))}) {
        SCOPED_TRACE(refused.string());
        EXPECT_FALSE(canonical_regular_file(refused));
    }
    // Inside a hand-off a non-regular file is refused the same way.
    ASSERT_EQ(::mkfifo((h.folder / "context" / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(h.resolve("context/pipe"));
}

TEST(HandoffFiles, NamesAreMadeSafeForTheFileSystem) {
    struct Case {
        std::string name;
        std::string safe;
    };
    // Each forbidden character becomes one underscore, so the six in the second row give six. C2
    // 85 is a single control character in two bytes and gives one; its literal is split because
    // "\x85e" would read the "e" as another hex digit. Dots and spaces are trimmed at the end but
    // kept in front, and a name with nothing left becomes "attachment".
    const Case cases[] = {
        {"report?.pdf", "report_.pdf"},
        {"a\"*:<>|b", "a______b"},
        {"tab\there\x7f", "tab_here_"},
        {"c1\xC2\x85"
         "end",
         "c1_end"},
        {"name. . ..", "name"},
        {"...", "attachment"},
        {"", "attachment"},
        {".hidden", ".hidden"},
        {" lead", " lead"},
        {"Übersicht ✓.txt", "Übersicht ✓.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_file_name(c.name), c.safe);
    }
}

// This step only replaces characters. An empty name stays empty and "end. " keeps its tail;
// trimming and the fallback name show up only in safe_file_name.
TEST(HandoffFiles, TheCharacterStepLeavesSeparatorsAndTrailingDotsAlone) {
    const struct {
        const char* name;
        const char* replaced;
    } cases[] = {
        {"a:b?.txt", "a_b_.txt"}, {"x/y", "x/y"}, {"x\\y", "x\\y"}, {"\t", "_"}, {"end. ", "end. "}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attachment_name_chars(c.name), c.replaced);
    }
}

// Trailing separators are skipped before the last segment is taken, so "a/b/" gives "b" and a text
// of separators alone gives an empty string. Both kinds count on every platform, which lets a
// Windows path be cut on Linux too.
TEST(HandoffFiles, TheLastSegmentFollowsEitherSeparator) {
    EXPECT_EQ(last_path_segment("a/b/"), "b");
    EXPECT_EQ(last_path_segment("a\\b"), "b");
    EXPECT_EQ(last_path_segment("name.pdf"), "name.pdf");
    EXPECT_EQ(last_path_segment("/\\//"), "");
    EXPECT_EQ(last_path_segment("C:\\Users\\x\\file.txt"), "file.txt");
}

// The result is the first 12 bytes of the SHA-256 digest as 24 hex digits, even for empty input.
// Stored names depend on it, so another length or letter case would no longer match them.
TEST(HandoffFiles, DigestNamesAreStableTwelveBytePrefixes) {
    EXPECT_EQ(sha256_of_bytes("abc"), "ba7816bf8f01cfea414140de");
    EXPECT_EQ(sha256_of_bytes("abc"), sha256_of_bytes(std::string("abc")));
    EXPECT_NE(sha256_of_bytes("abc"), sha256_of_bytes("ABC"));
    EXPECT_EQ(sha256_of_bytes("").size(), 24u);
}

}  // namespace
}  // namespace norv
