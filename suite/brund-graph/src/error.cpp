/*
 * Builds GraphError values and answers questions about them. The error is a variant with one
 * alternative per kind, and each accessor falls back to empty text or 0 when the held kind has no
 * such value, so callers may ask without checking the kind first. message gives the readable text
 * and log_text builds on it.
 */
#include "brund-graph/error.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstring>
#include <type_traits>

#include "brund-sqlite/error.h"

namespace brund::graph {

GraphError::GraphError(const sqlite::Error& error) : value_(Sqlite{error.text(), error.extended_code()}) {}

GraphError GraphError::io_errno(int error_number) {
    return io(std::strerror(error_number));
}

// The view points into this error, so it must not outlive it.
std::string_view GraphError::detail() const {
    return std::visit(
        [](const auto& e) -> std::string_view {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, StoreUnavailable>) {
                return e.reason;
            } else if constexpr (std::is_same_v<T, LockTimeout>) {
                // The last named case covers any kind with a text member, such as Sqlite, Io and
                // Json.
                return e.lock_name;
            } else if constexpr (requires { e.text; }) {
                return e.text;
            } else {
                return {};
            }
        },
        value_);
}

std::int64_t GraphError::min_seq() const {
    const auto* gap = std::get_if<EventLogGap>(&value_);
    return gap ? gap->min_seq : 0;
}

int GraphError::sqlite_code() const {
    const auto* e = std::get_if<Sqlite>(&value_);
    return e ? e->code : 0;
}

bool GraphError::is_busy() const {
    // The stored code is the extended one, whose low byte is the primary code: 517
    // (SQLITE_BUSY_SNAPSHOT) & 0xff is 5, SQLITE_BUSY. Other kinds of error give 0, so a
    // LockTimeout does not count as busy.
    const int primary = sqlite_code() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string GraphError::message() const {
    // There is no catch-all overload, so a new kind does not compile until it has a message.
    struct Visitor {
        std::string operator()(const ContainerUnavailable&) const { return "brund container unavailable"; }
        std::string operator()(const StoreUnavailable& e) const {
            return fmt::format("store unavailable: {}", e.reason);
        }
        std::string operator()(const EventLogGap& e) const {
            return fmt::format("event log gap: requested sequence precedes minSeq {}", e.min_seq);
        }
        std::string operator()(const LockTimeout& e) const {
            return fmt::format("lock timeout: {}", e.lock_name);
        }
        std::string operator()(const EmptyProjectName&) const { return "Project name must not be empty"; }
        std::string operator()(const Sqlite& e) const { return fmt::format("database error: {}", e.text); }
        std::string operator()(const Io& e) const { return fmt::format("I/O error: {}", e.text); }
        std::string operator()(const Json& e) const { return fmt::format("JSON error: {}", e.text); }
    };
    return std::visit(Visitor{}, value_);
}

std::string GraphError::log_text() const {
    const auto* io = std::get_if<Io>(&value_);
    // Only an I/O error with a context gets the prefix, as in "context: I/O error: text".
    return io && !io->context.empty() ? io->context + ": " + message() : message();
}

}  // namespace brund::graph
