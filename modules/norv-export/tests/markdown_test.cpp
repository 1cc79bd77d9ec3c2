/*
 * Checks the Markdown export from its date lines up to the files it writes. The first tests
 * compare formatted dates and entry times, the next compare whole rendered documents in memory,
 * and the fixture tests run the export in a temporary folder and look at the document, the copied
 * screenshots and the log. Fixed offsets keep the results independent of the computer's zone,
 * except in the one test that sets it.
 */
#include "norv-export/markdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "brund-support/atomic_file.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// 2025-03-05 13:07:00 UTC; 14:07 in Berlin's winter time.
constexpr brund::UtcTime march_5{1741180020, 0};
// An offset of 3600 seconds is one hour east of UTC. The second value chooses the German date
// form.
constexpr ExportDateStyle berlin_english{3600, false};
constexpr ExportDateStyle berlin_german{3600, true};

TranscriptSegment segment(std::string label, std::int64_t start_ms, std::string text) {
    TranscriptSegment s;
    s.speaker_label = std::move(label);
    s.start_ms = start_ms;
    s.text = std::move(text);
    return s;
}

MeetingScreenshot screenshot(std::int64_t at_ms, std::string path) {
    MeetingScreenshot s;
    s.timestamp_ms = at_ms;
    s.relative_path = std::move(path);
    return s;
}

// Only the title and start are set; a test adds the parts it is about, so absent parts are covered
// too.
MeetingExport bare(std::string title) {
    MeetingExport m;
    m.meeting.title = std::move(title);
    m.meeting.started_at = march_5;
    return m;
}

TEST(MeetingDate, EnglishAndGermanLines) {
    struct Case {
        std::int64_t utc_seconds;
        std::int32_t offset;
        bool german;
        std::string line;
    };
    // German lines use a 24-hour clock with padded fields; English ones leave the day and hour
    // unpadded. Seconds are dropped, so 11:59:59 reads 11:59. The last three cases start from
    // 23:59 UTC on 31 December: an hour west gives 22:59 on the same day, an hour east 12:59 AM in
    // the new year.
    const Case cases[] = {
        {1741180020, 3600, true, "05.03.2025, 14:07"},
        {1741180020, 3600, false, "Mar 5, 2025 at 2:07 PM"},
        // Half past midnight and noon read 12 on the 12-hour clock.
        {1741221000, 0, false, "Mar 6, 2025 at 12:30 AM"},
        {1741262400, 0, false, "Mar 6, 2025 at 12:00 PM"},
        {1741262399, 0, false, "Mar 6, 2025 at 11:59 AM"},
        {1741262400, 0, true, "06.03.2025, 12:00"},
        // An offset moves the date across midnight.
        {1735689540, -3600, true, "31.12.2024, 22:59"},
        {1735689540, 3600, false, "Jan 1, 2025 at 12:59 AM"},
        {1735689540, 7200, false, "Jan 1, 2025 at 1:59 AM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_meeting_date({c.utc_seconds, 0}, {c.offset, c.german}), c.line) << c.utc_seconds;
    }
}

TEST(MeetingDate, TheLocalZoneFollowsItsDaylightSavingRules) {
    // Each test runs in its own process, so the zone set here stays here.
    ASSERT_EQ(setenv("TZ", "Europe/Berlin", 1), 0);
    // localtime_r is not required to look at TZ again, so tzset has to make the change take effect
    // first.
    tzset();
    const ExportDateStyle local{std::nullopt, true};
    EXPECT_EQ(format_meeting_date(march_5, local), "05.03.2025, 14:07");
    // 12:00 UTC in July reads 14:00, two hours ahead, while the March instant above is only one
    // hour ahead. A single offset could not satisfy both lines.
    EXPECT_EQ(format_meeting_date({1751371200, 0}, local), "01.07.2025, 14:00");
}

TEST(MeetingDate, EntryTimesCountWholeMinutesWithoutWrapping) {
    // Milliseconds are cut off, not rounded, so 999 still reads 00:00. Minutes go on past an hour:
    // 4'503'500 ms gives 75:03 and 6'000'000 gives 100:00. Negative times read 00:00.
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "00:00"},          {999, "00:00"},    {65'000, "01:05"}, {75 * 60'000 + 3'500, "75:03"},
        {6'000'000, "100:00"}, {-5'000, "00:00"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(format_entry_time(ms), text) << ms;
}

TEST(MeetingMarkdown, AnEmptyMeetingHasTitleDateAndNoSummary) {
    // A missing summary prints a placeholder under its heading, while empty action items and an
    // empty transcript leave out their headings altogether.
    EXPECT_EQ(render_meeting_markdown(bare("Weekly"), berlin_english),
              "# Weekly\nMar 5, 2025 at 2:07 PM\n\n## Summary\n_none_\n");
}

TEST(MeetingMarkdown, TheWholeDocumentInOrder) {
    MeetingExport m = bare("Größe: Übersicht / Q3");
    m.summary = Summary{};
    // The summary is Markdown itself and goes in unchanged, including its own heading.
    m.summary->markdown = "## Punkte\n- Änderung *angenommen*";
    ActionItem task;
    task.text = "Send the notes";
    task.assignee = "Ana";
    ActionItem decision;
    decision.kind = ActionItemKind::Decision;
    decision.text = "Ship on Friday";
    // The done flag alone decides between "[x]" and "[ ]"; the kind adds the "Decision: " prefix.
    decision.done = true;
    m.action_items = {task, decision};
    Speaker named;
    named.label = "others_3";
    named.display_name = "Jürgen";
    Speaker unnamed;
    unnamed.label = "others_4";
    Speaker second;
    second.label = "others_3";
    second.display_name = "not this one";
    // Two entries share the label others_3 and the first one wins. others_4 has an entry with an
    // empty name, which is printed as empty and gives "****". Labels without an entry get their
    // standard names.
    m.speakers = {named, unnamed, second};
    m.segments = {segment("me", 1'000, "Hallo zusammen"), segment("others", 2'000, "Grüß Gott"),
                  segment("others_2", 3'000, "Hi"),       segment("others_3", 4'000, "Ça va?"),
                  segment("others_4", 5'000, "Yes"),      segment("me", 65'000, "<b>raw</b> *text*")};
    // The last segment, this screenshot and the chat item share the time 65'000, which fixes the
    // order of ties: speech, screenshot, context item.
    m.screenshots = {screenshot(65'000, "screenshots/a.png")};
    MeetingContextItem chat;
    chat.timestamp_ms = 65'000;
    chat.source = "slack";
    chat.sender = "Bea";
    chat.text = "https://x.test";
    // The link equals the text, so the expected line shows it only once.
    chat.link_url = "https://x.test";
    chat.relative_path = "context/f.pdf";
    // An item with only a time and a source still gets its line, with nothing after the dash and
    // no place kept for a sender.
    MeetingContextItem empty;
    empty.timestamp_ms = 70'000;
    empty.source = "note";
    m.context_items = {chat, empty};

    // No files are involved here, so the screenshot appears as plain bracketed text and not as an
    // image link.
    EXPECT_EQ(render_meeting_markdown(m, berlin_german),
              "# Größe: Übersicht / Q3\n05.03.2025, 14:07\n"
              "\n## Summary\n## Punkte\n- Änderung *angenommen*\n"
              "\n## Action Items\n"
              "- [ ] Send the notes (@Ana)\n"
              "- [x] Decision: Ship on Friday\n"
              "\n## Transcript\n"
              "**Me**: Hallo zusammen\n"
              "**Others**: Grüß Gott\n"
              "**Speaker 2**: Hi\n"
              "**Jürgen**: Ça va?\n"
              "****: Yes\n"
              "**Me**: <b>raw</b> *text*\n"
              "[Screenshot at 01:05]\n"
              "> **01:05 · slack · Bea** — https://x.test · context/f.pdf\n"
              "> **01:10 · note** — \n");
}

class MarkdownExport : public ::testing::Test {
protected:
    // media and out are built from dir in declaration order, so dir has to stay first.
    brund::test::TempDir dir;
    fs::path media = dir / "media";
    fs::path out = dir / "out";

    void SetUp() override {
        fs::create_directories(media / "screenshots");
        fs::create_directories(out);
    }
    static std::string read(const fs::path& file) { return brund::read_file(file).value_or("<unreadable>"); }
};

TEST_F(MarkdownExport, CopiesReadableScreenshotsAndKeepsTheNumbersOfMissingOnes) {
    ASSERT_TRUE(brund::write_file_atomic(media / "screenshots/b.png", "PNG-B"));
    MeetingExport m = bare("Sync");
    // The first path names no file. The third does lead to an existing file but climbs out through
    // "..", and it must be refused all the same.
    m.screenshots = {screenshot(1'000, "screenshots/missing.png"), screenshot(65'000, "screenshots/b.png"),
                     screenshot(70'000, "../media/screenshots/b.png")};
    brund::test::LogCapture log;
    // Screenshots that cannot be copied do not fail the export; they become plain text and a log
    // line.
    ASSERT_TRUE(markdown_export(m, media, out / "notes.md", berlin_english));

    EXPECT_EQ(read(out / "notes.md"),
              "# Sync\nMar 5, 2025 at 2:07 PM\n\n## Summary\n_none_\n\n## Transcript\n"
              "[Screenshot at 00:01]\n"
              "![Screenshot at 01:05](notes-assets/screenshot-0002.png)\n"
              "[Screenshot at 01:10]\n");
    EXPECT_EQ(read(out / "notes-assets/screenshot-0002.png"), "PNG-B");
    EXPECT_FALSE(fs::exists(out / "notes-assets/screenshot-0001.png"));
    EXPECT_FALSE(fs::exists(out / "notes-assets/screenshot-0003.png"));
    EXPECT_TRUE(log.contains("markdown export: screenshot screenshots/missing.png unreadable: "));
    EXPECT_TRUE(log.contains("markdown export: screenshot ../media/screenshots/b.png has no source"));
}

TEST_F(MarkdownExport, TheAssetsLinkIsPercentEncodedAndTheFolderIsNot) {
    ASSERT_TRUE(brund::write_file_atomic(media / "screenshots/a.png", "PNG-A"));
    MeetingExport m = bare("Team");
    m.screenshots = {screenshot(0, "screenshots/a.png")};
    ASSERT_TRUE(markdown_export(m, media, out / "Team Sync – Größe.md", berlin_english));
    // Each UTF-8 byte is escaped in the link, so the dash alone becomes %E2%80%93. The folder on
    // disk keeps the readable name.
    EXPECT_NE(read(out / "Team Sync – Größe.md")
                  .find("![Screenshot at "
                        "00:00](Team%20Sync%20%E2%80%93%20Gr%C3%B6%C3%9Fe-assets/screenshot-0001.png)\n"),
              std::string::npos);
    EXPECT_EQ(read(out / "Team Sync – Größe-assets/screenshot-0001.png"), "PNG-A");
}

TEST_F(MarkdownExport, WithoutAReadableScreenshotNoAssetsFolderIsMade) {
    MeetingExport m = bare("Sync");
    m.screenshots = {screenshot(0, "screenshots/a.png")};
    // The screenshot file does exist, so only the missing recording folder can explain the plain
    // text.
    ASSERT_TRUE(brund::write_file_atomic(media / "screenshots/a.png", "PNG-A"));
    // No recording folder: the screenshot has no source.
    ASSERT_TRUE(markdown_export(m, std::nullopt, out / "notes.md", berlin_english));
    EXPECT_FALSE(fs::exists(out / "notes-assets"));
    EXPECT_NE(read(out / "notes.md").find("[Screenshot at 00:00]\n"), std::string::npos);
}

TEST_F(MarkdownExport, AnExistingDocumentIsReplacedWhole) {
    // The old content is longer than the new document, so any part left over would show in the
    // comparison.
    ASSERT_TRUE(brund::write_file_atomic(out / "notes.md", std::string(4096, 'x')));
    ASSERT_TRUE(markdown_export(bare("Sync"), media, out / "notes.md", berlin_german));
    EXPECT_EQ(read(out / "notes.md"), "# Sync\n05.03.2025, 14:07\n\n## Summary\n_none_\n");
}

TEST_F(MarkdownExport, FailuresEndTheExportWithTheirError) {
    ASSERT_TRUE(brund::write_file_atomic(media / "screenshots/a.png", "PNG-A"));
    MeetingExport m = bare("Sync");
    m.screenshots = {screenshot(0, "screenshots/a.png")};
    // A file where the assets folder belongs.
    ASSERT_TRUE(brund::write_file_atomic(out / "blocked-assets", ""));
    auto blocked = markdown_export(m, media, out / "blocked.md", berlin_english);
    // The folder name comes from the document's stem, so "blocked.md" needs "blocked-assets". The
    // failure must also leave no document behind that refers to missing images.
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(fs::exists(out / "blocked.md"));

    // This meeting has no screenshots, so the error comes from writing the document itself. The
    // missing parent folder is reported as ENOENT and not created.
    auto missing_parent = markdown_export(bare("Sync"), media, out / "nowhere/notes.md", berlin_english);
    ASSERT_FALSE(missing_parent);
    EXPECT_EQ(missing_parent.error().code, ENOENT);
}

}  // namespace
}  // namespace norv
