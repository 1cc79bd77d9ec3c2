// The opener, overlay, start-at-login and retention commands, called as the
// pages call them: what reaches the desktop, and what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brund-support/atomic_file.h"
#include "dispatch_fixture.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::Dispatch;
using test::error_of;

constexpr const char* outside_text = "Only files in norv's data folder can be opened here.";
constexpr const char* not_openable_text =
    "This file cannot be opened directly. Use Show in folder to inspect it.";

// Key and value are both quoted by the JSON writer, so a path with a quote or backslash still
// gives a valid payload.
std::string opener_payload_text(std::string_view key, const std::string& value) {
    std::string out = "{";
    brund::json::append_quoted(out, key);
    out += ':';
    brund::json::append_quoted(out, value);
    return out + "}";
}

InvocationPayload opener_payload(std::string_view key, const std::string& value) {
    return brund::json::parse(opener_payload_text(key, value)).value();
}

// Permissions are set outright so that the umask has no say. The default has no execute bit,
// because that bit alone makes a document refused.
void write_test_file(const fs::path& file, std::string_view bytes,
                     fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so the bytes are on file before the
    // permissions change.
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, perms);
}

class FolderCommands : public Dispatch {
protected:
    fs::path data() const { return app.state->folders.data_dir; }
    CommandAnswer open(const std::string& target) {
        return call("open_external", opener_payload("target", target)).answer();
    }
};

TEST_F(FolderCommands, RevealShowsOnlyWhatLiesInsideTheDataFolder) {
    const fs::path inside = data() / "recordings" / "m1" / "notes.md";
    write_test_file(inside, "# notes");
    const fs::path elsewhere = app.dir.path() / "elsewhere";
    write_test_file(elsewhere / "secret.txt", "x");
    // A folder beside the data folder whose name begins with the data folder's.
    write_test_file(app.dir.path() / "data-sibling" / "file.txt", "x");
    fs::create_directory_symlink(elsewhere, data() / "link-out");
    fs::create_directory_symlink(data() / "recordings", app.dir.path() / "link-in");

    struct Case {
        fs::path path;
        bool shown;
    };
    // A missing file gets the same refusal as one outside. The last path begins with the data
    // folder's text but climbs out through "..", so comparing prefixes would not be enough.
    const Case cases[] = {
        {inside, true},
        {elsewhere / "secret.txt", false},
        {app.dir.path() / "data-sibling" / "file.txt", false},
        {data() / "recordings" / "missing.md", false},
        // Inside by its name, outside by where it leads.
        {data() / "link-out" / "secret.txt", false},
        // Outside by its name, but the file it reaches is inside.
        {app.dir.path() / "link-in" / "m1" / "notes.md", true},
        {data() / "recordings" / ".." / ".." / "elsewhere" / "secret.txt", false},
    };
    // Collects just the paths that should be shown; comparing the whole list afterwards also
    // proves that no refused path reached the desktop.
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        auto answered = call("reveal_path", opener_payload("path", c.path.string())).answer();
        if (c.shown) {
            EXPECT_TRUE(answered) << c.path;
            expected.push_back(c.path.string());
        } else {
            EXPECT_EQ(error_of(answered), outside_text) << c.path;
        }
    }
    // The path goes to the file manager as the page gave it.
    EXPECT_EQ(app.desktop->revealed(), expected);
    EXPECT_TRUE(app.desktop->opened().empty());
}

TEST_F(FolderCommands, LinksOfTheListedSchemesOpenAsGiven) {
    // Schemes match in any case, and "mailto:" passes with nothing after it. The link is handed on
    // unchanged, capitals included.
    const std::vector<std::string> links = {
        "HTTPS://Example.org/Path", "http://example.org", "mailto:",   "ms-settings:privacy",
        "norv://meeting/1",         "wesk://item/2",      "SORLE://x",
    };
    for (const auto& link : links) EXPECT_TRUE(open(link)) << link;
    EXPECT_EQ(app.desktop->opened(), links);
    // A blank in front makes it a path, and no path of that name is inside.
    EXPECT_EQ(error_of(open(" https://example.org")), outside_text);
    // A scheme that is not listed is treated as a path, so it gets the refusal for files outside
    // the data folder.
    EXPECT_EQ(error_of(open("javascript:alert(1)")), outside_text);
    EXPECT_EQ(error_of(open("file:///etc/passwd")), outside_text);
    // The count has not moved, so none of the three refused targets reached the desktop.
    EXPECT_EQ(app.desktop->opened().size(), links.size());
}

TEST_F(FolderCommands, OnlyPlainDocumentsOfTheDataFolderOpenDirectly) {
    const fs::path folder = data() / "recordings" / "m2";
    const auto exec = fs::perms::owner_all;
    write_test_file(folder / "report.PDF", "%PDF-1.7\n");
    // Same bytes and extension as report.PDF; the execute bit is the only reason to refuse it.
    write_test_file(folder / "run.PDF", "%PDF-1.7\n", exec);
    // A name that is nothing but a dot and letters counts as having no extension.
    write_test_file(folder / ".pdf", "%PDF-1.7\n");
    write_test_file(folder / "script.sh", "#!/bin/sh\necho hi\n");
    // The same text as script.sh under a document's extension, so here the content must cause the
    // refusal.
    write_test_file(folder / "script.txt", "#!/bin/sh\necho hi\n");
    // The literal is split because "E" is a hex digit and would otherwise be read as part of the
    // escape.
    write_test_file(folder / "program.pdf",
                    "\x7f"
                    "ELF\x02\x01\x01");
    // The header stands on the second line, so looking at the first line alone would miss it.
    write_test_file(folder / "launcher.txt", "Name=x\n[Desktop Entry]\nExec=sh\n");
    // Blanks around the header and the carriage return before the line feed must not hide it.
    write_test_file(folder / "shortcut.txt", "  [InternetShortcut]  \r\nURL=http://x\n");
    write_test_file(folder / "windows.docx", "MZ\x90");
    // The length is given because the data holds zero bytes; a plain literal would end at the
    // first one.
    write_test_file(folder / "link.lnk.txt", std::string("\x4c\x00\x00\x00\x01\x14\x02\x00", 8));
    // The header text counts only when it fills its line, so this note still opens.
    write_test_file(folder / "notes.md", "# [Desktop Entry] is only text here\n");
    // A blank and a byte order mark before the header are skipped, even in the middle of a file.
    write_test_file(folder / "marked.txt", "Name=x\n \xef\xbb\xbf[Desktop Entry]\n");
    // The header is matched with its case, so the lower-case form is plain text and opens.
    write_test_file(folder / "lower.txt", "Name=x\n[desktop entry]\n");
    // Six bytes, of which the first four match link.lnk.txt; those four must be enough for a
    // refusal.
    write_test_file(folder / "short-link.docx", std::string("\x4c\x00\x00\x00PK", 6));
    write_test_file(folder / "plain.docx", "PK\x03\x04");
    write_test_file(folder / "universal.pdf", "\xbf\xba\xfe\xca");
    // The target opens when named directly, but a link to it is refused even inside the data
    // folder.
    fs::create_symlink(folder / "report.PDF", folder / "alias.pdf");
    fs::create_directories(folder / "folder.pdf");

    struct Case {
        const char* name;
        // An empty text means that the file must open.
        const char* error;
    };
    const Case cases[] = {
        {"report.PDF", ""},
        {"notes.md", ""},
        {"run.PDF", not_openable_text},
        {".pdf", not_openable_text},
        {"script.sh", not_openable_text},
        {"script.txt", not_openable_text},
        {"program.pdf", not_openable_text},
        {"launcher.txt", not_openable_text},
        {"shortcut.txt", not_openable_text},
        {"windows.docx", not_openable_text},
        {"link.lnk.txt", not_openable_text},
        {"marked.txt", not_openable_text},
        {"lower.txt", ""},
        {"short-link.docx", not_openable_text},
        {"plain.docx", ""},
        {"universal.pdf", not_openable_text},
        {"alias.pdf", not_openable_text},
        {"folder.pdf", not_openable_text},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(open((folder / c.name).string())), c.error) << c.name;
    // The order follows the table of cases, not the order in which the files were written.
    EXPECT_EQ(app.desktop->opened(),
              (std::vector<std::string>{(folder / "report.PDF").string(), (folder / "notes.md").string(),
                                        (folder / "lower.txt").string(), (folder / "plain.docx").string()}));
}

TEST_F(FolderCommands, TheOpenersOwnFailureIsTheAnswer) {
    // The failure is set on the desktop itself, so its text must come back unchanged for links and
    // for folders.
    app.desktop->set_open_failure("no handler for this kind");
    EXPECT_EQ(error_of(open("https://example.org")), "no handler for this kind");
    EXPECT_EQ(error_of(call("open_data_folder").answer()), "no handler for this kind");
    app.desktop->set_open_failure(std::nullopt);
    EXPECT_TRUE(call("open_data_folder").answer());
    EXPECT_TRUE(call("open_log_folder").answer());
    // Only the two later calls are listed; the attempts that failed left no entry.
    EXPECT_EQ(app.desktop->opened(), (std::vector<std::string>{data().string(), (data() / "logs").string()}));
    // Neither folder is made by opening it.
    EXPECT_FALSE(fs::exists(data() / "logs"));
}

TEST_F(FolderCommands, OverlaySizesAreRoundedUpToWholePixels) {
    // Drops the window calls recorded so far, so the list below holds only the resizes of this
    // test.
    windows->clear();
    EXPECT_EQ(value_of("resize_overlay", test::json(R"({"label":"recorder","width":300.2,"height":76})")),
              nullptr);
    EXPECT_EQ(value_of("resize_overlay", test::json(R"({"label":"tray","width":0.5,"height":-3})")), nullptr);
    EXPECT_EQ(value_of("resize_overlay", test::json(R"({"label":"quicknote","width":1e300,"height":2})")),
              nullptr);
    // Fractions round up, so 300.2 becomes 301 and 0.5 becomes 1. A negative size becomes 0, and
    // 1e300 is held at the largest signed 32-bit number.
    EXPECT_EQ(windows->calls(), (std::vector<std::string>{"resize recorder 301x76", "resize tray 1x0",
                                                          "resize quicknote 2147483647x2"}));
    // Only the start of the message is compared, since what follows the colon describes the parse
    // error.
    EXPECT_EQ(
        error_of(
            call("resize_overlay", test::json(R"({"label":"recorder","width":"wide","height":1})")).answer())
            .rfind("invalid args `width` for command `resize_overlay`: ", 0),
        0u);
}

TEST_F(FolderCommands, RetentionPreviewWithoutRulesIsAllZeros) {
    const char* zeros = R"({"audioMeetings":0,"audioBytes":0,"dictations":0})";
    // Zero and negative limits give no rule. The last set has real limits and an unknown key, and
    // still gives zeros because no meeting or dictation was stored.
    for (const char* rules : {
             R"({"audioRetentionDays":0,"audioMaxGigabytes":0,"dictationRetentionDays":0})",
             R"({"audioRetentionDays":-4,"audioMaxGigabytes":-1.5,"dictationRetentionDays":-1})",
             R"({"audioRetentionDays":30,"audioMaxGigabytes":2,"dictationRetentionDays":7,"extra":true})",
         }) {
        auto answered = call("preview_retention", test::json(rules)).answer();
        // On failure value_or puts the error text into the comparison, so the test output shows
        // it. The answer is compared as raw text, so key order counts.
        EXPECT_EQ(answered.value_or(answered.error()), zeros) << rules;
    }
    // Two fields are missing, but the error names just the first of them.
    EXPECT_EQ(error_of(call("preview_retention", test::json(R"({"audioRetentionDays":1})")).answer()),
              test::missing("audioMaxGigabytes", "preview_retention"));
}

// The options function is static because it runs before the base class exists, when no member
// function may be called on the object.
class CommandsInAProbeRun : public Dispatch {
protected:
    CommandsInAProbeRun() : Dispatch(options()) {}
    static test::AppTestOptions options() {
        test::AppTestOptions o;
        o.run_variant = RunVariant::Probe;
        return o;
    }
};

TEST_F(CommandsInAProbeRun, SiblingLinksAndTheStartAtLoginAreRefusedWithoutAskingTheDesktop) {
    const std::string refusal =
        "Not available in this test build: it never changes external services, other apps or AI-client "
        "settings.";
    // Leading blanks and capitals do not get a sibling link past the refusal, though in a normal
    // run a leading blank turns a link into a path.
    for (const char* link : {"wesk://open/1", "  SORLE:x"}) {
        EXPECT_EQ(error_of(call("open_external", opener_payload("target", link)).answer()), refusal) << link;
    }
    EXPECT_EQ(value_of("get_launch_at_login"), false);
    EXPECT_EQ(error_of(call("set_launch_at_login", test::json(R"({"enabled":true})")).answer()), refusal);
    // This refusal is only answered; it is not kept as the app's last error, unlike a failed
    // change in an ordinary run.
    EXPECT_FALSE(app.state->lock_status()->last_error.has_value());
    EXPECT_TRUE(call("open_external", opener_payload("target", "https://example.org")).answer());
    // Web links still open in a probe run, and the list shows that neither sibling link got
    // through.
    EXPECT_EQ(app.desktop->opened(), std::vector<std::string>{"https://example.org"});
}

// Points the configuration folder at a temporary one, so the autostart entry of whoever runs the
// tests is left alone.
class LaunchAtLoginSwitch : public Dispatch {
protected:
    LaunchAtLoginSwitch() : Dispatch(options()) {}
    static test::AppTestOptions options() {
        test::AppTestOptions o;
        o.env = brund::Env::for_test({{"XDG_CONFIG_HOME", config_home().string()}});
        return o;
    }
    static fs::path config_home() {
        // The path is fixed once per process, because the options, the test body and the
        // destructor must all see the same folder. The process id keeps parallel runs apart.
        static const fs::path folder =
            fs::temp_directory_path() / ("norv-autostart-" + std::to_string(::getpid()));
        return folder;
    }
    // Tests in one process share the folder, so it must go after each: one leaves a directory
    // named autostart, the other a file of that name.
    ~LaunchAtLoginSwitch() override { fs::remove_all(config_home()); }
};

TEST_F(LaunchAtLoginSwitch, TheSwitchWritesAndRemovesTheAutostartEntry) {
    const fs::path entry = config_home() / "autostart" / "norv.desktop";
    EXPECT_EQ(value_of("get_launch_at_login"), false);
    EXPECT_EQ(value_of("set_launch_at_login", test::json(R"({"enabled":true})")), nullptr);
    auto text = brund::read_file(entry, 1 << 16);
    ASSERT_TRUE(text);
    // The leading line feed ties Exec to the start of a line. The program path is quoted, and the
    // --background argument stands outside the quotes at the line's end.
    EXPECT_NE(text->find("\nExec=\""), std::string::npos) << *text;
    EXPECT_NE(text->find("\" --background\n"), std::string::npos) << *text;
    EXPECT_EQ(value_of("get_launch_at_login"), true);
    EXPECT_EQ(value_of("set_launch_at_login", test::json(R"({"enabled":false})")), nullptr);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(value_of("get_launch_at_login"), false);
    // Switching off when no entry exists must succeed as well.
    EXPECT_EQ(value_of("set_launch_at_login", test::json(R"({"enabled":false})")), nullptr);
}

TEST_F(LaunchAtLoginSwitch, AFailedChangeIsAnsweredAndShownAsTheLastError) {
    // A file where the autostart folder must be.
    write_test_file(config_home() / "autostart", "not a folder");
    // Clears the events from the start of the app, so the count below covers this one change.
    app.events->clear();
    auto answered = call("set_launch_at_login", test::json(R"({"enabled":true})")).answer();
    const std::string error = error_of(answered);
    EXPECT_EQ(error.rfind("Could not change launch-at-login: ", 0), 0u) << error;
    // The page gets the same text twice: as the command's answer and as the last error in the
    // state, announced by a single snapshot event.
    EXPECT_EQ(app.state->lock_status()->last_error, error);
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);
}

}  // namespace
}  // namespace norv
