// A thin binding over SQLite's C interface: RAII connections and prepared
// statements, positional binding, typed column reads and errors as values.
//
// A Connection opened with OpenFlags::NoMutex has no internal locking: the
// caller must make sure only one thread uses it (and its statements) at a
// time. Statements must not outlive their connection.
//
// Connection::prepare_cached keeps a statement for the connection's life, so
// statements run on every call are compiled once. It takes only SQL fixed at
// compile time (CachedSql), which bounds the cache by the program's texts.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-sqlite/error.h"

// SQLite's handles, declared as <sqlite3.h> declares them, so that users of
// the binding do not include SQLite's header.
struct sqlite3;
struct sqlite3_stmt;

namespace brund::sqlite {

// SQLite's SQLITE_OPEN_* values (the binding checks them against its header).
enum class OpenFlags : int {
    ReadOnly = 0x1,
    ReadWrite = 0x2,
    Create = 0x4,
    Uri = 0x40,
    NoMutex = 0x8000,
    FullMutex = 0x10000,
};
constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
    return static_cast<OpenFlags>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr bool has_flag(OpenFlags flags, OpenFlags flag) {
    return (static_cast<int>(flags) & static_cast<int>(flag)) != 0;
}

struct OpenOptions {
    OpenFlags flags = OpenFlags::ReadWrite | OpenFlags::Create | OpenFlags::Uri | OpenFlags::NoMutex;
    // With OpenFlags::Create: a missing file is first created empty with
    // this mode (before the umask), so that SQLite's journal and WAL files,
    // which copy the file's mode, get it too. Ignored for URI names and
    // in-memory databases.
    std::optional<unsigned> create_mode;
};

// BLOB parameters.
struct Blob {
    std::span<const std::uint8_t> bytes;
};

// The value bound for an absent optional, or directly.
struct Null {};

class Connection;
class StatementCache;

// An SQL text known at compile time: a string literal, or a constexpr
// string_view of one. Anything built at run time does not compile, so a
// statement cache keyed by such texts cannot grow without bound.
class CachedSql {
public:
    template <std::size_t N>
    consteval CachedSql(const char (&text)[N]) : text_(text, N - 1) {}
    consteval CachedSql(std::string_view text) : text_(text) {}

    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// SQL joined at compile time from constexpr string_views (column lists and
// shared fragments), so that such texts can be cached too:
//   static constexpr std::string_view head = "SELECT ";
//   prepare_cached(joined_sql<head, COLUMNS, tail>)
template <const std::string_view&... Parts>
struct JoinedSql {
    static constexpr auto storage = [] {
        std::array<char, (Parts.size() + ... + 0) + 1> out{};
        std::size_t at = 0;
        ((std::copy(Parts.begin(), Parts.end(), out.begin() + at), at += Parts.size()), ...);
        return out;
    }();
    static constexpr std::string_view value{storage.data(), storage.size() - 1};
};

template <const std::string_view&... Parts>
inline constexpr std::string_view joined_sql = JoinedSql<Parts...>::value;

// A row of a statement positioned on it (valid until the next step or
// reset). Column indexes are 0-based.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int column_count() const;
    // Invalid column index when out of range.
    Result<ValueType> column_type(int index) const;
    std::string column_name(int index) const;
    Result<int> column_index(std::string_view name) const;

    // Strict reads: the storage class must match (or be NULL for the
    // optional forms), else invalid column type.
    Result<std::int64_t> get_int64(int index) const;
    Result<std::optional<std::int64_t>> get_optional_int64(int index) const;
    // REAL, or INTEGER converted to a double.
    Result<double> get_double(int index) const;
    Result<std::optional<double>> get_optional_double(int index) const;
    // TEXT that must be UTF-8 (a conversion failure otherwise).
    Result<std::string> get_text(int index) const;
    Result<std::optional<std::string>> get_optional_text(int index) const;
    Result<std::vector<std::uint8_t>> get_blob(int index) const;
    Result<std::optional<std::vector<std::uint8_t>>> get_optional_blob(int index) const;
    // INTEGER v as v != 0.
    Result<bool> get_bool(int index) const;

    // The same reads by column name (see column_index); a name the row does
    // not have is an invalid column name.
    Result<std::int64_t> get_int64(std::string_view name) const;
    Result<std::optional<std::int64_t>> get_optional_int64(std::string_view name) const;
    Result<double> get_double(std::string_view name) const;
    Result<std::optional<double>> get_optional_double(std::string_view name) const;
    Result<std::string> get_text(std::string_view name) const;
    Result<std::optional<std::string>> get_optional_text(std::string_view name) const;

    // The raw bytes of a TEXT or BLOB value (empty for others); no checks.
    std::string_view raw_bytes(int index) const;
    std::int64_t raw_int64(int index) const;
    double raw_double(int index) const;
    // The value as SQLite converts it to text: numbers in decimal, NULL as
    // empty; no checks.
    std::string as_text(int index) const;

    Error invalid_type(int index, ValueType type) const;
    Error conversion(int index, ValueType type, std::string cause) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    Result<void> check_index(int index) const;
    sqlite3_stmt* stmt_;
};

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)),
          db_(other.db_),
          cache_(std::exchange(other.cache_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameter indexes are 1-based, as SQLite counts them.
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, Blob blob);
    Result<void> bind(int index, const std::vector<std::uint8_t>& bytes) { return bind(index, Blob{bytes}); }
    Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, Null);
    template <typename T>
    Result<void> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, Null{});
    }
    Result<int> parameter_index(std::string_view name) const;  // ":name", "?3", ...
    int parameter_count() const;

    // Binds every argument in order, after checking that their number
    // matches the statement's parameters.
    template <typename... Args>
    Result<void> bind_all(const Args&... args) {
        if (auto r = check_parameter_count(sizeof...(Args)); !r) return r;
        int index = 0;
        Result<void> result;
        ((result ? (void)(result = bind(++index, args)) : (void)0), ...);
        return result;
    }

    // Advances: true when positioned on a row, false when done.
    Result<bool> step();
    Row row() const { return Row(stmt_); }
    void reset();

    // Steps to the end; a row is the error "Execute returned results".
    Result<void> execute();

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db, StatementCache* cache = nullptr)
        : stmt_(stmt), db_(db), cache_(cache) {}
    Result<void> check(int rc) const;
    Result<void> check_parameter_count(int got) const;
    // Finalizes an owned statement; resets a cached one and gives it back.
    void release();

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    StatementCache* cache_ = nullptr;  // set while lent by the connection's cache
};

class Connection {
public:
    static Result<Connection> open(const std::string& path, const OpenOptions& options = {});

    Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    explicit operator bool() const { return db_ != nullptr; }
    void close();

    Result<void> set_busy_timeout(std::chrono::milliseconds timeout);

    // One statement; white space and comments may follow it, another
    // statement is an error.
    Result<Statement> prepare(std::string_view sql);

    // Like prepare, but the compiled statement stays with the connection
    // until close and is reset (bindings cleared) when the returned
    // Statement goes away. Asking for the same text while that Statement is
    // still alive gives a separate, uncached statement. Every Statement
    // from here must be gone before close() (debug builds assert it); one
    // left over is finalized when it goes away.
    Result<Statement> prepare_cached(CachedSql sql);

    // Runs any number of statements, ignoring their rows.
    Result<void> execute_batch(std::string_view sql);

    // One statement run for its effect; rows are an error.
    template <typename... Args>
    Result<void> execute(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(std::move(stmt).error());
        if (auto r = stmt->bind_all(args...); !r) return r;
        return stmt->execute();
    }

    // Exactly one row expected, mapped by map(const Row&) -> expected<T, E>
    // (E constructible from Error); rows after the first are not read.
    template <typename F, typename... Args>
    auto query_row(std::string_view sql, F&& map, const Args&... args)
        -> std::invoke_result_t<F, const Row&> {
        using R = std::invoke_result_t<F, const Row&>;
        using E = typename R::error_type;
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(E(std::move(stmt).error()));
        if (auto r = stmt->bind_all(args...); !r) return std::unexpected(E(std::move(r).error()));
        auto has = stmt->step();
        if (!has) return std::unexpected(E(std::move(has).error()));
        if (!*has) return std::unexpected(E(Error(Error::NoRows{})));
        return map(stmt->row());
    }

    // Every row mapped by map(const Row&) -> expected<T, E>, in order; the
    // first failure ends the query.
    template <typename F, typename... Args>
    auto query_all(std::string_view sql, F&& map, const Args&... args)
        -> std::expected<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>,
                         typename std::invoke_result_t<F, const Row&>::error_type> {
        using R = std::invoke_result_t<F, const Row&>;
        using T = typename R::value_type;
        using E = typename R::error_type;
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(E(std::move(stmt).error()));
        if (auto r = stmt->bind_all(args...); !r) return std::unexpected(E(std::move(r).error()));
        std::vector<T> out;
        for (;;) {
            auto has = stmt->step();
            if (!has) return std::unexpected(E(std::move(has).error()));
            if (!*has) break;
            auto value = map(stmt->row());
            if (!value) return std::unexpected(std::move(value).error());
            out.push_back(std::move(*value));
        }
        return out;
    }

    bool is_autocommit() const;
    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;

    // The connection's current error for a failed call's result code.
    Error error_for(int rc) const;

    sqlite3* raw() const { return db_; }

private:
    explicit Connection(sqlite3* db);
    Result<Statement> prepare_checked(std::string_view sql, unsigned prepare_flags);
    sqlite3* db_ = nullptr;
    // On the heap, so that lent statements keep a stable pointer to it
    // while the connection object moves.
    std::unique_ptr<StatementCache> cache_;
};

// Column readers usable as query_row/query_all mappers.
inline Result<std::int64_t> int64_column0(const Row& row) {
    return row.get_int64(0);
}
inline Result<std::string> text_column0(const Row& row) {
    return row.get_text(0);
}

// Online copy of the main database of `source` into `target_path` with
// SQLite's backup interface, `pages_per_step` pages at a time, without
// pausing. A target file that exists is overwritten. BUSY and LOCKED end
// the copy at once.
Result<void> backup_to_file(Connection& source, const std::string& target_path,
                            const OpenOptions& target_options, int pages_per_step = 100);

// Quotes an SQL identifier: double quotes doubled, the whole enclosed in
// double quotes.
std::string quote_identifier(std::string_view name);

}  // namespace brund::sqlite
