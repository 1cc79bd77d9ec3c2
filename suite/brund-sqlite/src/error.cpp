/*
 * Turns an error value into a sentence for people, a form for logs and numeric SQLite codes. The
 * error holds one alternative of a variant: text() visits it, while debug_node() and the code
 * getters probe for the few alternatives that carry codes. Failures with SQLite's own code get a
 * structured log form; the rest log what text() gives. Nothing here changes the error, so the
 * order of calls is free.
 */
#include "brund-sqlite/error.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace brund::sqlite {

namespace {

// Expects a primary code, so an extended one has to be masked first. Codes with no case here keep
// their number: 27 gives SQLITE_27.
std::string code_name(int code) {
    switch (code) {
        case SQLITE_ERROR:
            return "SQLITE_ERROR";
        case SQLITE_INTERNAL:
            return "SQLITE_INTERNAL";
        case SQLITE_PERM:
            return "SQLITE_PERM";
        case SQLITE_ABORT:
            return "SQLITE_ABORT";
        case SQLITE_BUSY:
            return "SQLITE_BUSY";
        case SQLITE_LOCKED:
            return "SQLITE_LOCKED";
        case SQLITE_NOMEM:
            return "SQLITE_NOMEM";
        case SQLITE_READONLY:
            return "SQLITE_READONLY";
        case SQLITE_INTERRUPT:
            return "SQLITE_INTERRUPT";
        case SQLITE_IOERR:
            return "SQLITE_IOERR";
        case SQLITE_CORRUPT:
            return "SQLITE_CORRUPT";
        case SQLITE_NOTFOUND:
            return "SQLITE_NOTFOUND";
        case SQLITE_FULL:
            return "SQLITE_FULL";
        case SQLITE_CANTOPEN:
            return "SQLITE_CANTOPEN";
        case SQLITE_PROTOCOL:
            return "SQLITE_PROTOCOL";
        case SQLITE_SCHEMA:
            return "SQLITE_SCHEMA";
        case SQLITE_TOOBIG:
            return "SQLITE_TOOBIG";
        case SQLITE_CONSTRAINT:
            return "SQLITE_CONSTRAINT";
        case SQLITE_MISMATCH:
            return "SQLITE_MISMATCH";
        case SQLITE_MISUSE:
            return "SQLITE_MISUSE";
        case SQLITE_NOLFS:
            return "SQLITE_NOLFS";
        case SQLITE_AUTH:
            return "SQLITE_AUTH";
        case SQLITE_RANGE:
            return "SQLITE_RANGE";
        case SQLITE_NOTADB:
            return "SQLITE_NOTADB";
        default:
            return fmt::format("SQLITE_{}", code);
    }
}

}  // namespace

// The visitor has an overload for each alternative and no catch-all, so a new alternative fails to
// compile until it gets a sentence here.
std::string Error::text() const {
    struct Visitor {
        std::string operator()(const Sqlite& e) const {
            // SQLite's message is more exact than the general text for the code, so it wins.
            // Without one, extended code 261 reads "Error code 261: database is locked".
            if (e.message) return *e.message;
            return fmt::format("Error code {}: {}", e.extended_code, sqlite3_errstr(e.extended_code));
        }
        std::string operator()(const NoRows&) const { return "Query returned no rows"; }
        std::string operator()(const MoreThanOneRow&) const { return "Query returned more than one row"; }
        std::string operator()(const ExecuteReturnedResults&) const {
            return "Execute returned results - did you mean to call query?";
        }
        std::string operator()(const InvalidColumnIndex& e) const {
            return fmt::format("Invalid column index: {}", e.index);
        }
        std::string operator()(const InvalidColumnName& e) const {
            return fmt::format("Invalid column name: {}", e.name);
        }
        std::string operator()(const InvalidColumnType& e) const {
            return fmt::format("Invalid column type {} at index: {}, name: {}", value_type_name(e.type),
                               e.index, e.name);
        }
        std::string operator()(const Conversion& e) const {
            return fmt::format("Conversion error from type {} at index: {}, {}", value_type_name(e.type),
                               e.index, e.cause);
        }
        std::string operator()(const IntegerOutOfRange& e) const {
            // Tests whether an index was given, not its value, so index 0 is still named.
            if (e.index) return fmt::format("Integer {} out of range at index {}", e.value, *e.index);
            return fmt::format("Integer {} out of range", e.value);
        }
        std::string operator()(const InvalidParameterName& e) const {
            return fmt::format("Invalid parameter name: {}", e.name);
        }
        std::string operator()(const WrongParameterCount& e) const {
            return fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", e.got,
                               e.needed);
        }
        std::string operator()(const ChangedRows& e) const {
            return fmt::format("Query changed {} rows", e.count);
        }
        std::string operator()(const Utf8Error& e) const { return e.message(); }
        std::string operator()(const NulInText& e) const {
            return fmt::format("nul byte found in provided data at position: {}", e.position);
        }
        std::string operator()(const Syntax& e) const {
            // The offset counts bytes from the start of the SQL: for SELECT * FORM t it is 9,
            // where FORM begins.
            return fmt::format("{} in {} at offset {}", e.message, e.sql, e.offset);
        }
        std::string operator()(const MultipleStatements&) const { return "Multiple statements provided"; }
        std::string operator()(const InvalidPath& e) const { return fmt::format("Invalid path: {}", e.path); }
    };
    return std::visit(Visitor{}, value_);
}

debug::Node Error::debug_node() const {
    if (const auto* e = get_if<Sqlite>()) {
        // SQLite's own failure in the form the logs have always shown; a file
        // that could not be opened adds the system's number.
        const std::string os_error = e->os_error ? fmt::format(", os_error: {}", e->os_error) : "";
        const debug::Node message = e->message ? debug::some(debug::text(*e->message)) : debug::none();
        // The doubled braces print as single ones. The name comes from the low byte and the number
        // stays whole: 2067 & 0xff is 19, so this shows code: SQLITE_CONSTRAINT, extended_code:
        // 2067.
        return debug::verbatim(fmt::format("SqliteFailure(Error {{ code: {}, extended_code: {}{} }}, {})",
                                           code_name(e->extended_code & 0xff), e->extended_code, os_error,
                                           debug::render(message)));
    }
    return debug::text(text());
}

// SQLite keeps the primary code in the low byte of an extended one, and a Syntax error stores it
// already reduced. SQLITE_OK here means that the error carries no SQLite code, not that something
// succeeded.
int Error::primary_code() const {
    if (const auto* e = get_if<Sqlite>()) return e->extended_code & 0xff;
    if (const auto* e = get_if<Syntax>()) return e->code;
    return SQLITE_OK;
}

int Error::extended_code() const {
    if (const auto* e = get_if<Sqlite>()) return e->extended_code;
    if (const auto* e = get_if<Syntax>()) return e->extended_code;
    return SQLITE_OK;
}

// 0 when no system number was recorded or the error is of another kind.
int Error::os_error() const {
    const auto* e = get_if<Sqlite>();
    return e ? e->os_error : 0;
}

}  // namespace brund::sqlite
