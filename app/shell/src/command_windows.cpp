/*
 * Lets callers work on the window registry from other threads by running closures over it on the
 * main thread. registry_on_main waits for the closure's outcome up to command_window_wait, while
 * post returns without waiting. The command side waits in each call that touches the registry; the
 * session side waits only to resize and place a window. Both ask the RegistrySource for the
 * registry inside the closure, so windows that do not exist at that moment are dealt with there.
 */
#include "norv-shell/command_windows.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "norv-shell/main_thread.h"

namespace norv::shell {

namespace {

using Outcome = std::expected<void, std::string>;

constexpr std::string_view not_built = "the windows are not built";
// Says that the wait ran out, not that nothing happened: the work may still be under way or run
// later.
constexpr std::string_view no_answer = "the window shell did not answer in time";

// Runs `work` on the main thread over the registry and waits for its outcome.
template <class F>
Outcome registry_on_main(const RegistrySource& registry, F work) {
    // Shared by the caller and the closure. After a timeout the caller is gone, and work that
    // still runs writes into a slot the closure keeps alive.
    struct Slot {
        std::mutex mutex;
        std::optional<Outcome> outcome;
    };
    auto slot = std::make_shared<Slot>();
    const bool ran = run_on_main(
        [slot, work = std::move(work), registry]() mutable {
            auto windows = registry();
            Outcome outcome = windows ? work(*windows) : Outcome(std::unexpected(std::string(not_built)));
            // Taken after the work, not around it; a caller whose wait ran out would otherwise
            // block on the lock until slow work ended.
            std::lock_guard lock(slot->mutex);
            slot->outcome = std::move(outcome);
        },
        command_window_wait);
    std::lock_guard lock(slot->mutex);
    // Checked under the lock, as the closure may be storing its outcome at the moment the wait
    // runs out.
    if (!ran || !slot->outcome) return std::unexpected(std::string(no_answer));
    return std::move(*slot->outcome);
}

class RegistryCommandWindows final : public CommandWindows {
public:
    explicit RegistryCommandWindows(RegistrySource registry) : registry_(std::move(registry)) {}

    // The window-size memory is not part of this shell, so no window is
    // placed by another's monitor.
    std::optional<MonitorHint> placement_hint(std::string_view) override { return std::nullopt; }

    Outcome show_main_window(const std::optional<MonitorHint>&) override {
        return on_main([](WindowRegistry& windows) -> Outcome {
            auto shown = windows.show_main_window();
            // The error is passed on; the value of a success stays on the main thread, since
            // Outcome carries none.
            if (!shown) return std::unexpected(std::move(shown.error()));
            return {};
        });
    }
    Outcome show_onboarding_window() override {
        return on_main([](WindowRegistry& windows) -> Outcome {
            auto shown = windows.show_onboarding_window();
            if (!shown) return std::unexpected(std::move(shown.error()));
            return {};
        });
    }
    Outcome open_settings_sheet(const std::optional<std::string>& section,
                                const std::optional<MonitorHint>&) override {
        // The section is captured by value because the closure can outlast this call when the wait
        // runs out.
        return on_main([section](WindowRegistry& windows) -> Outcome {
            // Views the closure's own copy, which lives until the registry call has returned.
            const std::optional<std::string_view> wanted =
                section ? std::optional<std::string_view>(*section) : std::nullopt;
            auto opened = windows.open_settings_sheet(wanted, std::nullopt);
            if (!opened) return std::unexpected(std::move(opened.error()));
            return {};
        });
    }
    // Waits although there is no result to give: when the main thread answers in time, the window
    // has been hidden on return. The label is copied because the caller's view may be gone by the
    // time late work runs.
    void hide_window(std::string_view label) override {
        (void)on_main([label = std::string(label)](WindowRegistry& windows) -> Outcome {
            windows.hide_window(label);
            return {};
        });
    }
    void close_window(std::string_view label) override {
        (void)on_main([label = std::string(label)](WindowRegistry& windows) -> Outcome {
            windows.close_window(label);
            return {};
        });
    }
    Outcome toggle_task_panel() override {
        return on_main([](WindowRegistry& windows) { return windows.toggle_task_panel_window(); });
    }
    Outcome set_task_panel_collapsed(bool collapsed) override {
        return on_main([collapsed](WindowRegistry& windows) -> Outcome {
            GtkWindow* panel = windows.find("taskpanel");
            // Never made here: the panel is opened by its toggle.
            if (!panel) return {};
            // Placed first; a failure ends here and leaves the focus as it was.
            if (auto placed = windows.place_task_panel(panel, collapsed); !placed) return placed;
            // Expanded, it takes the keyboard focus; not getting it is no failure.
            if (!collapsed) (void)windows.bring_window_to_front(panel, PlacementHint::Unchanged);
            return {};
        });
    }

private:
    template <class F>
    Outcome on_main(F work) {
        return registry_on_main(registry_, std::move(work));
    }

    RegistrySource registry_;
};

// Queues its window work and returns, apart from resize_and_place_window. Failures of queued work
// are not reported back.
class RegistrySessionWindows final : public WindowServices {
public:
    explicit RegistrySessionWindows(RegistrySource registry) : registry_(std::move(registry)) {}

    // Success means that the request was posted, not that the window was made.
    Outcome create_overlay_window(std::string label, int width, int height) override {
        post([label = std::move(label), width, height](WindowRegistry& windows) {
            (void)windows.create_overlay_window(label, width, height);
        });
        return {};
    }
    void close_window(std::string label) override {
        post([label = std::move(label)](WindowRegistry& windows) { windows.close_window(label); });
    }
    void hide_window(std::string label) override {
        post([label = std::move(label)](WindowRegistry& windows) { windows.hide_window(label); });
    }
    void show_window(std::string label) override {
        post([label = std::move(label)](WindowRegistry& windows) {
            // A label without a window is passed over; showing does not create one.
            if (GtkWindow* window = windows.find(label)) gtk_widget_show(GTK_WIDGET(window));
        });
    }
    void show_onboarding_window() override {
        post([](WindowRegistry& windows) { (void)windows.show_onboarding_window(); });
    }
    // The one call here that waits, because its caller gets the placement's own result. It can
    // therefore also fail with the no_answer or not_built text.
    Outcome resize_and_place_window(std::string label, int width, int height) override {
        return registry_on_main(registry_,
                                [label = std::move(label), width, height](WindowRegistry& windows) {
                                    return windows.resize_and_place_window(label, width, height);
                                });
    }

private:
    template <class F>
    void post(F work) {
        // The closure carries its own copy of the source, so it does not need this object when it
        // runs.
        post_to_main([registry = registry_, work = std::move(work)]() mutable {
            if (auto windows = registry()) work(*windows);
        });
    }

    RegistrySource registry_;
};

}  // namespace

std::shared_ptr<WindowServices> registry_session_windows(RegistrySource registry) {
    return std::make_shared<RegistrySessionWindows>(std::move(registry));
}

std::shared_ptr<CommandWindows> registry_command_windows(RegistrySource registry) {
    return std::make_shared<RegistryCommandWindows>(std::move(registry));
}

}  // namespace norv::shell
