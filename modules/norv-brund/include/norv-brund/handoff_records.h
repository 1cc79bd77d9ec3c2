// What reading a call hand-off passes on to its import: the call with its
// transcript or tracks, its cleaned chat messages and the files attached to
// them, each already found to be a regular file (see handoff_files.h), or
// why it could not be read. The records own all their parts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"

namespace norv {

struct CallAttachment {
    std::optional<std::uint64_t> byte_count{};  // as quav gave it, when not negative
    std::string id{};                           // trimmed, or the caller's fallback id
    std::filesystem::path path{};               // canonical path of the regular file
    std::string name{};                         // the name shown; never empty
    // The hand-off's relative reference the file was found through; none
    // when an absolute path or a file URL named it.
    std::optional<std::string> reference{};
    std::optional<std::string> media_type{};
    std::optional<std::string> sha256{};
    friend bool operator==(const CallAttachment&, const CallAttachment&) = default;
};

struct CallChatMessage {
    std::string id{};    // trimmed, never empty, unique within one list
    std::string text{};  // as given, not trimmed
    std::vector<std::string> links{};
    std::vector<CallAttachment> attachments{};
    std::optional<std::string> sender_id{};
    std::optional<std::string> sender_name{};  // as given; an empty name is present
    std::int64_t timestamp_ms = 0;             // from the call's start, never negative
    std::optional<brund::UtcTime> sent_at{};
    friend bool operator==(const CallChatMessage&, const CallChatMessage&) = default;
};

struct CallRecapSpeaker {
    std::string label{};
    std::string name{};
};

struct CallRecapSegment {
    std::string speaker{};  // a recap speaker's label
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text{};
};

struct CallHandoffTrack {
    std::string label{};  // "me" or a remote participant's label
    std::filesystem::path source{};
    std::string participant{};  // the display name, may be empty
    std::int64_t length_ms = 0;
    bool local = false;            // recorded at this computer
    std::uint64_t size_bytes = 0;  // of the checked file, to compare its copy with
};

// A checked screen recording of an audio hand-off.
struct HandoffVideo {
    std::filesystem::path path{};               // canonical path of the regular file
    std::string file{};                         // as the manifest names it, e.g. "video/screen-1.mp4"
    std::optional<std::string> display_name{};  // trimmed
    std::uint64_t size_bytes = 0;
    std::optional<brund::UtcTime> started_at{};
    friend bool operator==(const HandoffVideo&, const HandoffVideo&) = default;
};

struct CallHandoff {
    std::string call_uuid{};
    std::vector<std::string> participants{};
    std::optional<brund::UtcTime> started_at{};
    std::int64_t duration_ms = 0;
    bool audio = false;  // tracks for norv to transcribe, else quav's own transcript
    std::vector<CallRecapSpeaker> speakers{};
    std::vector<CallRecapSegment> segments{};
    std::vector<CallHandoffTrack> tracks{};
    std::int64_t dropped_chunks = 0;
    std::vector<HandoffVideo> videos{};
    std::vector<CallChatMessage> chat{};
    std::optional<std::string> engagement_id{};
};

// Why a hand-off could not be read. Its folder stays for the next scan.
struct CallHandoffError {
    enum class Kind {
        ManifestMissing,     // manifest.json does not read as a file
        ManifestUnreadable,  // no JSON document, or no call recap
        Invalid,             // an audio hand-off failed one of its checks
    };
    Kind kind = Kind::ManifestMissing;
    std::string_view reason{};  // Invalid: the check's fixed text

    // "call hand-off manifest missing", "call hand-off manifest unreadable",
    // "call hand-off invalid: {reason}"
    std::string message() const;
    friend bool operator==(const CallHandoffError&, const CallHandoffError&) = default;
};

}  // namespace norv
