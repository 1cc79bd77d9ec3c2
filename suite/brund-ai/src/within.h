// Time limits for the local runtime client's waits.
#pragma once

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <expected>
#include <system_error>

#include "brund-ai/protocol.h"
#include "brund-support/runtime.h"

namespace brund::ai::detail {

// Sleeps; a cancelled sleep just ends early.
inline Task<void> sleep_for(std::chrono::steady_clock::duration pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

template <typename T>
Task<std::expected<T, AiError>> race_limit(std::chrono::steady_clock::duration limit,
                                           Task<std::expected<T, AiError>> work) {
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (std::move(work) || sleep_for(limit));
    if (first.index() == 1) co_return std::unexpected(AiError::timed_out());
    co_return std::move(std::get<0>(first));
}

// `work`'s result, or TimedOut once `limit` has passed; the work is then
// cancelled (its socket operations end) and what it held is released.
template <typename T>
Task<std::expected<T, AiError>> within(std::chrono::steady_clock::duration limit,
                                       Task<std::expected<T, AiError>> work) {
    return on_own_strand(race_limit(limit, std::move(work)));
}

}  // namespace brund::ai::detail
