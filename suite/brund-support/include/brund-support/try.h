// Early return for std::expected: NORV_TRY(expr) yields the value of a
// successful expression and returns its error from the enclosing function
// otherwise. The enclosing function's error type must be constructible from
// the expression's error type.
#pragma once

#include <expected>
#include <utility>

#define NORV_TRY(expr)                                               \
    ({                                                               \
        auto&& norv_try_result_ = (expr);                            \
        if (!norv_try_result_) {                                     \
            return std::unexpected(std::move(norv_try_result_).error()); \
        }                                                            \
        std::move(norv_try_result_).value();                         \
    })
