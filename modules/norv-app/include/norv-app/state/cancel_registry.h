// Running tasks a command can cancel by a text key ("local-model:<request
// id>", …): each entry holds the sending end of a one-shot cancel whose
// receiving end the task awaits. An entry exists while its task runs.
#pragma once

#include <asio/any_io_executor.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brund-support/runtime.h"

namespace norv {

namespace detail {
struct OneShotState;
}

// Fires once: explicitly, or by being dropped unfired.
class CancelSender {
public:
    explicit CancelSender(std::shared_ptr<detail::OneShotState> state) : state_(std::move(state)) {}
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept;
    ~CancelSender();

    void fire();

private:
    std::shared_ptr<detail::OneShotState> state_;
};

class CancelReceiver {
public:
    explicit CancelReceiver(std::shared_ptr<detail::OneShotState> state) : state_(std::move(state)) {}
    // Completes once the sender fired or was dropped.
    brund::Task<void> wait() const;

private:
    std::shared_ptr<detail::OneShotState> state_;
};

// A connected pair; the receiver wakes on `executor`.
std::pair<CancelSender, CancelReceiver> one_shot_cancel(asio::any_io_executor executor);

class CancelRegistry {
public:
    // False (and `sender` dropped) when the key is taken already.
    bool insert(std::string key, CancelSender sender);
    // Takes the entry out; the caller fires it once the lock is released.
    std::optional<CancelSender> take(std::string_view key);
    bool contains(std::string_view key) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, CancelSender, std::less<>> entries_;
};

}  // namespace norv
