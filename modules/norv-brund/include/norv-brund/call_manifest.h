// The two forms of a call hand-off's manifest.json: quav's call recap
// (lenient: unknown keys are skipped) and the audio hand-off of format 4
// (strict: an unknown key refuses the whole manifest). The readers check only
// shape: keys, JSON kinds and presence; versions, limits and paths are the
// business of whoever uses the records.
//
// Every record reads from an object (keys byte for byte) or from an array
// holding its fields by position in declaration order; in the array form only
// the trailing fields marked below may be left out, and null stands in for
// an absent optional value. An integer is a JSON number without fraction or
// exponent that fits a signed 64-bit value (4.0 is no integer). A key given
// twice in one object keeps its last value (manifest_parse).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"

namespace norv {

struct SpeakerDto {
    std::string pubkey{};
    std::string display_name{};  // "displayName"
    friend bool operator==(const SpeakerDto&, const SpeakerDto&) = default;
};

struct SegmentDto {
    std::int64_t start_ms = 0;  // neither order nor sign is checked here
    std::int64_t end_ms = 0;
    std::string text{};
    std::string speaker_id{};
    std::string display_name{};
    friend bool operator==(const SegmentDto&, const SegmentDto&) = default;
};

struct AttachmentDto {
    std::optional<std::string> id{};
    std::optional<std::string> source_path{};        // "sourcePath"
    std::optional<std::string> file_url{};           // "fileURL"
    std::optional<std::string> payload_reference{};  // "payloadReference"
    std::optional<std::string> relative_path{};      // "relativePath"
    std::optional<std::string> original_name{};      // "originalName"
    std::optional<std::string> media_type{};         // "mediaType"
    std::optional<std::int64_t> byte_count{};        // "byteCount"
    std::optional<std::string> sha256{};
    friend bool operator==(const AttachmentDto&, const AttachmentDto&) = default;
};

// A chat message or a context event; every key optional. The several ways
// of giving a time and an attachment are kept side by side as written.
struct ChatDto {
    std::optional<std::string> id{};
    std::optional<std::string> kind{};
    std::optional<std::int64_t> timestamp_ms{};  // "timestampMs"
    std::optional<std::string> sent_at{};        // "sentAt"
    std::optional<std::string> occurred_at{};    // "occurredAt"
    std::optional<std::string> sender_id{};
    std::optional<std::string> sender_name{};
    std::optional<std::string> text{};
    std::optional<std::vector<std::string>> links{};
    std::optional<AttachmentDto> attachment{};
    std::optional<std::vector<AttachmentDto>> attachments{};
    std::optional<std::vector<std::string>> asset_ids{};  // "assetIds"
    std::optional<std::string> attachment_id{};
    std::optional<std::string> attachment_source_path{};
    std::optional<std::string> attachment_payload_ref{};
    std::optional<std::string> attachment_name{};
    std::optional<std::string> attachment_media_type{};
    std::optional<std::int64_t> attachment_byte_count{};
    std::optional<std::string> attachment_sha256{};
    std::optional<std::string> file_url{};  // "fileURL"
    friend bool operator==(const ChatDto&, const ChatDto&) = default;
};

// The call recap; only "callUUID" is required. The last three are left
// unread (null counts as absent) and may be left out of the array form,
// which needs 7 to 10 elements.
struct ManifestDto {
    std::optional<std::int64_t> format_version{};
    std::string call_uuid{};  // "callUUID"
    std::optional<std::string> t0_iso{};
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> engagement_id{};
    std::optional<std::vector<SpeakerDto>> speakers{};
    std::optional<std::vector<SegmentDto>> segments{};
    std::optional<brund::json::Value> chat_messages{};
    std::optional<brund::json::Value> context_events{};
    std::optional<brund::json::Value> assets{};
    friend bool operator==(const ManifestDto&, const ManifestDto&) = default;
};

struct TrackDto {
    std::string file{};
    std::string speaker_id{};
    std::string display_name{};
    bool local = false;
    friend bool operator==(const TrackDto&, const TrackDto&) = default;
};

// Array form: 1 to 3 elements.
struct VideoDto {
    std::string file{};
    std::optional<std::string> display_name{};
    std::optional<std::string> started_at{};
    friend bool operator==(const VideoDto&, const VideoDto&) = default;
};

// The audio hand-off; the last four may be left out of the array form,
// which needs 5 to 9 elements. Null elements of contextItems are kept.
struct ManifestV4 {
    std::int64_t format_version = 0;
    std::string call_uuid{};  // "callUuid"
    std::string started_at{};
    std::int64_t duration_ms = 0;
    std::vector<TrackDto> tracks{};
    std::optional<std::int64_t> dropped_chunks{};
    std::optional<std::vector<brund::json::Value>> context_items{};
    std::optional<std::string> engagement_id{};
    std::optional<std::vector<VideoDto>> videos{};
    friend bool operator==(const ManifestV4&, const ManifestV4&) = default;
};

// manifest.json as one JSON document: a repeated key keeps its last value,
// integers stay integers; the parser's reason on failure.
std::expected<brund::json::Value, std::string> manifest_parse(std::string_view text);

// The readers fail with a description of the first problem found (no
// caller shows it to the user); on failure nothing of the record is given.
std::expected<ManifestDto, std::string> manifest_dto_read(const brund::json::Value& value);
std::expected<ManifestV4, std::string> manifest_v4_read(const brund::json::Value& value);
std::expected<std::vector<ChatDto>, std::string> chat_dtos_read(const brund::json::Value& value);
std::expected<std::vector<AttachmentDto>, std::string> attachment_dtos_read(const brund::json::Value& value);

}  // namespace norv
