// Context items (files, texts, links) that the user shares into a meeting,
// staged in the meeting folder until the meeting database takes them over:
// shared files are copied to "context/user/<uuid>/<name>", and every item is
// an entry of the staging file ".context-items.json".
//
// Operations are blocking file work on the caller's thread. Appends to one
// meeting folder are serialised inside the process, so concurrent additions
// lose no entry; reads may run at any time and see each rewrite whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/io_error.h"
#include "norv-core/records.h"

namespace norv {

namespace context {

// One staged context item; (source, external_id) identifies it.
struct Entry {
    ContextItemKind kind = ContextItemKind::Text;
    std::int64_t timestamp_ms = 0;  // from the start of the meeting's recording
    std::string source;             // "user" for everything the user shares
    std::optional<std::string> sender;
    std::string external_id;          // a fresh UUID for staged items
    std::optional<std::string> text;  // the text, or a shared file's name as shared
    std::optional<std::string> link_url;
    std::optional<std::string> relative_path;  // a file item's copy, relative to the meeting folder

    friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace context

struct ContextError {
    enum class Kind {
        Refused,  // `text` says why, in the words shown to the user
        Io,       // the system's error
    };
    Kind kind = Kind::Refused;
    std::string text;
    brund::IoError io;

    // `text`, or "I/O error: {system text}".
    std::string message() const;
};

// Copies one shared regular file into the meeting folder and stages it as a
// file item. Fails with "Folders and special files cannot be added to a
// meeting." for anything but a regular file (links are followed).
std::expected<context::Entry, ContextError> add_context_files(const std::filesystem::path& meeting_dir,
                                                              const std::filesystem::path& file,
                                                              std::int64_t timestamp_ms,
                                                              std::string_view source);

// Stages a shared text, trimmed; a web address becomes a link item. Fails
// with "The shared text is empty." for a blank text.
std::expected<context::Entry, ContextError> add_context_text(const std::filesystem::path& meeting_dir,
                                                             std::string_view text, std::int64_t timestamp_ms,
                                                             std::string_view source);

// True for "http://…" or "https://…" (prefix in any ASCII case) without any
// white space.
bool is_web_link(std::string_view text);

// Adds the entry to the staging file, replacing one with the same source and
// external id. A staging file that cannot be read or parsed is first set
// aside as ".context-items.json.unreadable-<time>" so its entries stay
// recoverable.
std::expected<void, ContextError> append_staged_context(const std::filesystem::path& meeting_dir,
                                                        const context::Entry& entry);

// The staged entries by timestamp, then external id. Never fails: a missing
// or unreadable staging file gives an empty list (one bad entry hides all).
std::vector<context::Entry> read_staged_context(const std::filesystem::path& meeting_dir);

// Deletes the staging file, ignoring any error; the copies stay.
void remove_staged_context(const std::filesystem::path& meeting_dir);

// The meeting's context item for a staged entry; the database assigns the id.
MeetingContextItem context_entry_to_item(const context::Entry& entry, std::int64_t meeting_id);

}  // namespace norv
