// The chat of a call as quav hands it over, cleaned into the messages a
// meeting keeps: one per usable entry, timed from the call's start, with its
// links and its attachments resolved to files inside the hand-off folder.
// Nothing here fails or logs: an unusable entry, link or attachment is left
// out. Safe from any thread; the link pattern is compiled once per process.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"
#include "norv-brund/call_manifest.h"
#include "norv-brund/handoff_records.h"

namespace norv {

using AssetIndex = std::map<std::string, AttachmentDto, std::less<>>;

// Entries of kind absent, "chat" or "chatMessage" with a trimmed id not
// claimed by an earlier entry (a dropped entry still claims its id), timed
// by timestampMs or else by sentAt (occurredAt when sentAt is absent) minus
// the call's start; kept when they have text, a link or an attachment.
// Sorted by time, then id bytes, stably.
std::vector<CallChatMessage> recap_chat_messages(std::vector<ChatDto> entries, const AssetIndex& assets,
                                                 std::optional<brund::UtcTime> call_start,
                                                 const std::filesystem::path& handoff_folder);

// One attachment as a file: payloadReference (or relativePath) below the
// folder's "context", else sourcePath (or fileURL: file://, optionally
// "localhost", then a percent-encoded absolute path). Unlike a reference an
// absolute path is quav's own choice, so it too must lie inside the hand-off
// folder. None when no such regular file exists.
std::optional<CallAttachment> recap_attachment_resolve(const AttachmentDto& attachment,
                                                       const std::filesystem::path& handoff_folder,
                                                       std::string_view fallback_id);

// The text before the first ":" when it is an RFC 3986 scheme.
std::optional<std::string> url_scheme(std::string_view text);

// The links a message's text holds, in order, trailing punctuation and
// unbalanced closing brackets removed and "www." given "http://"; not yet
// checked for their scheme or repeats.
std::vector<std::string> chat_text_links(std::string_view text);

}  // namespace norv
