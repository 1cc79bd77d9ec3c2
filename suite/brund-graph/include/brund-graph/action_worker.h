// Takes up the queued actions addressed to this program: claims, runs,
// confirms with the user where asked, expires, fails abandoned ones and
// prunes old ones, posting the change bus whenever states changed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "brund-graph/actions.h"
#include "brund-graph/change_bus.h"
#include "brund-support/ids.h"

namespace brund::graph {

// Result text (stored as resultJSON) or error text (stored as errorText).
// May be called from two threads at once.
using ActionHandler = std::function<std::expected<std::string, std::string>(const std::string& action_id,
                                                                            const std::string& params)>;

class ActionWorker;

// One request that waits for the user. Answer it once; releasing it
// unanswered refuses it.
class ActionConfirmation {
public:
    ActionConfirmation(std::string id, std::string action_id, std::string params,
                       std::weak_ptr<ActionWorker> worker);
    ActionConfirmation(ActionConfirmation&& other) noexcept;
    ActionConfirmation& operator=(ActionConfirmation&&) = delete;
    ActionConfirmation(const ActionConfirmation&) = delete;
    ActionConfirmation& operator=(const ActionConfirmation&) = delete;
    ~ActionConfirmation();

    const std::string& id() const { return id_; }
    const std::string& action_id() const { return action_id_; }
    const std::string& params_json() const { return params_; }

    // Any thread; with allowed the action runs on the calling thread.
    void answer(bool allowed);

private:
    std::string id_;
    std::string action_id_;
    std::string params_;
    std::weak_ptr<ActionWorker> worker_;
    bool answered_ = false;
};

// Must return promptly and deliver the answer later.
using ConfirmationHook = std::function<void(ActionConfirmation)>;

inline constexpr std::string_view action_abandoned_text =
    "Die Aktion wurde abgebrochen: die App wurde beendet, bevor sie fertig war.";
inline constexpr std::string_view action_expired_text =
    "Der Befehl ist verfallen: die App hat ihn nicht rechtzeitig angenommen.";
inline constexpr std::string_view action_internal_error_text =
    "Die Aktion ist mit einem internen Fehler abgebrochen.";
inline constexpr std::string_view action_refused_text =
    "Abgelehnt: die Aktion wurde in der App nicht erlaubt, nichts wurde ausgeführt.";

// Keeps the container's core store open from the first pass on. It opens it
// again when the file was replaced or removed, and after an operation on it
// failed. Log lines go to `env`, and the queue's cut-off times come from its
// clock.
class ActionWorker : public std::enable_shared_from_this<ActionWorker> {
public:
    static std::shared_ptr<ActionWorker> create(Env env, std::filesystem::path container, SuiteApp app,
                                                ActionHandler handler);
    ~ActionWorker();

    void set_confirmation_hook(ConfirmationHook hook);
    // Subscribes (60 s periodic) and runs the first step on this thread.
    std::uint64_t start();
    // Returns after a running pass has finished.
    void stop();
    // Any thread; calls that arrive during a pass make it run once more.
    std::uint64_t step();

private:
    friend class ActionConfirmation;
    ActionWorker(Env env, std::filesystem::path container, SuiteApp app, ActionHandler handler);
    std::uint64_t pass();
    void answer(const ActionConfirmation& confirmation, bool allowed);
    std::expected<std::shared_ptr<CoreStore>, GraphError> core_store();
    void forget_store(const std::shared_ptr<CoreStore>& failed);

    Env env_;
    std::filesystem::path container_;
    ChangeBus change_bus_;
    ActionHandler handler_;
    SuiteApp app_;
    std::mutex step_lock_;
    std::mutex subscription_mutex_;
    std::optional<ChangeBusSubscription> subscription_;  // guarded by subscription_mutex_
    std::mutex hook_mutex_;
    std::shared_ptr<ConfirmationHook> hook_;  // guarded by hook_mutex_
    std::atomic<bool> rerun_requested_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> confirmation_pending_{false};
    std::mutex store_mutex_;
    std::shared_ptr<CoreStore> store_;  // guarded by store_mutex_; shared with passes and answers using it
    std::pair<dev_t, ino_t> store_file_{};  // guarded by store_mutex_: the file store_ opened
};

// Runs one claimed request through the handler and stores its outcome.
std::expected<void, GraphError> action_worker_run_one(CoreStore& store, const ActionHandler& handler,
                                                      const ActionRequest& request);

}  // namespace brund::graph
