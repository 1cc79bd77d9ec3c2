#include "brund-graph/error.h"

#include <sqlite3.h>

#include <cstring>

#include <fmt/format.h>

#include "brund-sqlite/sqlite.h"

namespace brund::graph {

GraphError::GraphError(const sqlite::Error& error)
    : kind(GraphErrorKind::sqlite),
      detail(error.text()),
      sqlite_code(error.primary_code() == SQLITE_OK ? 0 : error.extended_code) {}

GraphError GraphError::io_errno(int error_number) { return io(std::strerror(error_number)); }

bool GraphError::is_busy() const {
    if (kind != GraphErrorKind::sqlite) return false;
    int primary = sqlite_code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string GraphError::log_text() const { return context.empty() ? message() : context + ": " + message(); }

std::string GraphError::message() const {
    switch (kind) {
        case GraphErrorKind::container_unavailable: return "brund container unavailable";
        case GraphErrorKind::store_unavailable: return fmt::format("store unavailable: {}", detail);
        case GraphErrorKind::event_log_gap:
            return fmt::format("event log gap: requested sequence precedes minSeq {}", min_seq);
        case GraphErrorKind::lock_timeout: return fmt::format("lock timeout: {}", detail);
        case GraphErrorKind::empty_project_name: return "Project name must not be empty";
        case GraphErrorKind::sqlite: return fmt::format("database error: {}", detail);
        case GraphErrorKind::io: return fmt::format("I/O error: {}", detail);
        case GraphErrorKind::json: return fmt::format("JSON error: {}", detail);
    }
    return {};
}

}  // namespace brund::graph
