/*
 * Runs one program's queued actions from the core store shared by the suite, and stores each
 * outcome back. A change bus subscription, or a direct call, enters step, which lets one pass at a
 * time do the work: age out old requests, claim and run queued ones, then offer at most one
 * request for confirmation. An ActionConfirmation carries the user's answer back into the worker,
 * which runs or refuses the request outside step's lock. The store handle is shared between passes
 * and answers, and it is dropped after a failed queue call so that the next use opens it again.
 */
#include "brund-graph/action_worker.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "brund-graph/log.h"

namespace brund::graph {

namespace {

// Handed to each queue call. The ages below are in seconds: 15 minutes, 2 minutes and 30 days.
constexpr auto lock_wait = std::chrono::seconds(10);
constexpr std::int64_t abandoned_after = 900;
constexpr std::int64_t expired_after = 120;
constexpr std::int64_t pruned_after = 2'592'000;

// Whole seconds only, the nanoseconds stay: with t at 10000 s, an age of 900 gives a cutoff of
// 9100 s.
UtcTime minus(UtcTime t, std::int64_t seconds) {
    return UtcTime{t.seconds - seconds, t.nanos};
}

// Device and inode together tell whether a path still leads to the same file, even when another
// one has taken its name. None when stat fails, for instance because the file is gone.
std::optional<std::pair<dev_t, ino_t>> file_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

// The handler's failure is an outcome to store, not an error of this function: the returned error
// only says that storing did not work.
std::expected<void, GraphError> action_worker_run_one(CoreStore& store, const ActionHandler& handler,
                                                      const ActionRequest& request) {
    std::expected<std::string, std::string> outcome;
    try {
        // An exception must not leave the request without an outcome, so it is stored as a failure
        // with a fixed text.
        outcome = handler(request.action_id, request.params_json);
    } catch (...) {
        outcome = std::unexpected(std::string(action_internal_error_text));
    }
    ActionQueue queue(store);
    if (outcome) return queue.complete(lock_wait, request.id, *outcome);
    return queue.fail(lock_wait, request.id, outcome.error());
}

// change_bus_ is built from the members env_ and container_, so the class must declare both ahead
// of it; the parameters have been moved from by then.
ActionWorker::ActionWorker(Env env, std::filesystem::path container, SuiteApp app, ActionHandler handler)
    : env_(std::move(env)),
      container_(std::move(container)),
      change_bus_(env_, container_),
      handler_(std::move(handler)),
      app_(app) {}

// start and pass call weak_from_this, which yields a usable pointer only when a shared_ptr owns
// the worker.
std::shared_ptr<ActionWorker> ActionWorker::create(Env env, std::filesystem::path container, SuiteApp app,
                                                   ActionHandler handler) {
    return std::shared_ptr<ActionWorker>(
        new ActionWorker(std::move(env), std::move(container), app, std::move(handler)));
}

// Callers get a shared reference, so a store dropped by another thread stays open until they
// finish with it.
std::expected<std::shared_ptr<CoreStore>, GraphError> ActionWorker::core_store() {
    std::lock_guard guard(store_mutex_);
    // Another program may have set a damaged store aside or restored one:
    // a connection to the old file would write where nobody reads.
    if (store_ && file_of(store_->path) != store_file_) store_.reset();
    if (!store_) {
        auto opened = CoreStore::open(env_, container_);
        if (!opened) return std::unexpected(std::move(opened).error());
        store_ = std::make_shared<CoreStore>(std::move(*opened));
        // If stat fails here the pair is zero, which no later result is expected to match, so the
        // next call opens the store again.
        store_file_ = file_of(store_->path).value_or(std::pair<dev_t, ino_t>{});
    }
    return store_;
}

// Compares first, so that a late failure on an old store does not drop the one opened since.
void ActionWorker::forget_store(const std::shared_ptr<CoreStore>& failed) {
    std::lock_guard guard(store_mutex_);
    if (store_ == failed) store_.reset();
}

ActionWorker::~ActionWorker() {
    stopped_ = true;
    // The subscription's stop detaches when the last reference goes on its
    // own thread, so this never waits for itself.
    std::optional<ChangeBusSubscription> sub;
    {
        std::lock_guard guard(subscription_mutex_);
        sub = std::move(subscription_);
        subscription_.reset();
    }
    if (sub) sub->stop();
}

void ActionWorker::set_confirmation_hook(ConfirmationHook hook) {
    auto shared = std::make_shared<ConfirmationHook>(std::move(hook));
    std::lock_guard guard(hook_mutex_);
    hook_ = std::move(shared);
}

// May be called again, also after stop: the earlier subscription is stopped and replaced. Returns
// the number of actions run by the first step.
std::uint64_t ActionWorker::start() {
    stopped_ = false;
    // The worker owns the subscription and the subscription owns this callback; a strong pointer
    // here would keep the worker alive forever.
    std::weak_ptr<ActionWorker> weak = weak_from_this();
    auto sub = change_bus_.subscribe(std::chrono::seconds(60), [weak] {
        if (auto worker = weak.lock()) worker->step();
    });
    {
        std::lock_guard guard(subscription_mutex_);
        if (subscription_) subscription_->stop();
        subscription_ = std::move(sub);
    }
    // Comes after subscribing, so a request queued in between is found by this step or announced
    // to the callback.
    return step();
}

// The flag goes first so that a running pass claims nothing more; taking step_lock_ then waits for
// that pass to end. A handler or hook running inside a pass must not call this, since it would
// wait for itself.
void ActionWorker::stop() {
    stopped_ = true;
    std::optional<ChangeBusSubscription> sub;
    {
        std::lock_guard guard(subscription_mutex_);
        sub = std::move(subscription_);
        subscription_.reset();
    }
    if (sub) sub->stop();
    std::lock_guard wait_for_pass(step_lock_);
}

std::uint64_t ActionWorker::step() {
    // Set before locking, so a request made during another thread's pass is not lost. If B calls
    // while A is in a pass, A makes one more pass, and B then finds the flag cleared and returns
    // 0.
    rerun_requested_ = true;
    std::lock_guard guard(step_lock_);
    std::uint64_t total = 0;
    while (rerun_requested_.exchange(false)) {
        if (stopped_) break;
        try {
            total += pass();
        } catch (...) {
            log_event(env_, LogLevel::Warn, "action worker: a pass ended abnormally", suite_app_text(app_));
        }
    }
    return total;
}

std::uint64_t ActionWorker::pass() {
    std::string_view app = suite_app_text(app_);
    auto opened = core_store();
    if (!opened) {
        log_event(env_, LogLevel::Warn,
                  fmt::format("action worker: core store unavailable: {}", opened.error().message()), app);
        return 0;
    }
    // Keeps the store open for the whole pass, even if an answer on another thread forgets it
    // meanwhile.
    const std::shared_ptr<CoreStore> kept = std::move(*opened);
    CoreStore& store = *kept;
    ActionQueue queue(store);
    bool failed = false;
    UtcTime now = env_.now();
    // Ageing comes before claiming, so that overdue requests are settled first. A failure in these
    // three steps is logged and the pass goes on.
    auto stale = queue.fail_stale(lock_wait, action_abandoned_text, now, minus(now, abandoned_after), app_);
    if (!stale) {
        failed = true;
        log_event(env_, LogLevel::Warn,
                  fmt::format("action worker: stale check failed: {}", stale.error().message()), app);
    } else if (*stale > 0) {
        log_event(env_, LogLevel::Warn,
                  fmt::format("action worker: failed {} abandoned running action(s)", *stale), app);
        change_bus_.post();
    }
    // Read afresh, as the call before may have spent time waiting.
    now = env_.now();
    auto expired = queue.expire(lock_wait, action_expired_text, now, minus(now, expired_after), app_);
    if (!expired) {
        failed = true;
        log_event(env_, LogLevel::Warn,
                  fmt::format("action worker: expiry check failed: {}", expired.error().message()), app);
    } else if (*expired > 0) {
        log_event(env_, LogLevel::Info,
                  fmt::format("action worker: {} queued action(s) expired unrun", *expired), app);
        change_bus_.post();
    }
    now = env_.now();
    if (auto pruned = queue.prune(lock_wait, minus(now, pruned_after), app_); !pruned) {
        failed = true;
        log_event(env_, LogLevel::Warn,
                  fmt::format("action worker: pruning finished actions failed: {}", pruned.error().message()),
                  app);
    }
    std::uint64_t count = 0;
    while (!stopped_) {
        auto claimed = queue.claim_next(lock_wait, app_);
        if (!claimed) {
            failed = true;
            log_event(env_, LogLevel::Warn,
                      fmt::format("action worker: claim failed: {}", claimed.error().message()), app);
            break;
        }
        if (!*claimed) break;
        if (auto stored = action_worker_run_one(store, handler_, **claimed); !stored) {
            failed = true;
            log_event(env_, LogLevel::Warn,
                      fmt::format("action worker: could not store the outcome of {}: {}",
                                  (*claimed)->action_id, stored.error().message()),
                      app);
        }
        // Posted even when the outcome could not be stored. The count likewise includes actions
        // whose handler failed.
        change_bus_.post();
        ++count;
    }
    // Copied under the mutex and called outside it, so the hook can be replaced while it runs.
    std::shared_ptr<ConfirmationHook> hook;
    {
        std::lock_guard guard(hook_mutex_);
        hook = hook_;
    }
    // The exchange stands last so that the flag is set only when a claim really follows. While one
    // confirmation awaits its answer, later passes skip this part.
    if (hook && !stopped_ && !confirmation_pending_.exchange(true)) {
        auto claimed = queue.claim_in_state(lock_wait, app_);
        if (!claimed) {
            failed = true;
            confirmation_pending_ = false;
            log_event(env_, LogLevel::Warn,
                      fmt::format("action worker: confirmation claim failed: {}", claimed.error().message()),
                      app);
        } else if (!*claimed) {
            confirmation_pending_ = false;
        } else {
            change_bus_.post();
            const ActionRequest& r = **claimed;
            // Unless the hook moves the confirmation elsewhere, it is destroyed unanswered when
            // the call ends, also by an exception, and that counts as a refusal.
            try {
                (*hook)(ActionConfirmation(r.id, r.action_id, r.params_json, weak_from_this()));
            } catch (...) {
                log_event(env_, LogLevel::Warn, "action worker: confirmation hook panicked", app);
            }
        }
    }
    if (failed) forget_store(kept);
    return count;
}

// Does not take step_lock_, so a hook may answer from within the pass that called it.
void ActionWorker::answer(const ActionConfirmation& c, bool allowed) {
    std::string_view app = suite_app_text(app_);
    // Cleared before anything can fail, so that a lost answer does not block later confirmations.
    confirmation_pending_ = false;
    auto store = core_store();
    bool failed = false;
    if (!store) {
        log_event(
            env_, LogLevel::Warn,
            fmt::format("action worker: core store unavailable for an answer: {}", store.error().message()),
            app);
    } else if (allowed) {
        auto moved = ActionQueue(**store).mark_running(lock_wait, c.id());
        if (!moved) {
            failed = true;
            log_event(env_, LogLevel::Warn,
                      fmt::format("action worker: could not store the answer for {}: {}", c.action_id(),
                                  moved.error().message()),
                      app);
        } else if (!*moved) {
            log_event(env_, LogLevel::Info,
                      fmt::format("action worker: {} allowed after it expired; not run", c.action_id()), app);
        } else {
            ActionRequest request;
            request.id = c.id();
            request.action_id = c.action_id();
            request.params_json = c.params_json();
            if (auto stored = action_worker_run_one(**store, handler_, request); !stored) {
                failed = true;
                log_event(env_, LogLevel::Warn,
                          fmt::format("action worker: could not store the answer for {}: {}", c.action_id(),
                                      stored.error().message()),
                          app);
            }
        }
    } else {
        log_event(env_, LogLevel::Info, fmt::format("action worker: {} declined by the user", c.action_id()),
                  app);
        if (auto refused = ActionQueue(**store).fail(lock_wait, c.id(), action_refused_text); !refused) {
            failed = true;
            log_event(env_, LogLevel::Warn,
                      fmt::format("action worker: could not store the answer for {}: {}", c.action_id(),
                                  refused.error().message()),
                      app);
        }
    }
    if (store && failed) forget_store(*store);
    // For an answer given inside a pass, this makes step's loop go round again and look for the
    // next request to confirm.
    rerun_requested_ = true;
    change_bus_.post();
}

ActionConfirmation::ActionConfirmation(std::string id, std::string action_id, std::string params,
                                       std::weak_ptr<ActionWorker> worker)
    : id_(std::move(id)),
      action_id_(std::move(action_id)),
      params_(std::move(params)),
      worker_(std::move(worker)) {}

// Marks the source as answered, so that destroying it does not refuse a request the new object now
// holds.
ActionConfirmation::ActionConfirmation(ActionConfirmation&& other) noexcept
    : id_(std::move(other.id_)),
      action_id_(std::move(other.action_id_)),
      params_(std::move(other.params_)),
      worker_(std::move(other.worker_)),
      answered_(std::exchange(other.answered_, true)) {}

// Dropping a confirmation unanswered refuses it. Exceptions stop here because one leaving a
// destructor ends the program.
ActionConfirmation::~ActionConfirmation() {
    try {
        answer(false);
    } catch (...) {
    }
}

void ActionConfirmation::answer(bool allowed) {
    if (answered_) return;
    // Set before the worker is called, so that the destructor does not send a second answer if
    // that call throws. With the worker gone, nothing is stored.
    answered_ = true;
    auto worker = worker_.lock();
    if (!worker) return;
    worker->answer(*this, allowed);
}

}  // namespace brund::graph
