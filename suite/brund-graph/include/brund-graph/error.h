// The one error type of the suite graph store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace brund::sqlite {
class Error;
}

namespace brund::graph {

enum class GraphErrorKind {
    ContainerUnavailable,
    StoreUnavailable,
    EventLogGap,
    LockTimeout,
    EmptyProjectName,
    Sqlite,
    Io,
    Json,
};

// GCC 12 at -O3 takes moving or destroying value_ for a read of an unset member: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
class GraphError {
public:
    // The binding's failures convert implicitly, so BRUND_TRY passes them on.
    GraphError(const sqlite::Error& error);

    static GraphError container_unavailable() { return GraphError(ContainerUnavailable{}); }
    static GraphError store_unavailable(std::string reason) {
        return GraphError(StoreUnavailable{std::move(reason)});
    }
    static GraphError event_log_gap(std::int64_t min_seq) { return GraphError(EventLogGap{min_seq}); }
    static GraphError lock_timeout(std::string lock_name) {
        return GraphError(LockTimeout{std::move(lock_name)});
    }
    static GraphError empty_project_name() { return GraphError(EmptyProjectName{}); }
    // `code`: the extended SQLite result code, 0 for a failure of the binding
    // itself (a conversion error, for one).
    static GraphError sqlite(std::string text, int code = 0) {
        return GraphError(Sqlite{std::move(text), code});
    }
    static GraphError io(std::string text) { return GraphError(Io{std::move(text), {}}); }
    // `context` names the step and the file ("create folder /x/y"), for
    // log_text(); message() leaves it out.
    static GraphError io(std::string text, std::string context) {
        return GraphError(Io{std::move(text), std::move(context)});
    }
    static GraphError io_errno(int error_number);
    static GraphError json(std::string text) { return GraphError(Json{std::move(text)}); }

    GraphErrorKind kind() const { return static_cast<GraphErrorKind>(value_.index()); }
    // The reason of StoreUnavailable, the lock file name of LockTimeout,
    // the binding's or the system's text of Sqlite, Io and Json; empty for
    // the others.
    std::string_view detail() const;
    // minSeq of EventLogGap, else 0.
    std::int64_t min_seq() const;
    // The extended SQLite result code of Sqlite, else 0.
    int sqlite_code() const;

    // True for SQLITE_BUSY and SQLITE_LOCKED in any extended form.
    bool is_busy() const;

    // The text callers log and show, e.g. "lock timeout: core.oslock".
    std::string message() const;
    // message() after the context when there is one, for log lines:
    // "create folder /x: I/O error: Permission denied".
    std::string log_text() const;

private:
    struct ContainerUnavailable {};
    struct StoreUnavailable {
        std::string reason;
    };
    struct EventLogGap {
        std::int64_t min_seq = 0;
    };
    struct LockTimeout {
        std::string lock_name;
    };
    struct EmptyProjectName {};
    struct Sqlite {
        std::string text;
        int code = 0;
    };
    struct Io {
        std::string text;
        std::string context;
    };
    struct Json {
        std::string text;
    };
    // In the order of GraphErrorKind.
    using Value = std::variant<ContainerUnavailable, StoreUnavailable, EventLogGap, LockTimeout,
                               EmptyProjectName, Sqlite, Io, Json>;

    explicit GraphError(Value value) : value_(std::move(value)) {}

    Value value_;
};
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

inline std::string graph_error_display(const GraphError& error) {
    return error.message();
}

}  // namespace brund::graph
