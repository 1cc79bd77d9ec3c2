/*
 * Answers a request for one meeting in norv's SQLite database with an indented JSON document. A
 * read locates the file, refuses when it is absent or being migrated, and then opens a read-only
 * connection or reuses the kept one. Within one transaction it checks the recorded migrations and
 * fills a Meeting, which is turned into text only after the queries have succeeded. The connection
 * stays open between calls together with the path and stamp of its file, and is dropped when
 * either differs or a read fails. Failures come back as readable text in the unexpected side of
 * the result.
 */
#include "brund-mcp/meeting_reader.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <expected>
#include <vector>

#include "brund-json/json.h"
#include "brund-sqlite/sqlite.h"
#include "brund-sqlite/transaction.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/try.h"

namespace brund::mcp {

namespace fs = std::filesystem;
using json::Value;

namespace {

constexpr double migration_window_seconds = 30.0;
// Bounds how much of a marker file is read, since a valid one holds just a single number.
constexpr std::size_t max_marker_bytes = 4096;

// Messages may carry paths or database text in arbitrary bytes, so ill-formed UTF-8 is replaced
// before they leave.
std::unexpected<std::string> failure(std::string_view message) {
    return std::unexpected(to_valid_utf8(message));
}

// HOME wins when it is set and not empty; otherwise the user database is asked for the home folder
// of the real user id.
std::optional<std::string> reader_home(const Env& env) {
    if (auto home = env.non_empty("HOME")) return std::string(*home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when no entry exists and then leaves found null, so both are
    // tested. The strings it finds live in the buffer, hence the copy before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

fs::path user_data_folder(const Env& env) {
    // A relative XDG_DATA_HOME is ignored and the home folder is tried next. Without any home the
    // result is the current directory.
    if (auto xdg = env.non_empty("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    if (auto home = reader_home(env)) return fs::path(*home) / ".local" / "share";
    return fs::path(".");
}

// Whether norv's marker says it is migrating the database now.
bool migrating(const Env& env, const fs::path& database) {
    fs::path marker = database;
    // Appends to the whole file name rather than replacing the extension: norv.sqlite becomes
    // norv.sqlite.migrating.
    marker += ".migrating";
    auto text = read_file(marker, max_marker_bytes);
    if (!text || !is_utf8(*text)) return false;
    const std::string_view trimmed = trim(*text);
    double marked = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), marked);
    // The trimmed text must be one number and nothing else. An empty or garbled marker counts as
    // no migration, so it cannot block reading.
    if (ec != std::errc() || end != trimmed.data() + trimmed.size()) return false;
    const UtcTime now_time = env.now();
    // Seconds since the epoch with the nanoseconds as a fraction; a clock set before 1970 counts
    // as 0.
    double now = now_time.seconds < 0 ? 0.0 : static_cast<double>(now_time.seconds) + now_time.nanos / 1e9;
    const double age = now - marked;
    // With a marker of 1000, a clock at 1029.5 gives an age of 29.5 and still blocks, while 1030
    // does not, so a marker left by a crash expires by itself. A marker ahead of the clock has a
    // negative age and blocks too. The NaN test is needed because from_chars accepts the text
    // "nan".
    return !std::isnan(age) && age < migration_window_seconds;
}

// SQLite's value as text: NULL none, numbers in decimal, text and blobs as
// UTF-8 with ill-formed bytes replaced.
std::optional<std::string> value_text(const sqlite::Row& row, int index) {
    auto type = row.column_type(index);
    // A failed type lookup is treated like NULL.
    if (!type || *type == sqlite::ValueType::Null) return std::nullopt;
    if (*type == sqlite::ValueType::Text || *type == sqlite::ValueType::Blob) {
        return to_valid_utf8(row.raw_bytes(index));
    }
    if (*type == sqlite::ValueType::Real) return json::format_double(row.raw_double(index));
    // Integer is the one storage class left at this point.
    return std::to_string(row.raw_int64(index));
}

std::string text_or_empty(const sqlite::Row& row, int index) {
    return value_text(row, index).value_or("");
}

// value_text into `out` (cleared first); false for NULL. Well-formed text is
// copied without a temporary, as the transcript is read row by row.
bool assign_text(const sqlite::Row& row, int index, std::string& out) {
    // Clearing first means a NULL leaves an empty string rather than the text of an earlier row.
    out.clear();
    auto type = row.column_type(index);
    if (!type || *type == sqlite::ValueType::Null) return false;
    if (*type == sqlite::ValueType::Text || *type == sqlite::ValueType::Blob) {
        const std::string_view bytes = row.raw_bytes(index);
        if (is_utf8(bytes)) {
            out.assign(bytes);
        } else {
            out = to_valid_utf8(bytes);
        }
    } else if (*type == sqlite::ValueType::Real) {
        out = json::format_double(row.raw_double(index));
    } else {
        out = std::to_string(row.raw_int64(index));
    }
    return true;
}

// All or nothing: NULL, broken JSON, a value that is not an array, or one element that is not a
// string each give an empty array. ["Ann", 3] therefore yields [], not ["Ann"].
Value attendees_of(const std::optional<std::string>& text) {
    if (!text) return Value::array();
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_array()) return Value::array();
    for (const auto& element : *parsed) {
        if (!element.is_string()) return Value::array();
    }
    return std::move(*parsed);
}

// Bounds for the segment query. The reader clamps them beforehand, so the offset is not negative
// and the limit is at least 1.
struct Page {
    std::int64_t offset;
    std::int64_t limit;
};

struct Segment {
    std::string speaker;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
};

struct ActionItem {
    std::string kind;
    std::string text;
    std::optional<std::string> assignee;
    bool done = false;
};

struct Summary {
    std::string markdown;
    std::string model;
    std::string generated_at;
};

// Everything the document needs, detached from the connection. An empty optional means the member
// is left out of the JSON, whereas plain strings appear even when the column was NULL.
struct Meeting {
    std::optional<std::string> uuid;
    std::string title;
    std::string started_at;
    std::optional<std::string> ended_at;
    std::optional<std::int64_t> duration_seconds;
    Value attendees;
    // Counts all segments of the meeting, not just those on this page.
    std::int64_t total = 0;
    // Offset just past the last segment read, which is where a following page would begin.
    std::int64_t next = 0;
    // True when the page does not cover the whole transcript; the paging members are written only
    // then.
    bool paged = false;
    std::vector<Segment> segments;
    std::optional<Summary> summary;
    std::vector<ActionItem> items;
};

// The rows are read in full, in the order of the steps, before anything is
// written: the first failing query decides the error and no partial
// document is ever made.
std::expected<bool, sqlite::Error> read_meeting(sqlite::Connection& db, const std::optional<std::string>& key,
                                                Page page, Meeting& meeting,
                                                std::optional<std::string>& not_found) {
    // Both statements select the same columns in the same order, so the code below serves either.
    // Without a key the latest row of kind 'meeting' is taken; a lookup by uuid does not filter on
    // kind.
    auto meeting_stmt = BRUND_TRY(
        key ? db.prepare_cached(
                  "SELECT id, uuid, title, started_at, ended_at, duration_seconds, attendees FROM "
                  "meetings WHERE uuid = ?1")
            : db.prepare_cached("SELECT id, uuid, title, started_at, ended_at, duration_seconds, attendees\n"
                                "FROM meetings WHERE kind = 'meeting' ORDER BY started_at DESC LIMIT 1"));
    if (key) BRUND_TRY(meeting_stmt.bind_all(*key));
    // No matching row is an answer, not a database error: the function returns false with the text
    // in not_found.
    if (!BRUND_TRY(meeting_stmt.step())) {
        not_found = key ? "no meeting with uuid " + *key : "no meetings found";
        return false;
    }
    const sqlite::Row m = meeting_stmt.row();
    // The internal row id links the segment, summary and action item queries; it does not appear
    // in the document.
    const std::int64_t id = BRUND_TRY(m.get_int64(0));
    // An empty uuid is treated like NULL, so the document has no uuid member in either case.
    if (auto uuid = value_text(m, 1); uuid && !uuid->empty()) meeting.uuid = std::move(*uuid);
    meeting.title = text_or_empty(m, 2);
    meeting.started_at = text_or_empty(m, 3);
    meeting.ended_at = value_text(m, 4);
    meeting.duration_seconds = BRUND_TRY(m.get_optional_int64(5));
    meeting.attendees = attendees_of(value_text(m, 6));

    auto total_stmt =
        BRUND_TRY(db.prepare_cached("SELECT count(*) FROM transcript_segments WHERE meeting_id = ?1"));
    BRUND_TRY(total_stmt.bind_all(id));
    BRUND_TRY(total_stmt.step());
    meeting.total = BRUND_TRY(total_stmt.row().get_int64(0));

    auto segments_stmt = BRUND_TRY(db.prepare_cached(
        "SELECT speaker_label, start_ms, end_ms, text FROM transcript_segments WHERE meeting_id = ?1 "
        "ORDER BY start_ms LIMIT ?2 OFFSET ?3"));
    BRUND_TRY(segments_stmt.bind_all(id, page.limit, page.offset));
    // Rows still to come, held within the page: total 250, offset 200 and limit 100 reserve 50,
    // and an offset of 300 gives -50, raised to 0. Without the lower bound a negative number would
    // turn into a huge size.
    meeting.segments.reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(meeting.total - page.offset, 0, page.limit)));
    while (BRUND_TRY(segments_stmt.step())) {
        const sqlite::Row s = segments_stmt.row();
        Segment& segment = meeting.segments.emplace_back();
        segment.start_ms = BRUND_TRY(s.get_int64(1));
        segment.end_ms = BRUND_TRY(s.get_int64(2));
        // The result is not needed, since a NULL speaker or text simply stays an empty string.
        assign_text(s, 0, segment.speaker);
        assign_text(s, 3, segment.text);
    }
    // Uses the rows really read, not the limit. Total 250, offset 200, limit 100 reads 50 rows, so
    // next is 250 and the transcript is paged with nothing after it. Total 80 from offset 0 with
    // the same limit gives next 80 and is not paged.
    meeting.next = page.offset + static_cast<std::int64_t>(meeting.segments.size());
    meeting.paged = page.offset > 0 || meeting.next < meeting.total;

    // Only the most recently generated summary is used; a meeting without one leaves the optional
    // empty.
    auto summary_stmt = BRUND_TRY(
        db.prepare_cached("SELECT markdown, model, generated_at FROM summaries WHERE meeting_id = ?1 "
                          "ORDER BY generated_at DESC LIMIT 1"));
    BRUND_TRY(summary_stmt.bind_all(id));
    if (BRUND_TRY(summary_stmt.step())) {
        const sqlite::Row s = summary_stmt.row();
        meeting.summary = Summary{text_or_empty(s, 0), text_or_empty(s, 1), text_or_empty(s, 2)};
    }

    // The query has no ORDER BY, so the items come in whatever order SQLite returns them.
    auto items_stmt = BRUND_TRY(
        db.prepare_cached("SELECT kind, text, assignee, done FROM action_items WHERE meeting_id = ?1"));
    BRUND_TRY(items_stmt.bind_all(id));
    while (BRUND_TRY(items_stmt.step())) {
        const sqlite::Row a = items_stmt.row();
        // A NULL done counts as not done, and any number other than 0 as done.
        const auto done = BRUND_TRY(a.get_optional_int64(3));
        meeting.items.push_back(
            ActionItem{text_or_empty(a, 0), text_or_empty(a, 1), value_text(a, 2), done.value_or(0) != 0});
    }
    return true;
}

// The document in the writer's indented form, written straight into one
// buffer: the members in ascending byte order of their keys, as the generic
// writer would sort them.
std::string meeting_document(const Meeting& meeting) {
    std::string out;
    // A rough size to avoid repeated growth: a base for the fixed members, plus 110 per segment
    // for keys, numbers and indentation. Escaped text may exceed it, and the string then just
    // grows.
    std::size_t estimate = 512;
    for (const Segment& s : meeting.segments) estimate += 110 + s.speaker.size() + s.text.size();
    out.reserve(estimate);
    json::Writer w(out, json::Style::Indented);
    w.begin_object();
    w.key("actionItems").begin_array();
    for (const ActionItem& item : meeting.items) {
        w.begin_object();
        // An absent assignee is omitted rather than written as null, as are the other optional
        // members below.
        if (item.assignee) w.field("assignee", *item.assignee);
        w.field("done", item.done);
        w.field("kind", item.kind);
        w.field("text", item.text);
        w.end_object();
    }
    w.end_array();
    w.key("attendees").value(meeting.attendees);
    if (meeting.duration_seconds) w.field("durationSeconds", *meeting.duration_seconds);
    if (meeting.ended_at) w.field("endedAt", *meeting.ended_at);
    w.field("startedAt", meeting.started_at);
    if (meeting.summary) {
        w.key("summary").begin_object();
        w.field("generatedAt", meeting.summary->generated_at);
        w.field("markdown", meeting.summary->markdown);
        w.field("model", meeting.summary->model);
        w.end_object();
    }
    w.field("title", meeting.title);
    // Given only when more segments follow, so a caller can page until this member is missing.
    if (meeting.paged && meeting.next < meeting.total) w.field("transcriptNextOffset", meeting.next);
    w.key("transcriptSegments").begin_array();
    for (const Segment& s : meeting.segments) {
        w.begin_object();
        w.field("endMs", s.end_ms);
        w.field("speaker", s.speaker);
        w.field("startMs", s.start_ms);
        w.field("text", s.text);
        w.end_object();
    }
    w.end_array();
    // Comes after the array because a key that is a prefix of another sorts first. A new member
    // has to be inserted at its sorted place too.
    if (meeting.paged) w.field("transcriptSegmentsTotal", meeting.total);
    if (meeting.uuid) w.field("uuid", *meeting.uuid);
    w.end_object();
    return out;
}

}  // namespace

fs::path meeting_db_path(const Env& env) {
    // NORV_DATA_DIR names the folder that holds the database itself; the "norv" subfolder is added
    // only under the general data folder.
    if (auto folder = env.non_empty("NORV_DATA_DIR")) return fs::path(*folder) / "norv.sqlite";
    return user_data_folder(env) / "norv" / "norv.sqlite";
}

// Taken by name, without opening the file: closing a descriptor of it would
// drop the locks SQLite holds on it in this process.
FileStamp FileStamp::of(const fs::path& path, const struct stat& st) {
    FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, {}};
    // file_handle ends in an array of unspecified length, so raw storage with its alignment
    // provides room for the largest handle.
    alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    // Read by the kernel as the capacity and overwritten with the size actually used.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    // Follows links as the caller's stat does, so both describe the same file. Where the file
    // system offers no handles, the member stays empty and the comparison rests on the other
    // fields.
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount, AT_SYMLINK_FOLLOW) == 0) {
        stamp.handle.assign(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
        stamp.handle += std::to_string(handle->handle_type);
    }
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed) && handle == other.handle;
}

// An open connection with the path and stamp its file had at that time, which later calls compare
// with the current ones.
struct MeetingReader::Open {
    sqlite::Connection db;
    fs::path path;
    FileStamp stamp;
};

// These are defaulted here, after Open is defined, because destroying a unique_ptr needs the
// complete type.
MeetingReader::MeetingReader() = default;
MeetingReader::~MeetingReader() = default;
MeetingReader::MeetingReader(MeetingReader&&) noexcept = default;
MeetingReader& MeetingReader::operator=(MeetingReader&&) noexcept = default;

namespace {

std::expected<std::unique_ptr<MeetingReader::Open>, sqlite::Error> open_read_only(const fs::path& path,
                                                                                  const struct stat& st) {
    sqlite::OpenOptions read_only;
    // NoMutex opens the connection without SQLite's own serialization, so a reader must not be
    // used by two threads at once.
    read_only.flags = sqlite::OpenFlags::ReadOnly | sqlite::OpenFlags::NoMutex;
    auto open = std::make_unique<MeetingReader::Open>();
    open->db = BRUND_TRY(sqlite::Connection::open(path.string(), read_only));
    // A lock held by a writer is waited for up to five seconds before the query fails as busy.
    BRUND_TRY(open->db.set_busy_timeout(std::chrono::milliseconds(5000)));
    open->path = path;
    // The stat was taken before the file was opened. A write in between that alters size or times
    // makes the next call see a different stamp and reopen.
    open->stamp = FileStamp::of(path, st);
    return open;
}

// The number of a migration identifier ("v24_drop_wespeaker_voiceprints"), none when it has none.
std::optional<int> migration_number(std::string_view identifier) {
    if (!identifier.starts_with('v')) return std::nullopt;
    int number = 0;
    const char* end = identifier.data() + identifier.size();
    auto [past, ec] = std::from_chars(identifier.data() + 1, end, number);
    // Digits must follow the v and an underscore must follow them: "v24_x" gives 24, while "v24"
    // and "v_x" give none.
    if (ec != std::errc() || past == end || *past != '_') return std::nullopt;
    return number;
}

// The recorded migrations of norv's that came after the schema these queries were written for,
// ascending by bytes; the text that refuses the file, none when there are none.
std::expected<std::optional<std::string>, sqlite::Error> newer_schema(sqlite::Connection& db) {
    auto table = BRUND_TRY(db.prepare_cached(
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'grdb_migrations')"));
    BRUND_TRY(table.step());
    // A database without the migrations table is not refused here and goes on to the queries.
    if (BRUND_TRY(table.row().get_int64(0)) == 0) return std::nullopt;
    auto recorded =
        BRUND_TRY(db.prepare_cached("SELECT identifier FROM grdb_migrations ORDER BY identifier"));
    std::string unknown;
    while (BRUND_TRY(recorded.step())) {
        const std::string identifier = text_or_empty(recorded.row(), 0);
        const auto number = migration_number(identifier);
        // Identifiers without a number are passed over, so they never cause a refusal. Numbers up
        // to and including the known schema are fine.
        if (!number || *number <= meeting_schema_migration) continue;
        if (!unknown.empty()) unknown += ", ";
        unknown += identifier;
    }
    if (unknown.empty()) return std::nullopt;
    return "norv database was written by a newer norv (unknown migrations: " + unknown +
           ") \u2014 update brund-mcp to read it";
}

// One deferred transaction over the queries, ended however they end.
std::expected<bool, sqlite::Error> read_in_transaction(sqlite::Connection& db,
                                                       const std::optional<std::string>& key, Page page,
                                                       Meeting& meeting,
                                                       std::optional<std::string>& refusal) {
    // Check and queries share one transaction, so they see the same snapshot, and a migration
    // committed between them cannot mix two schemas.
    auto transaction = BRUND_TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Deferred));
    refusal = BRUND_TRY(newer_schema(db));
    if (refusal) return false;
    const bool found = BRUND_TRY(read_meeting(db, key, page, meeting, refusal));
    BRUND_TRY(transaction.commit());
    return found;
}

}  // namespace

std::expected<std::string, std::string> MeetingReader::read(const Env& env,
                                                            const MeetingReadRequest& request) {
    const fs::path path = meeting_db_path(env);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        open_.reset();
        return failure("no norv database at " + path.string() +
                       " \u2014 is norv installed/has it run at least once?");
    }
    if (migrating(env, path)) {
        open_.reset();
        return failure("norv database is migrating right now \u2014 retry in a few seconds");
    }
    std::optional<std::string> key;
    if (request.reference) {
        // Keeps what follows the last slash, so a full reference and a bare uuid both work:
        // "a/b/c" gives "c". A trailing slash leaves an empty key, which is still looked up as a
        // uuid and does not fall back to the latest meeting.
        const auto slash = request.reference->rfind('/');
        key = slash == std::string::npos ? *request.reference : request.reference->substr(slash + 1);
    }
    // Out-of-range requests are adjusted, not refused: an offset of -5 becomes 0 and a limit of 0
    // becomes 1.
    const Page page{std::max<std::int64_t>(request.segment_offset, 0),
                    std::clamp<std::int64_t>(request.segment_limit, 1, max_segment_page)};

    // A file replaced under the same name (a restored copy) is another
    // database: the connection on the old one is let go. So it is when the
    // file was written since: a copy over it in place keeps the inode, and
    // the change counter SQLite checks may well be the same in both.
    if (open_ && (open_->path != path || !(open_->stamp == FileStamp::of(path, st)))) open_.reset();
    const bool kept = open_ != nullptr;
    // Set when the database was readable but there is no document to give: a newer schema or no
    // such meeting. SQLite failures travel in found instead.
    std::optional<std::string> refusal;
    Meeting meeting;
    std::expected<bool, sqlite::Error> found = false;
    // Nothing but a read that ended well keeps the connection, also when an exception ends it.
    struct DropUnlessKept {
        std::unique_ptr<Open>& open;
        bool keep = false;
        ~DropUnlessKept() {
            if (!keep) open.reset();
        }
    } drop{open_};
    // At most two passes. A kept connection starts with fresh false, so its failure leads to a
    // second pass; a connection opened in this call gets one.
    for (bool fresh = !kept;; fresh = true) {
        if (!open_) {
            auto opened = open_read_only(path, st);
            if (!opened) return failure("Error: " + opened.error().text());
            open_ = std::move(*opened);
        }
        refusal.reset();
        // Discards rows collected by a failed first pass, which would otherwise be repeated in the
        // document.
        meeting = Meeting();
        found = read_in_transaction(open_->db, key, page, meeting, refusal);
        // Tests whether the read succeeded, not the bool inside, so a meeting that was not found
        // also ends the loop.
        if (found) break;
        // A failure is never answered from a kept connection alone: it is
        // dropped and the call is run once more on a new one, whose answer
        // stands.
        open_.reset();
        if (fresh) break;
    }
    if (!found) return failure("Error: " + found.error().text());
    // Set before the refusal is returned, because a refusal means the connection works and may
    // serve the next call.
    drop.keep = true;
    if (refusal) return failure(*refusal);
    return meeting_document(meeting);
}

// For a single read: the reader lives only for this call, so its connection closes on return.
std::expected<std::string, std::string> meeting_read(const Env& env, const MeetingReadRequest& request) {
    MeetingReader reader;
    return reader.read(env, request);
}

}  // namespace brund::mcp
