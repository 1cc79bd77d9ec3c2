// A 20 MB calendar feed of recurring events, read for one week's
// occurrences by the feed reader, beside Debian's libical reading the same
// text (alone, and with its own expansion of each event over the week).
// Each reader's peak memory is measured once, in a child of its own.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libical/ical.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "norv-detect/calendar_events.h"

namespace {

// feed() appends whole events until this size is reached, so the text overshoots 20,971,520 bytes
// by less than one event plus the closing line.
constexpr std::size_t feed_bytes = 20u << 20;
constexpr brund::UtcTime week_from{1'780'272'000, 0};  // 2026-06-01T00:00:00Z
// Seven days of 86,400 seconds after week_from, which is 2026-06-08T00:00:00Z.
constexpr brund::UtcTime week_to{1'780'876'800, 0};

// The text is built on the first call and kept for the whole run, so repeated calls of a benchmark
// with more iterations reuse it. Each benchmark calls this ahead of its loop to keep the building
// out of the timing.
const std::string& feed() {
    static const std::string text = [] {
        std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
        static constexpr const char* rules[] = {"FREQ=WEEKLY;BYDAY=MO,WE", "FREQ=DAILY;COUNT=400",
                                                "FREQ=MONTHLY;INTERVAL=1", "FREQ=WEEKLY;INTERVAL=2;BYDAY=FR"};
        for (int i = 0; out.size() < feed_bytes; ++i) {
            // The remainders vary the events while keeping every date valid: days stop at 28, so
            // February works too. For i = 13 this gives month 2, day 14, hour 10 and rules[1], an
            // event from 20250214T100000 to 20250214T104500 repeating daily 400 times.
            const int month = 1 + i % 12;
            const int day = 1 + i % 28;
            const int hour = 7 + i % 10;
            // The doubled backslashes leave the escapes \, and \n in the calendar text itself, and
            // the line starting with a space continues DESCRIPTION, so a reader has to unescape
            // and unfold as well as split lines.
            out += fmt::format(
                "BEGIN:VEVENT\r\nUID:event-{0}@bench.example\r\nDTSTAMP:20250101T000000Z\r\n"
                "SUMMARY:Team sync number {0}\\, planning and review\r\n"
                "DTSTART;TZID=Europe/Berlin:2025{1:02}{2:02}T{3:02}0000\r\n"
                "DTEND;TZID=Europe/Berlin:2025{1:02}{2:02}T{3:02}4500\r\n"
                "RRULE:{4}\r\n"
                "ORGANIZER;CN=\"Olaf Brenn\":mailto:olaf@example.com\r\n"
                "ATTENDEE;CN=Clara;ROLE=REQ-PARTICIPANT:mailto:clara@example.com\r\n"
                "ATTENDEE;CN=Anna:mailto:anna@example.com\r\n"
                "LOCATION:Room {0}\r\n"
                "DESCRIPTION:Agenda: numbers\\, hiring\\, the final report.\\nJoin: "
                "https://us02web.zoom.us/j/{0}?pwd=abcdef.\\nDial in by phone if needed.\r\n"
                " Further notes for the meeting continue on this folded line.\r\n"
                "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\nEND:VEVENT\r\n",
                i, month, day, hour, rules[i % 4]);
        }
        return out + "END:VCALENDAR\r\n";
    }();
    return text;
}

std::size_t norv_read() {
    return norv::ics_parse(feed(), week_from, week_to).size();
}

// Without `expand` the result is the number of events; with it, the number of occurrences the
// library reports for the week. The two "found" counters therefore count different things.
std::size_t libical_read(bool expand) {
    icalcomponent* calendar = icalparser_parse_string(feed().c_str());
    if (!calendar) return 0;
    std::size_t found = 0;
    const icaltimetype from =
        icaltime_from_timet_with_zone(week_from.seconds, 0, icaltimezone_get_utc_timezone());
    const icaltimetype to =
        icaltime_from_timet_with_zone(week_to.seconds, 0, icaltimezone_get_utc_timezone());
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        benchmark::DoNotOptimize(icalcomponent_get_summary(event));
        if (!expand) {
            ++found;
            continue;
        }
        // The callback is a plain function pointer and cannot capture, so the counter travels
        // through the void pointer and is cast back inside.
        icalcomponent_foreach_recurrence(
            event, from, to,
            [](icalcomponent*, struct icaltime_span*, void* count) { ++*static_cast<std::size_t*>(count); },
            &found);
    }
    icalcomponent_free(calendar);
    return found;
}

// `field` includes its colon, as in "VmRSS:". std::stol skips the blanks after it and stops at the
// unit, so the value comes back in kB; 0 means no line matched.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// The peak memory `work` adds, in MiB, measured in a child so that one
// reader's peak does not hide the other's.
double peak_mib(const std::function<void()>& work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return -1;
    const pid_t child = ::fork();
    // The child inherits the feed already built, so the text does not count as memory added by
    // `work`. It leaves through _exit, which runs no static destructors and does not flush output
    // buffers copied from the parent a second time.
    if (child == 0) {
        // What the parent's readers left in the heap goes back first, and the
        // peak starts from here.
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        // This is read after the peak has been reset and before `work` runs; the later VmHWM minus
        // this value is what `work` added at its highest point.
        const long before = status_kib("VmRSS:");
        work();
        const long added = status_kib("VmHWM:") - before;
        (void)!::write(pipe_ends[1], &added, sizeof added);
        ::_exit(0);
    }
    long added = -1;
    (void)!::read(pipe_ends[0], &added, sizeof added);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<double>(added) / 1024.0;
}

// Called after the timing loop, so the extra run of `work` in the child does not enter the
// measured time.
void report(benchmark::State& state, std::size_t found, const std::function<void()>& work) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed().size()));
    state.counters["found"] = static_cast<double>(found);
    state.counters["peak_MiB"] = peak_mib(work);
}

void BM_FeedReader(benchmark::State& state) {
    (void)feed();
    std::size_t found = 0;
    for (auto _ : state) benchmark::DoNotOptimize(found = norv_read());
    report(state, found, [] { benchmark::DoNotOptimize(norv_read()); });
}

void BM_Libical_Parse(benchmark::State& state) {
    (void)feed();
    std::size_t found = 0;
    for (auto _ : state) benchmark::DoNotOptimize(found = libical_read(false));
    report(state, found, [] { benchmark::DoNotOptimize(libical_read(false)); });
}

void BM_Libical_ParseAndExpand(benchmark::State& state) {
    (void)feed();
    std::size_t found = 0;
    for (auto _ : state) benchmark::DoNotOptimize(found = libical_read(true));
    report(state, found, [] { benchmark::DoNotOptimize(libical_read(true)); });
}

BENCHMARK(BM_FeedReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Libical_Parse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Libical_ParseAndExpand)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
