// The one error type of the suite graph store.
#pragma once

#include <cstdint>
#include <string>

namespace brund::sqlite {
struct Error;
}

namespace brund::graph {

enum class GraphErrorKind {
    container_unavailable,
    store_unavailable,
    event_log_gap,
    lock_timeout,
    empty_project_name,
    sqlite,
    io,
    json,
};

struct GraphError {
    GraphErrorKind kind = GraphErrorKind::io;
    // The reason of store_unavailable, the lock file name of lock_timeout,
    // the binding's or the system's text of sqlite, io and json.
    std::string detail;
    // minSeq of event_log_gap.
    std::int64_t min_seq = 0;
    // Primary and extended SQLite result codes of sqlite (0 when the error
    // was made by the binding itself, e.g. a conversion error).
    int sqlite_code = 0;
    // The step and the file of an io error ("create folder /x/y"), for
    // log_text(); message() leaves it out.
    std::string context;

    GraphError() = default;
    GraphError(GraphErrorKind kind, std::string detail, std::int64_t min_seq = 0, int sqlite_code = 0)
        : kind(kind), detail(std::move(detail)), min_seq(min_seq), sqlite_code(sqlite_code) {}
    // The binding's failures convert implicitly, so NORV_TRY passes them on.
    GraphError(const sqlite::Error& error);

    static GraphError container_unavailable() { return {GraphErrorKind::container_unavailable, {}}; }
    static GraphError store_unavailable(std::string reason) {
        return {GraphErrorKind::store_unavailable, std::move(reason)};
    }
    static GraphError event_log_gap(std::int64_t min_seq) { return {GraphErrorKind::event_log_gap, {}, min_seq}; }
    static GraphError lock_timeout(std::string lock_name) {
        return {GraphErrorKind::lock_timeout, std::move(lock_name)};
    }
    static GraphError empty_project_name() { return {GraphErrorKind::empty_project_name, {}}; }
    static GraphError sqlite(std::string text, int code = 0) { return {GraphErrorKind::sqlite, std::move(text), 0, code}; }
    static GraphError io(std::string text) { return {GraphErrorKind::io, std::move(text)}; }
    static GraphError io(std::string text, std::string context) {
        GraphError e{GraphErrorKind::io, std::move(text)};
        e.context = std::move(context);
        return e;
    }
    static GraphError io_errno(int error_number);
    static GraphError json(std::string text) { return {GraphErrorKind::json, std::move(text)}; }

    // True for SQLITE_BUSY and SQLITE_LOCKED in any extended form.
    bool is_busy() const;

    // The text callers log and show, e.g. "lock timeout: core.oslock".
    std::string message() const;
    // message() after the context when there is one, for log lines:
    // "create folder /x: I/O error: Permission denied".
    std::string log_text() const;
};

inline std::string graph_error_display(const GraphError& error) { return error.message(); }

}  // namespace brund::graph
