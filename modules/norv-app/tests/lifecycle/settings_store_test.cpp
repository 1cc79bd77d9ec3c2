/*
 * Runs the settings file through start-and-save cycles in temporary folders: bytes go to disk, a
 * store loads and if needed repairs them, and the folder, the log lines and the result of a save
 * are compared with what is expected. The load comes before the save, because it decides whether
 * that store refuses to save, and the decision holds until a new store is made. Cases that depend
 * on permission bits run their body through as_unprivileged, since root passes such checks. The
 * concurrent tests use save tickets and the application state to show which settings stay on disk.
 */
#include "norv-app/lifecycle/settings_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <barrier>
#include <filesystem>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "brund-test/unprivileged.h"
#include "lifecycle_state.h"
#include "norv-core/settings_json.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::write_file;

// UTF-8's byte-order mark as raw bytes. It counts as part of a file's content wherever files are
// compared here.
constexpr std::string_view bom = "\xEF\xBB\xBF";
// The instant of stamp_time() as it appears in copy names: 2026-12-19 11:54:02 becomes
// 20261219T115402Z. The load table spells the same text out in its literals, so all three places
// have to change together.
constexpr std::string_view stamp = "20261219T115402Z";

// The result is dereferenced without a check, which relies on these fields naming a real date and
// time.
brund::UtcTime stamp_time() {
    return *brund::to_utc({2026, 12, 19, 11, 54, 2, 0});
}

// The expected bytes come from the encoder itself, so comparisons with them follow any change of
// format without an edit here.
std::string clean_file() {
    return encode_settings_file(default_settings());
}

// A configuration folder with a settings file in it, a fixed clock and the
// log lines of the store.
struct SettingsFolder {
    // Members are initialised in the order they are declared: config needs dir, file needs config
    // and env needs log, so they cannot be reordered freely.
    brund::test::TempDir dir;
    fs::path config = dir / "config";
    fs::path file = config / "settings.json";
    brund::test::EnvLog log;
    // With the clock fixed, every copy made in one test asks for the same stamped name, which
    // makes names predictable and collisions certain.
    brund::Env env = log.env.with_clock([] { return stamp_time(); });

    SettingsFolder() { fs::create_directories(config); }
    // Each call makes a new store on the same path, which is how a test acts out a restart: what
    // an earlier store decided at its load does not carry over.
    SettingsStore store() const { return SettingsStore(env, file); }
    // For example, copy_name("unreadable", "-1") gives
    // settings.json.unreadable-20261219T115402Z-1.
    std::string copy_name(std::string_view marker, std::string_view suffix = "") const {
        return fmt::format("settings.json.{}-{}{}", marker, stamp, suffix);
    }
};

// Different numbers give different file contents, so the text on disk tells which save wrote it.
// The load accepts a language such as "lang-1" without a repair.
AppSettings changed_settings(int n) {
    AppSettings settings = default_settings();
    settings.language = "lang-" + std::to_string(n);
    return settings;
}

// One row describes what the start finds and everything it may leave behind: files, log lines and
// the language in use.
struct LoadCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores
    // and has to be unique in its table.
    std::string name;
    std::optional<std::string> bytes;  // none: no file
    std::vector<std::string> names;    // the folder after the start
    std::vector<std::string> logged;   // every log line, in order; "…" ends a prefix
    // Empty stands for the default, which has no language set.
    std::optional<std::string> language;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the type it prints.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// The prefix form leaves the wording of details such as parser errors open, while lines without it
// are pinned to the last character.
bool matches(const std::string& line, const std::string& expected) {
    // The ellipsis takes three bytes in UTF-8, hence the 3: "settings.json was not …" matches any
    // line that starts with "settings.json was not ". An ellipsis elsewhere in the text is
    // compared literally.
    if (expected.ends_with("…")) return line.starts_with(expected.substr(0, expected.size() - 3));
    return line == expected;
}

class SettingsLoadTable : public testing::TestWithParam<LoadCase> {};

// Whatever the start finds, every byte of the user's file survives it: the
// file itself, or a copy that holds exactly its bytes. The first save then
// writes what this version writes.
TEST_P(SettingsLoadTable, keeps_the_file_and_saves_after_it) {
    const LoadCase& c = GetParam();
    SettingsFolder folder;
    // An empty string still creates a file of zero bytes, which is a different case from no file
    // at all.
    if (c.bytes) write_file(folder.file, *c.bytes);
    SettingsStore store = folder.store();

    const AppSettings loaded = settings_load_repair(store);

    EXPECT_EQ(names_in(folder.config), c.names);
    // Where a repaired file and its copy are both present, both must hold the original bytes: the
    // load repairs only in memory and leaves the rewriting to the first save. The row without a
    // file expects an empty folder, so there is nothing to compare.
    for (const auto& name : names_in(folder.config))
        EXPECT_EQ(read_file(folder.config / name), *c.bytes) << name;
    const auto messages = folder.log.messages();
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(messages.size(), c.logged.size()) << testing::PrintToString(messages);
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_TRUE(matches(messages[i], c.logged[i])) << messages[i];
    EXPECT_EQ(loaded.language, c.language);
    // None of these rows may block saving, since the bytes that were found are either current or
    // kept in a copy.
    EXPECT_EQ(store.save_refusal(), std::nullopt);

    // One flipped field makes the new settings differ from the loaded ones, so a save that left an
    // already clean file alone would fail the comparison below.
    AppSettings next = loaded;
    next.enable_dictation = !next.enable_dictation;
    ASSERT_TRUE(save_settings_file(store, next).has_value());
    EXPECT_EQ(read_file(folder.file), encode_settings_file(next));
}

// The text before its repair: a valid object whose language is a number, so that one key is reset
// and the file is not rejected as a whole.
const std::string repaired = R"({"language": 5, "enableDictation": true})";
// The first half of an encoded object lacks its closing brace, so it cannot parse, whatever the
// defaults contain.
const std::string cut = clean_file().substr(0, clean_file().size() / 2);

// The rows fall into three outcomes. A missing or clean file is accepted silently, with or without
// a byte-order mark. Content that is not a JSON object is moved aside with two log lines, and the
// run starts on defaults. An object with wrong or unknown keys stays in place, gets a copy and one
// log line, and keeps its good values, as "de" shows in the last row.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, SettingsLoadTable,
    testing::Values(
        LoadCase{"missing", std::nullopt, {}, {}, std::nullopt},
        LoadCase{"clean", clean_file(), {"settings.json"}, {}, std::nullopt},
        LoadCase{"clean_after_a_byte_order_mark",
                 std::string(bom) + clean_file(),
                 {"settings.json"},
                 {},
                 std::nullopt},
        LoadCase{"empty",
                 "",
                 {"settings.json.unreadable-20261219T115402Z"},
                 {"settings.json is not a settings object (settings are not valid JSON: …",
                  "settings.json was not a settings object; moved to "
                  "settings.json.unreadable-20261219T115402Z and "
                  "started on defaults"},
                 std::nullopt},
        LoadCase{
            "an_array",
            "[]",
            {"settings.json.unreadable-20261219T115402Z"},
            {"settings.json is not a settings object (settings are JSON but not an object (found an array)); "
             "moving it aside",
             "settings.json was not a settings object; moved to settings.json.unreadable-20261219T115402Z "
             "and "
             "started on defaults"},
            std::nullopt},
        LoadCase{"cut_in_half",
                 cut,
                 {"settings.json.unreadable-20261219T115402Z"},
                 {"settings.json is not a settings object (settings are not valid JSON: …",
                  "settings.json was not …"},
                 std::nullopt},
        LoadCase{"bad_utf8",
                 "{\"language\": \"\xff\xfe\"}",
                 {"settings.json.unreadable-20261219T115402Z"},
                 {"settings.json is not a settings object (settings are not valid JSON: …",
                  "settings.json was not …"},
                 std::nullopt},
        LoadCase{"wrong_types",
                 repaired,
                 {"settings.json", "settings.json.repaired-from-20261219T115402Z"},
                 {"settings.json: reset to default: language (…"},
                 std::nullopt},
        LoadCase{"unknown_key_beside_good_ones",
                 R"({"language": "de", "noSuchKey": 1})",
                 {"settings.json", "settings.json.repaired-from-20261219T115402Z"},
                 {"settings.json: unknown keys dropped: noSuchKey (original kept as: "
                  "settings.json.repaired-from-20261219T115402Z)"},
                 "de"}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsFile, names_a_second_copy_of_the_same_second_with_a_counter) {
    SettingsFolder folder;
    // Each start moves the file away, so it is written again every time. The bytes are identical
    // in all three rounds and still give three copies, unlike repaired files, whose identical
    // copies are reused.
    for (int start = 0; start < 3; ++start) {
        write_file(folder.file, "not json");
        SettingsStore store = folder.store();
        settings_load_repair(store);
    }
    EXPECT_EQ(names_in(folder.config),
              (std::vector<std::string>{folder.copy_name("unreadable"), folder.copy_name("unreadable", "-1"),
                                        folder.copy_name("unreadable", "-2")}));
}

TEST(SettingsFile, reuses_an_identical_earlier_copy_of_a_repaired_file) {
    SettingsFolder folder;
    const std::string earlier = "settings.json.repaired-from-20250101T000000Z";
    // This copy has other content and an earlier stamp, so the search has to go on past a copy
    // that does not match.
    write_file(folder.config / "settings.json.repaired-from-20240101T000000Z", R"({"language": 6})");
    write_file(folder.config / earlier, repaired);
    write_file(folder.file, repaired);
    SettingsStore store = folder.store();
    settings_load_repair(store);
    // The two earlier copies and settings.json itself; a third copy would make four.
    EXPECT_EQ(names_in(folder.config).size(), 3u);
    ASSERT_EQ(folder.log.size(), 1u);
    EXPECT_TRUE(folder.log.messages()[0].ends_with("(original kept as: " + earlier + ")"));
}

// A copy that differs only by the byte-order mark is another file.
TEST(SettingsFile, compares_copies_with_their_byte_order_mark) {
    SettingsFolder folder;
    write_file(folder.config / "settings.json.repaired-from-20250101T000000Z", repaired);
    write_file(folder.file, std::string(bom) + repaired);
    SettingsStore store = folder.store();
    settings_load_repair(store);
    // The new name shows that the earlier copy was not taken as equal, and the content shows that
    // the mark was copied along.
    EXPECT_EQ(read_file(folder.config / folder.copy_name("repaired-from")), std::string(bom) + repaired);
}

TEST(SettingsFile, leaves_a_broken_file_alone_when_ten_unreadable_copies_are_kept) {
    SettingsFolder folder;
    // The names run from 202500 to 202509, which are not full stamps: copies are counted by the
    // start of their name.
    for (int i = 0; i < 10; ++i)
        write_file(folder.config / fmt::format("settings.json.unreadable-2025{:02}", i), "x");
    write_file(folder.file, "{broken");
    SettingsStore store = folder.store();

    // Nothing of the broken file can be used, and with no room for another copy it stays where it
    // is.
    EXPECT_EQ(settings_load_repair(store), default_settings());

    EXPECT_EQ(read_file(folder.file), "{broken");
    // Ten copies and the file itself, so nothing was added and nothing was deleted to make room.
    EXPECT_EQ(names_in(folder.config).size(), 11u);
    // The same reason has to appear in the log line at startup and in the error of each refused
    // save, so it is written once.
    const std::string inner =
        "it is not a settings object, and 10 earlier unreadable files (settings.json.unreadable-…) are kept "
        "next to "
        "it already - they are never deleted automatically, remove the ones you no longer need";
    EXPECT_EQ(folder.log.messages(),
              std::vector<std::string>{"settings.json could not be read (" + inner +
                                       "); running on defaults without touching the file"});
    // The load recorded the refusal in the store, so even a save of plain defaults is turned down.
    auto saved = save_settings_file(store, default_settings());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(),
              "settings.json could not be read at startup (" + inner +
                  "), so it is not being overwritten; fix the file or its permissions and "
                  "restart");
    EXPECT_EQ(read_file(folder.file), "{broken");
}

TEST(SettingsFile, runs_on_a_repaired_file_but_refuses_to_save_over_it_at_the_copy_limit) {
    SettingsFolder folder;
    // Each copy holds a different digit, so none equals the file and the reuse of an identical
    // copy cannot get round the limit.
    for (int i = 0; i < 10; ++i) {
        write_file(folder.config / fmt::format("settings.json.repaired-from-2025{:02}", i),
                   std::to_string(i));
    }
    const std::string file = R"({"language": "fr", "noSuchKey": true})";
    write_file(folder.file, file);
    SettingsStore store = folder.store();

    // Unlike an unreadable file at its limit, this one is still used: its good values count, and
    // only saving is blocked.
    EXPECT_EQ(settings_load_repair(store).language, "fr");

    EXPECT_EQ(folder.log.messages(),
              (std::vector<std::string>{
                  "settings.json: unknown keys dropped: noSuchKey (original kept as: none)",
                  "settings.json differs from what norv writes and the limit of 10 kept copies "
                  "is reached; it is not being overwritten"}));
    // This wording differs from the unreadable case because the file was read; what is missing is
    // room to keep its original bytes.
    const std::string refusal =
        "settings.json is not what this version writes, and 10 copies of earlier such files are kept next to "
        "it "
        "already (settings.json.repaired-from-…), so it is not being overwritten; the copies are never "
        "deleted "
        "automatically - remove the ones you no longer need and restart";
    auto saved = save_settings_file(store, default_settings());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), refusal);

    // Removing the copies does not lift the refusal; only the next start does.
    for (const auto& name : names_in(folder.config)) {
        if (name != "settings.json") fs::remove(folder.config / name);
    }
    EXPECT_EQ(save_settings_file(store, default_settings()).error().message(), refusal);
    EXPECT_EQ(read_file(folder.file), file);

    // With the old copies gone, this load can keep the file's original under a new name, and that
    // is what allows the save to replace it.
    SettingsStore restarted = folder.store();
    settings_load_repair(restarted);
    EXPECT_TRUE(save_settings_file(restarted, default_settings()).has_value());
    EXPECT_EQ(read_file(folder.file), clean_file());
}

TEST(SettingsFile, refuses_to_save_over_a_settings_path_that_is_a_folder) {
    SettingsFolder folder;
    // The inner folder serves as a witness: it would be gone if a save had replaced or cleared the
    // path.
    fs::create_directories(folder.file / "inside");
    SettingsStore store = folder.store();
    settings_load_repair(store);
    EXPECT_EQ(
        folder.log.messages(),
        std::vector<std::string>{"settings.json could not be read (Is a directory (os error 21)); running on "
                                 "defaults without touching the file"});
    // The system's reason from the load is repeated in the save error, so the user learns the
    // cause without the log.
    EXPECT_EQ(save_settings_file(store, default_settings()).error().message(),
              "settings.json could not be read at startup (Is a directory (os error 21)), so it is not being "
              "overwritten; fix the file or its permissions and restart");
    EXPECT_TRUE(fs::is_directory(folder.file / "inside"));
}

TEST(SettingsFile, writes_two_space_indented_keys_in_field_order) {
    SettingsFolder folder;
    SettingsStore store = folder.store();
    settings_load_repair(store);
    ASSERT_TRUE(save_settings_file(store, default_settings()).has_value());
    const std::string text = read_file(folder.file);
    // The comparison with clean_file() uses the same encoder on both sides and would not notice a
    // new layout; this fixed opening does.
    EXPECT_TRUE(text.starts_with("{\n  \"")) << text.substr(0, 40);
    EXPECT_EQ(text, clean_file());
    // What was saved reads back as itself, without repairs or copies.
    SettingsStore again = folder.store();
    EXPECT_EQ(settings_load_repair(again), default_settings());
    EXPECT_EQ(names_in(folder.config), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, creates_missing_folders_on_the_first_save) {
    SettingsFolder folder;
    // Neither a nor b exists yet. The load has to treat that as a missing file and not as a
    // failure, or the first save would be refused.
    SettingsStore store(folder.env, folder.dir / "a" / "b" / "settings.json");
    settings_load_repair(store);
    ASSERT_TRUE(save_settings_file(store, default_settings()).has_value());
    EXPECT_EQ(read_file(folder.dir / "a" / "b" / "settings.json"), clean_file());
}

// Saves that cannot be written fail with the system's reason; the file
// stays as it was and no temporary file is left behind.
struct SaveFailureCase {
    std::string name;
    std::string error;
    // Runs in a child that gave up root, after the file was loaded.
    void (*prepare)(const SettingsFolder& folder);
};

void PrintTo(const SaveFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsSaveFailures : public testing::TestWithParam<SaveFailureCase> {};

TEST_P(SettingsSaveFailures, report_the_failure_and_keep_the_file) {
    const SaveFailureCase& c = GetParam();
    SettingsFolder folder;
    const std::string before = encode_settings_file(changed_settings(1));
    write_file(folder.file, before);
    // The ASSERT macros return from the function around them, so here they leave only this lambda,
    // which therefore has to return void.
    auto body = [&] {
        SettingsStore store = folder.store();
        // Loading before prepare() keeps startup out of the result: the errors below come from the
        // save itself and not from a refusal.
        ASSERT_EQ(settings_load_repair(store).language, "lang-1");
        c.prepare(folder);
        // Taken before the next save, which is called without a ticket and counts as the newer
        // one. That makes the later call with this ticket a stale save.
        const SettingsSaveTicket older = store.take_save_ticket();
        auto saved = save_settings_file(store, changed_settings(3));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message(), c.error);
        // A save of older settings that arrives afterwards answers the newer
        // save's failure; it is never turned into a success.
        auto stale = save_settings_file(store, changed_settings(2), older);
        ASSERT_FALSE(stale.has_value());
        EXPECT_EQ(stale.error().message(), c.error);
        EXPECT_EQ(read_file(folder.file), before);
        // A single name also shows that nothing half-written was left next to the file.
        EXPECT_EQ(names_in(folder.config), std::vector<std::string>{"settings.json"});
    };
    brund::test::as_unprivileged(folder.dir.path(), body);
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsSaveFailures,
                         testing::Values(SaveFailureCase{"read_only_folder",
                                                         "Permission denied (os error 13)",
                                                         [](const SettingsFolder& f) {
                                                             // Mode 0555 lets the child list and enter the folder
                                                             // but not create, rename or remove anything in it.
                                                             fs::permissions(f.config, fs::perms(0555));
                                                         }},
                                         SaveFailureCase{"full_disk", "File too large (os error 27)",
                                                         [](const SettingsFolder&) {
                                                             // The file-size limit makes writes fail as on a
                                                             // full disk.
                                                             ::signal(SIGXFSZ, SIG_IGN);
                                                             // Writing beyond 16 bytes fails with error 27. The
                                                             // signal has to be ignored first, because its
                                                             // default action ends the process before the write
                                                             // can return an error. Both settings belong to the
                                                             // process, so they end with the child.
                                                             const rlimit limit{16, 16};
                                                             ::setrlimit(RLIMIT_FSIZE, &limit);
                                                         }}),
                         [](const auto& info) { return info.param.name; });

TEST(SettingsFile, fails_a_save_whose_folder_cannot_be_made) {
    SettingsFolder folder;
    // A regular file stands where the parent folder should be, so no folder can be created at that
    // path.
    write_file(folder.dir / "blocked", "a file where the folder should be");
    SettingsStore store(folder.env, folder.dir / "blocked" / "settings.json");
    settings_load_repair(store);
    auto saved = save_settings_file(store, default_settings());
    ASSERT_FALSE(saved.has_value());
    // The wording is left open here; the save only has to fail with some reason.
    EXPECT_FALSE(saved.error().message().empty());
    EXPECT_EQ(read_file(folder.dir / "blocked"), "a file where the folder should be");
}

struct UnreadableCase {
    std::string name;
    std::string bytes;
    // Set before the body runs, while folder_mode is applied inside it.
    fs::perms file_mode;
    fs::perms folder_mode;
    // Compared as whole lines; the ellipsis shorthand of the load table does not work here.
    std::vector<std::string> logged;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsUnreadable : public testing::TestWithParam<UnreadableCase> {};

// A file that cannot be read, or a broken one that cannot be moved aside,
// stays untouched, and every save of the run is refused.
TEST_P(SettingsUnreadable, runs_on_defaults_and_refuses_every_save) {
    const UnreadableCase& c = GetParam();
    SettingsFolder folder;
    write_file(folder.file, c.bytes);
    fs::permissions(folder.file, c.file_mode);
    auto body = [&] {
        fs::permissions(folder.config, c.folder_mode);
        SettingsStore store = folder.store();
        EXPECT_EQ(settings_load_repair(store), default_settings());
        EXPECT_EQ(folder.log.messages(), c.logged);
        // The expected text is the startup refusal and not a bare "Permission denied", which shows
        // that the save was turned down by what the load recorded.
        auto saved = save_settings_file(store, default_settings());
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message(),
                  "settings.json could not be read at startup (Permission denied (os error 13)), so it is "
                  "not being "
                  "overwritten; fix the file or its permissions and restart");
        // Gives the folder its write permission back, without which its entries could not be
        // removed afterwards.
        fs::permissions(folder.config, fs::perms(0755));
        EXPECT_EQ(names_in(folder.config), std::vector<std::string>{"settings.json"});
    };
    brund::test::as_unprivileged(folder.dir.path(), body);
    // One row took away all permissions, and without this an ordinary user could not read the file
    // back for the comparison.
    fs::permissions(folder.file, fs::perms(0644));
    EXPECT_EQ(read_file(folder.file), c.bytes);
}

// The first file cannot be read although its folder is writable, so it is left in place and not
// moved aside. The second can be read and is found broken, but moving it needs write permission on
// the folder; its log therefore announces the move and then reports the failure.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, SettingsUnreadable,
    testing::Values(
        UnreadableCase{"no_read_permission",
                       clean_file(),
                       fs::perms::none,
                       fs::perms(0755),
                       {"settings.json could not be read (Permission denied (os error 13)); running on "
                        "defaults without touching the file"}},
        UnreadableCase{"broken_in_a_read_only_folder",
                       "[]",
                       fs::perms(0644),
                       fs::perms(0555),
                       {"settings.json is not a settings object (settings are JSON but not an object "
                        "(found an array)); moving it aside",
                        "settings.json could not be read (Permission denied (os error 13)); running on "
                        "defaults without touching the file"}}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsFile, warns_and_runs_on_the_repair_when_no_copy_can_be_written) {
    SettingsFolder folder;
    write_file(folder.file, repaired);
    auto body = [&] {
        // The file stays readable, so the repair goes ahead; only the copy, a new entry in the
        // folder, is denied.
        fs::permissions(folder.config, fs::perms(0555));
        SettingsStore store = folder.store();
        settings_load_repair(store);
        const auto messages = folder.log.messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0],
                  "could not keep a copy of the original settings.json (Permission denied (os error 13))");
        EXPECT_TRUE(messages[1].ends_with("(original kept as: none)")) << messages[1];
        // A copy that fails to be written is reported but does not block saving, unlike reaching
        // the copy limit.
        EXPECT_EQ(store.save_refusal(), std::nullopt);
    };
    brund::test::as_unprivileged(folder.dir.path(), body);
}

// Saves taken in one order but reaching the disk in the reverse one: the
// file ends with the settings of the last save asked for, never an older one.
TEST(SettingsFile, the_last_save_asked_for_wins_whatever_order_the_writes_run_in) {
    SettingsFolder folder;
    SettingsStore store = folder.store();
    settings_load_repair(store);
    constexpr int savers = 12;
    std::vector<SettingsSaveTicket> tickets;
    // Taken one after another on this thread, so ticket 11 is the newest, whatever the threads do
    // later.
    for (int i = 0; i < savers; ++i) tickets.push_back(store.take_save_ticket());
    // Saver i writes only after saver i + 1 has finished.
    std::vector<std::unique_ptr<std::latch>> done;
    // One latch more than there are savers: the last has no saver behind it and is opened by hand
    // to start the chain. Saver 11 then writes first and saver 0 last. The pointers are needed
    // because a latch cannot be moved.
    for (int i = 0; i <= savers; ++i) done.push_back(std::make_unique<std::latch>(1));
    done[savers]->count_down();
    std::vector<std::jthread> threads;
    // Not a vector of bool, which packs several flags into one byte, so that threads setting
    // neighbouring flags would race.
    std::vector<char> saved(savers);
    for (int i = 0; i < savers; ++i) {
        threads.emplace_back([&, i] {
            done[i + 1]->wait();
            saved[i] = save_settings_file(store, changed_settings(i), tickets[i]).has_value();
            done[i]->count_down();
        });
    }
    // Destroying the threads joins them, so the results and the file are read only after the last
    // saver is done.
    threads.clear();
    // Savers 10 down to 0 arrive with outdated tickets and still report success, because newer
    // settings have already been written.
    EXPECT_EQ(saved, std::vector<char>(savers, 1));
    EXPECT_EQ(read_file(folder.file), encode_settings_file(changed_settings(savers - 1)));
}

// Many changes at once through the state: the file always ends holding the
// settings the state holds.
TEST(SettingsFile, the_file_ends_with_the_settings_the_state_holds) {
    test::LifecycleState app({.env = brund::Env::for_test(), .with_settings_file = true, .config_dir = {}});
    constexpr int changers = 8;
    constexpr int changes = 6;
    // Releases all eight threads together, so their changes really compete.
    std::barrier start(changers);
    std::vector<std::jthread> threads;
    for (int t = 0; t < changers; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int n = 0; n < changes; ++n) {
                // The number is unique to each change, from 0 to 47, so two different changes can
                // never look alike on disk.
                EXPECT_TRUE(apply_settings(*app.state, changed_settings(t * changes + n)).has_value());
            }
        });
    }
    threads.clear();
    // Which change comes last varies from run to run, so the file is compared with the state and
    // not with a fixed number. They would differ if changes could take effect in memory in one
    // order and on disk in another.
    EXPECT_EQ(read_file(app.state->settings_store->path()),
              encode_settings_file(app.state->current_settings()));
}

TEST(SettingsFile, the_state_starts_on_the_file_and_answers_a_refused_save) {
    // Declared before the states so that the folder outlives them; all three start on it in turn.
    brund::test::TempDir config;
    brund::test::EnvLog log;
    const test::LifecycleStateOptions options{
        .env = log.env, .with_settings_file = true, .config_dir = config.path()};
    {
        // The inner scope ends this state before the next one starts, so the setting can only come
        // back from the file.
        test::LifecycleState first(options);
        ASSERT_TRUE(apply_settings(*first.state, changed_settings(7)).has_value());
    }
    test::LifecycleState second(options);
    EXPECT_EQ(second.state->current_settings().language, "lang-7");

    const fs::path file = second.state->settings_store->path();
    write_file(file, "[]");
    // A folder with a matching name counts as a kept copy too: with the nine files below it makes
    // ten, the limit at which a broken file is no longer moved aside.
    fs::create_directories(file.parent_path() / "settings.json.unreadable-x");
    for (int i = 0; i < 9; ++i)
        write_file(file.parent_path() / fmt::format("settings.json.unreadable-{}", i), "");
    test::LifecycleState refused(options);
    auto applied = apply_settings(*refused.state, changed_settings(8));
    ASSERT_FALSE(applied.has_value());
    // Only the beginning is compared: the prefix added on the way through the state, then the
    // store's own refusal.
    EXPECT_TRUE(
        applied.error().starts_with("Could not save settings: settings.json could not be read at startup ("))
        << applied.error();
    // The run goes on with the change in memory; the file is kept; the
    // windows show the failure.
    EXPECT_EQ(refused.state->current_settings().language, "lang-8");
    EXPECT_EQ(refused.state->lock_status()->last_error, applied.error());
    EXPECT_EQ(read_file(file), "[]");
}

}  // namespace
}  // namespace norv
