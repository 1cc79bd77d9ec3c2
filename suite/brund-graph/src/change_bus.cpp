#include "brund-graph/change_bus.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "brund-graph/log.h"
#include "brund-support/text.h"
#include "brund-support/thread_name.h"
#include "brund-support/uuid.h"
#include "text_internal.h"

namespace brund::graph {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Texts are compared as bytes; only well-formed UTF-8 counts as a text.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = read_whole(path);
    if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

bool write_all(const fs::path& path, std::string_view content, int* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

std::string uuid_hex() {
    std::string id = new_uuid_v4();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
}

std::uint8_t random_byte() {
    std::uint8_t b = 0;
    while (::getrandom(&b, 1, 0) != 1) {
        if (errno != EINTR) return 0;
    }
    return b;
}

}  // namespace

ChangeBus change_bus_new(const Env& env, const fs::path& container) {
    MigrationLock lock;
    lock.writer_lock = lock_file_path(container, "changebus");
    return ChangeBus{env, container / "graph.changed", std::move(lock)};
}

std::optional<std::uint64_t> change_bus_read(const ChangeBus& bus) {
    auto text = read_text(bus.counter_path);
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

void change_bus_write(const Env& env, const fs::path& counter_path, std::uint64_t value) {
    std::error_code ec;
    if (counter_path.has_parent_path()) fs::create_directories(counter_path.parent_path(), ec);
    fs::path tmp = counter_path;
    tmp.replace_filename(fmt::format(".graph.changed.{}.{}.tmp", ::getpid(), uuid_hex()));
    std::string content = fmt::format("{}\n", value);
    int error = 0;
    if (write_all(tmp, content, &error)) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (::rename(tmp.c_str(), counter_path.c_str()) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::unlink(tmp.c_str());
    }
    if (!write_all(counter_path, content, &error)) {
        log_event(env, LogLevel::warn, fmt::format("ChangeBus: could not post change: {}", std::strerror(error)), {},
                  counter_path.string());
    }
}

void change_bus_post(const ChangeBus& bus) {
    auto locked = locked_write(bus.lock, std::chrono::seconds(2), [&]() -> std::expected<void, GraphError> {
        change_bus_write(bus.env, bus.counter_path, change_bus_read(bus).value_or(0) + 1);
        return {};
    });
    if (locked) return;
    std::uint64_t jump = random_byte();
    change_bus_write(bus.env, bus.counter_path, change_bus_read(bus).value_or(0) + jump + 1);
}

ChangeBusSubscription& ChangeBusSubscription::operator=(ChangeBusSubscription&& other) noexcept {
    if (this != &other) {
        stop();
        channel_ = std::move(other.channel_);
        stop_flag_ = std::move(other.stop_flag_);
        thread_ = std::move(other.thread_);
        other.thread_.reset();
        thread_id_ = other.thread_id_;
    }
    return *this;
}

void ChangeBusSubscription::stop() {
    if (stop_flag_) stop_flag_->store(true);
    if (auto channel = std::exchange(channel_, nullptr)) {
        std::lock_guard guard(channel->mutex);
        channel->closed = true;
        channel->cv.notify_all();
    }
    if (!thread_) return;
    std::thread t = std::move(*thread_);
    thread_.reset();
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
    } else if (t.joinable()) {
        t.join();
    }
}

ChangeBusSubscription change_bus_subscribe(const ChangeBus& bus, std::optional<std::chrono::milliseconds> periodic,
                                           ChangeBusHandler handler) {
    return change_bus_subscribe_with(bus, std::chrono::milliseconds(100), std::chrono::milliseconds(200), periodic,
                                     std::move(handler));
}

ChangeBusSubscription change_bus_subscribe_with(const ChangeBus& bus, std::chrono::milliseconds poll,
                                                std::chrono::milliseconds quiet,
                                                std::optional<std::chrono::milliseconds> periodic,
                                                ChangeBusHandler handler) {
    ChangeBusSubscription sub;
    sub.stop_flag_ = std::make_shared<std::atomic<bool>>(false);
    auto channel = std::make_shared<ChangeBusSubscription::Channel>();
    std::optional<std::string> last = read_text(bus.counter_path);
    auto body = [channel, path = bus.counter_path, last = std::move(last), quiet, poll, periodic,
                 stop = sub.stop_flag_, handler = std::move(handler), env = bus.env]() mutable {
        brund::set_thread_name("brund-changebus");
        using clock = std::chrono::steady_clock;
        const auto max_delay = quiet * 5;
        auto last_run = clock::now();
        bool quiet_pending = false;
        clock::time_point quiet_deadline{};
        clock::time_point burst_deadline{};
        if (stop->load()) return;
        for (;;) {
            {
                std::unique_lock lock(channel->mutex);
                if (channel->cv.wait_for(lock, poll, [&] { return channel->closed; })) return;
            }
            if (stop->load()) return;
            auto text = read_text(path);
            if (text != last) {
                last = std::move(text);
                auto now = clock::now();
                if (!quiet_pending) burst_deadline = now + max_delay;
                quiet_pending = true;
                quiet_deadline = now + quiet;
            }
            auto now = clock::now();
            bool due = quiet_pending && (now >= quiet_deadline || now >= burst_deadline);
            if (periodic && now - last_run >= *periodic) due = true;
            if (due) {
                try {
                    handler();
                } catch (...) {
                    log_event(env, LogLevel::error,
                              "ChangeBus: subscription handler panicked; the subscription keeps running");
                }
                last_run = clock::now();
                quiet_pending = false;
            }
            if (stop->load()) return;
        }
    };
    auto thread = bus.env.start_thread("brund-changebus", std::move(body));
    if (!thread) {
        log_event(bus.env, LogLevel::error,
                  fmt::format("ChangeBus: could not start subscription thread: {}", thread.error().message()));
        return sub;
    }
    sub.thread_id_ = thread->get_id();
    sub.thread_ = std::move(*thread);
    sub.channel_ = std::move(channel);
    return sub;
}

}  // namespace brund::graph

namespace brund::graph {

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
