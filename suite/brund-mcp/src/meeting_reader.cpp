#include "brund-mcp/meeting_reader.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <expected>
#include <vector>

#include "brund-graph/json_text.h"
#include "brund-json/json.h"
#include "brund-sqlite/sqlite.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/try.h"

namespace brund::mcp {

namespace fs = std::filesystem;
using json::Value;

namespace {

constexpr double migration_window_seconds = 30.0;
constexpr std::size_t max_marker_bytes = 4096;

std::string document(const Value& value) {
    std::string out;
    graph::json_write_pretty(out, value, {.pretty = true});
    return out;
}

std::string error_document(std::string message) {
    return document(Value{{"error", std::move(message)}});
}

std::optional<std::string> home_folder(const Env& env) {
    if (auto home = env.non_empty("HOME")) return std::string(*home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

fs::path user_data_folder(const Env& env) {
    if (auto xdg = env.non_empty("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    if (auto home = home_folder(env)) return fs::path(*home) / ".local" / "share";
    return fs::path(".");
}

// Whether norv's marker says it is migrating the database now.
bool migrating(const Env& env, const fs::path& database) {
    fs::path marker = database;
    marker += ".migrating";
    auto text = read_file(marker, max_marker_bytes);
    if (!text || !is_utf8(*text)) return false;
    const std::string_view trimmed = trim(*text);
    double marked = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), marked);
    if (ec != std::errc() || end != trimmed.data() + trimmed.size()) return false;
    const UtcTime now_time = env.now();
    double now = now_time.seconds < 0 ? 0.0 : static_cast<double>(now_time.seconds) + now_time.nanos / 1e9;
    const double age = now - marked;
    return !std::isnan(age) && age < migration_window_seconds;
}

// SQLite's value as text: NULL none, numbers in decimal, text and blobs as
// UTF-8 with ill-formed bytes replaced.
std::optional<std::string> value_text(const sqlite::Row& row, int index) {
    auto type = row.column_type(index);
    if (!type || *type == sqlite::ValueType::Null) return std::nullopt;
    if (*type == sqlite::ValueType::Text || *type == sqlite::ValueType::Blob) {
        return to_valid_utf8(row.raw_bytes(index));
    }
    if (*type == sqlite::ValueType::Real) return json::format_double(row.raw_double(index));
    return std::to_string(row.raw_int64(index));
}

std::string text_or_empty(const sqlite::Row& row, int index) {
    return value_text(row, index).value_or("");
}

Value attendees_of(const std::optional<std::string>& text) {
    if (!text) return Value::array();
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_array()) return Value::array();
    for (const auto& element : *parsed) {
        if (!element.is_string()) return Value::array();
    }
    return std::move(*parsed);
}

struct Page {
    std::int64_t offset;
    std::int64_t limit;
};

std::expected<Value, sqlite::Error> read_meeting(sqlite::Connection& db,
                                                 const std::optional<std::string>& key, Page page,
                                                 std::optional<std::string>& not_found) {
    auto meeting_stmt = BRUND_TRY(
        db.prepare(key ? "SELECT id, uuid, title, started_at, ended_at, duration_seconds, attendees FROM "
                         "meetings WHERE uuid = ?1"
                       : "SELECT id, uuid, title, started_at, ended_at, duration_seconds, attendees\n"
                         "FROM meetings WHERE kind = 'meeting' ORDER BY started_at DESC LIMIT 1"));
    if (key) BRUND_TRY(meeting_stmt.bind_all(*key));
    if (!BRUND_TRY(meeting_stmt.step())) {
        not_found = key ? "no meeting with uuid " + *key : "no meetings found";
        return Value();
    }
    const sqlite::Row m = meeting_stmt.row();
    const std::int64_t id = BRUND_TRY(m.get_int64(0));
    Value meeting = Value::object();
    if (auto uuid = value_text(m, 1); uuid && !uuid->empty()) meeting["uuid"] = *uuid;
    meeting["title"] = text_or_empty(m, 2);
    meeting["startedAt"] = text_or_empty(m, 3);
    if (auto ended = value_text(m, 4)) meeting["endedAt"] = *ended;
    if (auto duration = BRUND_TRY(m.get_optional_int64(5))) meeting["durationSeconds"] = *duration;
    meeting["attendees"] = attendees_of(value_text(m, 6));

    auto total_stmt = BRUND_TRY(db.prepare("SELECT count(*) FROM transcript_segments WHERE meeting_id = ?1"));
    BRUND_TRY(total_stmt.bind_all(id));
    BRUND_TRY(total_stmt.step());
    const std::int64_t total = BRUND_TRY(total_stmt.row().get_int64(0));

    auto segments_stmt = BRUND_TRY(db.prepare(
        "SELECT speaker_label, start_ms, end_ms, text FROM transcript_segments WHERE meeting_id = ?1 "
        "ORDER BY start_ms LIMIT ?2 OFFSET ?3"));
    BRUND_TRY(segments_stmt.bind_all(id, page.limit, page.offset));
    Value segments = Value::array();
    while (BRUND_TRY(segments_stmt.step())) {
        const sqlite::Row s = segments_stmt.row();
        // Read before building the value: an early return must not leave a
        // half-built initializer behind.
        const std::int64_t start_ms = BRUND_TRY(s.get_int64(1));
        const std::int64_t end_ms = BRUND_TRY(s.get_int64(2));
        segments.push_back(Value{{"speaker", text_or_empty(s, 0)},
                                 {"startMs", start_ms},
                                 {"endMs", end_ms},
                                 {"text", text_or_empty(s, 3)}});
    }
    const std::int64_t next = page.offset + static_cast<std::int64_t>(segments.size());
    if (page.offset > 0 || next < total) {
        meeting["transcriptSegmentsTotal"] = total;
        if (next < total) meeting["transcriptNextOffset"] = next;
    }
    meeting["transcriptSegments"] = std::move(segments);

    auto summary_stmt =
        BRUND_TRY(db.prepare("SELECT markdown, model, generated_at FROM summaries WHERE meeting_id = ?1 "
                             "ORDER BY generated_at DESC LIMIT 1"));
    BRUND_TRY(summary_stmt.bind_all(id));
    if (BRUND_TRY(summary_stmt.step())) {
        const sqlite::Row s = summary_stmt.row();
        meeting["summary"] = Value{{"markdown", text_or_empty(s, 0)},
                                   {"model", text_or_empty(s, 1)},
                                   {"generatedAt", text_or_empty(s, 2)}};
    }

    auto items_stmt =
        BRUND_TRY(db.prepare("SELECT kind, text, assignee, done FROM action_items WHERE meeting_id = ?1"));
    BRUND_TRY(items_stmt.bind_all(id));
    Value items = Value::array();
    while (BRUND_TRY(items_stmt.step())) {
        const sqlite::Row a = items_stmt.row();
        Value item{{"kind", text_or_empty(a, 0)}, {"text", text_or_empty(a, 1)}};
        if (auto assignee = value_text(a, 2)) item["assignee"] = *assignee;
        const auto done = BRUND_TRY(a.get_optional_int64(3));
        item["done"] = done.value_or(0) != 0;
        items.push_back(std::move(item));
    }
    meeting["actionItems"] = std::move(items);
    return meeting;
}

}  // namespace

fs::path meeting_db_path(const Env& env) {
    if (auto folder = env.non_empty("NORV_DATA_DIR")) return fs::path(*folder) / "norv.sqlite";
    return user_data_folder(env) / "norv" / "norv.sqlite";
}

std::string meeting_read(const Env& env, const MeetingReadRequest& request) {
    const fs::path path = meeting_db_path(env);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return error_document("no norv database at " + path.string() +
                              " \u2014 is norv installed/has it run at least once?");
    }
    if (migrating(env, path)) {
        return error_document("norv database is migrating right now \u2014 retry in a few seconds");
    }
    std::optional<std::string> key;
    if (request.reference) {
        const auto slash = request.reference->rfind('/');
        key = slash == std::string::npos ? *request.reference : request.reference->substr(slash + 1);
    }
    const Page page{std::max<std::int64_t>(request.segment_offset, 0),
                    std::clamp<std::int64_t>(request.segment_limit, 1, max_segment_page)};

    sqlite::OpenOptions read_only;
    read_only.flags = sqlite::OpenFlags::ReadOnly | sqlite::OpenFlags::NoMutex;
    auto db = sqlite::Connection::open(path.string(), read_only);
    if (!db) return error_document("Error: " + db.error().text());
    if (auto timeout = db->set_busy_timeout(std::chrono::milliseconds(5000)); !timeout) {
        return error_document("Error: " + timeout.error().text());
    }
    if (auto begun = db->execute_batch("BEGIN DEFERRED"); !begun)
        return error_document("Error: " + begun.error().text());
    std::optional<std::string> not_found;
    auto meeting = read_meeting(*db, key, page, not_found);
    (void)db->execute_batch("COMMIT");
    db->close();
    if (!meeting) return error_document("Error: " + meeting.error().text());
    if (not_found) return error_document(std::move(*not_found));
    return document(*meeting);
}

}  // namespace brund::mcp
