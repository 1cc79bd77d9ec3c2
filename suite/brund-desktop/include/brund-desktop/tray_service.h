// One instance of the own tray item on the session bus: served, named and
// registered; updated with new states and menus; taken off again. The
// instance runs on a thread of its own ("norv-sni") that answers the host's
// calls and carries out the program's commands in the order sent.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brund-desktop/dbus_menu.h"
#include "brund-desktop/menu_model.h"
#include "brund-desktop/sni_error.h"
#include "brund-desktop/sni_item.h"
#include "brund-desktop/sni_watcher.h"
#include "brund-support/env.h"

namespace brund::desktop {

// What one running instance holds. Dropping it without release_sni_service
// stops its keeper and lets go of its references, with no bus call.
struct ServedItem {
    struct Menu {
        std::string path;
        std::shared_ptr<MenuState> state;
        unsigned registration = 0;
    };

    ServedItem() = default;
    ServedItem(ServedItem&&) noexcept;
    ServedItem& operator=(ServedItem&&) noexcept;
    ~ServedItem();

    std::optional<Menu> menu;
    std::optional<std::string> bus_name;
    GDBusConnection* connection = nullptr;  // one reference of our own
    std::shared_ptr<SniItem> item;
    unsigned item_registration = 0;
    std::optional<SniKeeperStop> keeper;
    guint tray_filter = 0;  // install_tray_filter
};

// Serves the menu (when `menu_entries` is given, even empty) at "/MenuBar"
// and the item at "/StatusNotifierItem", takes the name
// "org.kde.StatusNotifierItem-<pid>-<n>" (n from `instance_counter`, taken
// even when the start fails later) without queueing or replacement,
// registers it with the watcher, reports RegisteredAtWatcher when the
// watcher's owner is known, and starts the keeper. Calls to the objects
// arrive on the calling thread's thread-default main context. Blocks.
std::expected<ServedItem, SniError> serve_status_notifier(const brund::Env& env, GDBusConnection* connection,
                                                          SniItemState initial, TrayEventSink sink,
                                                          std::optional<std::vector<MenuEntry>> menu_entries,
                                                          std::atomic<std::uint32_t>& instance_counter);

// Stops the keeper, takes both objects off the bus and gives the name back;
// bus errors are ignored.
void release_sni_service(ServedItem served);

// Puts `next` in place, then sends the item's change signals and one
// PropertiesChanged naming what changed; nothing when nothing did. The first
// emission that fails ends it with the library's text; nothing is rolled back.
std::expected<void, std::string> emit_sni_change_signals(ServedItem& served, SniItemState next);

// Rebuilds the served menu from `entries`: LayoutUpdated (true) for a new
// structure, ItemsPropertiesUpdated (false) for changed properties,
// nothing (false) for an equal menu or when no menu is served.
std::expected<bool, std::string> apply_tray_update(ServedItem& served, const std::vector<MenuEntry>& entries);

// How the start of one instance ended.
struct SniOutcome {
    struct Registered {
        bool operator==(const Registered&) const = default;
    };
    struct Failed {
        std::string reason;  // the SniError's text
        bool operator==(const Failed&) const = default;
    };
    std::variant<Registered, Failed> value;
    bool operator==(const SniOutcome&) const = default;
};

// The program's commands to a running instance.
struct TrayUpdate {
    struct State {
        SniItemState state;
    };
    struct Menu {
        std::vector<MenuEntry> entries;
    };
    // Answered once the instance has released everything.
    struct Stop {
        std::shared_ptr<std::promise<void>> done;
    };
    std::variant<State, Menu, Stop> value;
};

// An unbounded channel of TrayUpdate with any number of senders; the
// instance stops when the last sender goes.
class TraySender {
public:
    struct Channel;
    explicit TraySender(std::shared_ptr<Channel> channel);
    TraySender(const TraySender& other);
    TraySender& operator=(const TraySender&) = delete;
    ~TraySender();

    // False when the instance has ended.
    bool send(TrayUpdate update) const;
    // Sends Stop and waits at most `limit` for the answer; false when none came.
    bool stop(std::chrono::milliseconds limit) const;

private:
    std::shared_ptr<Channel> channel_;
};

struct SniServiceOptions {
    brund::Env env;
    SniItemState initial_state;
    std::vector<MenuEntry> initial_menu;
    TrayEventSink sink;
    std::uint64_t attempt = 0;
    // Called once on the instance's thread with the outcome of the start.
    std::function<void(std::uint64_t attempt, SniOutcome)> on_outcome;
    std::atomic<std::uint32_t>* instance_counter = nullptr;  // lives longer than the instance
};

// Starts the thread "norv-sni" for one instance: its own connection to the
// session bus of `options.env`, the start, one outcome, then the commands
// until Stop or the last sender goes. The operating system's error when no
// thread started.
std::expected<TraySender, std::error_code> start_sni_service(SniServiceOptions options);

}  // namespace brund::desktop
