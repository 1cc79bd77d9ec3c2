/*
 * Exports meetings built in memory to PDF and judges the result from outside the exporter. The
 * full sample goes from sample_meeting through pdf_export_meeting into a temporary folder, where
 * qpdf, pdftotext, pdffonts and pdfinfo read it; output_of captures what the last three print as a
 * string to search. A nearly empty meeting is also searched as raw bytes for drawing operators,
 * and the last case passes font data that cannot be read.
 */
#include "norv-export/pdf_export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brund-support/atomic_file.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "norv-export/pdf_font.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// What a Debian program prints for `command`, or the reason it failed.
std::string output_of(const std::vector<std::string>& command, const fs::path& scratch) {
    // The program writes straight into this file, which is read back by name after the run. A
    // failure comes back as text in angle brackets, so the caller's search misses and prints the
    // reason.
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "<cannot open scratch file>";
    brund::test::ProgramOptions options;
    options.output = brund::Stdio::from_fd(fd);
    auto ran = brund::test::run_program(command, options);
    ::close(fd);
    if (!ran) return "<" + ran.error() + ">";
    return brund::read_file(scratch).value_or("<unreadable>");
}

// qpdf exits with 0 only when it found neither errors nor warnings.
std::expected<void, std::string> qpdf_check(const fs::path& pdf) {
    brund::test::ProgramOptions options;
    options.output = brund::Stdio::null();
    return brund::test::run_program({"qpdf", "--check", pdf.string()}, options);
}

MeetingExport sample_meeting(std::size_t segments) {
    MeetingExport m;
    // Parentheses delimit PDF strings and the backslash escapes in them, so this title breaks the
    // file if the exporter writes them raw.
    m.meeting.title = "Größe (Übersicht) \\ Q3 – 会議";
    // 13:07 UTC on 5 March 2025; the 3600 passed to the export makes it the 14:07 expected on the
    // page. The 2700 seconds below read as 45 min.
    m.meeting.started_at = {1741180020, 0};
    m.meeting.duration_seconds = 2700;
    m.meeting.attendees = {"Jürgen", "Zoë"};
    m.summary = Summary{};
    m.summary->markdown =
        "# Ergebnis\nDie Änderung ist **angenommen**.\n- [x] Straße prüfen\n- Ελληνικά και кириллица";
    ActionItem task;
    task.text = "Folien schicken";
    task.assignee = "Kim";
    m.action_items = {task};
    for (std::size_t i = 0; i < segments; ++i) {
        TranscriptSegment s;
        s.speaker_label = i % 2 ? "me" : "others";
        s.start_ms = static_cast<std::int64_t>(i) * 5000;
        s.text = fmt::format("Satz {} über Maßnahmen, Öl und Äpfel.", i);
        m.segments.push_back(s);
    }
    return m;
}

const PdfLabels german{"Zusammenfassung", "Aufgaben", "Entscheidungen", "Transkript",
                       "Noch keine Zusammenfassung."};

TEST(PdfExport, OutsideReadersFindAValidFileWithItsTextAndTheEmbeddedFont) {
    auto bytes = pdf_export_meeting(sample_meeting(120), {3600, true}, german, true, pdf_font());
    ASSERT_TRUE(bytes);
    EXPECT_GT(bytes->size(), pdf_font().size());
    brund::test::TempDir dir;
    const fs::path pdf = dir / "meeting.pdf";
    ASSERT_TRUE(brund::write_file_atomic(pdf, *bytes));

    const auto checked = qpdf_check(pdf);
    EXPECT_TRUE(checked) << checked.error();

    const std::string text = output_of({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}, dir / "text");
    // Each search starts behind the previous match, so the strings must occur in this order, not
    // just somewhere.
    std::size_t at = 0;
    for (const std::string_view expected :
         // The font has no CJK, Greek or Cyrillic glyphs: they are drawn as
         // its "?", which reads back as the first character drawn with it.
         {"Größe (Übersicht) \\ Q3 – 会会", "05.03.2025, 14:07 · 45 min · Jürgen, Zoë", "Zusammenfassung",
          "Ergebnis", "Die Änderung ist angenommen.", "Straße prüfen",
          "• 会会会会会会会会 会会会 会会会会会会会会会", "Aufgaben", "Folien schicken (Kim)", "Transkript",
          "00:00", "Others:", "Satz 0 über Maßnahmen, Öl und Äpfel.",
          "Satz 119 über Maßnahmen, Öl und Äpfel."}) {
        const std::size_t found = text.find(expected, at);
        // Has to end the test: npos plus the length wraps around, for a 10-byte string to 9, and
        // later searches would start near the beginning again.
        ASSERT_NE(found, std::string::npos) << "missing in reading order: " << expected << "\n" << text;
        at = found + expected.size();
    }

    const std::string fonts = output_of({"pdffonts", pdf.string()}, dir / "fonts");
    EXPECT_NE(fonts.find("HankenGrotesk"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("Identity-H"), std::string::npos) << fonts;
    // emb yes, sub no, uni yes.
    EXPECT_NE(fonts.find("yes no  yes"), std::string::npos) << fonts;

    const std::string info = output_of({"pdfinfo", pdf.string()}, dir / "info");
    // The document title does not go through the font, so 会議 survives here although the page shows
    // 会会. The padding is pdfinfo's own and part of the match.
    EXPECT_NE(info.find("Title:           Größe (Übersicht) \\ Q3 – 会議"), std::string::npos) << info;
    EXPECT_NE(info.find("Producer:        norv"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
}

TEST(PdfExport, CheckBoxesAreDrawnAndAnEmptyMeetingIsOnePage) {
    MeetingExport m;
    ActionItem done;
    done.text = "Erledigt";
    done.done = true;
    m.action_items = {done};
    auto bytes = pdf_export_meeting(m, {0, false}, german, false, pdf_font());
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->starts_with("%PDF-1.7\n"));
    // A stroked rectangle is the box, and the "m" below starts a path. Both are found only while
    // the page content is stored as plain text.
    EXPECT_NE(bytes->find(" re\nS\n"), std::string::npos);
    EXPECT_NE(bytes->find(" m\n"), std::string::npos);
    EXPECT_NE(bytes->find("/Count 1 "), std::string::npos);
    // Looks from the last trailer to the end of the file; without a trailer, substr throws.
    EXPECT_EQ(bytes->substr(bytes->rfind("trailer")).find("/ID"), std::string::npos);
    brund::test::TempDir dir;
    ASSERT_TRUE(brund::write_file_atomic(dir / "a.pdf", *bytes));
    const auto checked = qpdf_check(dir / "a.pdf");
    EXPECT_TRUE(checked) << checked.error();
}

TEST(PdfExport, ADamagedFontIsAnErrorAndNoFile) {
    auto bytes = pdf_export_meeting(sample_meeting(1), {0, false}, german, true, "broken");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(pdf_error_message(bytes.error()), "the PDF font could not be read");
}

}  // namespace
}  // namespace norv
