/*
 * Parses JSON text into a tree, then turns tree nodes into typed call records, giving a text error
 * when the shape does not fit. The work is driven by tables: a Record specialisation lists a
 * type's keys in order, and read_record walks that table for the object form or the positional
 * array form. Table entries point at assign instances, which run a small reader and store its
 * result, and list and read_record nest to cover inner records. The public functions at the end
 * only choose the record type. Types and presence are checked here, while ranges and version
 * numbers are left to the caller.
 */
#include "norv-brund/call_manifest.h"

#include <array>
#include <cstddef>
#include <span>
#include <utility>

namespace norv {

namespace {

using brund::json::Value;
using Read = std::expected<void, std::string>;

// Presence of a key: Trailing is optional and may also be missing from the
// end of the array form.
enum class Need { Required, Optional, Trailing };
// What the object form does with a key that is not in the table. The array form has no keys, so
// this choice does not affect it.
enum class UnknownKeys { Skip, Refuse };

// One table row. A plain function pointer lets readers for strings, integers, lists and nested
// records sit in one constexpr array, because assign gives them the same signature.
template <class R>
struct Field {
    // Compared exactly, including case, and also used as the prefix in error texts.
    std::string_view key;
    Need need;
    Read (*read)(const Value&, R&);
};

// Declared without a body because it appears only inside decltype, where it recovers the record
// type R from a member pointer. That spares the tables from naming the record twice in a row.
template <class R, class T>
R record_of(T R::*);

// Stores what `read` gives into the member; the member may be optional.
template <auto Member, auto read>
Read assign(const Value& value, decltype(record_of(Member))& record) {
    // On failure the member keeps its earlier value and the reader's message goes up unchanged;
    // read_record adds the key.
    auto got = read(value);
    if (!got) return std::unexpected(std::move(got).error());
    record.*Member = std::move(*got);
    return {};
}

std::expected<std::string, std::string> text(const Value& value) {
    return brund::json::read_string(value);
}

// A JSON number without fraction or exponent in the signed 64-bit range;
// the tree keeps such numbers as integers and everything else as doubles.
std::expected<std::int64_t, std::string> integer(const Value& value) {
    if (!brund::json::is_i64(value)) return std::unexpected(brund::json::invalid_type(value, "i64"));
    return value.get<std::int64_t>();
}

std::expected<bool, std::string> boolean(const Value& value) {
    // Only true and false pass. Numbers such as 0 or 1 and null are refused, not converted.
    if (!value.is_boolean()) return std::unexpected(brund::json::invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// Takes the node as it is and cannot fail, so a member read this way has its contents left
// unchecked.
std::expected<Value, std::string> any(const Value& value) {
    return value;
}

// Makes a list reader out of an element reader, giving it the one-argument shape that assign
// expects. It nests, as in list<read_record<TrackDto>>.
template <auto element>
auto list(const Value& value) {
    return brund::json::read_list(value, element);
}

// Left undefined, so a type without a table fails to compile. A specialisation must stand above
// the first table that reads that type, which is why inner records come before the ones that hold
// them.
template <class R>
struct Record;

// "unknown field `x`, expected one of `a`, `b`" (or "expected `a` or `b`").
template <class Fields>
std::string unknown_field(const std::string& key, const Fields& fields) {
    // Keys are listed in table order, so reordering a table also changes this text. With the four
    // track keys it ends in: expected one of `file`, `speakerId`, `displayName`, `local`.
    std::string text = "unknown field `" + key + "`, expected ";
    if (fields.size() > 2) text += "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += fields.size() == 2 ? " or " : ", ";
        text += "`" + std::string(fields[i].key) + "`";
    }
    return text;
}

// Builds one R from an object or an array and stops at the first error. Errors gain a key at each
// level on the way out: a bad byteCount inside a chat's attachment is reported as "attachment:
// byteCount: ...".
template <class R>
std::expected<R, std::string> read_record(const Value& value) {
    constexpr auto& fields = Record<R>::fields;
    // Value-initialised, so members whose key is absent or null keep what R{} gives them.
    R record{};
    if (value.is_object()) {
        std::array<bool, fields.size()> seen{};
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            const Value& member = it.value();
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != key) ++i;
            if (i == fields.size()) {
                // Refusal ends the read at once, before missing keys are looked for, so a misspelt
                // required key is reported as unknown and not as missing.
                if (Record<R>::unknown == UnknownKeys::Refuse)
                    return std::unexpected(unknown_field(key, fields));
                continue;
            }
            seen[i] = true;
            // Null counts as absent for optional and trailing keys. For a required key it goes on
            // to the reader, so a null local in a track fails as a wrong type.
            if (member.is_null() && fields[i].need != Need::Required) continue;
            if (auto read = fields[i].read(member, record); !read)
                return std::unexpected(std::string(fields[i].key) + ": " + read.error());
        }
        // Runs after the members, so a wrong type is reported ahead of a missing key. Where
        // several are missing, the first in table order is named.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].need == Need::Required)
                return std::unexpected(brund::json::missing_field(fields[i].key));
        }
        return record;
    }
    if (value.is_array()) {
        // The shortest array allowed ends before the first Trailing row. ManifestDto has seven
        // rows ahead of chatMessages, so 7 to 10 elements pass; a record with no Trailing row
        // needs its full count. Trailing rows must therefore stay together at the end, or a
        // required row after one could be left out unnoticed.
        std::size_t least = 0;
        while (least < fields.size() && fields[least].need != Need::Trailing) ++least;
        // The texts name the whole record when the array is short, and only
        // that it is too long otherwise.
        if (value.size() < least) {
            const std::string expected =
                std::string(Record<R>::name) + " with " + std::to_string(fields.size()) + " elements";
            return std::unexpected(brund::json::invalid_length(value.size(), expected));
        }
        // Extra elements are an error even for records that skip unknown keys.
        if (value.size() > fields.size())
            return std::unexpected(brund::json::invalid_length(value.size(), "fewer elements in array"));
        // Position i belongs to table row i, and rows past the end of a shorter array keep their
        // defaults.
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Value& member = value[i];
            if (member.is_null() && fields[i].need != Need::Required) continue;
            if (auto read = fields[i].read(member, record); !read)
                return std::unexpected(std::string(fields[i].key) + ": " + read.error());
        }
        return record;
    }
    return std::unexpected(brund::json::invalid_type(value, Record<R>::name));
}

template <>
struct Record<SpeakerDto> {
    static constexpr std::string_view name = "struct SpeakerDto";
    static constexpr UnknownKeys unknown = UnknownKeys::Skip;
    static constexpr std::array<Field<SpeakerDto>, 2> fields{{
        {"pubkey", Need::Required, assign<&SpeakerDto::pubkey, text>},
        {"displayName", Need::Required, assign<&SpeakerDto::display_name, text>},
    }};
};

// The row order is also the array layout: [0, 1500, "hi", "s1", "Ann"] sets start_ms to 0, end_ms
// to 1500, then text, speaker_id and display_name.
template <>
struct Record<SegmentDto> {
    static constexpr std::string_view name = "struct SegmentDto";
    static constexpr UnknownKeys unknown = UnknownKeys::Skip;
    static constexpr std::array<Field<SegmentDto>, 5> fields{{
        {"startMs", Need::Required, assign<&SegmentDto::start_ms, integer>},
        {"endMs", Need::Required, assign<&SegmentDto::end_ms, integer>},
        {"text", Need::Required, assign<&SegmentDto::text, text>},
        {"speakerId", Need::Required, assign<&SegmentDto::speaker_id, text>},
        {"displayName", Need::Required, assign<&SegmentDto::display_name, text>},
    }};
};

// An empty object is accepted because no key is required, but an array must have nine elements,
// with null for the absent ones.
template <>
struct Record<AttachmentDto> {
    static constexpr std::string_view name = "struct AttachmentDto";
    static constexpr UnknownKeys unknown = UnknownKeys::Skip;
    static constexpr std::array<Field<AttachmentDto>, 9> fields{{
        {"id", Need::Optional, assign<&AttachmentDto::id, text>},
        {"sourcePath", Need::Optional, assign<&AttachmentDto::source_path, text>},
        {"fileURL", Need::Optional, assign<&AttachmentDto::file_url, text>},
        {"payloadReference", Need::Optional, assign<&AttachmentDto::payload_reference, text>},
        {"relativePath", Need::Optional, assign<&AttachmentDto::relative_path, text>},
        {"originalName", Need::Optional, assign<&AttachmentDto::original_name, text>},
        {"mediaType", Need::Optional, assign<&AttachmentDto::media_type, text>},
        {"byteCount", Need::Optional, assign<&AttachmentDto::byte_count, integer>},
        {"sha256", Need::Optional, assign<&AttachmentDto::sha256, text>},
    }};
};

// The single attachment, the attachments list and the flat attachment keys are read independently.
// Nothing here merges them or prefers one.
template <>
struct Record<ChatDto> {
    static constexpr std::string_view name = "struct ChatDto";
    static constexpr UnknownKeys unknown = UnknownKeys::Skip;
    static constexpr std::array<Field<ChatDto>, 20> fields{{
        {"id", Need::Optional, assign<&ChatDto::id, text>},
        {"kind", Need::Optional, assign<&ChatDto::kind, text>},
        {"timestampMs", Need::Optional, assign<&ChatDto::timestamp_ms, integer>},
        {"sentAt", Need::Optional, assign<&ChatDto::sent_at, text>},
        {"occurredAt", Need::Optional, assign<&ChatDto::occurred_at, text>},
        {"senderId", Need::Optional, assign<&ChatDto::sender_id, text>},
        {"senderName", Need::Optional, assign<&ChatDto::sender_name, text>},
        {"text", Need::Optional, assign<&ChatDto::text, text>},
        {"links", Need::Optional, assign<&ChatDto::links, list<text>>},
        {"attachment", Need::Optional, assign<&ChatDto::attachment, read_record<AttachmentDto>>},
        {"attachments", Need::Optional, assign<&ChatDto::attachments, list<read_record<AttachmentDto>>>},
        {"assetIds", Need::Optional, assign<&ChatDto::asset_ids, list<text>>},
        {"attachmentId", Need::Optional, assign<&ChatDto::attachment_id, text>},
        {"attachmentSourcePath", Need::Optional, assign<&ChatDto::attachment_source_path, text>},
        {"attachmentPayloadRef", Need::Optional, assign<&ChatDto::attachment_payload_ref, text>},
        {"attachmentName", Need::Optional, assign<&ChatDto::attachment_name, text>},
        {"attachmentMediaType", Need::Optional, assign<&ChatDto::attachment_media_type, text>},
        {"attachmentByteCount", Need::Optional, assign<&ChatDto::attachment_byte_count, integer>},
        {"attachmentSha256", Need::Optional, assign<&ChatDto::attachment_sha256, text>},
        {"fileURL", Need::Optional, assign<&ChatDto::file_url, text>},
    }};
};

// Only callUUID is required in object form. The last three keys are kept as raw nodes, so a
// malformed chat message does not fail the manifest read.
template <>
struct Record<ManifestDto> {
    static constexpr std::string_view name = "struct ManifestDto";
    static constexpr UnknownKeys unknown = UnknownKeys::Skip;
    static constexpr std::array<Field<ManifestDto>, 10> fields{{
        {"formatVersion", Need::Optional, assign<&ManifestDto::format_version, integer>},
        {"callUUID", Need::Required, assign<&ManifestDto::call_uuid, text>},
        {"t0Iso", Need::Optional, assign<&ManifestDto::t0_iso, text>},
        {"durationMs", Need::Optional, assign<&ManifestDto::duration_ms, integer>},
        {"engagementId", Need::Optional, assign<&ManifestDto::engagement_id, text>},
        {"speakers", Need::Optional, assign<&ManifestDto::speakers, list<read_record<SpeakerDto>>>},
        {"segments", Need::Optional, assign<&ManifestDto::segments, list<read_record<SegmentDto>>>},
        {"chatMessages", Need::Trailing, assign<&ManifestDto::chat_messages, any>},
        {"contextEvents", Need::Trailing, assign<&ManifestDto::context_events, any>},
        {"assets", Need::Trailing, assign<&ManifestDto::assets, any>},
    }};
};

template <>
struct Record<TrackDto> {
    static constexpr std::string_view name = "struct TrackDto";
    static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
    static constexpr std::array<Field<TrackDto>, 4> fields{{
        {"file", Need::Required, assign<&TrackDto::file, text>},
        {"speakerId", Need::Required, assign<&TrackDto::speaker_id, text>},
        {"displayName", Need::Required, assign<&TrackDto::display_name, text>},
        {"local", Need::Required, assign<&TrackDto::local, boolean>},
    }};
};

// In array form ["a.mov"] is enough, and up to three elements are taken.
template <>
struct Record<VideoDto> {
    static constexpr std::string_view name = "struct VideoDto";
    static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
    static constexpr std::array<Field<VideoDto>, 3> fields{{
        {"file", Need::Required, assign<&VideoDto::file, text>},
        {"displayName", Need::Trailing, assign<&VideoDto::display_name, text>},
        {"startedAt", Need::Trailing, assign<&VideoDto::started_at, text>},
    }};
};

// The key here is callUuid, while ManifestDto wants callUUID, and the exact comparison keeps the
// two apart. Unknown keys are refused, so a new key needs a row; added last as Trailing, it leaves
// existing positions and the minimum of five elements unchanged.
template <>
struct Record<ManifestV4> {
    static constexpr std::string_view name = "struct ManifestV4";
    static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
    static constexpr std::array<Field<ManifestV4>, 9> fields{{
        {"formatVersion", Need::Required, assign<&ManifestV4::format_version, integer>},
        {"callUuid", Need::Required, assign<&ManifestV4::call_uuid, text>},
        {"startedAt", Need::Required, assign<&ManifestV4::started_at, text>},
        {"durationMs", Need::Required, assign<&ManifestV4::duration_ms, integer>},
        {"tracks", Need::Required, assign<&ManifestV4::tracks, list<read_record<TrackDto>>>},
        {"droppedChunks", Need::Trailing, assign<&ManifestV4::dropped_chunks, integer>},
        {"contextItems", Need::Trailing, assign<&ManifestV4::context_items, list<any>>},
        {"engagementId", Need::Trailing, assign<&ManifestV4::engagement_id, text>},
        {"videos", Need::Trailing, assign<&ManifestV4::videos, list<read_record<VideoDto>>>},
    }};
};

}  // namespace

// Nesting depth and repeated keys are settled by these parser options, which is why read_record
// has no check for either.
std::expected<Value, std::string> manifest_parse(std::string_view text) {
    auto parsed =
        brund::json::parse(text, {.max_depth = 127, .duplicates = brund::json::Duplicates::KeepLast});
    if (!parsed) return std::unexpected(parsed.error().message());
    return std::move(*parsed);
}

std::expected<ManifestDto, std::string> manifest_dto_read(const Value& value) {
    return read_record<ManifestDto>(value);
}

std::expected<ManifestV4, std::string> manifest_v4_read(const Value& value) {
    return read_record<ManifestV4>(value);
}

// Takes a bare list node, the form in which ManifestDto keeps chatMessages.
std::expected<std::vector<ChatDto>, std::string> chat_dtos_read(const Value& value) {
    return brund::json::read_list(value, read_record<ChatDto>);
}

std::expected<std::vector<AttachmentDto>, std::string> attachment_dtos_read(const Value& value) {
    return brund::json::read_list(value, read_record<AttachmentDto>);
}

}  // namespace norv
