/*
 * Turns storage errors into two kinds of text: a sentence for people and a structured form for
 * logs. Both begin at the variant held by StorageError and use std::visit with a local visitor, so
 * a new alternative needs an overload in each of the two visitors. Context-item and segment-edit
 * errors nest one level deeper and pass to helpers that switch on their kind. The structured path
 * first builds a tree of nodes and turns it into text only at the end, where the layout is chosen.
 */
#include "norv-storage/error.h"

#include <fmt/format.h>

#include <cstring>

#include "names_internal.h"

namespace norv {

using brund::IoError;

namespace {

// The optional path as a log shows a structure: None, or Some("...") with
// escapes.
std::string optional_debug(const std::optional<std::string>& value) {
    namespace debug = brund::debug;
    // An absent path prints as None and an empty one as Some(""), so the two stay distinguishable
    // in the message.
    return debug::render(value ? debug::some(debug::text(*value)) : debug::none());
}

}  // namespace

// The kind decides which fields count: meeting_id is read only for MeetingNotFound, and path only
// for the two path kinds. The other kinds ignore whatever those fields hold.
std::string ContextItemError::message() const {
    switch (kind) {
        case ContextItemErrorKind::MeetingNotFound:
            return fmt::format("meeting {} not found", meeting_id);
        case ContextItemErrorKind::EmptySource:
            return "context item source is empty";
        case ContextItemErrorKind::EmptyExternalId:
            return "context item external id is empty";
        case ContextItemErrorKind::InvalidRelativePath:
            return fmt::format("invalid context file path: {}", optional_debug(path));
        case ContextItemErrorKind::MissingContextFile:
            // An absent path becomes empty text here, so the message then ends after the colon and
            // space.
            return fmt::format("missing context file: {}", path.value_or(""));
    }
    // The switch has no default, which lets a compiler with switch warnings on point out an
    // enumerator without a case. This line is reached only by a value outside the listed ones.
    return {};
}

// An enum can have no member functions, so its text comes from a free function that the visitor in
// StorageError::message calls.
std::string segment_edit_message(SegmentEditError error) {
    switch (error) {
        case SegmentEditError::SegmentNotFound:
            return "segment not found";
        case SegmentEditError::InvalidSplit:
            return "invalid split point";
        case SegmentEditError::InvalidMerge:
            return "invalid merge";
    }
    return {};
}

// SQLite, I/O and JSON errors get a prefix naming their layer, because their own text may not tell
// where it came from. Context and segment-edit errors go out without a prefix.
std::string StorageError::message() const {
    struct Visitor {
        std::string operator()(const brund::sqlite::Error& e) const { return "SQLite error: " + e.text(); }
        std::string operator()(const IoError& e) const { return "I/O error: " + e.display_text(); }
        std::string operator()(const brund::json::ParseError& e) const {
            return "JSON error: " + e.message();
        }
        std::string operator()(const ContextItemError& e) const { return e.message(); }
        std::string operator()(SegmentEditError e) const { return segment_edit_message(e); }
        std::string operator()(const ReadOnlyTag&) const { return "attempt to write a readonly database"; }
        std::string operator()(const NoBackupTag&) const { return "no database backup available"; }
        // The identifiers are joined with commas: v30_a and v31_b give "(unknown migrations:
        // v30_a, v31_b)".
        std::string operator()(const Newer& n) const {
            return fmt::format(
                "the database was written by a newer norv (unknown migrations: {}); update norv to open it",
                fmt::join(n.unknown, ", "));
        }
        std::string operator()(const NotFound& n) const {
            return fmt::format("record not found in {}: {}", n.table, n.key);
        }
        std::string operator()(const Message& m) const { return m.text; }
    };
    return std::visit(Visitor{}, value_);
}

namespace {

namespace debug = brund::debug;

// Keeps the same kinds as ContextItemError::message, but carries the meeting id or path as a child
// node instead of formatting it into a sentence. A kind without data becomes a bare name.
debug::Node context_node(const ContextItemError& e) {
    switch (e.kind) {
        case ContextItemErrorKind::MeetingNotFound:
            return debug::tuple("MeetingNotFound", {debug::integer(e.meeting_id)});
        case ContextItemErrorKind::EmptySource:
            return debug::name("EmptySource");
        case ContextItemErrorKind::EmptyExternalId:
            return debug::name("EmptyExternalId");
        case ContextItemErrorKind::InvalidRelativePath:
            return debug::tuple("InvalidRelativePath",
                                {e.path ? debug::some(debug::text(*e.path)) : debug::none()});
        case ContextItemErrorKind::MissingContextFile:
            return debug::tuple("MissingContextFile", {debug::text(e.path.value_or(""))});
    }
    return debug::name("EmptySource");
}

debug::Node segment_edit_node(SegmentEditError e) {
    switch (e) {
        case SegmentEditError::SegmentNotFound:
            return debug::name("SegmentNotFound");
        case SegmentEditError::InvalidSplit:
            return debug::name("InvalidSplit");
        case SegmentEditError::InvalidMerge:
            return debug::name("InvalidMerge");
    }
    return debug::name("SegmentNotFound");
}

}  // namespace

// The names in the tree are not always those of the C++ types: Newer appears as NewerDatabase,
// NotFound as RecordNotFound and Message as Database. Anyone searching logs needs the names
// written here.
brund::debug::Node StorageError::debug_node() const {
    struct Visitor {
        debug::Node operator()(const brund::sqlite::Error& e) const {
            return debug::tuple("Sqlite", {e.debug_node()});
        }
        debug::Node operator()(const IoError& e) const {
            // The step and the file follow the system's text when known.
            if (e.context.empty()) return debug::tuple("Io", {debug::text(e.display_text())});
            return debug::tuple("Io", {debug::text(e.display_text()), debug::text(e.context)});
        }
        debug::Node operator()(const brund::json::ParseError& e) const {
            return debug::tuple("Json", {debug::text(e.message())});
        }
        debug::Node operator()(const ContextItemError& e) const {
            return debug::tuple("Context", {context_node(e)});
        }
        debug::Node operator()(SegmentEditError e) const {
            return debug::tuple("SegmentEdit", {segment_edit_node(e)});
        }
        debug::Node operator()(const ReadOnlyTag&) const { return debug::name("ReadOnly"); }
        debug::Node operator()(const NoBackupTag&) const { return debug::name("NoBackupAvailable"); }
        debug::Node operator()(const Newer& n) const {
            // One text node is made per identifier, in the stored order; with no identifiers the
            // record still has its "unknown" field, holding an empty list.
            std::vector<debug::Node> ids;
            for (const auto& id : n.unknown) ids.push_back(debug::text(id));
            return debug::record("NewerDatabase", {{"unknown", debug::list(std::move(ids))}});
        }
        debug::Node operator()(const NotFound& n) const {
            return debug::record("RecordNotFound",
                                 {{"table", debug::text(n.table)}, {"key", debug::text(n.key)}});
        }
        debug::Node operator()(const Message& m) const {
            return debug::tuple("Database", {debug::text(m.text)});
        }
    };
    return std::visit(Visitor{}, value_);
}

// The tree is built anew on each call, and the layout affects only how it is rendered, not what it
// contains.
std::string StorageError::debug_text(brund::debug::Layout layout) const {
    return brund::debug::render(debug_node(), layout);
}

}  // namespace norv
