/*
 * Converts a meeting package manifest to canonical JSON text and reads such text back into the
 * same structs. Writing builds a tree of JSON values bottom-up, one function per record, and
 * manifest_to_json turns the finished tree into text. Reading works straight from a pull reader:
 * tables pair a key and a presence rule with a small function that fills one member, and
 * pull_portable and pull_records walk those tables, nesting from the manifest down to single
 * words. The two halves share no code for keys or enum words, so a change to a field has to be
 * made in both. Table order also matters, because records may arrive as plain arrays.
 */
#include "norv-export/package_manifest.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "brund-json/canonical.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-core/records_json.h"

namespace norv {

namespace json = brund::json;
using json::ParseError;
using json::Presence;
using json::PullReader;
using json::RecordField;
using json::Token;
using json::Value;

// ---- writing ---------------------------------------------------------------------------------

namespace {

// The dates of the manifest are all written through here, so the text has to stay one that
// read_time can parse.
Value time_value(brund::UtcTime time) {
    return Value(brund::format_rfc3339_seconds(time));
}

// An absent value leaves the key out instead of writing null. A present but empty string is still
// written, so the two cases stay distinct in the text.
void put_optional(Value& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// An empty vector gives an empty array, not a missing key. The reader marks attendees and
// seededSpeakerNames as required, so both have to be written even when there is nothing in them.
Value text_list(const std::vector<std::string>& texts) {
    Value list = Value::array();
    for (const auto& text : texts) list.push_back(text);
    return list;
}

// Applies a record writer to the items in their stored order. Starting from an array value makes
// an empty vector come out as an empty array, which pull_records reads back as an empty vector.
template <class T, class Write>
Value list_of(const std::vector<T>& items, Write&& write) {
    Value list = Value::array();
    for (const auto& item : items) list.push_back(write(item));
    return list;
}

}  // namespace

// JSON has no number for NaN or an infinity, so these become null. An infinity can come from
// reading, for example when read_confidence narrows 1e39 to a float.
Value confidence_to_value(float confidence) {
    if (!std::isfinite(confidence)) return Value(nullptr);
    // The float's own shortest text, read as a double: what a reader of the
    // text sees is the value that was stored.
    char text[32];
    // A direct cast of the float 0.9 to double would give 0.8999999761581421, and that is what the
    // text would show. Going through the shortest text "0.9" gives the double 0.9 instead. The
    // shortest form of a float needs far fewer than 32 characters, so the conversion has room and
    // its error code is not looked at.
    const auto written = std::to_chars(text, text + sizeof text, confidence);
    double wide = 0;
    std::from_chars(text, written.ptr, wide);
    return Value(wide);
}

// A word without a confidence has no such key, while one whose confidence is not finite has the
// key with null.
Value portable_word_to_value(const PortableWord& word) {
    Value out = Value::object();
    out["text"] = word.text;
    out["startMs"] = word.start_ms;
    out["endMs"] = word.end_ms;
    if (word.confidence) out["confidence"] = confidence_to_value(*word.confidence);
    return out;
}

// The words key follows the optional, not the length of the list: a segment with an engaged but
// empty list writes an empty array, and one without a list writes no key. pull_words keeps the
// same distinction when reading.
Value portable_segment_to_value(const PortableSegment& segment) {
    Value out = Value::object();
    out["speakerLabel"] = segment.speaker_label;
    out["startMs"] = segment.start_ms;
    out["endMs"] = segment.end_ms;
    out["text"] = segment.text;
    if (segment.confidence) out["confidence"] = confidence_to_value(*segment.confidence);
    if (segment.words) out["words"] = list_of(*segment.words, portable_word_to_value);
    return out;
}

Value portable_speaker_to_value(const PortableSpeaker& speaker) {
    Value out = Value::object();
    out["label"] = speaker.label;
    out["displayName"] = speaker.display_name;
    put_optional(out, "clipPath", speaker.clip_path);
    return out;
}

// The text given by to_text for the kind has to be one of the words in action_kind_names, or the
// written manifest cannot be read back.
Value portable_action_item_to_value(const PortableActionItem& item) {
    Value out = Value::object();
    out["kind"] = std::string(to_text(item.kind));
    out["text"] = item.text;
    put_optional(out, "assignee", item.assignee);
    out["done"] = item.done;
    put_optional(out, "sourceQuote", item.source_quote);
    return out;
}

Value portable_screenshot_to_value(const PortableScreenshot& screenshot) {
    Value out = Value::object();
    out["timestampMs"] = screenshot.timestamp_ms;
    out["relativePath"] = screenshot.relative_path;
    return out;
}

// The four optional members are written whenever they are set, whatever the kind is. Nothing here
// ties a link to linkUrl or a file to relativePath, and the reading table does not either.
Value portable_context_item_to_value(const PortableContextItem& item) {
    Value out = Value::object();
    out["kind"] = std::string(to_text(item.kind));
    out["timestampMs"] = item.timestamp_ms;
    out["source"] = item.source;
    put_optional(out, "sender", item.sender);
    out["externalId"] = item.external_id;
    put_optional(out, "text", item.text);
    put_optional(out, "linkUrl", item.link_url);
    put_optional(out, "relativePath", item.relative_path);
    return out;
}

namespace {

// The order of the assignments has no effect on the text, since keys are sorted. Status and kind
// have to use the words listed in status_names and meeting_kind_names.
Value meeting_value(const PortableMeeting& m) {
    Value out = Value::object();
    out["title"] = m.title;
    put_optional(out, "appSource", m.app_source);
    out["startedAt"] = time_value(m.started_at);
    // Tested by hand because put_optional handles strings only. The same goes for the duration,
    // where a stored zero is still written.
    if (m.ended_at) out["endedAt"] = time_value(*m.ended_at);
    if (m.duration_seconds) out["durationSeconds"] = *m.duration_seconds;
    out["template"] = m.template_id;
    put_optional(out, "language", m.language);
    put_optional(out, "summaryModel", m.summary_model);
    out["createdAt"] = time_value(m.created_at);
    out["status"] = std::string(to_text(m.status));
    out["attendees"] = text_list(m.attendees);
    out["interTrackOffsetMs"] = m.inter_track_offset_ms;
    out["seededSpeakerNames"] = text_list(m.seeded_speaker_names);
    out["kind"] = std::string(to_text(m.kind));
    return out;
}

Value summary_value(const PortableSummary& s) {
    Value out = Value::object();
    out["template"] = s.template_id;
    out["markdown"] = s.markdown;
    out["model"] = s.model;
    out["generatedAt"] = time_value(s.generated_at);
    return out;
}

}  // namespace

// Neither the version nor the UUID is checked here: they are written as they stand. An error can
// only come from the last step, the conversion of the tree to text.
std::expected<std::string, std::string> manifest_to_json(const MeetingPackageManifest& manifest) {
    // The value's objects keep their keys in byte order, which is the
    // canonical order.
    Value out = Value::object();
    out["formatVersion"] = manifest.format_version;
    out["meetingUUID"] = manifest.meeting_uuid;
    out["exportedAt"] = time_value(manifest.exported_at);
    out["meeting"] = meeting_value(manifest.meeting);
    out["transcript"] = list_of(manifest.transcript, portable_segment_to_value);
    out["speakers"] = list_of(manifest.speakers, portable_speaker_to_value);
    if (manifest.summary) out["summary"] = summary_value(*manifest.summary);
    out["actionItems"] = list_of(manifest.action_items, portable_action_item_to_value);
    out["screenshots"] = list_of(manifest.screenshots, portable_screenshot_to_value);
    // An empty list is left out altogether. The reading table marks the key as optional, so a
    // manifest without it comes back with the vector empty, and nothing is lost on the way.
    if (!manifest.context_items.empty())
        out["contextItems"] = list_of(manifest.context_items, portable_context_item_to_value);
    return json::canonical_json_text(out);
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

using Void = std::expected<void, ParseError>;

// Returns a plain message instead of a ParseError. json::pull and json::pull_optional take it as
// the converter for a single value.
std::expected<brund::UtcTime, std::string> read_time(const Value& value) {
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
    // Whitespace around the date is dropped before parsing, so padded text is accepted. The view
    // points into the value's own string, which stays alive until the parse is done.
    const std::string_view text = brund::trim(value.get_ref<const std::string&>());
    auto time = brund::parse_rfc3339(text);
    // The parser's own error is replaced by this fixed text, so the message is the same whatever
    // part of the date was wrong.
    if (!time) return std::unexpected(std::string("input is not an RFC 3339 date-time"));
    return *time;
}

// Any number, to the nearest float; past the float range an infinity.
std::expected<float, std::string> read_confidence(const Value& value) {
    if (!value.is_number()) return std::unexpected(json::invalid_type(value, "f32"));
    return static_cast<float>(value.get<double>());
}

// Reads one value and looks it up in a table of words. The value is consumed before the lookup, so
// an unknown word is reported from where the reader stands after it.
template <class E, std::size_t N>
std::expected<E, ParseError> pull_enum(PullReader& reader, const std::array<json::NamedValue<E>, N>& table) {
    Value value = BRUND_TRY(reader.read_value());
    auto read = json::read_named_enum(value, table);
    if (!read) return std::unexpected(reader.error_here(std::move(read).error()));
    return *read;
}

// These words are part of the file format. Renaming one makes existing packages unreadable, and
// adding an enumerator needs a row here as well as a word from to_text.
constexpr std::array<json::NamedValue<MeetingStatus>, 3> status_names{{
    {"processing", MeetingStatus::Processing},
    {"ready", MeetingStatus::Ready},
    {"failed", MeetingStatus::Failed},
}};
constexpr std::array<json::NamedValue<MeetingKind>, 2> meeting_kind_names{{
    {"meeting", MeetingKind::Meeting},
    {"note", MeetingKind::Note},
}};
constexpr std::array<json::NamedValue<ActionItemKind>, 2> action_kind_names{{
    {"task", ActionItemKind::Task},
    {"decision", ActionItemKind::Decision},
}};
constexpr std::array<json::NamedValue<ContextItemKind>, 4> context_kind_names{{
    {"text", ContextItemKind::Text},
    {"link", ContextItemKind::Link},
    {"file", ContextItemKind::File},
    {"chat", ContextItemKind::Chat},
}};

// One record by the rules of json::pull_record, except that a short array
// form names the position of the first required field it lacks, so that
// optional fields passed over count.
template <class R, std::size_t N>
std::expected<R, ParseError> pull_portable(PullReader& reader, std::string_view name,
                                           const std::array<RecordField<R>, N>& fields) {
    // Peeking leaves the token in place, so json::pull_record still finds the whole record when
    // the input is not an array. It also deals with input that is neither an object nor an array.
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token != Token::Array) return json::pull_record(reader, name, fields);
    BRUND_TRY(reader.begin_array());
    // Value initialisation matters here, because optional fields beyond the end of a short array
    // are never touched and keep what they start with.
    R record{};
    std::size_t count = 0;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        // The reader has just announced another element, but the table has no field left to take
        // it.
        if (count == N) return std::unexpected(reader.error_here("trailing characters"));
        // Position alone decides which field is read, and the presence rule plays no part until
        // the array has ended. Inserting or moving a table row therefore changes the meaning of
        // manifests in array form.
        BRUND_TRY(fields[count].read(reader, record));
        ++count;
    }
    // The missing tail is fine if it holds optional fields only. A meeting given as an array with
    // just its title lacks position 1, appSource, which is optional and passed over, and position
    // 2, startedAt, which is required, so the error names length 2 and "struct PortableMeeting
    // with 14 elements".
    for (std::size_t i = count; i < N; ++i) {
        if (fields[i].presence == Presence::Required) {
            const std::string expected = std::string(name) + " with " + std::to_string(N) + " elements";
            return std::unexpected(reader.error_here(json::invalid_length(i, expected)));
        }
    }
    return record;
}

// An array of records; anything else is an invalid type.
template <class R, std::size_t N>
std::expected<std::vector<R>, ParseError> pull_records(PullReader& reader, std::string_view name,
                                                       const std::array<RecordField<R>, N>& fields) {
    // The token is checked first so that the error can name the type that was found. Null is no
    // exception: it is refused like a number or a string, and callers that allow it have to test
    // for it beforehand, as pull_words and pull_summary do.
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token != Token::Array) {
        // For an object, an empty one is enough to describe the type, so its content is not read
        // before the error is raised. Other values are read in full and passed to the message.
        Value found = Value::object();
        if (*token != Token::Object) found = BRUND_TRY(reader.read_value());
        return std::unexpected(reader.error_here(json::invalid_type(found, "a sequence")));
    }
    BRUND_TRY(reader.begin_array());
    std::vector<R> out;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) return out;
        // The first bad record ends the whole list with its error, and the records gathered so far
        // are dropped.
        out.push_back(BRUND_TRY(pull_portable(reader, name, fields)));
    }
    return out;
}

// Builds one table row. The lambda captures nothing, so the expression can use only its reader and
// names at namespace scope. If the expression fails, the error leaves the lambda before the
// assignment and the member keeps its earlier value.
#define NORV_FIELD(R, key, presence, member, ...)                            \
    RecordField<R> {                                                         \
        key, Presence::presence, [](PullReader& reader, R& record) -> Void { \
            record.member = BRUND_TRY(__VA_ARGS__);                          \
            return {};                                                       \
        }                                                                    \
    }

// Row order is the order of the array form. Confidence comes last, so an array of three elements
// is a complete word.
const std::array<RecordField<PortableWord>, 4> word_fields{{
    NORV_FIELD(PortableWord, "text", Required, text, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableWord, "startMs", Required, start_ms, json::pull(reader, json::read_i64)),
    NORV_FIELD(PortableWord, "endMs", Required, end_ms, json::pull(reader, json::read_i64)),
    NORV_FIELD(PortableWord, "confidence", Optional, confidence,
               json::pull_optional(reader, read_confidence)),
}};

// Adds null to what pull_records accepts. Null gives no list, while an empty array gives a list
// with nothing in it, and portable_segment_to_value writes these two differently.
std::expected<std::optional<std::vector<PortableWord>>, ParseError> pull_words(PullReader& reader) {
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token == Token::Null) {
        // The null has only been peeked at, so it has to be consumed, or the reader would meet it
        // again when looking for the next key.
        BRUND_TRY(reader.read_null());
        return std::nullopt;
    }
    return BRUND_TRY(pull_records(reader, "struct PortableWord", word_fields));
}

// Both optional fields stand at the end: four elements make a complete segment in array form,
// while three fail with length 3, the position of text.
const std::array<RecordField<PortableSegment>, 6> segment_fields{{
    NORV_FIELD(PortableSegment, "speakerLabel", Required, speaker_label,
               json::pull(reader, json::read_string)),
    NORV_FIELD(PortableSegment, "startMs", Required, start_ms, json::pull(reader, json::read_i64)),
    NORV_FIELD(PortableSegment, "endMs", Required, end_ms, json::pull(reader, json::read_i64)),
    NORV_FIELD(PortableSegment, "text", Required, text, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableSegment, "confidence", Optional, confidence,
               json::pull_optional(reader, read_confidence)),
    NORV_FIELD(PortableSegment, "words", Optional, words, pull_words(reader)),
}};

const std::array<RecordField<PortableSpeaker>, 3> speaker_fields{{
    NORV_FIELD(PortableSpeaker, "label", Required, label, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableSpeaker, "displayName", Required, display_name, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableSpeaker, "clipPath", Optional, clip_path,
               json::pull_optional(reader, json::read_string)),
}};

// Here an optional field lies between required ones. An array that stops after text passes over
// assignee at position 2 and fails at done, position 3.
const std::array<RecordField<PortableActionItem>, 5> action_item_fields{{
    NORV_FIELD(PortableActionItem, "kind", Required, kind, pull_enum(reader, action_kind_names)),
    NORV_FIELD(PortableActionItem, "text", Required, text, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableActionItem, "assignee", Optional, assignee,
               json::pull_optional(reader, json::read_string)),
    NORV_FIELD(PortableActionItem, "done", Required, done, json::pull(reader, json::read_bool)),
    NORV_FIELD(PortableActionItem, "sourceQuote", Optional, source_quote,
               json::pull_optional(reader, json::read_string)),
}};

const std::array<RecordField<PortableScreenshot>, 2> screenshot_fields{{
    NORV_FIELD(PortableScreenshot, "timestampMs", Required, timestamp_ms, json::pull(reader, json::read_i64)),
    NORV_FIELD(PortableScreenshot, "relativePath", Required, relative_path,
               json::pull(reader, json::read_string)),
}};

// Kind is checked against its list of words, but the fields that go with a kind are not: a link
// without linkUrl is read without error.
const std::array<RecordField<PortableContextItem>, 8> context_item_fields{{
    NORV_FIELD(PortableContextItem, "kind", Required, kind, pull_enum(reader, context_kind_names)),
    NORV_FIELD(PortableContextItem, "timestampMs", Required, timestamp_ms,
               json::pull(reader, json::read_i64)),
    NORV_FIELD(PortableContextItem, "source", Required, source, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableContextItem, "sender", Optional, sender,
               json::pull_optional(reader, json::read_string)),
    NORV_FIELD(PortableContextItem, "externalId", Required, external_id,
               json::pull(reader, json::read_string)),
    NORV_FIELD(PortableContextItem, "text", Optional, text, json::pull_optional(reader, json::read_string)),
    NORV_FIELD(PortableContextItem, "linkUrl", Optional, link_url,
               json::pull_optional(reader, json::read_string)),
    NORV_FIELD(PortableContextItem, "relativePath", Optional, relative_path,
               json::pull_optional(reader, json::read_string)),
}};

// The start and creation dates are required, the end is not, so a meeting that has not ended can
// still be packed. Start and end are not compared with each other.
const std::array<RecordField<PortableMeeting>, 14> meeting_fields{{
    NORV_FIELD(PortableMeeting, "title", Required, title, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableMeeting, "appSource", Optional, app_source,
               json::pull_optional(reader, json::read_string)),
    NORV_FIELD(PortableMeeting, "startedAt", Required, started_at, json::pull(reader, read_time)),
    NORV_FIELD(PortableMeeting, "endedAt", Optional, ended_at, json::pull_optional(reader, read_time)),
    NORV_FIELD(PortableMeeting, "durationSeconds", Optional, duration_seconds,
               json::pull_optional(reader, json::read_i64)),
    NORV_FIELD(PortableMeeting, "template", Required, template_id, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableMeeting, "language", Optional, language,
               json::pull_optional(reader, json::read_string)),
    NORV_FIELD(PortableMeeting, "summaryModel", Optional, summary_model,
               json::pull_optional(reader, json::read_string)),
    NORV_FIELD(PortableMeeting, "createdAt", Required, created_at, json::pull(reader, read_time)),
    NORV_FIELD(PortableMeeting, "status", Required, status, pull_enum(reader, status_names)),
    NORV_FIELD(PortableMeeting, "attendees", Required, attendees, json::pull_list(reader, json::read_string)),
    NORV_FIELD(PortableMeeting, "interTrackOffsetMs", Required, inter_track_offset_ms,
               json::pull(reader, json::read_i64)),
    NORV_FIELD(PortableMeeting, "seededSpeakerNames", Required, seeded_speaker_names,
               json::pull_list(reader, json::read_string)),
    NORV_FIELD(PortableMeeting, "kind", Required, kind, pull_enum(reader, meeting_kind_names)),
}};

const std::array<RecordField<PortableSummary>, 4> summary_fields{{
    NORV_FIELD(PortableSummary, "template", Required, template_id, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableSummary, "markdown", Required, markdown, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableSummary, "model", Required, model, json::pull(reader, json::read_string)),
    NORV_FIELD(PortableSummary, "generatedAt", Required, generated_at, json::pull(reader, read_time)),
}};

// Lets the summary be null as well as absent, and both give no summary. A summary that is present
// has to be whole, since its four fields are all required.
std::expected<std::optional<PortableSummary>, ParseError> pull_summary(PullReader& reader) {
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token == Token::Null) {
        BRUND_TRY(reader.read_null());
        return std::nullopt;
    }
    return BRUND_TRY(pull_portable(reader, "struct PortableSummary", summary_fields));
}

// The root of the tables, which have to be defined before the rows that name them; hence the order
// from words up to the manifest. Unlike summary, contextItems may be absent but not null, because
// it goes straight to pull_records.
const std::array<RecordField<MeetingPackageManifest>, 10> manifest_fields{{
    NORV_FIELD(MeetingPackageManifest, "formatVersion", Required, format_version,
               json::pull(reader, json::read_i64)),
    NORV_FIELD(MeetingPackageManifest, "meetingUUID", Required, meeting_uuid,
               json::pull(reader, json::read_string)),
    NORV_FIELD(MeetingPackageManifest, "exportedAt", Required, exported_at, json::pull(reader, read_time)),
    NORV_FIELD(MeetingPackageManifest, "meeting", Required, meeting,
               pull_portable(reader, "struct PortableMeeting", meeting_fields)),
    NORV_FIELD(MeetingPackageManifest, "transcript", Required, transcript,
               pull_records(reader, "struct PortableSegment", segment_fields)),
    NORV_FIELD(MeetingPackageManifest, "speakers", Required, speakers,
               pull_records(reader, "struct PortableSpeaker", speaker_fields)),
    NORV_FIELD(MeetingPackageManifest, "summary", Optional, summary, pull_summary(reader)),
    NORV_FIELD(MeetingPackageManifest, "actionItems", Required, action_items,
               pull_records(reader, "struct PortableActionItem", action_item_fields)),
    NORV_FIELD(MeetingPackageManifest, "screenshots", Required, screenshots,
               pull_records(reader, "struct PortableScreenshot", screenshot_fields)),
    NORV_FIELD(MeetingPackageManifest, "contextItems", Optional, context_items,
               pull_records(reader, "struct PortableContextItem", context_item_fields)),
}};

#undef NORV_FIELD

}  // namespace

// Checks form only: keys, types, dates and enum words. Whether the version is supported and the
// UUID is well formed is left to the caller, so a result from here is not yet an accepted package.
std::expected<MeetingPackageManifest, ParseError> manifest_deserialize(std::string_view bytes) {
    json::ParseOptions options;
    // Bounds how deeply arrays and objects may nest, so that the input cannot choose how deep the
    // reader has to go.
    options.max_depth = 128;
    options.limit_skipped_depth = true;  // unknown keys' values too
    PullReader reader(bytes, options);
    auto manifest = pull_portable(reader, "struct MeetingPackageManifest", manifest_fields);
    if (!manifest) return std::unexpected(std::move(manifest).error());
    // pull_portable stops at the end of the record, so without this call whatever follows it in
    // the bytes would go unnoticed.
    BRUND_TRY(reader.finish());
    // The manifest sits inside the expected, so a plain return of the dereferenced value would
    // copy its vectors and strings.
    return std::move(*manifest);
}

}  // namespace norv
