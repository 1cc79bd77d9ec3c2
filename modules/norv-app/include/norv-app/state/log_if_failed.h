// A write whose failure the caller cannot act on still reaches the log, with
// what it was and why it failed.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace norv {

// Anything with log_error(std::string): the AppState, a call import's host.
template <typename L>
concept ErrorLog = requires(L& log, std::string message) {
    log.log_error(std::move(message));
};

// "Write failed ({what}): {error}" at error level when `result` holds an
// error; true when it does not.
template <ErrorLog L, typename T, typename E>
bool log_if_failed(L& log, std::string_view what, const std::expected<T, E>& result) {
    if (result) return true;
    if constexpr (std::convertible_to<const E&, std::string_view>) {
        log.log_error(fmt::format("Write failed ({}): {}", what, std::string_view(result.error())));
    } else {
        log.log_error(fmt::format("Write failed ({}): {}", what, result.error().message()));
    }
    return false;
}

}  // namespace norv
