// Readable failure output for AI results in tests.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <type_traits>

#include "brund-ai/protocol.h"

namespace brund::ai {

inline void PrintTo(const AiError& error, std::ostream* os) {
    *os << "AiError(" << error.message() << ")";
}

// Sits in the namespace of AiError, where GoogleTest's argument-dependent lookup finds it.
template <class T>
void PrintTo(const std::expected<T, AiError>& result, std::ostream* os) {
    if (result) {
        // Must be if constexpr: a void result has no value, so *result would not compile for it.
        if constexpr (std::is_void_v<T>) {
            *os << "ok";
        } else {
            *os << testing::PrintToString(*result);
        }
    } else {
        PrintTo(result.error(), os);
    }
}

}  // namespace brund::ai
