// Racing a task against a timer: the task's result, or nothing when the
// time ran out first (the task is then cancelled, which drops a pending
// provider request).
#pragma once

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <variant>

#include "brund-support/runtime.h"

namespace norv::ai::detail {

inline brund::Task<void> sleep_for(std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
}

template <typename T>
brund::Task<std::optional<T>> race_limit(brund::Task<T> task, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    brund::Task<void> timer = sleep_for(limit);
    std::variant<T, std::monostate> first = co_await (std::move(task) || std::move(timer));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
}

template <typename T>
brund::Task<std::optional<T>> within(brund::Task<T> task, std::chrono::steady_clock::duration limit) {
    return brund::on_own_strand(race_limit(std::move(task), limit));
}

}  // namespace norv::ai::detail
