// The Meetings list of the main window over 10,000 meetings, in a real web
// view on the benchmarks' own desktop, answered with the snapshot the
// application state writes (a third of the meetings without a project, the
// rest in two projects of two clients, every 97th failed): the list's first
// render after the sidebar's "Meetings" is pressed and pressing the
// "Without project" chip, each timed in the page's clock to the next
// frame's layout, and the frames a second of a scroll to the end over 240
// frames; beside it, as the ceiling of the display, the same window
// scrolling 16 pixels a frame and standing still. Each load is a new view
// in a new window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell_bench_support.h"

namespace {

using namespace norv::bench;

constexpr int list_length = 10'000;

// One an hour, the newest (the highest id) an hour ago and first, as the
// program's list holds them.
std::vector<norv::Meeting> listed_meetings() {
    std::vector<norv::Meeting> meetings = sample_meetings(list_length);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (std::size_t i = 0; i < meetings.size(); ++i) {
        norv::Meeting& m = meetings[i];
        m.started_at = brund::UtcTime{now - static_cast<std::int64_t>(meetings.size() - i) * 3600, 0};
        m.ended_at = brund::UtcTime{m.started_at.seconds + 1800, 0};
        m.created_at = m.started_at;
        if (i % 97 == 0) m.status = norv::MeetingStatus::Failed;
    }
    std::ranges::reverse(meetings);
    return meetings;
}

// Meetings whose id leaves 0 when divided by three have no project; the
// others go to one of two projects.
norv::ProjectTree project_tree(const std::vector<norv::Meeting>& meetings) {
    norv::ProjectTree tree;
    tree.firms = {{"f1", "Northwind", "#C2A05A", {{"p1", "Web", {}}}},
                  {"f2", "Contoso", "#6FA8A0", {{"p2", "Support", {}}}}};
    for (const auto& m : meetings) {
        norv::MeetingRef ref{*m.id, m.uuid, m.title, m.started_at};
        switch (*m.id % 3) {
            case 0:
                tree.inbox.push_back(std::move(ref));
                break;
            case 1:
                tree.firms[0].projects[0].meetings.push_back(std::move(ref));
                break;
            default:
                tree.firms[1].projects[0].meetings.push_back(std::move(ref));
                break;
        }
    }
    return tree;
}

// The load average of the last minute.
double load_now() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

// Whether the sidebar's entry of the Meetings list is there.

// Presses `press` (a script run in the page) and answers the time from the
// press to the layout of the frame after it, the ids of the rows drawn then
// and the time to the frame after that one.
constexpr const char* timed_press = R"(
  const pressed = performance.now();
  press();
  const drawn = await new Promise((resolve) => requestAnimationFrame(() => {
    document.body.offsetHeight;
    resolve(performance.now() - pressed);
  }));
  const rows = [...document.querySelectorAll("[data-row-key]")].map((row) => Number(row.dataset.rowKey));
  await new Promise((resolve) => requestAnimationFrame(resolve));
  return { drawn, next: performance.now() - pressed, rows };)";

std::string press_js(const std::string& press) {
    return "const press = () => { " + press + " };" + timed_press;
}

const std::string open_list_js = press_js(R"(
  [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("Meetings")).click();)");
const std::string chip_js = press_js(R"(
  [...document.querySelectorAll(".bd-chip")].find((c) => c.textContent.includes("Without project")).click();)");

// Scrolls the main window's body from the top in even steps, one each
// frame, `steps` of them, `stride` pixels each (to the end when 0; none
// when -1), and answers the frames' timestamps and the rows drawn at the
// end.
constexpr const char* scroll_js = R"(
  const scroller = document.querySelector("[data-testid=main-body]");
  scroller.scrollTop = 0;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const end = scroller.scrollHeight - scroller.clientHeight;
  const step = stride === 0 ? end / steps : Math.max(0, stride);
  const stamps = [];
  await new Promise((resolve) => {
    const frame = (stamp) => {
      stamps.push(stamp);
      if (stamps.length > steps) return resolve();
      scroller.scrollTop = Math.min(end, step * stamps.length);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const rows = [...document.querySelectorAll("[data-row-key]")].map((row) => Number(row.dataset.rowKey));
  scroller.scrollTop = 0;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return { stamps, rows };)";

struct Frames {
    double fps;
    double worst_ms;
    std::vector<double> rows;
};

Frames scroll(WebKitWebView* view, int steps, int stride) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "steps", "i", steps);
    g_variant_dict_insert(&arguments, "stride", "i", stride);
    const std::string json = run_js(view, scroll_js, g_variant_dict_end(&arguments));
    const std::vector<double> stamps = numbers_of(json.substr(json.find("\"stamps\":")));
    double worst = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i) worst = std::max(worst, stamps[i] - stamps[i - 1]);
    const double span = stamps.size() > 1 ? stamps.back() - stamps.front() : 0;
    const double fps = span > 0 ? 1000.0 * static_cast<double>(stamps.size() - 1) / span : 0;
    return {fps, worst, numbers_of(json.substr(json.find("\"rows\":")))};
}

struct Press {
    double drawn_ms;
    double next_ms;
    std::vector<double> rows;
};

Press parse_press(const std::string& json) {
    const auto number_after = [&](const std::string& key) {
        const auto at = json.find("\"" + key + "\":");
        if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + json.substr(0, 120));
        return std::stod(json.substr(at + key.size() + 3, 32));
    };
    const auto rows_at = json.find("\"rows\":");
    if (rows_at == std::string::npos) throw std::runtime_error("no rows in " + json.substr(0, 120));
    return {number_after("drawn"), number_after("next"), numbers_of(json.substr(rows_at))};
}

GtkWidget* show_large(GtkWidget* view) {
    GtkWidget* window = show_in_window(view);
    gtk_window_resize(GTK_WINDOW(window), 1100, 900);
    return window;
}

void BM_MeetingsList(benchmark::State& bench) {
    auto keeper = std::make_shared<SnapshotKeeper>();
    std::vector<norv::Meeting> meetings = listed_meetings();
    const norv::ProjectTree tree = project_tree(meetings);
    AppWithMeetings app(keeper, std::move(meetings));
    app.state().lock_status()->project_tree = std::make_shared<const norv::ProjectTree>(tree);
    norv::emit_snapshot(app.state());
    const std::string snapshot = keeper->kept;
    if (snapshot.empty()) {
        bench.SkipWithError("the state emitted no snapshot");
        return;
    }

    start_desktop();
    auto events = std::make_shared<norv::shell::ShellEvents>();
    norv::shell::PageContext pages(norv::bench::snapshot_page_settings(snapshot), *events);

    struct Load {
        double render_ms;
        double render_next_ms;
        double fps;
        double worst_frame_ms;
        double wheel_fps;
        double still_fps;
        double chip_ms;
        double chip_next_ms;
    };
    auto load = [&]() -> Load {
        GtkWidget* widget = pages.make_page_view("main", "index.html");
        auto* view = WEBKIT_WEB_VIEW(widget);
        GtkWidget* window = show_large(widget);
        struct Closer {
            GtkWidget* window;
            ~Closer() { gtk_widget_destroy(window); }
        } closer{window};
        wait_for_main_window(view);

        const std::string opened = run_js(view, open_list_js);
        const Press render = parse_press(opened);
        if (render.rows.empty() || render.rows.front() != list_length)
            throw std::runtime_error("the Meetings list was not drawn with the newest meeting first: " +
                                     opened.substr(0, 200));

        // To the end, the oldest meeting (id 1) drawn last; beside it, the
        // same window's frames when it scrolls a wheel's 16 pixels a frame
        // and when nothing changes.
        const Frames to_end = scroll(view, 240, 0);
        if (std::ranges::find(to_end.rows, 1.0) == to_end.rows.end())
            throw std::runtime_error("the scroll did not reach the list's last meeting");
        const Frames wheel = scroll(view, 120, 16);
        const Frames still = scroll(view, 120, -1);

        const Press chip = parse_press(run_js(view, chip_js));
        if (chip.rows.empty()) throw std::runtime_error("the chip left no rows drawn");
        for (double id : chip.rows)
            if (static_cast<long long>(id) % 3 != 0)
                throw std::runtime_error("the chip left a meeting of a project drawn");
        return {render.drawn_ms, render.next_ms, to_end.fps,    to_end.worst_ms,
                wheel.fps,       still.fps,      chip.drawn_ms, chip.next_ms};
    };

    (void)load();
    std::vector<Load> loads;
    std::vector<double> loadavg;
    for (auto _ : bench) {
        loadavg.push_back(load_now());
        loads.push_back(load());
        bench.SetIterationTime(loads.back().render_ms / 1000);
    }
    const auto best = [&](auto field, bool highest) {
        double value = loads.front().*field;
        for (const Load& one : loads)
            value = highest ? std::max(value, one.*field) : std::min(value, one.*field);
        return value;
    };
    const auto median = [&](auto field) {
        std::vector<double> values;
        for (const Load& one : loads) values.push_back(one.*field);
        return percentile(values, 0.5);
    };
    bench.counters["bytes"] = static_cast<double>(snapshot.size());
    bench.counters["render_best_ms"] = best(&Load::render_ms, false);
    bench.counters["render_p50_ms"] = median(&Load::render_ms);
    bench.counters["render_frame_best_ms"] = best(&Load::render_next_ms, false);
    bench.counters["scroll_fps_best"] = best(&Load::fps, true);
    bench.counters["scroll_fps_p50"] = median(&Load::fps);
    bench.counters["scroll_worst_frame_p50_ms"] = median(&Load::worst_frame_ms);
    bench.counters["wheel_fps_p50"] = median(&Load::wheel_fps);
    bench.counters["still_fps_p50"] = median(&Load::still_fps);
    bench.counters["chip_best_ms"] = best(&Load::chip_ms, false);
    bench.counters["chip_p50_ms"] = median(&Load::chip_ms);
    bench.counters["chip_frame_best_ms"] = best(&Load::chip_next_ms, false);
    bench.counters["load1_p50"] = percentile(loadavg, 0.5);
}
BENCHMARK(BM_MeetingsList)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
