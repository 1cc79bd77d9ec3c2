/*
 * Tests the staging of context for a meeting: shared text, links and files are recorded as entries
 * in .context-items.json inside the meeting folder, and files are copied below context. Adding
 * text or a file ends in an append that rewrites this JSON file through a temporary one, and
 * reading returns the entries sorted. The tests cover input rules, stored names and clean-up after
 * failures, then the file format, broken staging files and parallel appends. Each works in its own
 * temporary folder, often with a subfolder m that doesn't exist yet, to show when it gets created.
 */
#include "norv-core/context_staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using context::Entry;

// The shape of a random (version 4) UUID in lower case: the third group starts with 4 and the
// fourth with 8, 9, a or b.
const std::regex uuid_shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Builds a text entry without sender, link or path. The values are positional, in the order kind,
// time, source, sender, external id, text, link, relative path.
Entry text_entry(std::string source, std::string id, std::int64_t at, std::string text) {
    return Entry{ContextItemKind::Text, at,           std::move(source), std::nullopt, std::move(id),
                 std::move(text),       std::nullopt, std::nullopt};
}

// The shared input followed by what must be staged for it: kind, trimmed text and, for links, the
// URL.
struct TextCase {
    const char* name;
    std::string shared;
    ContextItemKind kind;
    std::string text;
    std::optional<std::string> link;
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class AddContextTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(AddContextTextTest, StagesTrimmedTextOrLink) {
    const TextCase& c = GetParam();
    TempDir dir;
    // The folder m doesn't exist at this point, so a successful call must also create it.
    auto entry = add_context_text(dir / "m", c.shared, 1500, "user");
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    EXPECT_EQ(entry->kind, c.kind);
    EXPECT_EQ(entry->text, c.text);
    EXPECT_EQ(entry->link_url, c.link);
    EXPECT_EQ(entry->timestamp_ms, 1500);
    EXPECT_EQ(entry->source, "user");
    EXPECT_EQ(entry->sender, std::nullopt);
    EXPECT_EQ(entry->relative_path, std::nullopt);
    EXPECT_TRUE(std::regex_match(entry->external_id, uuid_shape)) << entry->external_id;
    // Reads the entry back from disk, which shows that the returned entry and the stored one agree
    // in all fields.
    EXPECT_EQ(read_staged_context(dir / "m"), std::vector<Entry>{*entry});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AddContextTextTest,
    ::testing::Values(TextCase{"capital_link_with_spaces", "  HTTPS://Example.com/A \n",
                               ContextItemKind::Link, "HTTPS://Example.com/A", "HTTPS://Example.com/A"},
                      TextCase{"space_inside_is_text", "https://a.example/x y", ContextItemKind::Text,
                               "https://a.example/x y", std::nullopt},
                      TextCase{"no_break_space_inside_is_text", "http://a\u00A0b", ContextItemKind::Text,
                               "http://a\u00A0b", std::nullopt},
                      TextCase{"prefix_alone_is_link", "http://", ContextItemKind::Link, "http://",
                               "http://"},
                      TextCase{"other_scheme_is_text", "ftp://host/file", ContextItemKind::Text,
                               "ftp://host/file", std::nullopt},
                      TextCase{"unicode_white_space_trimmed", "\u3000note\u2028", ContextItemKind::Text,
                               "note", std::nullopt}),
    brund::test::CaseName());

TEST(AddContextText, BlankTextWritesNothing) {
    TempDir dir;
    auto entry = add_context_text(dir / "m", " \n\t \r\n", 0, "user");
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message(), "The shared text is empty.");
    // Blank input has to be refused before anything touches the disk, so not even the meeting
    // folder appears.
    EXPECT_FALSE(fs::exists(dir / "m"));
}

TEST(AddContextText, NegativeTimestampIsStoredAsZero) {
    TempDir dir;
    EXPECT_EQ(add_context_text(dir.path(), "x", -40, "user")->timestamp_ms, 0);
}

TEST(AddContextFiles, CopiesTheFileUnderItsUuid) {
    TempDir dir;
    write_file(dir / "in" / "report.pdf", "pdf bytes");
    ::chmod((dir / "in" / "report.pdf").c_str(), 0640);
    // Adding through a link shows that it is resolved first: the entry must carry the target's
    // name report.pdf and not shortcut, and the copy must be the target's content.
    fs::create_symlink(dir / "in" / "report.pdf", dir / "in" / "shortcut");

    auto entry = add_context_files(dir / "m", dir / "in" / "shortcut", 2000, "user");
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    EXPECT_EQ(entry->kind, ContextItemKind::File);
    EXPECT_EQ(entry->text, "report.pdf");
    // Each file gets a folder of its own, named after the entry's external id, so two files of the
    // same name can't collide.
    EXPECT_EQ(entry->relative_path, "context/user/" + entry->external_id + "/report.pdf");
    EXPECT_EQ(entry->link_url, std::nullopt);
    EXPECT_EQ(entry->timestamp_ms, 2000);
    fs::path copy = dir / "m" / *entry->relative_path;
    EXPECT_EQ(read_file(copy), "pdf bytes");
    // Copying keeps the permission bits: 0640 was set on the source above.
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0640));
    EXPECT_EQ(read_staged_context(dir / "m"), std::vector<Entry>{*entry});
}

// A backslash is legal in a POSIX file name. The displayed text keeps it, but in the relative path
// it becomes %5C, its byte value in hex.
TEST(AddContextFiles, EscapesBackslashesInTheStoredName) {
    TempDir dir;
    write_file(dir / "a\\b.txt", "x");
    auto entry = add_context_files(dir / "m", dir / "a\\b.txt", 0, "user");
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    EXPECT_EQ(entry->text, "a\\b.txt");
    EXPECT_EQ(entry->relative_path, "context/user/" + entry->external_id + "/a%5Cb.txt");
    // The escaped path is the real name on disk, so it must be used as it stands and not decoded
    // before opening the file.
    EXPECT_TRUE(fs::exists(dir / "m" / *entry->relative_path));
}

// The byte E9 begins a multi-byte sequence in UTF-8, but a dot follows, so the name is invalid.
// Both the text and the stored name then fall back to "attachment", and the extension is lost too.
TEST(AddContextFiles, NameThatIsNotUtf8BecomesAttachment) {
    TempDir dir;
    write_file(dir / "caf\xE9.txt", "x");
    auto entry = add_context_files(dir / "m", dir / "caf\xE9.txt", 0, "user");
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    EXPECT_EQ(entry->text, "attachment");
    EXPECT_EQ(entry->relative_path, "context/user/" + entry->external_id + "/attachment");
}

// Only regular files are accepted. The type is checked before anything is written, so after each
// refusal the meeting folder must still be absent.
TEST(AddContextFiles, RefusesFoldersAndMissingFiles) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    auto folder = add_context_files(dir / "m", dir / "folder", 0, "user");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(), "Folders and special files cannot be added to a meeting.");
    EXPECT_FALSE(fs::exists(dir / "m"));

    // A character device stands for the special files; it gets the same message as a folder.
    auto device = add_context_files(dir / "m", "/dev/null", 0, "user");
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error().message(), "Folders and special files cannot be added to a meeting.");

    auto missing = add_context_files(dir / "m", dir / "none.txt", 0, "user");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "I/O error: No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "m"));
}

TEST(AddContextFiles, FailedStagingRemovesTheCopy) {
    TempDir dir;
    write_file(dir / "a.txt", "x");
    // A directory in place of the temporary file makes the rewrite fail at a late point, after the
    // file has been copied.
    fs::create_directories(dir / "m" / ".context-items.json.tmp");  // the rewrite cannot open its temporary
    auto entry = add_context_files(dir / "m", dir / "a.txt", 0, "user");
    ASSERT_FALSE(entry.has_value());
    // rfind with start position 0 tests for a prefix; the rest of the message depends on the
    // system error.
    EXPECT_EQ(entry.error().message().rfind("I/O error: ", 0), 0u) << entry.error().message();
    // The folder named after the external id must be gone along with the copy. The user folder
    // above it may remain, but it has to be empty.
    EXPECT_EQ(names_in(dir / "m" / "context" / "user"), std::vector<std::string>{});
}

TEST(StagingFile, IsWrittenCompactlyWithEveryKey) {
    TempDir dir;
    Entry file{ContextItemKind::File, 7, "user", "Ann", "id-2", "n\u00E4me \"q\"\x01\t", std::nullopt,
               "context/user/id-2/n"};
    Entry link{ContextItemKind::Link, 3,           "chat", std::nullopt, "id-1", "https://x/",
               "https://x/",          std::nullopt};
    ASSERT_TRUE(append_staged_context(dir.path(), file).has_value());
    ASSERT_TRUE(append_staged_context(dir.path(), link).has_value());
    EXPECT_EQ(read_file(dir / ".context-items.json"),
              R"([{"kind":"file","timestampMs":7,"source":"user","sender":"Ann","externalId":"id-2",)"
              "\"text\":\"n\u00E4me "
              "\\\"q\\\"\\u0001\\t\",\"linkURL\":null,\"relativePath\":\"context/user/id-2/n\"},"
              R"({"kind":"link","timestampMs":3,"source":"chat","sender":null,"externalId":"id-1",)"
              R"("text":"https://x/","linkURL":"https://x/","relativePath":null}])");
    EXPECT_FALSE(fs::exists(dir / ".context-items.json.tmp"));
    // The file holds the entries in the order they were appended, with times 7 and 3. Sorting
    // happens on reading, so the link with time 3 comes first here.
    EXPECT_EQ(read_staged_context(dir.path()), (std::vector<Entry>{link, file}));
}

// Source and external id together identify an entry. The third append shares both with the first
// and replaces it, while the chat entry with the same id stays. Without replacement there would be
// three entries.
TEST(StagingFile, SameSourceAndIdReplacesTheEntry) {
    TempDir dir;
    ASSERT_TRUE(append_staged_context(dir.path(), text_entry("user", "a", 1, "old")).has_value());
    ASSERT_TRUE(append_staged_context(dir.path(), text_entry("chat", "a", 1, "other source")).has_value());
    ASSERT_TRUE(append_staged_context(dir.path(), text_entry("user", "a", 2, "new")).has_value());
    std::vector<Entry> read = read_staged_context(dir.path());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].text, "other source");
    EXPECT_EQ(read[1].text, "new");
}

// Entries with equal times are ordered by comparing their ids as text, so "ab" falls between "a"
// and "b". The fixed tie-break makes the order independent of that in the file.
TEST(StagingFile, ReadsSortedByTimeThenId) {
    TempDir dir;
    write_file(dir / ".context-items.json",
               R"([{"kind":"text","timestampMs":5,"source":"s","externalId":"b"},)"
               R"({"kind":"text","timestampMs":5,"source":"s","externalId":"a"},)"
               R"({"kind":"text","timestampMs":1,"source":"s","externalId":"z"},)"
               R"({"kind":"text","timestampMs":5,"source":"s","externalId":"ab"}])");
    std::vector<std::string> order;
    for (const Entry& e : read_staged_context(dir.path())) order.push_back(e.external_id);
    EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "ab", "b"}));
}

// Reading tolerates absent sender, text, link and path as well as an unknown key such as extra.
TEST(StagingFile, MissingOptionalKeysReadAsNoneAndAreWrittenAsNull) {
    TempDir dir;
    write_file(dir / ".context-items.json",
               R"([{"kind":"chat","timestampMs":1,"source":"s","externalId":"x","extra":[1,{}]}])");
    std::vector<Entry> read = read_staged_context(dir.path());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], (Entry{ContextItemKind::Chat, 1, "s", std::nullopt, "x", std::nullopt, std::nullopt,
                              std::nullopt}));
    // An append rewrites the whole file, so the older entry also gets its missing keys filled in
    // with null.
    ASSERT_TRUE(append_staged_context(dir.path(), text_entry("s", "y", 2, "t")).has_value());
    EXPECT_EQ(
        read_file(dir / ".context-items.json")
            .rfind(
                R"([{"kind":"chat","timestampMs":1,"source":"s","sender":null,"externalId":"x","text":null,)",
                0),
        0u);
}

// Content that can't be read as a staging file, with a name for the test output.
struct BadFileCase {
    const char* name;
    const char* content;
};
void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableStagingTest : public ::testing::TestWithParam<BadFileCase> {};

// For a reader, a broken file is the same as no entries. An append must not destroy it, though:
// the old content moves to a name with a UTC time, and a new file starts with the appended entry
// alone.
TEST_P(UnreadableStagingTest, ReadsAsEmptyAndIsSetAsideOnAppend) {
    TempDir dir;
    write_file(dir / ".context-items.json", GetParam().content);
    EXPECT_TRUE(read_staged_context(dir.path()).empty());

    Entry entry = text_entry("user", "new", 9, "kept");
    ASSERT_TRUE(append_staged_context(dir.path(), entry).has_value());
    EXPECT_EQ(read_staged_context(dir.path()), std::vector<Entry>{entry});

    std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    // The index relies on names_in giving sorted names: the staging file's name is a prefix of the
    // other and so comes first.
    EXPECT_EQ(names[0], ".context-items.json");
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(\.context-items\.json\.unreadable-\d{8}T\d{6}Z)")))
        << names[1];
    // The file set aside must hold the old content unchanged, so that nothing is lost.
    EXPECT_EQ(read_file(dir / names[1]), GetParam().content);
}

// The members of one valid entry without the enclosing braces; the test below adds them.
constexpr const char* good = R"("kind":"text","timestampMs":1,"source":"s","externalId":"x")";

// One bad entry spoils the whole file: in the first row the second entry is valid, yet nothing is
// read. Also refused are a repeated key, an unknown kind, null for a required key, and a time that
// is fractional or, as 9223372036854775808, one above the signed 64-bit maximum. An empty file is
// broken too, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableStagingTest,
    ::testing::Values(
        BadFileCase{"entry_without_external_id",
                    R"([{"kind":"text","timestampMs":1,"source":"s"},{"kind":"text","timestampMs":2,)"
                    R"("source":"s","externalId":"ok"}])"},
        BadFileCase{"repeated_key", R"([{"kind":"text","timestampMs":1,"source":"s","externalId":"x",)"
                                    R"("source":"t"}])"},
        BadFileCase{"unknown_kind", R"([{"kind":"note","timestampMs":1,"source":"s","externalId":"x"}])"},
        BadFileCase{"fractional_timestamp",
                    R"([{"kind":"text","timestampMs":1.5,"source":"s","externalId":"x"}])"},
        BadFileCase{"timestamp_beyond_64_bits",
                    R"([{"kind":"text","timestampMs":9223372036854775808,"source":"s","externalId":"x"}])"},
        BadFileCase{"null_source", R"([{"kind":"text","timestampMs":1,"source":null,"externalId":"x"}])"},
        BadFileCase{"trailing_bytes", R"([]x)"}, BadFileCase{"object_not_array", R"({})"},
        BadFileCase{"truncated", R"([{"kind":"text",)"}, BadFileCase{"empty_file", ""}),
    brund::test::CaseName());

// The counterpart to the trailing_bytes row: white space after the closing bracket is allowed,
// other bytes are not.
TEST(StagingFile, TrailingWhiteSpaceIsFine) {
    TempDir dir;
    write_file(dir / ".context-items.json", std::string("[{") + good + "}]\r\n\t ");
    EXPECT_EQ(read_staged_context(dir.path()).size(), 1u);
}

// The time in the set-aside name has a resolution of one second, and both rounds will usually fall
// within the same one. The second file must then get another name instead of replacing the first.
TEST(StagingFile, SetAsideNeverOverwritesAnEarlierOne) {
    TempDir dir;
    for (const char* content : {"first broken", "second broken"}) {
        write_file(dir / ".context-items.json", content);
        ASSERT_TRUE(append_staged_context(dir.path(), text_entry("u", content, 1, "t")).has_value());
    }
    std::set<std::string> kept;
    for (const std::string& name : names_in(dir.path())) {
        // Collects contents rather than names, because the names depend on the clock. An
        // overwritten file would leave just "second broken" in the set.
        if (name != ".context-items.json") kept.insert(read_file(dir / name));
    }
    EXPECT_EQ(kept, (std::set<std::string>{"first broken", "second broken"}));
}

// An append reads the file, adds an entry and writes it back, so two unguarded appends could each
// start from the same state and one entry would vanish. Since half of the threads spell the path
// differently, the guard must recognize the folder itself and not its spelling.
TEST(StagingFile, ConcurrentAppendsLoseNothing) {
    TempDir dir;
    constexpr int thread_count = 8;
    constexpr int each = 12;
    std::vector<std::thread> threads;
    // One int per thread, so the threads can count without a lock. A vector<bool> would not do,
    // because its neighbouring elements may share a byte.
    std::vector<int> failures(thread_count, 0);
    for (int t = 0; t < thread_count; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // The rest is captured by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                // Half of the threads name the folder another way.
                fs::path folder = t % 2 ? dir / "m" : dir / "m" / "." / "";
                if (!add_context_text(folder, "note " + std::to_string(t * 100 + i), i, "user"))
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(thread_count, 0));
    // 8 threads with 12 notes each must leave 96 entries. The ids are fresh UUIDs, so none
    // replaces another.
    EXPECT_EQ(read_staged_context(dir / "m").size(), static_cast<std::size_t>(thread_count * each));
}

// Removing the staging file must leave the copied attachments in place, since their relative paths
// may still be in use.
TEST(RemoveStagedContext, DeletesOnlyTheStagingFile) {
    TempDir dir;
    write_file(dir / "a.txt", "x");
    auto entry = add_context_files(dir.path(), dir / "a.txt", 0, "user");
    ASSERT_TRUE(entry.has_value());
    remove_staged_context(dir.path());
    EXPECT_FALSE(fs::exists(dir / ".context-items.json"));
    EXPECT_TRUE(fs::exists(dir / *entry->relative_path));
    // Removing again, and from a folder that doesn't exist, must be harmless: an exception here
    // would fail the test.
    remove_staged_context(dir.path());
    remove_staged_context(dir / "missing");
}

// Sets all optional fields at once, including a link and a path together, so that a field dropped
// or swapped in the conversion shows up. The item takes 42 from the second argument, and its first
// field stays empty.
TEST(ContextEntryToItem, CarriesEveryField) {
    Entry entry{ContextItemKind::File,   12, "user", "Bo", "ext", "a.txt", "https://l",
                "context/user/ext/a.txt"};
    EXPECT_EQ(context_entry_to_item(entry, 42),
              (MeetingContextItem{std::nullopt, 42, ContextItemKind::File, 12, "user", "Bo", "ext", "a.txt",
                                  "https://l", "context/user/ext/a.txt"}));
}

}  // namespace
}  // namespace norv
