// The main window of the front end as the program embeds it, in a real web
// view on the benchmarks' own desktop, answered with the snapshot of 2,000
// meetings the application state writes: from making the page view to the
// page's first contentful paint and to the main window drawn from that
// snapshot. Each load is a new view in a new window.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell_bench_support.h"

namespace {

using namespace norv::bench;

// The page's clock at its first contentful paint, or -1 before it; and at
// the first look that found the main window drawn.
constexpr const char* paint_js = R"(
  const paint = performance.getEntriesByName("first-contentful-paint")[0];
  return paint ? paint.startTime : -1;)";
constexpr const char* drawn_js = R"(
  return document.querySelector("[data-testid=main-window]") ? performance.now() : -1;)";

void BM_MainWindowFirstPaint(benchmark::State& bench) {
    auto keeper = std::make_shared<SnapshotKeeper>();
    AppWithMeetings app(keeper);
    norv::emit_snapshot(app.state());
    const std::string snapshot = keeper->kept;
    if (snapshot.empty()) {
        bench.SkipWithError("the state emitted no snapshot");
        return;
    }

    start_desktop();
    auto events = std::make_shared<norv::shell::ShellEvents>();
    norv::shell::PageContext pages(norv::bench::snapshot_page_settings(snapshot), *events);

    // One load: wall time to the main window drawn, and the page's own
    // clock at its first paint and at the first look that found it drawn.
    struct Load {
        double wall_ms;
        double paint_ms;
        double drawn_ms;
    };
    auto load = [&]() -> Load {
        const auto start = std::chrono::steady_clock::now();
        GtkWidget* widget = pages.make_page_view("main", "index.html");
        auto* view = WEBKIT_WEB_VIEW(widget);
        GtkWidget* window = show_in_window(widget);
        double drawn = -1;
        const bool done = pump_until([&] {
            try {
                drawn = std::stod(run_js(view, drawn_js));
            } catch (const std::exception&) {
                drawn = -1;  // Not loaded yet.
            }
            return drawn >= 0;
        });
        const auto end = std::chrono::steady_clock::now();
        double paint = -1;
        if (done)
            (void)pump_until(
                [&] {
                    try {
                        paint = std::stod(run_js(view, paint_js));
                    } catch (const std::exception&) {
                        paint = -1;
                    }
                    return paint >= 0;
                },
                std::chrono::seconds(5));
        gtk_widget_destroy(window);
        if (!done) throw std::runtime_error("the main window was not drawn");
        return {std::chrono::duration<double, std::milli>(end - start).count(), paint, drawn};
    };

    for (int i = 0; i < 2; ++i) (void)load();
    std::vector<double> wall;
    std::vector<double> paint;
    std::vector<double> drawn;
    for (auto _ : bench) {
        const Load one = load();
        bench.SetIterationTime(one.wall_ms / 1000);
        wall.push_back(one.wall_ms);
        if (one.paint_ms >= 0) paint.push_back(one.paint_ms);
        drawn.push_back(one.drawn_ms);
    }
    bench.counters["bytes"] = static_cast<double>(snapshot.size());
    bench.counters["wall_to_drawn_p50_ms"] = percentile(wall, 0.5);
    bench.counters["page_drawn_p50_ms"] = percentile(drawn, 0.5);
    // WebKitGTK without paint timing reports none.
    bench.counters["first_paint_p50_ms"] = paint.empty() ? -1 : percentile(paint, 0.5);
}
BENCHMARK(BM_MainWindowFirstPaint)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
