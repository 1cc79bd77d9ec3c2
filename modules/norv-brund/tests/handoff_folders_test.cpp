/*
 * Checks how the hand-off functions turn a call id into a folder below a container, and what they
 * refuse. Each test builds its own temporary container, lays out folders, files and links by hand,
 * and then asks the functions for paths, lists or removals. Ids pass a name check first, lookups
 * then compare folder names with ASCII case folded, and removal works on the folder found that
 * way. The link tests check both the returned value and the files on disk, because a refusal must
 * also leave the data untouched.
 */
#include "norv-brund/handoff_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

TEST(CallHandoff, OnlyPlainNamesAreCallIds) {
    struct Case {
        const char* id;
        bool valid;
    };
    // Spaces, inner dots and non-ASCII bytes pass. Both kinds of slash, the colon, the empty
    // string and the two dot names fail, so an accepted id is one single path component.
    const Case cases[] = {
        {"3f1c2a9e-0b7d-4e53-9a61-2c4f8d0e7b15", true},
        {"call with spaces.and.dots", true},
        {"Anruf-Äöü", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../escape", false},
        {"a/b", false},
        {"a\\b", false},
        {"urn:part", false},
        {"/absolute", false},
    };
    brund::test::TempDir container;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(call_id_valid(c.id), c.valid);
        // The container is empty here, so a valid id yields a path before its folder exists; the
        // value depends on the id alone.
        EXPECT_EQ(call_handoff_dir(container.path(), c.id).has_value(), c.valid);
    }
}

TEST(CallHandoff, FindsTheFolderIgnoringAsciiCaseOnly) {
    brund::test::TempDir container;
    const fs::path root = call_handoff_root(container.path());
    fs::create_directories(root / "AbC-Call");
    brund::test::write_file(root / "AbC-Call" / "manifest.json", "{}");
    fs::create_directories(root / "Ärger");

    // The result carries the spelling found on disk, not the one asked for, so later paths built
    // on it also work where file names are case-sensitive.
    EXPECT_EQ(call_handoff_find(container.path(), "abc-call"), root / "AbC-Call");
    EXPECT_TRUE(handoff_manifest_exists(container.path(), "ABC-CALL"));
    // Only ASCII letters fold: "ä" is not "Ä".
    EXPECT_FALSE(call_handoff_find(container.path(), "ärger"));
    // With no match, call_handoff_dir falls back to the name as given, while the manifest check
    // stays false because nothing exists there.
    EXPECT_EQ(call_handoff_dir(container.path(), "missing"), root / "missing");
    EXPECT_FALSE(handoff_manifest_exists(container.path(), "missing"));
}

TEST(CallHandoff, RemovesOnlyAHandoffFolderInsideItsParent) {
    brund::test::TempDir container;
    const fs::path root = call_handoff_root(container.path());
    fs::create_directories(root / "call-1" / "audio");
    brund::test::write_file(root / "call-1" / "audio" / "me.wav", "x");
    // Something precious beside the container that a crafted id or a link
    // must never reach.
    const fs::path precious = container / "precious";
    fs::create_directories(precious);
    brund::test::write_file(precious / "keep.txt", "keep");
    fs::create_symlink(precious, root / "linked");
    // A link inside the hand-off goes with it; what it points at stays.
    fs::create_symlink(precious, root / "call-1" / "audio" / "precious");

    EXPECT_TRUE(call_handoff_remove(container.path(), "CALL-1"));
    EXPECT_FALSE(fs::exists(root / "call-1"));
    EXPECT_TRUE(call_handoff_remove(container.path(), "call-1")) << "already gone is done";

    // From the hand-off root, two levels below the container, "../../precious" would resolve to
    // the precious folder itself. An empty id would name the root and so every call in it.
    for (const char* crafted : {"..", "../../precious", "a/../../precious", ""}) {
        SCOPED_TRACE(crafted);
        EXPECT_FALSE(call_handoff_remove(container.path(), crafted));
    }
    // A link in the hand-off folder goes, its target stays.
    EXPECT_TRUE(call_handoff_remove(container.path(), "linked"));
    // fs::exists follows links, and the target still exists, so false here means that the link
    // itself is gone.
    EXPECT_FALSE(fs::exists(root / "linked"));
    EXPECT_TRUE(fs::exists(precious / "keep.txt"));
}

// A hand-off folder reached through a link is another program's folder:
// nothing of it is removed.
TEST(CallHandoff, RemovesNothingThroughALinkOnTheWayToTheHandoffFolder) {
    // The link sits once at the last folder of the root and once at its parent, so checking just
    // the last component would miss the second case.
    for (const char* linked : {"handoff/call", "handoff"}) {
        SCOPED_TRACE(linked);
        brund::test::TempDir dir;
        const fs::path container = dir / "container";
        const fs::path elsewhere = dir / "elsewhere";
        // What the link points at, laid out as the part of the path it replaces.
        const fs::path calls = std::string_view(linked) == "handoff" ? elsewhere / "call" : elsewhere;
        fs::create_directories(calls / "call-1");
        brund::test::write_file(calls / "call-1" / "keep.txt", "keep");
        // The link can only be created if its parent exists: container/handoff in the first round,
        // the container itself in the second.
        fs::create_directories((container / linked).parent_path());
        fs::create_symlink(elsewhere, container / linked);

        // Through the link call-1 does resolve to a real folder, so the call must fail because of
        // the way there, not because nothing was found.
        const auto removed = call_handoff_remove(container, "call-1");
        EXPECT_FALSE(removed);
        EXPECT_EQ(brund::test::read_file(calls / "call-1" / "keep.txt"), "keep");
    }
}

TEST(CallHandoff, TheResultFolderMatchesAnyCaseWithoutPreferringTheExactName) {
    brund::test::TempDir container;
    const fs::path root = call_result_root(container.path());
    EXPECT_EQ(root, container / "handoff" / "call-result");
    EXPECT_EQ(call_result_dir(container.path(), "abc"), root / "abc") << "nothing is created";
    EXPECT_FALSE(fs::exists(root));
    fs::create_directories(root / "Abc");
    EXPECT_EQ(call_result_dir(container.path(), "abc"), root / "Abc");
    EXPECT_EQ(call_result_dir(container.path(), "ABC"), root / "Abc");
    // Folding compares whole names: "Abc" is no match for "abcd", which gets the fallback path.
    EXPECT_EQ(call_result_dir(container.path(), "abcd"), root / "abcd");
    for (const char* invalid : {"", ".", "..", "a/b", "a\\b", "a:b"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(call_result_dir(container.path(), invalid));
    }
}

TEST(CallHandoff, ThePreciseNameWinsOverACaseVariant) {
    brund::test::TempDir container;
    const fs::path root = call_handoff_root(container.path());
    // Two folders that differ only in case need a case-sensitive file system. With both present, a
    // lookup that took the first folded match could return the wrong call.
    fs::create_directories(root / "ABC");
    fs::create_directories(root / "abc");
    EXPECT_EQ(call_handoff_dir(container.path(), "ABC"), root / "ABC");
    EXPECT_EQ(call_handoff_dir(container.path(), "abc"), root / "abc");
}

TEST(CallHandoff, ListsTheFoldersThatHoldAManifestInByteOrder) {
    brund::test::TempDir container;
    const fs::path root = call_handoff_root(container.path());
    EXPECT_TRUE(call_handoff_ids(container.path()).empty()) << "no hand-off folder yet";
    for (const char* id : {"ab", "B", "a", "Anruf-\xc3\x84"}) {
        fs::create_directories(root / id);
        brund::test::write_file(root / id / "manifest.json", "{}");
    }
    fs::create_directories(root / "no-manifest");
    // Here manifest.json is a directory, which does not count as a manifest; the link below leads
    // to a regular file and does count.
    fs::create_directories(root / "manifest-folder" / "manifest.json");
    fs::create_directories(root / "linked");
    brund::test::write_file(container / "outside.json", "{}");
    fs::create_symlink(container / "outside.json", root / "linked" / "manifest.json");
    // No lookup reaches a folder under a name that is no call id.
    fs::create_directories(root / "urn:x");
    brund::test::write_file(root / "urn:x" / "manifest.json", "{}");
    brund::test::write_file(root / "stray-file", "x");

    // Byte order puts capitals before small letters: "A" is 0x41, "B" 0x42, "a" 0x61. "a" precedes
    // "ab" as its prefix. The creation order above differs, so the list must be sorted.
    const std::vector<std::string> expected{"Anruf-\xc3\x84", "B", "a", "ab", "linked"};
    EXPECT_EQ(call_handoff_ids(container.path()), expected);
    EXPECT_TRUE(handoff_manifest_exists(container.path(), "linked"));
    EXPECT_FALSE(handoff_manifest_exists(container.path(), "manifest-folder"));
    EXPECT_FALSE(handoff_manifest_exists(container.path(), "no-manifest"));
}

}  // namespace
}  // namespace norv
