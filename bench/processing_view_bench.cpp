// What the main window's page costs the processor while it shows a meeting
// being processed, in a real web view on the benchmarks' own desktop: the
// front end as the program embeds it, answered with the snapshot the
// application state writes for 2,000 meetings, the newest one processing
// (its stage and progress set, as the processing queue sets them). Each case
// is a new view in a new 1100 × 900 window, left to settle, then measured over
// a fixed wall time: the CPU time of this process and of its WebKit web and
// network processes as a percentage of one core.
//  - view 0: Today, whose recently captured card shows the processing row;
//  - view 1: the Meetings list, whose newest row shows the processing state.
// Reference in the same run: the same view over the same meetings with
// nothing processing (`idle_*`).
// NORV_BENCH_SECONDS (default 10) is the measured wall time of each case.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell_bench_support.h"

namespace {

using namespace norv::bench;

int setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// The snapshot of the 2,000 meetings, the newest processing when told.
std::string snapshot_of(bool processing) {
    auto keeper = std::make_shared<SnapshotKeeper>();
    std::vector<norv::Meeting> meetings = sample_meetings();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // One an hour, the newest a minute ago and first.
    for (std::size_t i = 0; i < meetings.size(); ++i) {
        norv::Meeting& m = meetings[i];
        m.started_at = brund::UtcTime{now - 60 - static_cast<std::int64_t>(i) * 3600, 0};
        m.ended_at = brund::UtcTime{m.started_at.seconds + 60, 0};
        m.created_at = m.started_at;
        m.status = norv::MeetingStatus::Ready;
    }
    const std::int64_t newest = *meetings.front().id;
    if (processing) meetings.front().status = norv::MeetingStatus::Processing;
    AppWithMeetings app(keeper, std::move(meetings));
    if (processing) {
        auto status = app.state().lock_status();
        status->processing_meeting_id = newest;
        status->processing_stage = "Transcribing";
        status->processing_progress = 0.4;
    }
    norv::emit_snapshot(app.state());
    if (keeper->kept.empty()) throw std::runtime_error("the state emitted no snapshot");
    return keeper->kept;
}

constexpr const char* open_list_js = R"(
  [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("Meetings")).click();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return document.querySelectorAll("[data-row-key]").length;)";
// Whether the page shows the processing state it was given.
constexpr const char* today_shows_js = R"(return document.body.textContent.includes("is being processed");)";
constexpr const char* list_shows_js = R"(return document.body.textContent.includes("Transcribing");)";

double cpu_seconds(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t pid : pids) total += process_cpu_seconds(pid).value_or(0);
    return total;
}

struct Cost {
    double self_percent;
    double web_percent;
};

// One view of the page over `snapshot`, settled, then measured for `wall`.
Cost measure(norv::shell::PageContext& pages, int view_case, bool processing, std::chrono::seconds wall) {
    GtkWidget* widget = pages.make_page_view("main", "index.html");
    auto* view = WEBKIT_WEB_VIEW(widget);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 900);
    gtk_container_add(GTK_CONTAINER(window), widget);
    gtk_widget_show_all(window);
    struct Closer {
        GtkWidget* window;
        ~Closer() { gtk_widget_destroy(window); }
    } closer{window};
    wait_for_main_window(view);
    if (view_case == 1 && std::stoi(run_js(view, open_list_js)) == 0)
        throw std::runtime_error("the Meetings list was not drawn");
    // Whatever the load and the first calls left to do settles first.
    pump_for(std::chrono::seconds(3));
    if (processing && run_js(view, view_case == 1 ? list_shows_js : today_shows_js) != "true")
        throw std::runtime_error("the page does not show the processing meeting");

    const std::vector<pid_t> pids = self_and_web_processes();
    const double self_before = process_cpu_seconds(pids.front()).value_or(0);
    const double all_before = cpu_seconds(pids);
    pump_for(wall);
    const double self = process_cpu_seconds(pids.front()).value_or(0) - self_before;
    const double web = cpu_seconds(pids) - all_before - self;
    const double seconds = static_cast<double>(wall.count());
    return {100 * self / seconds, 100 * web / seconds};
}

void BM_ProcessingShown(benchmark::State& bench) {
    const int view_case = static_cast<int>(bench.range(0));
    const std::chrono::seconds wall(setting("NORV_BENCH_SECONDS", 10));
    const std::string processing = snapshot_of(true);
    const std::string idle = snapshot_of(false);

    start_desktop();
    auto events = std::make_shared<norv::shell::ShellEvents>();
    norv::shell::PageContext processing_pages(snapshot_page_settings(processing), *events);
    norv::shell::PageContext idle_pages(snapshot_page_settings(idle), *events);

    Cost shown{};
    Cost still{};
    for (auto _ : bench) {
        still = measure(idle_pages, view_case, false, wall);
        shown = measure(processing_pages, view_case, true, wall);
    }
    bench.counters["web_cpu_percent"] = shown.web_percent;
    bench.counters["self_cpu_percent"] = shown.self_percent;
    bench.counters["idle_web_cpu_percent"] = still.web_percent;
    bench.counters["idle_self_cpu_percent"] = still.self_percent;
}
BENCHMARK(BM_ProcessingShown)->ArgName("view")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
