// The one error type of the meeting database and repository. Its message()
// is the fixed English text users and logs see.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brund-json/parse_error.h"
#include "brund-sqlite/error.h"
#include "brund-support/debug.h"
#include "brund-support/io_error.h"

namespace norv {

enum class ContextItemErrorKind {
    MeetingNotFound,
    EmptySource,
    EmptyExternalId,
    InvalidRelativePath,
    MissingContextFile
};

struct ContextItemError {
    ContextItemErrorKind kind = ContextItemErrorKind::EmptySource;
    std::int64_t meeting_id = 0;      // MeetingNotFound
    std::optional<std::string> path;  // InvalidRelativePath (optional), MissingContextFile

    std::string message() const;
};

enum class SegmentEditError { SegmentNotFound, InvalidSplit, InvalidMerge };
std::string segment_edit_message(SegmentEditError error);

class StorageError {
public:
    enum class Kind {
        Sqlite,
        Io,
        Json,
        Context,
        SegmentEdit,
        ReadOnly,
        NoBackupAvailable,
        NewerDatabase,
        RecordNotFound,
        Database
    };

    // Conversions from the errors of the layers below happen implicitly,
    // so BRUND_TRY passes them on as this type.
    StorageError(brund::sqlite::Error error) : value_(std::move(error)) {}
    StorageError(brund::IoError error) : value_(std::move(error)) {}
    StorageError(brund::json::ParseError error) : value_(std::move(error)) {}
    StorageError(ContextItemError error) : value_(std::move(error)) {}
    StorageError(SegmentEditError error) : value_(error) {}

    static StorageError read_only() { return StorageError(std::in_place, ReadOnlyTag{}); }
    static StorageError no_backup_available() { return StorageError(std::in_place, NoBackupTag{}); }
    static StorageError newer_database(std::vector<std::string> unknown) {
        return StorageError(std::in_place, Newer{std::move(unknown)});
    }
    static StorageError record_not_found(const char* table, std::string key) {
        return StorageError(std::in_place, NotFound{table, std::move(key)});
    }
    static StorageError database(std::string message) {
        return StorageError(std::in_place, Message{std::move(message)});
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The display text.
    std::string message() const;
    // The structure for logs: variant name and fields, on one line or
    // expanded over several. An I/O error shows its step after the system's
    // text (Io("... (os error 13)", "replace /x/y")), a database file that
    // could not be opened the errno (os_error) beside the SQLite codes.
    std::string debug_text(brund::debug::Layout layout = brund::debug::Layout::Compact) const;
    brund::debug::Node debug_node() const;

    const brund::sqlite::Error* sqlite_error() const { return std::get_if<brund::sqlite::Error>(&value_); }
    const brund::IoError* io_error() const { return std::get_if<brund::IoError>(&value_); }
    const ContextItemError* context_error() const { return std::get_if<ContextItemError>(&value_); }
    const std::vector<std::string>* unknown_migrations() const {
        auto* n = std::get_if<Newer>(&value_);
        return n ? &n->unknown : nullptr;
    }

private:
    struct ReadOnlyTag {};
    struct NoBackupTag {};
    struct Newer {
        std::vector<std::string> unknown;
    };
    struct NotFound {
        const char* table;
        std::string key;
    };
    struct Message {
        std::string text;
    };
    using Value =
        std::variant<brund::sqlite::Error, brund::IoError, brund::json::ParseError, ContextItemError,
                     SegmentEditError, ReadOnlyTag, NoBackupTag, Newer, NotFound, Message>;
    template <typename T>
    StorageError(std::in_place_t, T value) : value_(std::move(value)) {}

    Value value_;
};

template <typename T>
using StorageResult = std::expected<T, StorageError>;

}  // namespace norv
