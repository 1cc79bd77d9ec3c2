// The failures of the SQLite binding: one value per kind of fault, each
// with its own fields, and the fixed texts the stores show for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "brund-support/debug.h"

namespace brund::sqlite {

// SQLite's storage classes, named as error texts name them.
enum class ValueType { Null, Integer, Real, Text, Blob };
std::string_view value_type_name(ValueType type);  // "Null", "Integer", "Real", "Text", "Blob"

// A text that is not UTF-8, described as a validator sees it.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;  // absent: the text ends inside a character

    // "invalid utf-8 sequence of {} bytes from index {}" or
    // "incomplete utf-8 byte sequence from index {}"
    std::string message() const;
};

// Absent when the bytes are UTF-8.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

class Error {
public:
    // A failure SQLite reported: its extended result code and, when it gave
    // one, its message. `os_error` is the errno behind a database file that
    // could not be created or opened (SQLITE_CANTOPEN), 0 when unknown; it
    // is not part of text().
    struct Sqlite {
        int extended_code = 0;
        std::optional<std::string> message;
        int os_error = 0;
    };
    struct NoRows {};
    struct MoreThanOneRow {};
    // A statement run for its effect gave rows.
    struct ExecuteReturnedResults {};
    struct InvalidColumnIndex {
        int index = 0;
    };
    struct InvalidColumnName {
        std::string name;
    };
    struct InvalidColumnType {
        int index = 0;
        std::string name;
        ValueType type = ValueType::Null;
    };
    struct Conversion {
        int index = 0;
        ValueType type = ValueType::Null;
        std::string cause;
    };
    struct IntegerOutOfRange {
        std::int64_t value = 0;
        std::optional<int> index;
    };
    struct InvalidParameterName {
        std::string name;
    };
    struct WrongParameterCount {
        std::int64_t got = 0;
        int needed = 0;
    };
    struct ChangedRows {
        std::int64_t count = 0;
    };
    struct NulInText {
        int position = 0;
    };
    // A statement SQLite refused at a known offset of its text.
    struct Syntax {
        int code = 0;  // primary result code
        int extended_code = 0;
        std::string message;  // SQLite's
        std::string sql;
        int offset = 0;
    };
    struct MultipleStatements {};
    struct InvalidPath {
        std::string path;
    };

    // In the order of the alternatives.
    enum class Kind {
        Sqlite,
        NoRows,
        MoreThanOneRow,
        ExecuteReturnedResults,
        InvalidColumnIndex,
        InvalidColumnName,
        InvalidColumnType,
        Conversion,
        IntegerOutOfRange,
        InvalidParameterName,
        WrongParameterCount,
        ChangedRows,
        Utf8,
        NulInText,
        Syntax,
        MultipleStatements,
        InvalidPath,
    };

    using Value = std::variant<Sqlite, NoRows, MoreThanOneRow, ExecuteReturnedResults, InvalidColumnIndex,
                               InvalidColumnName, InvalidColumnType, Conversion, IntegerOutOfRange,
                               InvalidParameterName, WrongParameterCount, ChangedRows, Utf8Error, NulInText,
                               Syntax, MultipleStatements, InvalidPath>;

    // Any alternative converts implicitly.
    template <typename T>
    requires std::is_constructible_v<Value, T&&> Error(T&& value) : value_(std::forward<T>(value)) {}

    // A failure of SQLite by its extended result code.
    static Error from_code(int extended_code, std::optional<std::string> message = std::nullopt) {
        return Sqlite{extended_code, std::move(message), 0};
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    // The display text of the error (without any prefix of the caller's).
    std::string text() const;
    // The structure for logs: SQLite's own failures as
    // SqliteFailure(Error { code: SQLITE_CANTOPEN, extended_code: 14[, os_error: 2] }, Some("…")),
    // the binding's own as their quoted text().
    debug::Node debug_node() const;

    // The primary and extended result codes of SQLite's failures (syntax
    // errors included); 0 (SQLITE_OK) for the binding's own failures.
    int primary_code() const;
    int extended_code() const;
    // The errno of Sqlite, else 0.
    int os_error() const;

private:
    Value value_;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace brund::sqlite
