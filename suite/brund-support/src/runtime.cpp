#include "brund-support/runtime.h"

#include <fmt/format.h>

namespace brund {

namespace {

// The message as a double-quoted text with escapes, so a line break in it
// stays on one line.
std::string quote_message(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string JoinError::description() const {
    if (kind == Kind::Cancelled) return fmt::format("task {} was cancelled", task_id);
    if (!message) return fmt::format("task {} panicked", task_id);
    return fmt::format("task {} panicked with message {}", task_id, quote_message(*message));
}

std::expected<std::unique_ptr<BlockingPool>, std::error_code> BlockingPool::start(const Env& env,
                                                                                  std::string_view name,
                                                                                  std::size_t threads) {
    std::unique_ptr<BlockingPool> pool(new BlockingPool());
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        auto thread = env.start_thread(name, [raw = pool.get()] { raw->run_jobs(); });
        if (!thread) {
            pool->shutdown();
            return std::unexpected(thread.error());
        }
        pool->threads_.push_back(std::move(*thread));
    }
    return pool;
}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::post(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    // Dropped outside the lock: a dropped job answers its awaiter.
    job = nullptr;
}

void BlockingPool::run_jobs() {
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void BlockingPool::shutdown() {
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    dropped.clear();
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    threads_.clear();
}

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::start(const Env& env,
                                                                        RuntimeOptions options) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    auto pool = BlockingPool::start(env, "brund-blocking", options.blocking_threads);
    if (!pool) return std::unexpected(pool.error());
    runtime->pool_ = std::move(*pool);
    asio::make_service<BlockingPoolService>(runtime->io_, runtime->pool_.get());
    runtime->keep_running_.emplace(runtime->io_.get_executor());
    for (std::size_t i = 0; i < std::max<std::size_t>(options.io_threads, 1); ++i) {
        auto thread = env.start_thread("brund-runtime", [raw = runtime.get()] { raw->io_.run(); });
        if (!thread) {
            runtime->shutdown();
            return std::unexpected(thread.error());
        }
        runtime->threads_.push_back(std::move(*thread));
    }
    return runtime;
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (pool_) pool_->shutdown();
    keep_running_.reset();
    io_.stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

}  // namespace brund
