#include "brund-graph/change_bus.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "brund-graph/log.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"
#include "text_internal.h"

namespace brund::graph {

namespace fs = std::filesystem;

namespace {

// Texts are compared as bytes; only well-formed UTF-8 counts as a text.
std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes || !is_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::uint8_t random_byte() {
    std::uint8_t b = 0;
    while (::getrandom(&b, 1, 0) != 1) {
        if (errno != EINTR) return 0;
    }
    return b;
}

}  // namespace

ChangeBus::ChangeBus(const Env& e, const fs::path& container)
    : env(e), counter_path(container / "graph.changed") {
    lock.writer_lock = lock_file_path(container, "changebus");
}

std::optional<std::uint64_t> ChangeBus::read() const {
    auto text = read_text(counter_path);
    if (!text) return std::nullopt;
    std::string_view t = trim(*text);
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void ChangeBus::write(std::uint64_t value) const {
    std::error_code ec;
    if (counter_path.has_parent_path()) fs::create_directories(counter_path.parent_path(), ec);
    std::string content = fmt::format("{}\n", value);
    // The peers that share the counter name their temporary files the same way.
    const fs::path temp =
        counter_path.parent_path() / fmt::format(".graph.changed.{}.{}.tmp", ::getpid(), uuid_hex());
    if (overwrite_file(temp, content)) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (::rename(temp.c_str(), counter_path.c_str()) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::unlink(temp.c_str());
    }
    if (auto written = overwrite_file(counter_path, content); !written) {
        log_event(env, LogLevel::Warn,
                  fmt::format("ChangeBus: could not post change: {}", written.error().message()), {},
                  counter_path.string());
    }
}

void ChangeBus::post() const {
    auto locked = locked_write(lock, std::chrono::seconds(2), [&]() -> std::expected<void, GraphError> {
        write(read().value_or(0) + 1);
        return {};
    });
    if (locked) return;
    std::uint64_t jump = random_byte();
    write(read().value_or(0) + jump + 1);
}

namespace detail {

using Clock = std::chrono::steady_clock;

// How long a due call waits for a busy call thread before another starts.
constexpr auto call_handover = std::chrono::milliseconds(50);

// What the watcher watches for in the counter's folder. Posts replace the
// file by a rename; the fallback writes it in place and closes it.
constexpr std::uint32_t watch_mask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

namespace {

// t + d, or the end of time where that does not fit.
Clock::time_point after(Clock::time_point t, std::chrono::milliseconds d) {
    auto room = std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - t);
    return d >= room ? Clock::time_point::max() : t + d;
}

}  // namespace

struct BusSubscriber {
    // Fixed at subscribe.
    fs::path counter_path;
    std::chrono::milliseconds poll{};
    std::chrono::milliseconds quiet{};
    std::optional<std::chrono::milliseconds> periodic;
    ChangeBusHandler handler;  // called by one thread at a time (`running`)

    // Guarded by the watcher's mutex.
    std::optional<std::string> last;  // the counter text as last seen
    Clock::time_point last_run;
    std::optional<Clock::time_point> quiet_deadline;  // a burst is pending
    Clock::time_point burst_deadline;
    bool queued = false;
    bool running = false;
    bool stopped = false;
    std::thread::id running_on;

    std::optional<Clock::time_point> due_at() const {
        std::optional<Clock::time_point> at;
        if (quiet_deadline) at = std::min(*quiet_deadline, burst_deadline);
        if (periodic) at = std::min(at.value_or(Clock::time_point::max()), after(last_run, *periodic));
        return at;
    }
};

// One counter file and the subscribers that read it.
struct WatchedPath {
    fs::path path;
    std::string name;  // the file name inside `folder`
    fs::path folder;
    int wd = -1;         // the inotify watch on `folder`; -1 while the file is polled
    bool dirty = false;  // to be read before the next wait
    Clock::time_point next_poll;
    std::vector<std::shared_ptr<BusSubscriber>> subscribers;

    std::chrono::milliseconds poll() const {
        auto shortest = std::chrono::milliseconds::max();
        for (const auto& s : subscribers) shortest = std::min(shortest, s->poll);
        return shortest;
    }
};

struct QueuedCall {
    std::shared_ptr<BusSubscriber> subscriber;
    Clock::time_point since;
};

// Shared by the watcher thread, the call threads and the BusWatcher handle;
// the threads keep it alive until they have ended.
struct WatcherState {
    explicit WatcherState(Env e) : env(std::move(e)) {}

    Env env;
    UniqueFd inotify;  // empty when inotify is unavailable: every file is polled
    UniqueFd wake;     // an eventfd: subscribers changed, or a call ended

    std::mutex mutex;
    std::condition_variable work;        // for idle call threads
    std::condition_variable call_ended;  // for stop waiting on a running call
    // Guarded by mutex.
    bool ending = false;
    std::map<std::string, WatchedPath> paths;  // by counter path
    std::deque<QueuedCall> queue;
    std::size_t call_threads = 0;
    std::size_t idle_call_threads = 0;
    std::vector<std::thread> threads;

    void signal() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    }
};

class BusWatcher {
public:
    // The watcher of `env`, started on first use; none (logged) when its
    // thread does not start.
    static std::shared_ptr<BusWatcher> for_env(const Env& env);
    explicit BusWatcher(std::shared_ptr<WatcherState> state) : state_(std::move(state)) {}
    ~BusWatcher();
    BusWatcher(const BusWatcher&) = delete;
    BusWatcher& operator=(const BusWatcher&) = delete;

    void add(const std::shared_ptr<BusSubscriber>& subscriber);
    // Returns once the subscriber's call in progress has returned, unless it
    // runs on this thread.
    void remove(const std::shared_ptr<BusSubscriber>& subscriber);

private:
    std::shared_ptr<WatcherState> state_;
};

namespace {

std::mutex registry_mutex;
// Env identity -> its watcher. A watcher keeps a copy of its Env, so the
// identity of a live entry is never reused. Never destroyed: a subscription
// may still end while the process exits.
std::map<const void*, std::weak_ptr<BusWatcher>>& registry() {
    static auto* watchers = new std::map<const void*, std::weak_ptr<BusWatcher>>;
    return *watchers;
}

void try_watch(WatcherState& s, WatchedPath& p) {
    if (!s.inotify || p.wd >= 0) return;
    int wd = ::inotify_add_watch(s.inotify.get(), p.folder.c_str(), watch_mask);
    if (wd < 0) return;
    p.wd = wd;
    // Whatever changed before the watch existed is found by reading once.
    p.dirty = true;
}

void unwatch(WatcherState& s, int wd) {
    for (auto& [key, p] : s.paths) {
        if (p.wd != wd) continue;
        p.wd = -1;
        p.dirty = true;
        p.next_poll = after(s.env.steady_now(), p.poll());
    }
}

void apply_text(WatchedPath& p, const std::optional<std::string>& text, Clock::time_point now) {
    for (auto& sub : p.subscribers) {
        if (text == sub->last) continue;
        sub->last = text;
        if (!sub->quiet_deadline) {
            sub->burst_deadline = after(now, std::min(sub->quiet, std::chrono::milliseconds::max() / 5) * 5);
        }
        sub->quiet_deadline = after(now, sub->quiet);
    }
}

// Runs one queued call with `lock` held on entry and on return.
void run_call(WatcherState& s, std::unique_lock<std::mutex>& lock, std::shared_ptr<BusSubscriber> sub) {
    sub->queued = false;
    if (sub->stopped) {
        lock.unlock();
        sub.reset();
        lock.lock();
        return;
    }
    sub->running = true;
    sub->running_on = std::this_thread::get_id();
    // This call answers every change seen so far; later ones start a new burst.
    sub->quiet_deadline.reset();
    lock.unlock();
    try {
        sub->handler();
    } catch (...) {
        log_event(s.env, LogLevel::Error,
                  "ChangeBus: subscription handler panicked; the subscription keeps running");
    }
    lock.lock();
    sub->running = false;
    sub->last_run = s.env.steady_now();
    s.call_ended.notify_all();
    s.signal();
    // The subscriber (and with it the handler) may go here: never under the lock.
    lock.unlock();
    sub.reset();
    lock.lock();
}

void call_loop(const std::shared_ptr<WatcherState>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        ++s->idle_call_threads;
        s->work.wait(lock, [&] { return s->ending || !s->queue.empty(); });
        --s->idle_call_threads;
        if (s->ending) return;
        auto sub = std::move(s->queue.front().subscriber);
        s->queue.pop_front();
        run_call(*s, lock, std::move(sub));
    }
}

// Hands the queued calls to call threads, starting one when none is idle and
// none exists yet or the oldest call has waited `call_handover`. Returns when
// to look again.
std::optional<Clock::time_point> dispatch(const std::shared_ptr<WatcherState>& s,
                                          std::unique_lock<std::mutex>& lock, Clock::time_point now) {
    while (!s->queue.empty() && !s->ending) {
        if (s->idle_call_threads >= s->queue.size()) {
            s->work.notify_all();
            return std::nullopt;
        }
        if (s->call_threads > 0 && now - s->queue.front().since < call_handover) {
            s->work.notify_all();
            return s->queue.front().since + call_handover;
        }
        auto started = s->env.start_thread("brund-bus-call", [s] { call_loop(s); });
        if (started) {
            ++s->call_threads;
            s->threads.push_back(std::move(*started));
            s->work.notify_all();
            return std::nullopt;
        }
        if (s->call_threads > 0) return now + call_handover;
        // No thread to call on: the watcher calls itself rather than never.
        log_event(
            s->env, LogLevel::Error,
            fmt::format("ChangeBus: could not start subscription thread: {}", started.error().message()));
        auto sub = std::move(s->queue.front().subscriber);
        s->queue.pop_front();
        run_call(*s, lock, std::move(sub));
        now = s->env.steady_now();
    }
    return std::nullopt;
}

// Reads the inotify events that are there and marks the files they name.
void take_events(WatcherState& s) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(s.inotify.get(), buffer, sizeof buffer);
        if (n <= 0) return;
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                for (auto& [key, p] : s.paths) p.dirty = true;
                continue;
            }
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // A moved folder's watch would follow it away from the path.
                if (event->mask & IN_MOVE_SELF) ::inotify_rm_watch(s.inotify.get(), event->wd);
                unwatch(s, event->wd);
                continue;
            }
            if (event->len == 0) continue;
            std::string_view name(event->name);
            for (auto& [key, p] : s.paths) {
                if (p.wd == event->wd && p.name == name) p.dirty = true;
            }
        }
    }
}

void watch_loop(const std::shared_ptr<WatcherState>& s) {
    std::unique_lock lock(s->mutex);
    while (!s->ending) {
        std::vector<std::pair<std::string, fs::path>> to_read;
        for (auto& [key, p] : s->paths) {
            if (!p.dirty) continue;
            p.dirty = false;
            to_read.emplace_back(key, p.path);
        }
        if (!to_read.empty()) {
            lock.unlock();
            std::vector<std::optional<std::string>> texts;
            for (const auto& [key, path] : to_read) texts.push_back(read_text(path));
            lock.lock();
            auto now = s->env.steady_now();
            for (std::size_t i = 0; i < to_read.size(); ++i) {
                if (auto found = s->paths.find(to_read[i].first); found != s->paths.end()) {
                    apply_text(found->second, texts[i], now);
                }
            }
        }

        auto now = s->env.steady_now();
        auto next = Clock::time_point::max();
        for (auto& [key, p] : s->paths) {
            if (p.wd < 0) {
                if (now >= p.next_poll) {
                    p.dirty = true;
                    p.next_poll = after(now, p.poll());
                    try_watch(*s, p);
                }
                next = std::min(next, p.next_poll);
            }
            for (auto& sub : p.subscribers) {
                if (sub->queued || sub->running) continue;
                auto at = sub->due_at();
                if (!at) continue;
                if (now >= *at) {
                    sub->queued = true;
                    s->queue.push_back({sub, now});
                } else {
                    next = std::min(next, *at);
                }
            }
        }
        if (auto again = dispatch(s, lock, now)) next = std::min(next, *again);
        if (s->ending) break;
        if (std::any_of(s->paths.begin(), s->paths.end(),
                        [](const auto& entry) { return entry.second.dirty; })) {
            continue;
        }

        int timeout = -1;
        if (next != Clock::time_point::max()) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - s->env.steady_now()).count();
            timeout = static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT_MAX));
        }
        lock.unlock();
        pollfd fds[2] = {{s->wake.get(), POLLIN, 0}, {s->inotify.get(), POLLIN, 0}};
        int ready = ::poll(fds, s->inotify ? 2 : 1, timeout);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(s->wake.get(), &count, sizeof count);
        }
        lock.lock();
        if (ready > 0 && s->inotify && (fds[1].revents & POLLIN)) take_events(*s);
    }
}

}  // namespace

std::shared_ptr<BusWatcher> BusWatcher::for_env(const Env& env) {
    std::lock_guard guard(registry_mutex);
    auto& slot = registry()[env.identity()];
    if (auto existing = slot.lock()) return existing;

    auto state = std::make_shared<WatcherState>(env);
    state->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!state->wake) {
        log_event(env, LogLevel::Error,
                  fmt::format("ChangeBus: could not start subscription thread: {}", std::strerror(errno)));
        registry().erase(env.identity());
        return nullptr;
    }
    // Without inotify every counter file is polled.
    state->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    auto thread = env.start_thread("brund-changebus", [state] { watch_loop(state); });
    if (!thread) {
        log_event(
            env, LogLevel::Error,
            fmt::format("ChangeBus: could not start subscription thread: {}", thread.error().message()));
        registry().erase(env.identity());
        return nullptr;
    }
    {
        std::lock_guard state_guard(state->mutex);
        state->threads.push_back(std::move(*thread));
    }
    auto watcher = std::make_shared<BusWatcher>(std::move(state));
    slot = watcher;
    return watcher;
}

BusWatcher::~BusWatcher() {
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(state_->mutex);
        state_->ending = true;
        threads = std::move(state_->threads);
        state_->work.notify_all();
    }
    state_->signal();
    for (auto& thread : threads) {
        // The last subscription may end inside a handler, on a call thread:
        // that one ends by itself after the handler returns.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    std::lock_guard guard(registry_mutex);
    if (auto found = registry().find(state_->env.identity());
        found != registry().end() && found->second.expired()) {
        registry().erase(found);
    }
}

void BusWatcher::add(const std::shared_ptr<BusSubscriber>& subscriber) {
    std::lock_guard guard(state_->mutex);
    auto [found, made] = state_->paths.try_emplace(subscriber->counter_path.native());
    WatchedPath& p = found->second;
    if (made) {
        p.path = subscriber->counter_path;
        p.name = subscriber->counter_path.filename().string();
        p.folder = subscriber->counter_path.has_parent_path() ? subscriber->counter_path.parent_path()
                                                              : fs::path(".");
        p.next_poll = after(state_->env.steady_now(), subscriber->poll);
        try_watch(*state_, p);
    }
    p.subscribers.push_back(subscriber);
    // The subscriber read the text before it was added here; one read now
    // catches a change made in between.
    p.dirty = true;
    state_->signal();
}

void BusWatcher::remove(const std::shared_ptr<BusSubscriber>& subscriber) {
    std::unique_lock lock(state_->mutex);
    subscriber->stopped = true;
    if (auto found = state_->paths.find(subscriber->counter_path.native()); found != state_->paths.end()) {
        WatchedPath& p = found->second;
        std::erase(p.subscribers, subscriber);
        if (p.subscribers.empty()) {
            int wd = p.wd;
            state_->paths.erase(found);
            bool shared = std::any_of(state_->paths.begin(), state_->paths.end(),
                                      [&](const auto& entry) { return entry.second.wd == wd; });
            if (wd >= 0 && !shared) ::inotify_rm_watch(state_->inotify.get(), wd);
        }
    }
    std::erase_if(state_->queue, [&](const QueuedCall& call) { return call.subscriber == subscriber; });
    if (subscriber->running_on != std::this_thread::get_id()) {
        state_->call_ended.wait(lock, [&] { return !subscriber->running; });
    }
}

}  // namespace detail

ChangeBusSubscription& ChangeBusSubscription::operator=(ChangeBusSubscription&& other) noexcept {
    if (this != &other) {
        stop();
        watcher_ = std::move(other.watcher_);
        subscriber_ = std::move(other.subscriber_);
    }
    return *this;
}

void ChangeBusSubscription::stop() {
    auto subscriber = std::move(subscriber_);
    auto watcher = std::move(watcher_);
    if (watcher && subscriber) watcher->remove(subscriber);
    // Outside the watcher's lock: the handler first, then, with the Env's last
    // subscription, the watcher and its threads.
    subscriber.reset();
    watcher.reset();
}

ChangeBusSubscription ChangeBus::subscribe(std::optional<std::chrono::milliseconds> periodic,
                                           ChangeBusHandler handler) const {
    return subscribe_with(std::chrono::milliseconds(100), std::chrono::milliseconds(200), periodic,
                          std::move(handler));
}

ChangeBusSubscription ChangeBus::subscribe_with(std::chrono::milliseconds poll,
                                                std::chrono::milliseconds quiet,
                                                std::optional<std::chrono::milliseconds> periodic,
                                                ChangeBusHandler handler) const {
    auto subscriber = std::make_shared<detail::BusSubscriber>();
    subscriber->counter_path = counter_path;
    subscriber->poll = poll;
    subscriber->quiet = quiet;
    subscriber->periodic = periodic;
    subscriber->handler = std::move(handler);
    // Read now, so that a change made after subscribe returns is never missed.
    subscriber->last = read_text(counter_path);
    subscriber->last_run = env.steady_now();

    ChangeBusSubscription subscription;
    auto watcher = detail::BusWatcher::for_env(env);
    if (!watcher) return subscription;
    watcher->add(subscriber);
    subscription.watcher_ = std::move(watcher);
    subscription.subscriber_ = std::move(subscriber);
    return subscription;
}
}  // namespace brund::graph

namespace brund::graph {

std::string uuid_hex() {
    std::string hex;
    for (char c : new_uuid_v4()) {
        if (c != '-') hex += c;
    }
    return hex;
}

std::optional<std::int64_t> parse_i64_strict(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate negatively so that INT64_MIN fits.
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace brund::graph
