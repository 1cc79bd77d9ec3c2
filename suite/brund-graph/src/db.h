// A small RAII layer over the SQLite C API for the graph store: connections,
// prepared statements with a per-connection cache, and typed reads of a row
// by column name that fail with the binding's texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "brund-graph/error.h"

namespace brund::graph {

class Stmt;

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class Db {
public:
    static constexpr int read_write_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                            SQLITE_OPEN_NOMUTEX;  // 0x8046
    static constexpr int read_only_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;  // 0x8041

    static std::expected<Db, GraphError> open(const std::filesystem::path& path, int flags);

    Db() = default;
    Db(Db&&) noexcept;
    Db& operator=(Db&&) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    sqlite3* handle() const { return db_; }
    GraphError error(int rc) const;

    std::expected<void, GraphError> exec(const char* sql);
    std::expected<Stmt, GraphError> prepare(std::string_view sql);
    // Statement kept for the life of the connection; reset before it is handed out.
    std::expected<Stmt, GraphError> cached(std::string_view sql);

    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    int changes() const { return sqlite3_changes(db_); }

private:
    void close();
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<sqlite3_stmt, StmtDeleter>, std::less<>> cache_;
};

// A prepared statement; either owned or borrowed from a connection's cache.
class Stmt {
public:
    Stmt(Db& db, sqlite3_stmt* stmt, bool owned) : db_(&db), stmt_(stmt), owned_(owned) {}
    Stmt(Stmt&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& operator=(Stmt&&) = delete;
    ~Stmt();

    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Stmt& bind(int index, std::int64_t value);
    Stmt& bind(int index, double value);
    Stmt& bind_null(int index);
    Stmt& bind(int index, const std::optional<std::string>& text);
    Stmt& bind(int index, std::optional<double> value);

    // True when a row is ready, false when done.
    std::expected<bool, GraphError> step();
    // Steps to the end; for statements without rows.
    std::expected<void, GraphError> run();

    // ---- the current row ----
    std::expected<int, GraphError> column(std::string_view name) const;
    int type(int index) const { return sqlite3_column_type(stmt_, index); }
    std::expected<std::string, GraphError> text(std::string_view name) const;
    std::expected<std::optional<std::string>, GraphError> optional_text(std::string_view name) const;
    std::expected<std::int64_t, GraphError> integer(std::string_view name) const;
    // A real column also accepts INTEGER.
    std::expected<std::optional<double>, GraphError> optional_real(std::string_view name) const;
    std::string text_at(int index) const;
    sqlite3_stmt* handle() const { return stmt_; }

private:
    Db* db_;
    sqlite3_stmt* stmt_;
    bool owned_;
    std::expected<void, GraphError> bind_result_;
};

}  // namespace brund::graph
