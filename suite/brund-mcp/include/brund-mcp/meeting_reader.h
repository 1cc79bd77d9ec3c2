// norv's meeting database read for an assistant: one meeting whole (title,
// times, attendees, transcript, newest summary, action items) as one indented
// JSON document, or the text of what stood in the way. The database belongs
// to norv: it is opened read-only and never created, written or migrated.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brund-support/env.h"

namespace brund::mcp {

// NORV_DATA_DIR/norv.sqlite when that is set and not empty (an empty value
// counts as unset, never as the working folder), else
// {user data folder}/norv/norv.sqlite.
std::filesystem::path meeting_db_path(const Env& env);

// Transcripts are handed out in pages so that one answer stays bounded.
inline constexpr std::int64_t default_segment_page = 2000;
inline constexpr std::int64_t max_segment_page = 5000;

// The last of norv's schema migrations (v24_…) that these queries were
// written for. A file that records a later one is refused: its tables may
// mean something else now.
inline constexpr int meeting_schema_migration = 24;

struct MeetingReadRequest {
    // A meeting uuid or its node's URN; none for the newest meeting.
    std::optional<std::string> reference;
    // The first segment (by start) of the page and the page's length
    // (clamped to 1..max_segment_page).
    std::int64_t segment_offset = 0;
    std::int64_t segment_limit = default_segment_page;
};

// The meeting document, or the error's text: a missing database, a
// migration in progress (marker younger than 30 s), a database of a newer
// schema than meeting_schema_migration, no such meeting, or a failure of
// SQLite ("Error: ..."); texts from the file or the path are made
// UTF-8. A transcript longer than the page ends with the members
// transcriptSegmentsTotal and transcriptNextOffset.
std::expected<std::string, std::string> meeting_read(const Env& env, const MeetingReadRequest& request);

// What tells the file under a name from another one put there: its device
// and inode, and as an inode number comes back for a file made after the
// old one was deleted, also the file system's handle (which carries the
// inode's generation, new with every file), its size and its modification
// and status change times, which a rewritten file does not keep.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::string handle;  // empty where the file system gives none
    static FileStamp of(const std::filesystem::path& path, const struct stat& st);
    bool operator==(const FileStamp& other) const;
};

// meeting_read for a whole session: the read-only connection and its
// compiled statements stay open between calls, so a call does not pay for
// opening the file, reading its schema and a cold page cache again. Each
// call still reads in a transaction of its own, so it sees what norv wrote
// before it. The connection is let go when the file is gone, replaced or
// rewritten (its FileStamp changed), being migrated, or after any failure
// of SQLite, which is never answered from a kept connection: the call is
// run once more on a new one. One thread at a time.
class MeetingReader {
public:
    MeetingReader();
    ~MeetingReader();
    MeetingReader(MeetingReader&&) noexcept;
    MeetingReader& operator=(MeetingReader&&) noexcept;

    std::expected<std::string, std::string> read(const Env& env, const MeetingReadRequest& request);

    struct Open;

private:
    std::unique_ptr<Open> open_;
};

}  // namespace brund::mcp
