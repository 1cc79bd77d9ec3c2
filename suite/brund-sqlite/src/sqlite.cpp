/*
 * Wraps the SQLite C API in owning connection and statement objects whose failures come back as
 * values. A Connection opens the database and prepares SQL, a Statement takes bound values and
 * steps, and a Row reads the current row, with typed getters that check index and type. Connection
 * and cached statements share a StatementCache, which lends a prepared statement to one Statement
 * at a time and takes it back on release. SQLite keeps only the latest error on the connection, so
 * it is read right after the failing call. Statements should be released before their connection
 * closes.
 */
#include "brund-sqlite/sqlite.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "brund-support/text.h"

namespace brund::sqlite {

// open() casts these flags to int and hands them to sqlite3_open_v2 unchanged, so the numbers must
// agree.
static_assert(static_cast<int>(OpenFlags::ReadOnly) == SQLITE_OPEN_READONLY);
static_assert(static_cast<int>(OpenFlags::ReadWrite) == SQLITE_OPEN_READWRITE);
static_assert(static_cast<int>(OpenFlags::Create) == SQLITE_OPEN_CREATE);
static_assert(static_cast<int>(OpenFlags::Uri) == SQLITE_OPEN_URI);
static_assert(static_cast<int>(OpenFlags::NoMutex) == SQLITE_OPEN_NOMUTEX);
static_assert(static_cast<int>(OpenFlags::FullMutex) == SQLITE_OPEN_FULLMUTEX);

// Statements prepared once per connection: every one the cache holds, and
// which of them a Statement currently has. The keys are compile-time texts,
// so they need no copy.
class StatementCache {
public:
    // Finalizes lent statements too, so close() destroys the cache only when none is out. After
    // orphan() the map is empty and this loop does nothing.
    ~StatementCache() {
        for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    }

    // The connection closes while statements are still lent: finalize the
    // others and leave the lent ones to their Statements, the last of which
    // frees the cache. sqlite3_close_v2 keeps the connection until then.
    void orphan() {
        for (auto& [sql, stmt] : statements) {
            if (!lent.contains(stmt)) sqlite3_finalize(stmt);
        }
        statements.clear();
        orphaned = true;
    }

    std::map<std::string_view, sqlite3_stmt*> statements;
    // A subset of the mapped statements until orphan() clears the map; from then on it alone tells
    // which statements are still to be finalized.
    std::set<sqlite3_stmt*> lent;
    bool orphaned = false;
};

std::string_view value_type_name(ValueType type) {
    switch (type) {
        case ValueType::Null:
            return "Null";
        case ValueType::Integer:
            return "Integer";
        case ValueType::Real:
            return "Real";
        case ValueType::Text:
            return "Text";
        case ValueType::Blob:
            return "Blob";
    }
    return "Null";
}

std::string Utf8Error::message() const {
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

// Returns nothing for well-formed UTF-8, else where the first bad sequence starts and its length.
// At the top of the loop i is on a character boundary, so it is also the length of the valid part.
// The bytes 61 E2 82 give index 1 and no length, since the text ends early; 61 E2 82 41 gives
// index 1 and length 2, since 41 cannot continue the sequence.
std::optional<Utf8Error> check_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Most stored text is ASCII: eight bytes at a time while it is.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            // A byte has its top bit set exactly when it is not ASCII, so one mask tests eight
            // bytes in either byte order. A block with a non-ASCII byte falls through to the
            // byte-wise path.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        // The narrowed second byte keeps out overlong forms (after E0 and F0), surrogates (after
        // ED) and values above U+10FFFF (after F4). ED A0 80, which would be U+D800, stops at A0
        // with length 1.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            width = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            width = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            width = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return Utf8Error{i, 1};
        }
        // The second byte has the narrowed range, later ones the plain one.
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= n) return Utf8Error{i, std::nullopt};
            const unsigned char c = s[i + k];
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) return Utf8Error{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

// ---- Row ---------------------------------------------------------------------

namespace {

ValueType type_of(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
        case SQLITE_INTEGER:
            return ValueType::Integer;
        case SQLITE_FLOAT:
            return ValueType::Real;
        case SQLITE_TEXT:
            return ValueType::Text;
        case SQLITE_BLOB:
            return ValueType::Blob;
        default:
            return ValueType::Null;
    }
}

}  // namespace

int Row::column_count() const {
    return sqlite3_column_count(stmt_);
}

// SQLite leaves reading a column outside the row undefined, so the typed getters come through here
// first.
Result<void> Row::check_index(int index) const {
    if (index < 0 || index >= column_count()) return std::unexpected(Error::InvalidColumnIndex{index});
    return {};
}

Result<ValueType> Row::column_type(int index) const {
    if (auto r = check_index(index); !r) return std::unexpected(std::move(r).error());
    return type_of(stmt_, index);
}

std::string Row::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

Result<int> Row::column_index(std::string_view name) const {
    // Names compare as SQLite compares them, ASCII letters without case.
    const int count = column_count();
    for (int i = 0; i < count; ++i) {
        const char* n = sqlite3_column_name(stmt_, i);
        if (n && equals_ignore_ascii_case(n, name)) return i;
    }
    return std::unexpected(Error::InvalidColumnName{std::string(name)});
}

Error Row::invalid_type(int index, ValueType type) const {
    return Error::InvalidColumnType{index, column_name(index), type};
}

Error Row::conversion(int index, ValueType type, std::string cause) const {
    return Error::Conversion{index, type, std::move(cause)};
}

// The view points into memory that SQLite owns: copy it before the statement steps, resets or goes
// away. A number or NULL gives an empty view rather than being converted to text.
std::string_view Row::raw_bytes(int index) const {
    const auto type = type_of(stmt_, index);
    if (type == ValueType::Text) {
        // The length is asked for after the pointer, because fetching the text may convert it and
        // change its size.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
    }
    if (type == ValueType::Blob) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
        return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
    }
    return {};
}

std::int64_t Row::raw_int64(int index) const {
    return sqlite3_column_int64(stmt_, index);
}
double Row::raw_double(int index) const {
    return sqlite3_column_double(stmt_, index);
}

Result<std::optional<std::int64_t>> Row::get_optional_int64(int index) const {
    auto type = column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == ValueType::Null) return std::nullopt;
    if (*type != ValueType::Integer) return std::unexpected(invalid_type(index, *type));
    return sqlite3_column_int64(stmt_, index);
}

Result<std::int64_t> Row::get_int64(int index) const {
    auto type = column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type != ValueType::Integer) return std::unexpected(invalid_type(index, *type));
    return sqlite3_column_int64(stmt_, index);
}

Result<std::optional<double>> Row::get_optional_double(int index) const {
    auto type = column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == ValueType::Null) return std::nullopt;
    // Integers widen instead of being refused. Above 2^53 this can round: 9007199254740993 becomes
    // 9007199254740992.
    if (*type == ValueType::Integer) return static_cast<double>(sqlite3_column_int64(stmt_, index));
    if (*type != ValueType::Real) return std::unexpected(invalid_type(index, *type));
    return sqlite3_column_double(stmt_, index);
}

Result<double> Row::get_double(int index) const {
    auto v = get_optional_double(index);
    if (!v) return std::unexpected(std::move(v).error());
    // NULL is a success for the optional getter but an error here, reported as type Null at this
    // column.
    if (!*v) return std::unexpected(invalid_type(index, ValueType::Null));
    return **v;
}

Result<std::optional<std::string>> Row::get_optional_text(int index) const {
    auto type = column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == ValueType::Null) return std::nullopt;
    if (*type != ValueType::Text) return std::unexpected(invalid_type(index, *type));
    auto bytes = raw_bytes(index);
    // SQLite stores text without checking its encoding, so it is checked before it leaves as a
    // string; bad bytes become a conversion error that says where they are.
    if (auto bad = check_utf8(bytes))
        return std::unexpected(conversion(index, ValueType::Text, bad->message()));
    return std::string(bytes);
}

Result<std::string> Row::get_text(int index) const {
    auto v = get_optional_text(index);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::unexpected(invalid_type(index, ValueType::Null));
    return std::move(**v);
}

Result<std::optional<std::vector<std::uint8_t>>> Row::get_optional_blob(int index) const {
    auto type = column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == ValueType::Null) return std::nullopt;
    if (*type != ValueType::Blob) return std::unexpected(invalid_type(index, *type));
    auto bytes = raw_bytes(index);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<std::vector<std::uint8_t>> Row::get_blob(int index) const {
    auto type = column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    // Ruling NULL out first means that the optional is filled when it is dereferenced below.
    if (*type == ValueType::Null) return std::unexpected(invalid_type(index, *type));
    auto v = get_optional_blob(index);
    if (!v) return std::unexpected(std::move(v).error());
    return std::move(**v);
}

Result<bool> Row::get_bool(int index) const {
    auto v = get_int64(index);
    if (!v) return std::unexpected(std::move(v).error());
    return *v != 0;
}

// Lets SQLite convert what the column holds: 42 gives the text 42 and NULL an empty string. The
// conversion can change what column_type reports, so ask for the type first.
std::string Row::as_text(int index) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
}

namespace {

// The int parameter in the type of read picks the index overload, so the named getters share the
// checks of the indexed ones and do not call themselves.
template <typename T>
Result<T> by_name(const Row& row, std::string_view name, Result<T> (Row::*read)(int) const) {
    auto index = row.column_index(name);
    if (!index) return std::unexpected(std::move(index).error());
    return (row.*read)(*index);
}

}  // namespace

Result<std::int64_t> Row::get_int64(std::string_view name) const {
    return by_name<std::int64_t>(*this, name, &Row::get_int64);
}
Result<std::optional<std::int64_t>> Row::get_optional_int64(std::string_view name) const {
    return by_name<std::optional<std::int64_t>>(*this, name, &Row::get_optional_int64);
}
Result<double> Row::get_double(std::string_view name) const {
    return by_name<double>(*this, name, &Row::get_double);
}
Result<std::optional<double>> Row::get_optional_double(std::string_view name) const {
    return by_name<std::optional<double>>(*this, name, &Row::get_optional_double);
}
Result<std::string> Row::get_text(std::string_view name) const {
    return by_name<std::string>(*this, name, &Row::get_text);
}
Result<std::optional<std::string>> Row::get_optional_text(std::string_view name) const {
    return by_name<std::optional<std::string>>(*this, name, &Row::get_optional_text);
}

// ---- Statement -----------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        cache_ = std::exchange(other.cache_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

// Once the connection has closed, the statement is finalized here and the last one out deletes the
// cache, which close() gave up owning. A statement lent by a live cache is reset and becomes
// available again, and one from a plain prepare() is finalized. A second call, or one on a
// moved-from object, returns at once.
void Statement::release() {
    if (!stmt_) return;
    if (cache_ && cache_->orphaned) {
        sqlite3_finalize(stmt_);
        cache_->lent.erase(stmt_);
        if (cache_->lent.empty()) delete cache_;
    } else if (cache_) {
        // Reset first: a half-read query would otherwise keep its read lock, and the next borrower
        // would find old values bound.
        reset();
        cache_->lent.erase(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cache_ = nullptr;
}

Result<void> Statement::check(int rc) const {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(Error::from_code(sqlite3_extended_errcode(db_), std::string(sqlite3_errmsg(db_))));
}

Result<void> Statement::check_parameter_count(int got) const {
    const int needed = parameter_count();
    if (got == needed) return {};
    return std::unexpected(Error::WrongParameterCount{got, needed});
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(stmt_);
}

// The name includes its prefix, as in :id. Indexes start at 1, so 0 means not found. The copy
// supplies the terminating zero that a view may lack.
Result<int> Statement::parameter_index(std::string_view name) const {
    const int i = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (i == 0) return std::unexpected(Error::InvalidParameterName{std::string(name)});
    return i;
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return check(sqlite3_bind_int64(stmt_, index, value));
}
Result<void> Statement::bind(int index, double value) {
    return check(sqlite3_bind_double(stmt_, index, value));
}
Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // as soon as bind returns.
    return check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, Blob blob) {
    // A null pointer would bind NULL; an empty BLOB must stay a BLOB.
    static const std::uint8_t empty = 0;
    const void* data = blob.bytes.empty() ? &empty : blob.bytes.data();
    return check(sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind(int index, Null) {
    return check(sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(Error::from_code(sqlite3_extended_errcode(db_), std::string(sqlite3_errmsg(db_))));
}

// sqlite3_reset keeps bound values, so they are cleared separately. Its return code only repeats
// the failure of the last step, which step() has reported already.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Steps once and does not reset, so call reset() before binding new values. A statement that
// yields a row, such as a SELECT, is an error.
Result<void> Statement::execute() {
    auto has = step();
    if (!has) return std::unexpected(std::move(has).error());
    if (*has) return std::unexpected(Error::ExecuteReturnedResults{});
    return {};
}

// ---- Connection ----------------------------------------------------------------

namespace {

bool is_plain_file_name(const std::string& path) {
    return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

}  // namespace

Result<Connection> Connection::open(const std::string& path, const OpenOptions& options) {
    if (auto nul = path.find('\0'); nul != std::string::npos) {
        return std::unexpected(Error::NulInText{static_cast<int>(nul)});
    }
    // Creates the file with the wanted permissions before SQLite can create it with its own.
    // O_EXCL limits this to new files: one that exists fails with EEXIST, keeps its mode and is
    // opened below. SQLite treats the empty file as a new database.
    if (options.create_mode && has_flag(options.flags, OpenFlags::Create) && is_plain_file_name(path)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, *options.create_mode);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EEXIST) {
            // Saved at once, since building the message could overwrite errno.
            const int os_error = errno;
            return std::unexpected(Error::Sqlite{
                SQLITE_CANTOPEN, fmt::format("unable to open database file: {}", path), os_error});
        }
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, static_cast<int>(options.flags), nullptr);
    if (rc != SQLITE_OK) {
        Error::Sqlite e{rc, std::nullopt, 0};
        // SQLite usually hands back a handle even when opening fails, and the details sit on it,
        // so they are copied out before it is closed. Without a handle only rc is known, and
        // closing null does nothing.
        if (db) {
            e.extended_code = sqlite3_extended_errcode(db);
            e.message = std::string(sqlite3_errmsg(db));
            if ((e.extended_code & 0xff) == SQLITE_CANTOPEN) e.os_error = sqlite3_system_errno(db);
        }
        sqlite3_close(db);
        return std::unexpected(std::move(e));
    }
    // From here on return codes may be extended ones, so comparing them with a primary code takes
    // a mask of 0xff.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}
Connection::Connection() = default;
// The cache stays at its heap address, so Statements that point to it survive the move.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

// Can be called again, as both members are empty afterwards. Cached statements are finalized
// before the connection goes. With one still lent, builds with assertions stop here; others hand
// the cache over to the lent Statements.
void Connection::close() {
    if (cache_ && !cache_->lent.empty()) {
        assert(!"a cached statement outlives its connection's close()");
        cache_.release()->orphan();
    }
    cache_.reset();
    if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

// rc counts only when there is no handle; otherwise code and message come from the connection's
// latest error.
Error Connection::error_for(int rc) const {
    if (!db_) return Error::from_code(rc);
    return Error::from_code(sqlite3_extended_errcode(db_), std::string(sqlite3_errmsg(db_)));
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    const int rc = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
    if (rc != SQLITE_OK) return std::unexpected(error_for(rc));
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    return prepare_checked(sql, 0);
}

// Lends the cached statement for this text, preparing it on first use. When it is already lent, as
// when a loop over its rows runs the same SQL again, the caller gets a separate uncached one,
// because sharing would disturb the outer query.
Result<Statement> Connection::prepare_cached(CachedSql cached) {
    const std::string_view sql = cached.text();
    if (!cache_) return prepare(sql);
    auto found = cache_->statements.find(sql);
    if (found != cache_->statements.end()) {
        if (cache_->lent.contains(found->second)) return prepare(sql);
        cache_->lent.insert(found->second);
        return Statement(found->second, db_, cache_.get());
    }
    auto fresh = prepare_checked(sql, SQLITE_PREPARE_PERSISTENT);
    if (!fresh) return fresh;
    // Takes the handle out of the temporary, whose destructor would otherwise finalize a statement
    // that the cache holds.
    sqlite3_stmt* stmt = std::exchange(fresh->stmt_, nullptr);
    cache_->statements.emplace(sql, stmt);
    cache_->lent.insert(stmt);
    return Statement(stmt, db_, cache_.get());
}

Result<Statement> Connection::prepare_checked(std::string_view sql, unsigned prepare_flags) {
    // SQLite stops reading at a NUL, so the rest would be dropped unseen.
    if (auto nul = sql.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(Error::NulInText{static_cast<int>(nul)});
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), prepare_flags, &stmt, &tail);
    if (rc != SQLITE_OK) {
        // SQLite gives -1 when the error points to no place in the SQL; then the plain error is
        // returned without the text.
        const int offset = sqlite3_error_offset(db_);
        if (offset >= 0) {
            return std::unexpected(Error::Syntax{rc & 0xff, sqlite3_extended_errcode(db_),
                                                 sqlite3_errmsg(db_), std::string(sql), offset});
        }
        return std::unexpected(error_for(rc));
    }
    Statement result(stmt, db_);
    if (tail) {
        // Only white space and comments may follow the statement.
        std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        // Each round prepares what is left. A comment yields no statement and the tail moves on; a
        // second statement is finalized unrun and refused. SELECT 1; -- done passes, SELECT 1;
        // SELECT 2 does not. The loop ends when the tail makes no progress.
        while (!rest.empty()) {
            sqlite3_stmt* next = nullptr;
            const char* next_tail = nullptr;
            const int rc2 =
                sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &next, &next_tail);
            if (rc2 != SQLITE_OK) return std::unexpected(error_for(rc2));
            if (next) {
                sqlite3_finalize(next);
                return std::unexpected(Error::MultipleStatements{});
            }
            if (!next_tail || next_tail == rest.data()) break;
            rest.remove_prefix(static_cast<std::size_t>(next_tail - rest.data()));
        }
    }
    if (!stmt) {
        // Only comments or white space: nothing to run. SQLite hands back no
        // statement; prepare a no-op so callers get a usable object.
        return prepare("SELECT 1 WHERE 0");
    }
    return result;
}

// Stops at the first failing statement; what ran before it stays unless a surrounding transaction
// is rolled back. Rows are dropped, as there is no callback.
Result<void> Connection::execute_batch(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error e = Error::from_code(sqlite3_extended_errcode(db_),
                                   message ? std::optional<std::string>(message) : std::nullopt);
        sqlite3_free(message);
        return std::unexpected(std::move(e));
    }
    return {};
}

bool Connection::is_autocommit() const {
    return sqlite3_get_autocommit(db_) != 0;
}
std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
// Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as it
// was.
std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

// ---- backup ----------------------------------------------------------------------

Result<void> backup_to_file(Connection& source, const std::string& target_path,
                            const OpenOptions& target_options, int pages_per_step) {
    auto target = Connection::open(target_path, target_options);
    if (!target) return std::unexpected(std::move(target).error());
    sqlite3_backup* backup = sqlite3_backup_init(target->raw(), "main", source.raw(), "main");
    if (!backup) return std::unexpected(target->error_for(sqlite3_errcode(target->raw())));
    Result<void> result;
    for (;;) {
        // One step copies up to pages_per_step pages, or all that are left when it is negative.
        // SQLITE_OK means that more remain, SQLITE_DONE that the copy is complete.
        const int rc = sqlite3_backup_step(backup, pages_per_step);
        if (rc == SQLITE_OK) continue;
        if (rc == SQLITE_DONE) break;
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
            result = std::unexpected(Error::from_code(rc));
        } else {
            result = std::unexpected(target->error_for(rc));
        }
        break;
    }
    // Needed after a failed step too: it frees the backup and must come before the target closes.
    sqlite3_backup_finish(backup);
    target->close();
    return result;
}

// Doubling inner quotes keeps them from ending the identifier: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace brund::sqlite
