// Early return for std::expected: BRUND_TRY(expr) yields the value of a
// successful expression and returns its error from the enclosing function
// otherwise. The enclosing function's error type must be constructible from
// the expression's error type.
//
// `expr` must be a prvalue or an xvalue: taking the value moves out of the
// result, which would silently empty a named `std::expected` the caller still
// holds. Write BRUND_TRY(std::move(result)) when that is meant.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#define BRUND_TRY(expr)                                                         \
    ({                                                                          \
        auto&& brund_try_result_ = (expr);                                      \
        static_assert(!std::is_lvalue_reference_v<decltype(brund_try_result_)>, \
                      "BRUND_TRY needs a temporary; std::move a named result"); \
        if (!brund_try_result_) {                                               \
            return std::unexpected(std::move(brund_try_result_).error());       \
        }                                                                       \
        std::move(brund_try_result_).value();                                   \
    })
