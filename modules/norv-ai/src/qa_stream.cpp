/*
 * Streams the answer to a question about a meeting and lets the caller stop it midway. A sender
 * and a receiver share one channel: firing or dropping the sender puts a reason into it, and the
 * receiver's wait is raced against the answer. The sender must therefore be kept alive while the
 * answer is wanted, because dropping it also ends the stream. The outcome is an answer, a provider
 * error or a cancellation with its reason.
 */
#include "norv-ai/qa_stream.h"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace norv::ai {

using brund::Task;
using brund::ai::AiResult;

namespace detail {

struct CancelState {
    explicit CancelState(asio::any_io_executor executor) : channel(std::move(executor), 1) {}
    // One slot: the reason waits there for a receiver that comes later.
    asio::experimental::concurrent_channel<void(std::error_code, CancelReason)> channel;
};

}  // namespace detail

// The signal held so far is given up by the assignment, so its receiver is told first; otherwise
// it would wait for a sender that no longer exists. The self-assignment check keeps a sender from
// cancelling itself.
CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
    if (this != &other) {
        if (state_) state_->channel.try_send(std::error_code(), CancelReason::SenderDropped);
        state_ = std::move(other.state_);
    }
    return *this;
}

CancelSender::~CancelSender() {
    if (state_) state_->channel.try_send(std::error_code(), CancelReason::SenderDropped);
}

// Releasing the state makes a second call do nothing and keeps the destructor from sending
// SenderDropped after Fired.
void CancelSender::fire() {
    if (!state_) return;
    state_->channel.try_send(std::error_code(), CancelReason::Fired);
    state_.reset();
}

Task<CancelReason> CancelReceiver::wait() const {
    // The local copy keeps the channel alive during the wait, even if both ends are destroyed
    // meanwhile.
    const std::shared_ptr<detail::CancelState> state = state_;
    // Receiving takes the reason out of the channel, so it reaches one wait only. Both senders
    // pass an empty error code, which is why a sent reason returns normally instead of throwing.
    co_return co_await state->channel.async_receive(asio::use_awaitable);
}

std::pair<CancelSender, CancelReceiver> cancel_signal(asio::any_io_executor executor) {
    auto state = std::make_shared<detail::CancelState>(std::move(executor));
    return {CancelSender(state), CancelReceiver(state)};
}

namespace {

// Preparation can fail before the provider is called, in which case no delta is delivered. Deltas
// carry raw text; citations are resolved only once the full text is there. The provider must not
// be null.
Task<AiResult<QaAnswer>> stream_answer(std::shared_ptr<const brund::ai::ChatProvider> provider,
                                       MeetingQuestion question, std::shared_ptr<const SegmentIndex> index,
                                       brund::ai::DeltaSink on_delta) {
    AiResult<PreparedQuestion> prepared =
        answer_question(question, provider->context_char_budget(), index.get());
    if (!prepared) co_return std::unexpected(std::move(prepared).error());
    AiResult<std::string> text = co_await provider->complete_stream(prepared->request, std::move(on_delta));
    if (!text) co_return std::unexpected(std::move(text).error());
    co_return resolve_citations(*text, prepared->passages, prepared->fallback_sources);
}

Task<StreamOutcome> race_answer(std::shared_ptr<const brund::ai::ChatProvider> provider,
                                MeetingQuestion question, std::shared_ptr<const SegmentIndex> index,
                                brund::ai::DeltaSink on_delta, CancelReceiver cancel) {
    // Whichever side is ready first decides; the other is cancelled, which
    // drops a pending provider request.
    Task<AiResult<QaAnswer>> answering =
        stream_answer(std::move(provider), std::move(question), std::move(index), std::move(on_delta));
    Task<CancelReason> cancelling = cancel.wait();
    std::variant<AiResult<QaAnswer>, CancelReason> first =
        co_await brund::race(std::move(answering), std::move(cancelling));
    // Index 1 is the cancel side, following the argument order of race; swapping the two tasks
    // would swap the meaning.
    if (first.index() == 1) co_return StreamCancelled{std::get<1>(first)};
    AiResult<QaAnswer>& answer = std::get<0>(first);
    if (!answer) co_return std::move(answer).error();
    co_return std::move(*answer);
}

}  // namespace

Task<StreamOutcome> answer_question_streaming(std::shared_ptr<const brund::ai::ChatProvider> provider,
                                              MeetingQuestion question,
                                              std::shared_ptr<const SegmentIndex> index,
                                              brund::ai::DeltaSink on_delta, CancelReceiver cancel) {
    // Not a coroutine itself: it moves its arguments straight into the coroutine frame of
    // race_answer, which then owns them.
    return race_answer(std::move(provider), std::move(question), std::move(index), std::move(on_delta),
                       std::move(cancel));
}

}  // namespace norv::ai
