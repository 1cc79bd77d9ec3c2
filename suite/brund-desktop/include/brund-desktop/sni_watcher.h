// Registering the item with the desktop's StatusNotifierWatcher, and the
// keeper thread that registers it again with every new owner of the watcher.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brund-desktop/sni_error.h"
#include "brund-desktop/sni_item.h"
#include "brund-support/env.h"

namespace brund::desktop {

inline constexpr const char* sni_watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* sni_watcher_path = "/StatusNotifierWatcher";

using RegistrationResult = std::expected<void, SniError>;

// One RegisterStatusNotifierItem call with `argument` (the item's bus name,
// or its path when it holds none). A method return is success; the five
// errors that say no watcher is there are NoWatcher; any other error reply
// is WatcherRefused ("name" or "name: message"); anything else is DBus.
// Blocks the calling thread; any thread.
RegistrationResult register_item_at_watcher(GDBusConnection* connection, const std::string& argument);

// The same without blocking: `done` runs once on the calling thread's
// thread-default main context, also when `cancellable` is cancelled (then
// with a DBus error).
void register_item_at_watcher_async(GDBusConnection* connection, const std::string& argument,
                                    GCancellable* cancellable, std::function<void(RegistrationResult)> done);

// The unique name that owns the watcher's name; nothing when nobody does or
// the bus cannot say. Blocks; any thread; logs nothing.
std::optional<std::string> find_watcher_owner(GDBusConnection* connection);

// Ends a keeper thread. Any thread, any number of times, never waits; an
// abort before the thread has begun its work is not lost, and no event
// reaches the sink after it.
class SniKeeperStop {
public:
    void abort() const;

    struct State;
    explicit SniKeeperStop(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Starts the thread "sni-keeper": it follows the owner of the watcher's name
// and, for every new owner, registers `argument` again with up to 5 calls,
// waiting n × 100 ms after a failed attempt n (NoWatcher or DBus; a refusal
// is final). It reports WatcherLost, RegisteredAtWatcher and
// NewWatcherRefused to `sink` and logs through `env`. It ends when stopped or
// when `connection` closes. Nothing when the thread could not start (logged
// as "sni: keeper thread failed: …").
std::optional<SniKeeperStop> sni_keeper_thread(const brund::Env& env, GDBusConnection* connection,
                                               std::string argument, TrayEventSink sink);

}  // namespace brund::desktop
