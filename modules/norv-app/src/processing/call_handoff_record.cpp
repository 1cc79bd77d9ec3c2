#include "norv-app/processing/call_handoff_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "norv-app/processing/call_handoff.h"
#include "norv-brund/handoff_copies.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// Copies a hand-off file into the media folder, private to the user.
ProcessingResult<void> copy_private(const fs::path& from, const fs::path& folder, const std::string& name) {
    if (!handoff_file_name_valid(name)) return processing_failure("not a plain file name: " + name);
    const fs::path to = folder / name;
    // Published whole or not at all, and an existing file is kept: a retried
    // import finds the copies of the attempt before complete.
    if (auto copied = recap_attachments_store({{from, name}}, folder); !copied)
        return processing_failure(copied.error().message());
    if (::chmod(to.c_str(), 0600) != 0) {
        return processing_failure("chmod " + to.string() + ": " + std::generic_category().message(errno));
    }
    return {};
}

}  // namespace

bool handoff_file_name_valid(std::string_view name) {
    return call_id_valid(name) && !name.starts_with('.');
}

std::int64_t handoff_length_ms(const CallHandoff& handoff) {
    std::int64_t length = std::max<std::int64_t>(handoff.duration_ms, 0);
    if (handoff.audio) {
        for (const auto& track : handoff.tracks) length = std::max(length, track.length_ms);
    } else {
        for (const auto& segment : handoff.segments) length = std::max(length, segment.end_ms);
    }
    return length;
}

std::vector<MeetingContextItem> recap_context_items(const CallHandoff& handoff, std::int64_t meeting_id) {
    std::vector<MeetingContextItem> items;
    for (const auto& message : handoff.chat) {
        MeetingContextItem item;
        item.meeting_id = meeting_id;
        item.kind = ContextItemKind::Chat;
        item.timestamp_ms = message.timestamp_ms;
        item.source = "quav";
        item.sender = message.sender_name;
        item.external_id = message.id;
        item.text = message.text;
        items.push_back(item);
        for (const auto& attachment : message.attachments) {
            MeetingContextItem file;
            file.meeting_id = meeting_id;
            file.kind = ContextItemKind::File;
            file.timestamp_ms = message.timestamp_ms;
            file.source = "quav";
            file.sender = message.sender_name;
            file.external_id = message.id + "/" + attachment.name;
            file.text = attachment.name;
            file.relative_path = "context/" + attachment.name;
            items.push_back(std::move(file));
        }
    }
    return items;
}

std::string recap_chat_context_text(const CallHandoff& handoff) {
    std::string text;
    for (const auto& message : handoff.chat) {
        text += message.sender_name.value_or("") + ": " + message.text + "\n";
        for (const auto& attachment : message.attachments) text += "  [" + attachment.name + "]\n";
    }
    return text;
}

std::vector<TranscriptSegment> recap_transcript(const CallHandoff& handoff, std::int64_t meeting_id) {
    std::vector<TranscriptSegment> segments;
    for (const auto& recap : handoff.segments) {
        TranscriptSegment segment;
        segment.meeting_id = meeting_id;
        segment.speaker_label = recap.speaker;
        segment.start_ms = recap.start_ms;
        segment.end_ms = recap.end_ms;
        segment.text = recap.text;
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::vector<std::pair<std::string, std::string>> handoff_track_speakers(const CallHandoff& handoff) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& track : handoff.tracks) {
        if (!track.participant.empty()) names.emplace_back(track.label, track.participant);
    }
    return names;
}

ProcessingResult<void> recap_attachments_store(const CallHandoff& handoff, const fs::path& media) {
    const fs::path folder = media / "context";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return processing_failure("mkdir " + folder.string() + ": " + std::generic_category().message(errno));
    }
    for (const auto& message : handoff.chat) {
        for (const auto& attachment : message.attachments) {
            if (auto copied = copy_private(attachment.path, folder, attachment.name); !copied) return copied;
        }
    }
    return {};
}

ProcessingResult<void> handoff_videos_store(const CallHandoff& handoff, const fs::path& folder) {
    for (const auto& video : handoff.videos) {
        if (auto copied = copy_private(video.path, folder, video.name); !copied) return copied;
    }
    return {};
}

ProcessingResult<std::vector<CallTrack>> store_handoff_tracks(const CallHandoff& handoff,
                                                              const fs::path& folder) {
    std::vector<CallTrack> tracks;
    for (const auto& track : handoff.tracks) {
        const std::string name = track.label + ".wav";
        if (auto copied = copy_private(track.source, folder, name); !copied)
            return std::unexpected(copied.error());
        tracks.push_back({track.label, folder / name});
    }
    return tracks;
}

std::vector<CallTrack> stored_call_tracks(const fs::path& folder) {
    std::vector<CallTrack> tracks;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec) || !name.ends_with(".wav")) continue;
        const std::string label = name.substr(0, name.size() - 4);
        if (handoff_file_name_valid(label)) tracks.push_back({label, it->path()});
    }
    std::ranges::sort(tracks, {}, &CallTrack::label);
    return tracks;
}

}  // namespace norv
