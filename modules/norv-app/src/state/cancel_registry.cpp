/*
 * Provides one-shot cancel signals and a registry that holds their sending ends by key. Sender and
 * receiver share a channel, and the sender fires on destruction or when assigned over as well as
 * on request. Dropping a sender therefore counts as cancelling, and a waiting receiver is not left
 * hanging.
 */
#include "norv-app/state/cancel_registry.h"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace norv {

namespace detail {
struct OneShotState {
    explicit OneShotState(asio::any_io_executor executor) : channel(std::move(executor), 1) {}
    // One slot: the signal waits there for a receiver that comes later.
    asio::experimental::concurrent_channel<void(std::error_code, bool)> channel;
};
}  // namespace detail

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
    // Without this check, assigning a sender to itself would fire its own signal.
    if (this != &other) {
        fire();
        state_ = std::move(other.state_);
    }
    return *this;
}

CancelSender::~CancelSender() {
    fire();
}

void CancelSender::fire() {
    if (!state_) return;
    state_->channel.try_send(std::error_code(), true);
    // Letting go of the channel makes later calls do nothing, including the one from the
    // destructor.
    state_.reset();
}

brund::Task<void> CancelReceiver::wait() const {
    // The local copy keeps the channel alive while the coroutine is suspended, even if the
    // receiver is destroyed meanwhile.
    const std::shared_ptr<detail::OneShotState> state = state_;
    (void)co_await state->channel.async_receive(asio::use_awaitable);
}

std::pair<CancelSender, CancelReceiver> one_shot_cancel(asio::any_io_executor executor) {
    auto state = std::make_shared<detail::OneShotState>(std::move(executor));
    return {CancelSender(state), CancelReceiver(state)};
}

bool CancelRegistry::insert(std::string key, CancelSender sender) {
    // Declared outside the locked block so that it is destroyed, and thus fires, after the mutex
    // is released. A duplicate key cancels the newcomer and leaves the existing entry alone.
    std::optional<CancelSender> refused;
    {
        std::lock_guard lock(mutex_);
        if (entries_.contains(key)) {
            // Fired below, outside the lock.
            refused.emplace(std::move(sender));
        } else {
            entries_.emplace(std::move(key), std::move(sender));
            return true;
        }
    }
    return false;
}

// The sender comes back unfired: the caller can fire it, or simply let it go out of scope to the
// same effect.
std::optional<CancelSender> CancelRegistry::take(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    std::optional<CancelSender> taken(std::move(found->second));
    entries_.erase(found);
    return taken;
}

bool CancelRegistry::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return entries_.find(key) != entries_.end();
}

}  // namespace norv
