/*
 * Turns SQLite rows into the domain records, and converts the column formats that need more than a
 * plain read: enumerations, dates, flags, JSON lists and embedding blobs. Each mapper reads its
 * columns by position and stops at the first error, so the SELECT behind it must keep the same
 * column order. Strictness differs by kind of column. A bad date fails the row, whereas unknown
 * enumeration text, odd flag values and malformed JSON lists fall back to a default, the lists
 * with a logged warning.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "brund-json/json.h"
#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "norv-core/record_input.h"
#include "norv-core/time_text.h"
#include "rows_internal.h"
#include "time_forms.h"

namespace norv {

namespace sq = brund::sqlite;
namespace json = brund::json;

// ---- enumerations ------------------------------------------------------------

namespace {

// The stored spellings are the domain model's. No text, or one that matches
// none, is nullopt: each caller reads it as its column's fallback rather than
// failing the row.
template <class Enum>
std::optional<Enum> stored_enum(std::optional<std::string_view> text, std::initializer_list<Enum> values) {
    // The match is exact, letter case included. A value missing from the caller's list counts as
    // unknown even if the enumeration has it, so a new enumerator must be added to the list below
    // too.
    if (!text) return std::nullopt;
    for (const Enum value : values) {
        if (to_text(value) == *text) return value;
    }
    return std::nullopt;
}

}  // namespace

// Null or unknown text reads as Ready, so such a meeting shows as neither in progress nor failed.
MeetingStatus meeting_status_from_text(const std::optional<std::string>& t) {
    return stored_enum(t, {MeetingStatus::Processing, MeetingStatus::Ready, MeetingStatus::Failed})
        .value_or(MeetingStatus::Ready);
}
MeetingKind meeting_kind_from_text(const std::optional<std::string>& t) {
    return stored_enum(t, {MeetingKind::Meeting, MeetingKind::Note}).value_or(MeetingKind::Meeting);
}
// Has no fallback value: null and unknown text both mean that no stage is set.
std::optional<ProcessingStage> processing_stage_from_text(const std::optional<std::string>& t) {
    return stored_enum(t, {ProcessingStage::Transcribing, ProcessingStage::Summarizing});
}
// Unknown text becomes a Task, so an unrecognised kind is not taken for a Decision.
// merge_item_from_row relies on the same reading.
ActionItemKind action_item_kind_from_text(std::string_view t) {
    return stored_enum(t, {ActionItemKind::Task, ActionItemKind::Decision}).value_or(ActionItemKind::Task);
}
ActionItemSource action_item_source_from_text(std::string_view t) {
    return stored_enum(t, {ActionItemSource::Meeting, ActionItemSource::Note, ActionItemSource::Dictation,
                           ActionItemSource::Self})
        .value_or(ActionItemSource::Meeting);
}
ContextItemKind context_item_kind_from_text(std::string_view t) {
    return stored_enum(t, {ContextItemKind::Text, ContextItemKind::Link, ContextItemKind::File,
                           ContextItemKind::Chat})
        .value_or(ContextItemKind::Text);
}

// ---- column readers ------------------------------------------------------------

namespace {

// Lists bytes as decimal numbers, so "AB" gives "65, 66". The unsigned cast keeps a byte such as
// 0xE9 at 233 where a signed char would print -23.
std::string bytes_list(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

// The type must be the one the column really holds, because it picks which raw accessor is read.
// The error names Text as the wanted type whatever was found, and the message shows the value, for
// example Integer(253402300800).
sq::Error date_failure(const Row& row, int index, sq::ValueType type) {
    std::string shown;
    switch (type) {
        case sq::ValueType::Null:
            shown = "Null";
            break;
        case sq::ValueType::Integer:
            shown = fmt::format("Integer({})", row.raw_int64(index));
            break;
        case sq::ValueType::Real:
            shown = fmt::format("Real({})", json::format_double(row.raw_double(index)));
            break;
        case sq::ValueType::Text:
            shown = fmt::format("Text([{}])", bytes_list(row.raw_bytes(index)));
            break;
        case sq::ValueType::Blob:
            shown = fmt::format("Blob([{}])", bytes_list(row.raw_bytes(index)));
            break;
    }
    return row.conversion(index, sq::ValueType::Text, fmt::format("could not decode a date from {}", shown));
}

// Dates beyond these years are outside the range the records hold.
constexpr std::int64_t max_seconds = 253402300799;  // 9999-12-31T23:59:59Z
// Both bounds are inclusive, and both are small enough for a double to hold exactly, which the
// comparison for real columns depends on.
constexpr std::int64_t min_seconds = -62167219200;  // 0000-01-01T00:00:00Z

}  // namespace

// Accepts whole seconds since the epoch, fractional seconds, or text in either of two grammars.
// Null and blobs are errors here; a column that may be null goes through
// optional_time_from_column.
StorageResult<brund::UtcTime> time_from_column(const Row& row, int index) {
    auto type = row.column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    switch (*type) {
        case sq::ValueType::Integer: {
            const auto v = row.raw_int64(index);
            if (v < min_seconds || v > max_seconds) return std::unexpected(date_failure(row, index, *type));
            return brund::UtcTime{v, 0};
        }
        case sq::ValueType::Real: {
            const double x = row.raw_double(index);
            // Must come before the range check: a NaN compares false with both bounds and would
            // pass it.
            if (!std::isfinite(x)) return std::unexpected(date_failure(row, index, *type));
            // Flooring, unlike truncation, leaves a fraction of zero or more for times before
            // 1970. For -1.25 the whole part is -2 and the rest 0.75, giving 750,000,000 nanos.
            const double whole = std::floor(x);
            if (whole < static_cast<double>(min_seconds) || whole > static_cast<double>(max_seconds)) {
                return std::unexpected(date_failure(row, index, *type));
            }
            double nanos = std::round((x - whole) * 1e9);
            // A fraction such as 0.9999999999 rounds up to a full second. It is held at the last
            // nanosecond and not carried over, so the seconds stay within the range just checked.
            if (nanos > 999'999'999.0) nanos = 999'999'999.0;
            if (nanos < 0) nanos = 0;
            return brund::UtcTime{static_cast<std::int64_t>(whole), static_cast<std::uint32_t>(nanos)};
        }
        case sq::ValueType::Text: {
            const auto bytes = row.raw_bytes(index);
            // Checked before parsing, so that broken encoding is reported as such and not as an
            // undecodable date.
            if (auto bad = sq::check_utf8(bytes)) {
                return std::unexpected(row.conversion(index, sq::ValueType::Text, bad->message()));
            }
            // Neither grammar holds the other (leap seconds there, bare dates here), so both are tried.
            if (auto t = parse_db_timestamp(bytes)) return *t;
            if (auto t = storage_detail::parse_stored_time(bytes)) return *t;
            return std::unexpected(date_failure(row, index, *type));
        }
        default:
            return std::unexpected(date_failure(row, index, *type));
    }
}

// Null alone gives an empty result. A value that is present but not a valid date still fails, so
// damage is not mistaken for a missing time.
StorageResult<std::optional<brund::UtcTime>> optional_time_from_column(const Row& row, int index) {
    auto type = row.column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == sq::ValueType::Null) return std::nullopt;
    auto t = time_from_column(row, index);
    if (!t) return std::unexpected(std::move(t).error());
    return *t;
}

// Reads loosely typed flags. Numbers are true unless zero, and text is true when it spells a
// non-zero decimal: "1" and " 2.5 " are true, while "0.0", "true" and "1x" are false. Null and
// blobs are false. An error comes back just when the column type can't be read.
StorageResult<bool> flag_from_column(const Row& row, int index) {
    auto type = row.column_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    switch (*type) {
        case sq::ValueType::Integer:
            return row.raw_int64(index) != 0;
        case sq::ValueType::Real:
            return row.raw_double(index) != 0.0 || std::isnan(row.raw_double(index));
        case sq::ValueType::Text: {
            std::string text(row.raw_bytes(index));
            // Text that is not valid UTF-8 counts as false and does not fail the row.
            if (sq::check_utf8(text)) return false;
            // Text made up of whitespace is false. Past this point the trimmed text has at least
            // one character, which makes the look at text[0] below valid.
            const auto first = text.find_first_not_of(" \t\n\r\f\v");
            if (first == std::string::npos) return false;
            text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
            // The words a float reader takes, in any letter case and with a sign:
            // none of them is zero.
            std::string word = text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0);
            // The unsigned cast is required, as tolower is undefined for negative char values.
            for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (word == "inf" || word == "infinity" || word == "nan") return true;
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // The whole text must be consumed. This rejects "1x", a lone sign and text with an
            // embedded null byte, where strtod stops early.
            if (end != text.c_str() + text.size()) return false;
            // strtod also reads hexadecimal, "inf" and "nan"; only decimals count.
            for (char c : text) {
                // Turns away "0x10", which strtod would take as 16.
                if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
                      c == '+' || c == '-')) {
                    return false;
                }
            }
            return v != 0.0;
        }
        default:
            return false;
    }
}

// ---- JSON columns ----------------------------------------------------------------

namespace {

// Shared by the pull reader and the document parser, so that a repeated object key is refused on
// both paths.
json::ParseOptions strict_options() {
    json::ParseOptions options;
    options.duplicates = json::Duplicates::Refuse;
    return options;
}

// Reduces a parse error to its message, which lets the callers carry parse and shape errors in one
// type.
std::expected<json::Value, std::string> parse_json(std::string_view text) {
    auto v = json::parse(text, strict_options());
    if (!v) return std::unexpected(v.error().message());
    return std::move(*v);
}

// The stored columns hold the positional form too.
std::expected<Word, std::string> read_stored_word(const json::Value& v) {
    return read_word(v, RecordForms::ObjectOrArray);
}

}  // namespace

namespace {

// The usual column, an array of strings, read without building a document
// (every meeting of a list has two); anything else, malformed text too, is
// left to the document for its warning.
std::optional<std::vector<std::string>> pull_string_list(std::string_view text) {
    // Any step that fails returns nullopt and drops what was collected, so a partly read list
    // never gets out. For ["a", 1] the reader stops at the number and the caller parses the text
    // again as a document.
    json::PullReader reader(text, strict_options());
    const auto token = reader.peek();
    if (!token || *token != json::Token::Array || !reader.begin_array()) return std::nullopt;
    std::vector<std::string> out;
    for (;;) {
        const auto more = reader.next_element();
        if (!more) return std::nullopt;
        if (!*more) break;
        const auto kind = reader.peek();
        if (!kind || *kind != json::Token::String) return std::nullopt;
        const auto element = reader.read_string();
        if (!element) return std::nullopt;
        out.emplace_back(*element);
    }
    // The list is accepted just after the reader has confirmed the end of the input; text after
    // the closing bracket must not go unnoticed.
    if (!reader.finish()) return std::nullopt;
    return out;
}

}  // namespace

// Null gives an empty list without a warning; malformed text gives an empty list with one, so
// callers can't tell either from a stored empty array. The column name serves the log message
// alone.
std::vector<std::string> decode_string_list(std::string_view column,
                                            const std::optional<std::string>& stored) {
    if (!stored) return {};
    if (auto list = pull_string_list(*stored)) return std::move(*list);
    auto v = parse_json(*stored);
    std::expected<std::vector<std::string>, std::string> list =
        v ? json::read_string_list(*v) : std::unexpected(v.error());
    if (!list) {
        spdlog::warn("Ignoring malformed JSON in column {}: {}", column, list.error());
        return {};
    }
    return std::move(*list);
}

// An empty list is written as an empty array, not as null.
StorageResult<std::string> encode_string_list(const std::vector<std::string>& list) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& s : list) w.value(s);
    w.end_array();
    return out;
}

// Unlike the string lists, this keeps absence apart from emptiness: null or malformed text gives
// nullopt. Bad timings therefore cost the segment its words but not its text.
std::optional<std::vector<Word>> decode_word_list(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    auto v = parse_json(*stored);
    std::expected<std::vector<Word>, std::string> list =
        v ? json::read_list(*v, read_stored_word) : std::unexpected(v.error());
    if (!list) {
        spdlog::warn("Ignoring malformed word timings: {}", list.error());
        return std::nullopt;
    }
    return std::move(*list);
}

// Absent words stay absent, while an empty list becomes an empty array.
StorageResult<std::optional<std::string>> encode_word_list(const std::optional<std::vector<Word>>& words) {
    if (!words) return std::nullopt;
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& word : *words) {
        w.begin_object();
        // The key is left out when there is no confidence, so a reader must treat it as optional.
        // The keys are written in alphabetical order.
        if (word.confidence) w.field("confidence", *word.confidence);
        w.field("endMs", word.end_ms).field("startMs", word.start_ms).field("text", word.text);
        w.end_object();
    }
    w.end_array();
    return out;
}

// Returns the error text to the caller, where the list decoders log it and carry on.
std::expected<Template, std::string> template_from_json(std::string_view text) {
    auto v = parse_json(text);
    if (!v) return std::unexpected(v.error());
    return read_template(*v, RecordForms::ObjectOrArray);
}

// Reads four bytes per float, lowest byte first, whatever the byte order of the machine. The bytes
// 00 00 80 3F give 0x3F800000, which is 1.0. One to three bytes left over at the end are ignored,
// so ten bytes give two floats.
std::vector<float> blob_to_embedding(std::span<const std::uint8_t> bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t bits = static_cast<std::uint32_t>(bytes[4 * i]) |
                                   static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

// The inverse of blob_to_embedding, with the same low-byte-first order: 1.0 is written as 00 00 80
// 3F. The two must change together, or stored vectors would read back as other numbers.
std::vector<std::uint8_t> embedding_to_blob(std::span<const float> vector) {
    std::vector<std::uint8_t> out;
    out.reserve(vector.size() * 4);
    for (float f : vector) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    return out;
}

// Lowercases the hex letters of a canonical UUID so that two spellings of one id compare equal.
// Text that fails the check is returned unchanged, so its letter case still counts.
std::string normalize_uuid(std::string_view text) {
    std::string out(text);
    if (!brund::is_canonical_uuid(text)) return out;
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A missing uuid and an empty one both give no key, which keeps meetings without an id from
// matching each other on an empty string.
std::optional<std::string> meeting_uuid_key(const Meeting& m) {
    if (!m.uuid || m.uuid->empty()) return std::nullopt;
    return normalize_uuid(*m.uuid);
}

// ---- mappers -------------------------------------------------------------------

#define COL(expr) BRUND_TRY(expr)

// Needs twenty columns, 0 to 19. Status, kind and stage are read first, so if several columns are
// bad, an error in one of those is the one returned.
StorageResult<Meeting> meeting_from_row(const Row& r) {
    Meeting m;
    m.status = meeting_status_from_text(COL(r.get_optional_text(10)));
    m.kind = meeting_kind_from_text(COL(r.get_optional_text(16)));
    m.processing_stage = processing_stage_from_text(COL(r.get_optional_text(17)));
    m.id = COL(r.get_optional_int64(0));
    m.title = COL(r.get_text(1));
    m.app_source = COL(r.get_optional_text(2));
    m.started_at = COL(time_from_column(r, 3));
    m.ended_at = COL(optional_time_from_column(r, 4));
    m.duration_seconds = COL(r.get_optional_int64(5));
    m.template_id = COL(r.get_text(6));
    m.language = COL(r.get_optional_text(7));
    m.summary_model = COL(r.get_optional_text(8));
    m.created_at = COL(time_from_column(r, 9));
    m.recording_path = COL(r.get_optional_text(11));
    m.attendees = decode_string_list("attendees", COL(r.get_optional_text(12)));
    // A null offset reads as zero, meaning no shift between the tracks.
    m.inter_track_offset_ms = COL(r.get_optional_int64(13)).value_or(0);
    auto uuid = COL(r.get_optional_text(14));
    // An empty uuid is left unset. The text is otherwise kept as stored; meeting_uuid_key does the
    // lowercasing when a key is needed.
    if (uuid && !uuid->empty()) m.uuid = std::move(uuid);
    m.seeded_speaker_names = decode_string_list("seeded_speaker_names", COL(r.get_optional_text(15)));
    m.processing_error = COL(r.get_optional_text(18));
    m.attempted_transcription_engine = COL(r.get_optional_text(19));
    return m;
}

// Malformed word timings leave words unset and the segment still loads, but a failed read of any
// column fails it.
StorageResult<TranscriptSegment> segment_from_row(const Row& r) {
    TranscriptSegment s;
    s.speaker_label = COL(r.get_text(2));
    auto confidence = COL(r.get_optional_double(6));
    // Stored as a double and narrowed to float, so a value may not read back with all its stored
    // digits.
    if (confidence) s.confidence = static_cast<float>(*confidence);
    s.id = COL(r.get_optional_int64(0));
    s.meeting_id = COL(r.get_int64(1));
    s.start_ms = COL(r.get_int64(3));
    s.end_ms = COL(r.get_int64(4));
    s.text = COL(r.get_text(5));
    s.words = decode_word_list(COL(r.get_optional_text(7)));
    return s;
}

// Reads six columns and no embedding, so a caller must not take the speaker it gets as carrying a
// voice vector from the database.
StorageResult<Speaker> speaker_from_row(const Row& r) {
    Speaker s;
    s.label = COL(r.get_text(2));
    s.id = COL(r.get_optional_int64(0));
    s.meeting_id = COL(r.get_int64(1));
    s.display_name = COL(r.get_text(3));
    s.person_id = COL(r.get_optional_int64(4));
    s.clip_path = COL(r.get_optional_text(5));
    return s;
}

// Both times are required here, while is_me follows the loose rules of flag_from_column.
StorageResult<Person> person_from_row(const Row& r) {
    Person p;
    p.id = COL(r.get_optional_int64(0));
    p.name = COL(r.get_text(1));
    p.created_at = COL(time_from_column(r, 2));
    p.updated_at = COL(time_from_column(r, 3));
    p.is_me = COL(flag_from_column(r, 4));
    return p;
}

StorageResult<Summary> summary_from_row(const Row& r) {
    Summary s;
    s.id = COL(r.get_optional_int64(0));
    s.meeting_id = COL(r.get_int64(1));
    s.template_id = COL(r.get_text(2));
    s.markdown = COL(r.get_text(3));
    s.model = COL(r.get_text(4));
    s.generated_at = COL(time_from_column(r, 5));
    return s;
}

// The meeting id and the creation time may both be null, so code using the item must handle one
// that belongs to no meeting or has no date.
StorageResult<ActionItem> action_item_from_row(const Row& r) {
    ActionItem a;
    a.kind = action_item_kind_from_text(COL(r.get_text(2)));
    a.source = action_item_source_from_text(COL(r.get_text(7)));
    a.id = COL(r.get_optional_int64(0));
    a.meeting_id = COL(r.get_optional_int64(1));
    a.text = COL(r.get_text(3));
    a.assignee = COL(r.get_optional_text(4));
    a.done = COL(flag_from_column(r, 5));
    a.source_quote = COL(r.get_optional_text(6));
    a.project_id = COL(r.get_optional_text(8));
    a.archived = COL(flag_from_column(r, 9));
    a.transcript_offset_ms = COL(r.get_optional_int64(10));
    a.created_at = COL(optional_time_from_column(r, 11));
    return a;
}

// An unknown kind loads as Text with its other fields intact, so link_url or relative_path may be
// set on an item of that kind.
StorageResult<MeetingContextItem> context_item_from_row(const Row& r) {
    MeetingContextItem c;
    c.kind = context_item_kind_from_text(COL(r.get_text(2)));
    c.id = COL(r.get_optional_int64(0));
    c.meeting_id = COL(r.get_int64(1));
    c.timestamp_ms = COL(r.get_int64(3));
    c.source = COL(r.get_text(4));
    c.sender = COL(r.get_optional_text(5));
    c.external_id = COL(r.get_text(6));
    c.text = COL(r.get_optional_text(7));
    c.link_url = COL(r.get_optional_text(8));
    c.relative_path = COL(r.get_optional_text(9));
    return c;
}

// Columns 0 to 3 fill the nested screenshot; column 4, the recording path, is kept beside it and
// may be null.
StorageResult<ScreenshotRow> screenshot_from_row(const Row& r) {
    ScreenshotRow s;
    s.screenshot.id = COL(r.get_optional_int64(0));
    s.screenshot.meeting_id = COL(r.get_int64(1));
    s.screenshot.timestamp_ms = COL(r.get_int64(2));
    s.screenshot.relative_path = COL(r.get_text(3));
    s.recording_path = COL(r.get_optional_text(4));
    return s;
}

// The score is required, but the snippet may be missing, so callers need the full text as well.
StorageResult<SegmentSearchHit> search_hit_from_row(const Row& r) {
    SegmentSearchHit h;
    h.segment_id = COL(r.get_int64(0));
    h.meeting_id = COL(r.get_int64(1));
    h.text = COL(r.get_text(2));
    h.score = COL(r.get_double(3));
    h.snippet = COL(r.get_optional_text(4));
    return h;
}

// The three flags are read with get_bool and not flag_from_column, so the loose text rules above
// don't apply to them.
StorageResult<MergeItem> merge_item_from_row(const Row& r) {
    MergeItem m;
    m.id = COL(r.get_int64(0));
    m.kind = action_item_kind_from_text(COL(r.get_text(1)));
    m.text = COL(r.get_text(2));
    m.source_quote = COL(r.get_optional_text(3));
    m.assignee = COL(r.get_optional_text(4));
    m.done = COL(r.get_bool(5));
    m.archived = COL(r.get_bool(6));
    m.project_id = COL(r.get_optional_text(7));
    m.edited = COL(r.get_bool(8));
    return m;
}

// The kind stays raw text, with no enumeration fallback, and the image bytes are read into the
// record whole.
StorageResult<LegacyScreenshot> legacy_screenshot_from_row(const Row& r) {
    LegacyScreenshot s;
    s.id = COL(r.get_int64(0));
    s.meeting_id = COL(r.get_int64(1));
    s.timestamp_ms = COL(r.get_int64(2));
    s.png_data = COL(r.get_blob(3));
    s.recording_path = COL(r.get_optional_text(4));
    s.kind = COL(r.get_text(5));
    return s;
}

#undef COL

}  // namespace norv
