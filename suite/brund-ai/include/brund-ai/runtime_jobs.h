// The channels of brund-ai-runtime: the bounded job queue from the
// connection tasks to the inference worker, and each job's unbounded reply
// channel back. Both are guarded by a mutex and signal through Notifiers,
// so a waiter re-reads the state after every wake and never misses one.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brund-ai/protocol.h"
#include "brund-support/runtime.h"

namespace brund::ai {

// Wakes the one task that waits on it; a wake while nobody waits is kept
// for the next wait. Any thread may notify. The waiting timer is armed and
// cancelled only under the mutex, so a wake can never fall between the
// waiter's look at the flag and its wait.
class Notifier {
public:
    static std::shared_ptr<Notifier> create();
    void notify();
    Task<void> wait();
    // False when `limit` passed first.
    Task<bool> wait_for(std::chrono::steady_clock::duration limit);

private:
    Notifier() = default;
    std::mutex mutex_;
    bool pending_ = false;
    asio::steady_timer* waiting_ = nullptr;
};

struct EmbedWork {
    std::vector<std::string> inputs;
};
struct GenerateWork {
    ChatRequest request;
    std::optional<json::Value> schema;
    bool stream = false;
};
using JobWork = std::variant<EmbedWork, GenerateWork>;

namespace detail {
struct ReplyState;
struct QueueState;
}  // namespace detail

// The worker's end of a reply channel. Copies share the channel; the
// receiver learns that the channel is closed once every copy is gone.
class ReplySender {
public:
    ReplySender(const ReplySender& other);
    ReplySender& operator=(const ReplySender&) = delete;
    ReplySender(ReplySender&& other) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ~ReplySender();

    // Never waits; a reply for a receiver that has gone is dropped.
    void send(Reply reply) const;
    bool receiver_gone() const;

private:
    friend struct ReplyChannel;
    explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ReplyState> state_;
};

// The connection's end. Dropping it closes the channel, discards what is
// still in it and wakes the worker.
class ReplyReceiver {
public:
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) = delete;
    ~ReplyReceiver();

    std::optional<Reply> try_take();
    // Every sender gone and nothing left to take.
    bool closed() const;
    // Notified by every send and when the last sender goes.
    Notifier& wake() const;

private:
    friend struct ReplyChannel;
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ReplyState> state_;
};

struct ReplyChannel {
    ReplySender sender;
    ReplyReceiver receiver;
    // `sender_wake` is notified when the receiver goes.
    static ReplyChannel create(std::shared_ptr<Notifier> sender_wake);
};

struct InferenceJob {
    std::string client;
    std::string model;
    JobWork work;
    ReplySender reply;
};

// A sending end of the job queue. Copies count: the queue is closed for
// the receiver once every copy is gone.
class JobSender {
public:
    JobSender(const JobSender& other);
    JobSender& operator=(const JobSender&) = delete;
    JobSender(JobSender&& other) noexcept = default;
    JobSender& operator=(JobSender&&) = delete;
    ~JobSender();

    // Never waits: the job back when the queue is full or its receiver gone.
    std::optional<InferenceJob> try_submit(InferenceJob job) const;
    // The worker's notifier, for the reply channels of submitted jobs.
    std::shared_ptr<Notifier> worker_wake() const;
    // Jobs in the queue that the worker has not taken yet.
    std::size_t waiting() const;

private:
    friend struct JobQueue;
    explicit JobSender(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::QueueState> state_;
};

class JobReceiver {
public:
    JobReceiver(JobReceiver&&) noexcept = default;
    JobReceiver& operator=(JobReceiver&&) = delete;
    ~JobReceiver();

    std::optional<InferenceJob> try_receive();
    // Every sender gone and no job left.
    bool closed() const;
    // Notified by every submit, by the last sender's end, and by the reply
    // channels whose receivers go.
    Notifier& wake() const;
    std::shared_ptr<Notifier> wake_handle() const;

private:
    friend struct JobQueue;
    explicit JobReceiver(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::QueueState> state_;
};

struct JobQueue {
    JobSender sender;
    JobReceiver receiver;
    static JobQueue create(std::size_t capacity);
};

}  // namespace brund::ai
