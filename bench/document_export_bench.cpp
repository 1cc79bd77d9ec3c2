// The document exports of a long meeting (20,000 transcript segments): the
// PDF beside the Markdown of the same meeting and beside pdftotext reading
// that PDF back. The counters give the sizes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "brund-support/atomic_file.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "norv-export/markdown.h"
#include "norv-export/pdf_export.h"
#include "norv-export/pdf_font.h"

namespace {

// Times the two renderers on one large synthetic meeting, and an external text extractor on the
// PDF made from it. The meeting is built on the first call and then handed out by const reference,
// so the benchmarks share the same content and none can change it. The two render benchmarks keep
// their output in memory and report its size. The extractor's benchmark renders and writes the PDF
// before its loop, so its timing covers only the child processes.
const norv::MeetingExport& long_meeting() {
    static const norv::MeetingExport meeting = [] {
        norv::MeetingExport m;
        m.meeting.title = "Quartalsplanung – Größe und Übersicht";
        m.meeting.started_at = {1741180020, 0};
        m.meeting.duration_seconds = 6 * 3600;
        m.summary = norv::Summary{};
        m.summary->markdown =
            "# Ergebnis\nDie Änderung ist **angenommen**.\n- [x] Straße prüfen\n- [ ] Öl kaufen";
        for (int i = 0; i < 20'000; ++i) {
            norv::TranscriptSegment s;
            // Speakers change on each segment: i = 0 gives "me", 1 gives "others_1", 2 gives
            // "others_2", 3 gives "me" again.
            s.speaker_label = i % 3 == 0 ? "me" : fmt::format("others_{}", i % 3);
            // The last segment, i = 19,999, starts at 19,999,000 ms, about 5 h 33 min, which stays
            // inside the six hours set above.
            s.start_ms = std::int64_t{i} * 1'000;
            s.text = fmt::format("Satz {} über die Maßnahmen des nächsten Quartals, Öl, Äpfel und Grüße.", i);
            m.segments.push_back(std::move(s));
        }
        return m;
    }();
    return meeting;
}

// Filled by position, so the strings must keep the order PdfLabels expects.
const norv::PdfLabels labels{"Summary", "Tasks", "Decisions", "Transcript", "No summary yet."};

void BM_PdfExport(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = norv::pdf_export_meeting(long_meeting(), {0, false}, labels, true, norv::pdf_font());
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PdfExport)->Unit(benchmark::kMillisecond);

void BM_MarkdownRender(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string text = norv::render_meeting_markdown(long_meeting(), {0, false});
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_MarkdownRender)->Unit(benchmark::kMillisecond);

void BM_PdftotextOfTheExport(benchmark::State& state) {
    brund::test::TempDir dir;
    // The same arguments as in BM_PdfExport, so the extractor reads the document timed there.
    const auto bytes = norv::pdf_export_meeting(long_meeting(), {0, false}, labels, true, norv::pdf_font());
    // The order matters: the bytes are dereferenced only once the export is known to have
    // succeeded.
    if (!bytes || !brund::write_file_atomic(dir / "meeting.pdf", *bytes)) {
        state.SkipWithError("the PDF was not written");
        return;
    }
    for (auto _ : state) {
        auto ran = brund::test::run_program(
            {"pdftotext", (dir / "meeting.pdf").string(), (dir / "meeting.txt").string()});
        // SkipWithError does not leave a range-based loop by itself, hence the return.
        if (!ran) {
            state.SkipWithError(ran.error().c_str());
            return;
        }
    }
}
BENCHMARK(BM_PdftotextOfTheExport)->Unit(benchmark::kMillisecond);

}  // namespace
