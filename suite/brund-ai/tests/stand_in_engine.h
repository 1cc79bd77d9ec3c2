// A stand-in for the engine supervision in the runtime's tests: it records
// every call and answers as the test scripts it, without any process.
#pragma once

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brund-ai/runtime_worker.h"

namespace brund::ai::test {

// What a job is called in the stand-in's log: the first input of an embed
// job, the system text of a generate job.
inline std::string job_label(const JobWork& work) {
    if (const auto* embed = std::get_if<EmbedWork>(&work))
        return embed->inputs.empty() ? "" : embed->inputs[0];
    return std::get<GenerateWork>(work).request.system;
}

class StandInEngine : public InferenceEngine {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> started;  // labels, in order
        std::vector<std::string> events;   // "run:<label>", "cancelled:<label>", "stop"
        std::atomic<bool> load_failed{false};
        // Jobs whose label starts with "hold" wait until this is set.
        std::atomic<bool> release{false};
        // Answers a job; the default completes it with its label.
        std::function<std::expected<Reply, AiError>(const std::string& label)> answer;
        // Deltas sent before answering, for a streamed generation.
        std::vector<std::string> deltas;
        void set_deltas(std::vector<std::string> pieces) {
            std::lock_guard lock(mutex);
            deltas = std::move(pieces);
        }

        std::vector<std::string> events_copy() {
            std::lock_guard lock(mutex);
            return events;
        }
        std::vector<std::string> started_copy() {
            std::lock_guard lock(mutex);
            return started;
        }
        void note(std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
    };

    explicit StandInEngine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    Task<std::expected<Reply, AiError>> execute(std::string, JobWork work, OnDelta on_delta) override {
        const std::string label = job_label(work);
        std::vector<std::string> deltas;
        {
            std::lock_guard lock(shared_->mutex);
            deltas = shared_->deltas;
            shared_->started.push_back(label);
            shared_->events.push_back("run:" + label);
        }
        struct Cancelled {
            std::shared_ptr<Shared> shared;
            std::string label;
            bool done = false;
            ~Cancelled() {
                if (!done) shared->note("cancelled:" + label);
            }
        } guard{shared_, label};
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (label.starts_with("hold") && !shared_->release.load()) {
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
        }
        if (label.starts_with("forever")) {
            timer.expires_after(std::chrono::hours(1));
            co_await timer.async_wait(asio::use_awaitable);
        }
        for (const auto& delta : deltas) on_delta(delta);
        guard.done = true;
        if (shared_->answer) co_return shared_->answer(label);
        if (std::holds_alternative<EmbedWork>(work))
            co_return EmbeddedReply{{std::vector<float>{1.0f, 0.0f}}};
        co_return CompleteReply{label};
    }

    Task<void> stop() override {
        shared_->note("stop");
        co_return;
    }

    bool load_failed() const override { return shared_->load_failed.load(); }

private:
    std::shared_ptr<Shared> shared_;
};

// Polls `done` every 5 ms for at most `limit`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace brund::ai::test
