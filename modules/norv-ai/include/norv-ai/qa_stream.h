// A question about one meeting answered while the answer is written, and
// the signal by which the user cancels it.
#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "brund-ai/provider.h"
#include "brund-support/runtime.h"
#include "norv-ai/qa.h"

namespace norv::ai {

enum class CancelReason {
    Fired,          // the sender fired it
    SenderDropped,  // the sender went away without firing
};

namespace detail {
struct CancelState;
}

// The sending side: fire() once, or drop it; either ends a waiting run.
class CancelSender {
public:
    explicit CancelSender(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&&) noexcept;
    ~CancelSender();

    void fire();

private:
    std::shared_ptr<detail::CancelState> state_;
};

class CancelReceiver {
public:
    explicit CancelReceiver(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
    // Completes once the sender fired or was dropped.
    brund::Task<CancelReason> wait() const;

private:
    std::shared_ptr<detail::CancelState> state_;
};

// A connected pair; the receiver wakes on `executor`.
std::pair<CancelSender, CancelReceiver> cancel_signal(asio::any_io_executor executor);

struct StreamCancelled {
    CancelReason reason;
};

using StreamOutcome = std::variant<QaAnswer, brund::ai::AiError, StreamCancelled>;

// Prepares the request with answer_question, streams the answer to
// `on_delta` and resolves its citations, unless `cancel` ends it first: the
// provider's request is then dropped, and pieces already handed on stay so.
brund::Task<StreamOutcome> answer_question_streaming(std::shared_ptr<const brund::ai::ChatProvider> provider,
                                                     MeetingQuestion question,
                                                     std::shared_ptr<const SegmentIndex> index,
                                                     brund::ai::DeltaSink on_delta, CancelReceiver cancel);

}  // namespace norv::ai
