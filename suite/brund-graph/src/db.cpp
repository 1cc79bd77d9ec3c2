/*
 * Implements the connection and statement classes over SQLite. A connection owns its handle and a
 * cache of compiled statements; a statement either owns its SQLite object or borrows one from that
 * cache. Bind calls can be chained because their first failure is stored and comes out at the next
 * step. Typed reads look up a column by name in the current row and check its stored type before
 * fetching the value. Failures become graph errors with SQLite's code and message.
 */
#include "db.h"

#include <fmt/format.h>

namespace brund::graph {

std::expected<Db, GraphError> Db::open(const std::filesystem::path& path, int flags) {
    Db db;
    int rc = sqlite3_open_v2(path.c_str(), &db.db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually supplies a handle even when opening fails, and it carries the message.
        // The error is built before db goes out of scope, since its destructor closes that handle.
        GraphError err = db.db_ ? db.error(rc) : GraphError::sqlite(sqlite3_errstr(rc), rc);
        return std::unexpected(std::move(err));
    }
    sqlite3_extended_result_codes(db.db_, 1);
    return db;
}

// The cache moves with the handle its statements belong to. A Stmt keeps the address of its Db, so
// none may be in use across a move.
Db::Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Db::~Db() { close(); }

// Cached statements are finalized before the handle closes. A Stmt borrowed from the cache must be
// gone by then, because its destructor still resets the SQLite object.
void Db::close() {
    cache_.clear();
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

GraphError Db::error(int rc) const {
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    // The handle's extended code is used only if its low byte matches rc: for rc 5 the handle's
    // 261 is kept, since 261 & 0xff is 5. Otherwise it belongs to another call, and rc stands.
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    return GraphError::sqlite(msg ? msg : sqlite3_errstr(rc), code);
}

std::expected<void, GraphError> Db::exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

std::expected<Stmt, GraphError> Db::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the view need not end in a zero byte. Only the first statement of
    // the text is compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return Stmt(*this, stmt, true);
}

// The key is the exact SQL text. Two live Stmts for the same text would share one SQLite object,
// and the second call would reset the first one's row, so finish one before asking again.
std::expected<Stmt, GraphError> Db::cached(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(error(rc));
        it = cache_.emplace(std::string(sql), std::unique_ptr<sqlite3_stmt, StmtDeleter>(stmt)).first;
    }
    sqlite3_reset(it->second.get());
    sqlite3_clear_bindings(it->second.get());
    return Stmt(*this, it->second.get(), false);
}

// A borrowed statement goes back reset and without bindings, so it holds no read open and keeps no
// copied values while it waits in the cache.
Stmt::~Stmt() {
    if (stmt_ == nullptr) return;
    if (owned_) {
        sqlite3_finalize(stmt_);
    } else {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

namespace {
// Only the first failure is kept; later binds still run but cannot hide it.
void note_bind(std::expected<void, GraphError>& result, Db& db, int rc) {
    if (rc != SQLITE_OK && result) result = std::unexpected(db.error(rc));
}
}  // namespace

Stmt& Stmt::bind(int index, std::string_view text) {
    note_bind(bind_result_, *db_,
              sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}
Stmt& Stmt::bind(int index, std::int64_t value) {
    note_bind(bind_result_, *db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}
Stmt& Stmt::bind(int index, double value) {
    note_bind(bind_result_, *db_, sqlite3_bind_double(stmt_, index, value));
    return *this;
}
Stmt& Stmt::bind_null(int index) {
    note_bind(bind_result_, *db_, sqlite3_bind_null(stmt_, index));
    return *this;
}
Stmt& Stmt::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}
Stmt& Stmt::bind(int index, std::optional<double> value) { return value ? bind(index, *value) : bind_null(index); }

std::expected<bool, GraphError> Stmt::step() {
    // A failed bind stops the statement from running at all, on this and each later step.
    if (!bind_result_) return std::unexpected(bind_result_.error());
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(db_->error(rc));
}

std::expected<void, GraphError> Stmt::run() {
    for (;;) {
        auto more = step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
    }
}

// Gives the zero-based index of the first column with exactly this name; bind indexes, by
// contrast, start at 1.
std::expected<int, GraphError> Stmt::column(std::string_view name) const {
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        const char* col = sqlite3_column_name(stmt_, i);
        if (col != nullptr && name == col) return i;
    }
    return std::unexpected(GraphError::sqlite(fmt::format("no column named {}", name)));
}

std::string Stmt::text_at(int index) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Asked after sqlite3_column_text, which may convert the value to UTF-8 and so change its
    // length. With the length, zero bytes inside the text survive; NULL gives an empty string.
    int n = sqlite3_column_bytes(stmt_, index);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

namespace {
const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}
GraphError wrong_type(int index, std::string_view name, int t) {
    return GraphError::sqlite(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(t), index, name));
}
}  // namespace

std::expected<std::string, GraphError> Stmt::text(std::string_view name) const {
    auto i = column(name);
    if (!i) return std::unexpected(i.error());
    // Checked before reading because SQLite would otherwise convert: an integer 7 would pass as
    // the text "7".
    int t = type(*i);
    if (t != SQLITE_TEXT) return std::unexpected(wrong_type(*i, name, t));
    return text_at(*i);
}

std::expected<std::optional<std::string>, GraphError> Stmt::optional_text(std::string_view name) const {
    auto i = column(name);
    if (!i) return std::unexpected(i.error());
    int t = type(*i);
    if (t == SQLITE_NULL) return std::optional<std::string>();
    if (t != SQLITE_TEXT) return std::unexpected(wrong_type(*i, name, t));
    return std::optional<std::string>(text_at(*i));
}

std::expected<std::int64_t, GraphError> Stmt::integer(std::string_view name) const {
    auto i = column(name);
    if (!i) return std::unexpected(i.error());
    int t = type(*i);
    if (t != SQLITE_INTEGER) return std::unexpected(wrong_type(*i, name, t));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, *i));
}

std::expected<std::optional<double>, GraphError> Stmt::optional_real(std::string_view name) const {
    auto i = column(name);
    if (!i) return std::unexpected(i.error());
    int t = type(*i);
    if (t == SQLITE_NULL) return std::optional<double>();
    // SQLite may hold a whole number as INTEGER, so 3 is accepted and read as 3.0.
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(wrong_type(*i, name, t));
    return std::optional<double>(sqlite3_column_double(stmt_, *i));
}

}  // namespace brund::graph
