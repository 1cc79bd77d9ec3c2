#include "norv-app/processing/call_handoff.h"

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
        EXPECT_EQ(call_handoff_dir(container.path(), c.id).has_value(), c.valid);
    }
}

TEST(CallHandoff, FindsTheFolderIgnoringAsciiCaseOnly) {
    brund::test::TempDir container;
    const fs::path root = call_handoff_root(container.path());
    fs::create_directories(root / "AbC-Call");
    brund::test::write_file(root / "AbC-Call" / "manifest.json", "{}");
    fs::create_directories(root / "Ärger");

    EXPECT_EQ(call_handoff_find(container.path(), "abc-call"), root / "AbC-Call");
    EXPECT_TRUE(handoff_manifest_exists(container.path(), "ABC-CALL"));
    // Only ASCII letters fold: "ä" is not "Ä".
    EXPECT_FALSE(call_handoff_find(container.path(), "ärger"));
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

    for (const char* crafted : {"..", "../../precious", "a/../../precious", ""}) {
        SCOPED_TRACE(crafted);
        EXPECT_FALSE(call_handoff_remove(container.path(), crafted));
    }
    // A link in the hand-off folder goes, its target stays.
    EXPECT_TRUE(call_handoff_remove(container.path(), "linked"));
    EXPECT_FALSE(fs::exists(root / "linked"));
    EXPECT_TRUE(fs::exists(precious / "keep.txt"));
}

// A hand-off folder reached through a link is another program's folder:
// nothing of it is removed.
TEST(CallHandoff, RemovesNothingThroughALinkOnTheWayToTheHandoffFolder) {
    for (const char* linked : {"handoff/call", "handoff"}) {
        SCOPED_TRACE(linked);
        brund::test::TempDir dir;
        const fs::path container = dir / "container";
        const fs::path elsewhere = dir / "elsewhere";
        // What the link points at, laid out as the part of the path it replaces.
        const fs::path calls = std::string_view(linked) == "handoff" ? elsewhere / "call" : elsewhere;
        fs::create_directories(calls / "call-1");
        brund::test::write_file(calls / "call-1" / "keep.txt", "keep");
        fs::create_directories((container / linked).parent_path());
        fs::create_symlink(elsewhere, container / linked);

        const auto removed = call_handoff_remove(container, "call-1");
        EXPECT_FALSE(removed);
        EXPECT_EQ(brund::test::read_file(calls / "call-1" / "keep.txt"), "keep");
    }
}

TEST(CallHandoff, TheMediaFolderIsNamedByTheDigestOfTheUuid) {
    const fs::path recordings = "/data/recordings";
    EXPECT_EQ(call_media_folder(recordings, "abc"),
              recordings / "quav-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(call_media_folder(recordings, "../../x").parent_path(), recordings);
    EXPECT_NE(call_media_folder(recordings, "ABC"), call_media_folder(recordings, "abc"));
}

}  // namespace
}  // namespace norv
