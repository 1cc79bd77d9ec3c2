// What reading a call hand-off passes on to its import: the call's cleaned
// chat messages and the files attached to them, each already found to be a
// regular file (see handoff_files.h). The records own all their parts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace norv
