/*
 * Checks the rules for files attached to a meeting: which relative paths resolve, and how context
 * items and screenshots are stored and read back. The path tests need only a temporary folder,
 * while the rest use the fixture's database and a recording folder beside it. Context items can
 * also be staged in a JSON file in the recording folder and imported later. Batches are stored as
 * a whole or not at all, which the tests show by putting a good entry in front of a bad one.
 */
#include <gtest/gtest.h>

#include "brund-test/case_name.h"
#include "norv-core/context_staging.h"
#include "repo_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::must;

// Serves both path suites; relative is resolved against the recording folder.
struct PathCase {
    const char* relative;
    bool resolves;
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.relative;
}

class ScreenshotPaths : public ::testing::TestWithParam<PathCase> {};

// Only the folder is created, not the images, so a path can resolve without its file being there.
TEST_P(ScreenshotPaths, ResolveOnlyInsideTheScreenshotsFolder) {
    brund::test::TempDir dir;
    fs::create_directories(dir / "screenshots");
    EXPECT_EQ(resolve_screenshot_path(dir.path().string(), GetParam().relative).has_value(),
              GetParam().resolves);
}

// The extension is compared without regard to case. Images must lie directly in the folder, so the
// path through sub fails, and a backslash is refused even though it is an ordinary character in a
// Linux file name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotPaths,
    ::testing::Values(PathCase{"screenshots/a.PNG", true}, PathCase{"screenshots/a.png", true},
                      PathCase{"screenshots/sub/a.png", false}, PathCase{"screenshots/", false},
                      PathCase{"shots/a.png", false}, PathCase{"screenshots/a.jpg", false},
                      PathCase{"screenshots/..", false}, PathCase{"screenshots/a\\b.png", false}),
    brund::test::CaseName());

class ContextPaths : public ::testing::TestWithParam<PathCase> {};

// The link makes the difference between looking at the text and looking at the disk:
// context/link/a.txt reads like a path below the folder but leads to outside.
TEST_P(ContextPaths, ResolveOnlyBelowTheContextFolder) {
    brund::test::TempDir dir;
    fs::create_directories(dir / "context" / "chat");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "context" / "link");
    // With false as the last argument the file need not exist, so the cases test the path alone.
    const auto r = resolve_context_file(dir.path().string(), std::string(GetParam().relative), false);
    EXPECT_EQ(r.has_value(), GetParam().resolves);
    if (!r) {
        // The message quotes the refused path inside Some(...). The three beginnings cover the
        // refused cases: those starting with context, the absolute one, and the one under other.
        EXPECT_TRUE(r.error().message().starts_with("invalid context file path: Some(\"context") ||
                    r.error().message().starts_with("invalid context file path: Some(\"/") ||
                    r.error().message().starts_with("invalid context file path: Some(\"other"))
            << r.error().message();
    }
}

// An empty part, as in context//a, is refused like a step upwards, and the folder itself does not
// count as a file in it.
INSTANTIATE_TEST_SUITE_P(Cases, ContextPaths,
                         ::testing::Values(PathCase{"context/chat/x.txt", true}, PathCase{"context", false},
                                           PathCase{"context/", false}, PathCase{"context//a", false},
                                           PathCase{"context/../a", false}, PathCase{"/context/a", false},
                                           PathCase{"other/a", false}, PathCase{"context/a\\b", false},
                                           PathCase{"context/link/a.txt", false}),
                         brund::test::CaseName());

// A path that was never given prints as None. With true as the last argument a well-formed path
// whose file is absent gets a message of its own, so the two failures can be told apart.
TEST(ContextPaths, MissingPathFolderAndFile) {
    brund::test::TempDir dir;
    EXPECT_EQ(resolve_context_file(dir.path().string(), std::nullopt, false).error().message(),
              "invalid context file path: None");
    EXPECT_FALSE(resolve_context_file(std::nullopt, std::string("context/a"), false).has_value());
    EXPECT_EQ(resolve_context_file(dir.path().string(), std::string("context/a"), true).error().message(),
              "missing context file: context/a");
}

class ContextTest : public test::RepoTest {
protected:
    // The fixed time of 10 gives the tests a value to recognize when one item replaces another.
    MeetingContextItem item(ContextItemKind kind, std::string source, std::string id) {
        MeetingContextItem c;
        c.kind = kind;
        c.source = std::move(source);
        c.external_id = std::move(id);
        c.timestamp_ms = 10;
        return c;
    }
    // Only the path; tests that need the folder on disk create it themselves.
    fs::path folder() const { return dir_ / "rec-ctx"; }
};

// Source and id are trimmed before they are compared, so both items share the key user and n1. The
// second one in the batch wins with its text and its time of 10.
TEST_F(ContextTest, UpsertKeysBySourceAndExternalId) {
    const auto m = add(test::meeting_record("m", folder().string()));
    auto first = item(ContextItemKind::Text, " user ", " n1 ");
    first.text = "first";
    first.timestamp_ms = -5;
    auto second = item(ContextItemKind::Text, "user", "n1");
    second.text = "second";
    must(upsert_context_items(db(), m, std::vector{first, second}));
    const auto items = must(fetch_context_items(db(), m));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "second");
    EXPECT_EQ(items[0].source, "user");
    EXPECT_EQ(count("SELECT timestamp_ms FROM meeting_context_items"), 10);
    // Storing the first item again updates the same row, and its time of -5 is raised to 0.
    must(upsert_context_items(db(), m, std::vector{first}));
    EXPECT_EQ(count("SELECT timestamp_ms FROM meeting_context_items"), 0);
}

TEST_F(ContextTest, UpsertRefusesBadItemsAndStoresNone) {
    const auto m = add(test::meeting_record("m", folder().string()));
    fs::create_directories(folder() / "context");
    brund::test::write_file(folder() / "context" / "a.txt", "x");
    auto file = item(ContextItemKind::File, "user", "f");
    file.relative_path = "context/a.txt";
    // A text item must not carry a path, even one that points to an existing file.
    auto linked_note = item(ContextItemKind::Text, "user", "t");
    linked_note.relative_path = "context/a.txt";
    auto missing = item(ContextItemKind::File, "user", "g");
    missing.relative_path = "context/b.txt";
    const std::vector<std::pair<MeetingContextItem, std::string>> cases{
        {item(ContextItemKind::Text, "  ", " "), "context item source is empty"},
        {item(ContextItemKind::Text, "user", "\t"), "context item external id is empty"},
        {linked_note, "invalid context file path: Some(\"context/a.txt\")"},
        {item(ContextItemKind::File, "user", "h"), "invalid context file path: None"},
        {missing, "missing context file: context/b.txt"},
    };
    for (const auto& [bad, message] : cases) {
        // The good file item comes first in each batch, so the count of 0 further down proves that
        // it was not stored ahead of the refusal.
        const auto r = upsert_context_items(db(), m, std::vector{file, bad});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), message);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_context_items"), 0);
    // The meeting is looked up even when there is nothing to store.
    EXPECT_EQ(upsert_context_items(db(), 999, {}).error().message(), "meeting 999 not found");
    EXPECT_EQ(fetch_context_items(db(), 999).error().message(), "meeting 999 not found");
}

// The rows are written with plain SQL to get past the checks on storing. The chat row has no path
// and can be read although the meeting has no folder.
TEST_F(ContextTest, ReadsRefuseStoredItemsThatBreakTheRules) {
    const auto m = add("no folder");
    exec(
        fmt::format("INSERT INTO meeting_context_items (meeting_id, kind, timestamp_ms, source, external_id) "
                    "VALUES ({}, 'chat', 1, 's', 'e')",
                    m));
    EXPECT_EQ(must(fetch_context_items(db(), m)).size(), 1u);
    exec(
        fmt::format("INSERT INTO meeting_context_items (meeting_id, kind, timestamp_ms, source, external_id, "
                    "relative_path) VALUES ({}, 'file', 2, 's', 'f', 'context/x.txt')",
                    m));
    // One row whose path cannot be resolved fails the whole read, including the good chat row.
    // Screenshots are treated differently: their list leaves such rows out.
    EXPECT_EQ(fetch_context_items(db(), m).error().message(),
              "invalid context file path: Some(\"context/x.txt\")");
}

TEST_F(ContextTest, StagedItemsMoveIntoTheDatabase) {
    const auto m = add(test::meeting_record("m", folder().string()));
    fs::create_directories(folder());
    must(add_context_text(folder(), "A note", 5, "user"));
    must(add_context_text(folder(), "https://example.com", 6, "user"));
    // Two good notes are staged before the one that fails, so the first import breaks off inside
    // the batch.
    fail_inserts_of("meeting_context_items", "text");
    must(add_context_text(folder(), "boom", 7, "user"));
    EXPECT_FALSE(import_staged_context_items(db(), m, folder()).has_value());
    // The staging file has to survive a failed import, because it still holds the items for the
    // next try.
    EXPECT_TRUE(fs::exists(folder() / ".context-items.json"));
    exec("DROP TRIGGER fault_meeting_context_items");
    // All three arrive in the second try, none lost and none doubled. Only then is the staging
    // file removed, and a further import finds nothing and returns 0.
    EXPECT_EQ(must(import_staged_context_items(db(), m, folder())), 3u);
    EXPECT_FALSE(fs::exists(folder() / ".context-items.json"));
    EXPECT_EQ(must(fetch_context_items(db(), m)).size(), 3u);
    EXPECT_EQ(must(import_staged_context_items(db(), m, folder())), 0u);
}

TEST_F(ContextTest, ScreenshotsRegisterOnceAndOnlyFromTheFolder) {
    const auto m = add(test::meeting_record("m", folder().string()));
    fs::create_directories(folder() / "screenshots");
    fs::create_directories(dir_ / "elsewhere");
    // The second name has nothing in front of its extension and the third ends in .txt, so neither
    // counts as a PNG although both files exist.
    for (const char* name : {"a.png", ".png", "a.png.txt"})
        brund::test::write_file(folder() / "screenshots" / name, "x");
    brund::test::write_file(dir_ / "elsewhere" / "b.png", "x");
    // The link has a proper name inside the folder but leads to a file outside it.
    fs::create_symlink(dir_ / "elsewhere" / "b.png", folder() / "screenshots" / "b.png");
    const auto shot = [&](const char* name, std::int64_t ts) {
        return ScreenshotFile{folder() / "screenshots" / name, ts};
    };
    must(add_screenshots(db(), m, std::vector{shot("a.png", 5)}));
    // Registering the same file again is not an error and keeps the first time, 5, not 9.
    must(add_screenshots(db(), m, std::vector{shot("a.png", 9)}));
    EXPECT_EQ(text("SELECT relative_path || '@' || timestamp_ms FROM meeting_screenshots"),
              "screenshots/a.png@5");
    for (const char* bad : {".png", "a.png.txt", "b.png", "missing.png"}) {
        // The valid a.png leads the batch with a time of 1; a changed row or a second one would
        // mean that part of a refused batch was stored.
        const auto r = add_screenshots(db(), m, std::vector{shot("a.png", 1), shot(bad, 1)});
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message(), "Screenshot must be a PNG inside the meeting directory");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_screenshots"), 1);
    const auto bare = add("bare");
    // A meeting without a recording folder accepts an empty list, since the folder is needed only
    // once there is a file to place.
    EXPECT_TRUE(add_screenshots(db(), bare, {}).has_value());
    EXPECT_EQ(add_screenshots(db(), bare, std::vector{shot("a.png", 1)}).error().message(),
              fmt::format("Meeting {} has no recording directory", bare));

    // Written past the checks: one row whose file is gone and one whose link leads outside. The
    // list drops both without an error and returns the one good image.
    exec(fmt::format(
        "INSERT INTO meeting_screenshots (meeting_id, timestamp_ms, relative_path) VALUES ({0}, 1, "
        "'screenshots/gone.png'), ({0}, 2, 'screenshots/b.png')",
        m));
    const auto listed = must(list_meeting_screenshots(db(), m));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].relative_path, "screenshots/a.png");
    EXPECT_TRUE(must(list_meeting_screenshots(db(), bare)).empty());
}

// Here the screenshots folder itself is the link. The file exists and its path looks right, so
// only following the link shows that it lies outside the recording folder.
TEST_F(ContextTest, ALinkedScreenshotsFolderOutsideIsRefused) {
    fs::create_directories(folder());
    fs::create_directories(dir_ / "elsewhere");
    brund::test::write_file(dir_ / "elsewhere" / "a.png", "x");
    fs::create_directory_symlink(dir_ / "elsewhere", folder() / "screenshots");
    const auto m = add(test::meeting_record("m", folder().string()));
    EXPECT_FALSE(resolve_screenshot_path(folder().string(), "screenshots/a.png").has_value());
    EXPECT_FALSE(add_screenshots(db(), m, std::vector{ScreenshotFile{folder() / "screenshots" / "a.png", 1}})
                     .has_value());
}

}  // namespace
}  // namespace norv
