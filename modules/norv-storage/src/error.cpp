#include "norv-storage/error.h"

#include <cstring>

#include <fmt/format.h>

namespace norv {

namespace {

// The optional path as a log shows a structure: None, or Some("...") with
// escapes.
std::string quoted_debug(const std::string& value) {
    std::string out = "\"";
    for (unsigned char c : value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\"";
    return out;
}

std::string optional_debug(const std::optional<std::string>& value) {
    return value ? "Some(" + quoted_debug(*value) + ")" : "None";
}

std::string sqlite_code_name(int code) {
    switch (code) {
        case SQLITE_ERROR: return "SQLITE_ERROR";
        case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
        case SQLITE_PERM: return "SQLITE_PERM";
        case SQLITE_ABORT: return "SQLITE_ABORT";
        case SQLITE_BUSY: return "SQLITE_BUSY";
        case SQLITE_LOCKED: return "SQLITE_LOCKED";
        case SQLITE_NOMEM: return "SQLITE_NOMEM";
        case SQLITE_READONLY: return "SQLITE_READONLY";
        case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
        case SQLITE_IOERR: return "SQLITE_IOERR";
        case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
        case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
        case SQLITE_FULL: return "SQLITE_FULL";
        case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
        case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
        case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
        case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
        case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
        case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
        case SQLITE_MISUSE: return "SQLITE_MISUSE";
        case SQLITE_NOLFS: return "SQLITE_NOLFS";
        case SQLITE_AUTH: return "SQLITE_AUTH";
        case SQLITE_RANGE: return "SQLITE_RANGE";
        case SQLITE_NOTADB: return "SQLITE_NOTADB";
        default: return fmt::format("SQLITE_{}", code);
    }
}

}  // namespace

std::string ContextItemError::message() const {
    switch (kind) {
        case ContextItemErrorKind::MeetingNotFound: return fmt::format("meeting {} not found", meeting_id);
        case ContextItemErrorKind::EmptySource: return "context item source is empty";
        case ContextItemErrorKind::EmptyExternalId: return "context item external id is empty";
        case ContextItemErrorKind::InvalidRelativePath:
            return fmt::format("invalid context file path: {}", optional_debug(path));
        case ContextItemErrorKind::MissingContextFile:
            return fmt::format("missing context file: {}", path.value_or(""));
    }
    return {};
}

std::string segment_edit_message(SegmentEditError error) {
    switch (error) {
        case SegmentEditError::SegmentNotFound: return "segment not found";
        case SegmentEditError::InvalidSplit: return "invalid split point";
        case SegmentEditError::InvalidMerge: return "invalid merge";
    }
    return {};
}

std::string io_error_text(const IoError& e) {
    if (e.code == 0) return e.text;
    return fmt::format("{} (os error {})", e.message(), e.code);
}

std::string JsonError::text() const {
    if (line && column) return fmt::format("{} at line {} column {}", message, *line, *column);
    return message;
}

std::string StorageError::message() const {
    struct Visitor {
        std::string operator()(const brund::sqlite::Error& e) const { return "SQLite error: " + e.text(); }
        std::string operator()(const IoError& e) const { return "I/O error: " + io_error_text(e); }
        std::string operator()(const JsonError& e) const { return "JSON error: " + e.text(); }
        std::string operator()(const ContextItemError& e) const { return e.message(); }
        std::string operator()(SegmentEditError e) const { return segment_edit_message(e); }
        std::string operator()(const ReadOnlyTag&) const { return "attempt to write a readonly database"; }
        std::string operator()(const NoBackupTag&) const { return "no database backup available"; }
        std::string operator()(const Newer& n) const {
            return fmt::format("the database was written by a newer norv (unknown migrations: {}); update norv to open it",
                               fmt::join(n.unknown, ", "));
        }
        std::string operator()(const NotFound& n) const { return fmt::format("record not found in {}: {}", n.table, n.key); }
        std::string operator()(const Message& m) const { return m.text; }
    };
    return std::visit(Visitor{}, value_);
}

std::string StorageError::debug_text() const {
    struct Visitor {
        std::string operator()(const brund::sqlite::Error& e) const {
            if (e.kind == brund::sqlite::Error::Kind::sqlite) {
                return fmt::format("Sqlite(SqliteFailure(Error {{ code: {}, extended_code: {} }}, {}))",
                                   sqlite_code_name(e.code), e.extended_code, optional_debug(e.message));
            }
            return fmt::format("Sqlite({})", quoted_debug(e.text()));
        }
        std::string operator()(const IoError& e) const { return fmt::format("Io({})", quoted_debug(io_error_text(e))); }
        std::string operator()(const JsonError& e) const { return fmt::format("Json({})", quoted_debug(e.text())); }
        std::string operator()(const ContextItemError& e) const {
            switch (e.kind) {
                case ContextItemErrorKind::MeetingNotFound: return fmt::format("Context(MeetingNotFound({}))", e.meeting_id);
                case ContextItemErrorKind::EmptySource: return "Context(EmptySource)";
                case ContextItemErrorKind::EmptyExternalId: return "Context(EmptyExternalId)";
                case ContextItemErrorKind::InvalidRelativePath:
                    return fmt::format("Context(InvalidRelativePath({}))", optional_debug(e.path));
                case ContextItemErrorKind::MissingContextFile:
                    return fmt::format("Context(MissingContextFile({}))", quoted_debug(e.path.value_or("")));
            }
            return "Context";
        }
        std::string operator()(SegmentEditError e) const {
            switch (e) {
                case SegmentEditError::SegmentNotFound: return "SegmentEdit(SegmentNotFound)";
                case SegmentEditError::InvalidSplit: return "SegmentEdit(InvalidSplit)";
                case SegmentEditError::InvalidMerge: return "SegmentEdit(InvalidMerge)";
            }
            return "SegmentEdit";
        }
        std::string operator()(const ReadOnlyTag&) const { return "ReadOnly"; }
        std::string operator()(const NoBackupTag&) const { return "NoBackupAvailable"; }
        std::string operator()(const Newer& n) const {
            std::vector<std::string> quoted;
            for (const auto& id : n.unknown) quoted.push_back(quoted_debug(id));
            return fmt::format("NewerDatabase {{ unknown: [{}] }}", fmt::join(quoted, ", "));
        }
        std::string operator()(const NotFound& n) const {
            return fmt::format("RecordNotFound {{ table: \"{}\", key: {} }}", n.table, quoted_debug(n.key));
        }
        std::string operator()(const Message& m) const {
            return fmt::format("Database({})", quoted_debug(m.text));
        }
    };
    return std::visit(Visitor{}, value_);
}

}  // namespace norv
