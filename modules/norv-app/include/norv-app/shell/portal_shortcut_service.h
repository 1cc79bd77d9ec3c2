// The program's side of the GlobalShortcuts portal on a Wayland session: one
// portal connection per process with its own bus connection, a session on
// it with the shortcuts bound, and a listener that turns the portal's
// signals into calls on the shortcut handlers and notices when the desktop
// rebinds them, closes the session or the portal leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brund-desktop/global_shortcuts.h"
#include "brund-support/async_mutex.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-app/shell/plugin_shortcuts.h"
#include "norv-app/shell/portal_shortcut_list.h"

namespace norv {

struct ReboundTriggers {
    std::optional<std::string> main;    // of the kind's main id
    std::optional<std::string> second;  // of its second id
    friend bool operator==(const ReboundTriggers&, const ReboundTriggers&) = default;
};

class AppliedShortcutConfig;
// The process's record, shared so a listener can hold it weakly.
std::shared_ptr<AppliedShortcutConfig> applied_shortcut_config_handle();

// Made by the owner; shared and read-only.
struct PortalServiceContext {
    std::string app_id = "app.norv.Norv";
    brund::Env env = brund::Env::for_test();
    std::function<std::shared_ptr<ShortcutKindHandler>(ShortcutKind)> make_handler;
    std::function<void(ShortcutKind, ReboundTriggers)> on_rebound;
    std::function<void()> on_session_lost;
    // What the owner settled itself (switched off, invalid).
    ShortcutResults preset_results;
    // Cleared on a loss so the next application binds again.
    std::weak_ptr<AppliedShortcutConfig> applied = applied_shortcut_config_handle();
};

struct ShortcutBindRequest {
    std::vector<ShortcutSpec> specs;
    std::vector<brund::desktop::PortalShortcut> portal_shortcuts;
    std::shared_ptr<const PortalServiceContext> context;
};

// What a connection shares with its listener, behind `mutex`, held only for
// short sections without a wait.
struct PortalSharedState {
    std::mutex mutex;
    std::optional<std::string> session;
    std::map<ShortcutKind, std::shared_ptr<ShortcutKindHandler>> handlers;
    std::map<std::string, std::optional<std::string>> triggers;
};

// Set once, by the listener, when the portal went away; never reset.
class PortalGoneFlag {
public:
    void set() { gone_.store(true); }
    bool is_set() const { return gone_.load(); }

private:
    std::atomic<bool> gone_{false};
};

// How the teardown stops a listener and how the owner sees that it ended.
struct ListenerControl {
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    // Wakes the listener so it sees `stop`; set before the connection is handed out.
    std::function<void()> wake;
    // Wakes the listener and ends the signal pumps, returning once both have
    // run to their end: a pump left waiting on its stream is never freed.
    std::function<brund::Task<void>()> halt;
};

struct PortalShortcutConnection {
    brund::desktop::GlobalShortcutsClient client;
    std::optional<BoundPortalList> bound;  // what was last bound successfully
    std::shared_ptr<ListenerControl> listener;
    std::shared_ptr<PortalSharedState> shared;
    std::shared_ptr<PortalGoneFlag> gone;
    std::uint32_t version = 0;
};

// The configuration last handed to the shortcut backends.
struct AppliedShortcutRecord {
    std::vector<ShortcutSpec> specs;
    std::vector<brund::desktop::PortalShortcut> portal_shortcuts;
    std::shared_ptr<const PortalServiceContext> context;
    std::uint64_t attempt = 0;
};

class AppliedShortcutConfig {
public:
    std::optional<AppliedShortcutRecord> get() const;
    void set(AppliedShortcutRecord record);
    void clear();
    // Clears it only while it still carries `attempt`.
    void forget(std::uint64_t attempt);

private:
    mutable std::mutex mutex_;
    std::optional<AppliedShortcutRecord> record_;  // guarded by mutex_
};
AppliedShortcutConfig& applied_shortcut_config();

// The one portal connection; every open, re-bind and stop holds `lock`.
struct PortalShortcutSlot {
    brund::AsyncMutex lock;
    // Read and written only while `lock` is held.
    std::optional<PortalShortcutConnection> connection;
    // Written only while `lock` is held.
    std::atomic<std::uint64_t> last_rebind_attempt{0};
};
PortalShortcutSlot& portal_slot();

using PortalStep = brund::desktop::ShortcutsResult<void>;

// Opens the connection when the slot has none, creates a session and binds
// the request. A cancelled bind ends the session and keeps the connection;
// any other failure tears the connection down. The caller holds the lock.
brund::Task<PortalStep> portal_shortcuts_session(PortalShortcutSlot& slot, ShortcutBindRequest request);

// Binds on the connection's session unless the portal goes away first
// (UnexpectedReply "the portal went away during the bind").
brund::Task<PortalStep> bind_guarded(PortalShortcutConnection& connection, ShortcutBindRequest request);

// Forgets the session's tables and what was bound, then closes the session;
// true when there was one to close.
brund::Task<bool> shutdown_portal_session(PortalShortcutConnection& connection);

// Stops the listener and, unless the portal is gone, ends the session; the
// connection is released with the task.
brund::Task<void> portal_shortcuts_task(PortalShortcutConnection connection);

// True when the portal went away or the listener has ended.
bool connection_is_lost(const PortalShortcutConnection& connection);

// Every result's path becomes None when no GlobalShortcuts portal answers.
brund::Task<ShortcutResults> probe_portal_shortcuts(ShortcutResults results);

// Clears `applied`, then tears down the slot's connection, if any.
brund::Task<void> stop_portal_shortcuts(PortalShortcutSlot& slot, AppliedShortcutConfig& applied);

// ActivePortal through the portal for every requested shortcut, with the triggers the
// portal reported last; configurable while a session of a version 2 or
// later portal is open.
ShortcutResults portal_registrations(const std::vector<ShortcutSpec>& specs,
                                     const PortalShortcutConnection* connection);

}  // namespace norv
