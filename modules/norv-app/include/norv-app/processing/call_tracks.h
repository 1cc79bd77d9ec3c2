// A call's tracks (one per participant, "me" for the local user) made into
// one transcript of its meeting, and the two state changes that open and
// close a call's processing. Blocking; run inside a processing job.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norv-core/records.h"
#include "norv-storage/database.h"

namespace norv {

struct CallTrack {
    std::string label;  // "me", or a remote participant's label
    std::filesystem::path path;
};

struct CallTrackTranscript {
    std::string label;
    std::vector<TranscriptSegment> segments;
};

// An error with the processing stage it happened in, for the caller to store.
struct StagedError {
    std::string text;
    ProcessingStage stage = ProcessingStage::Transcribing;
};

// One track transcribed, with the remote tracks' transcripts as references
// (for the "me" track's echo handling).
using TrackTranscriber = std::function<std::expected<std::vector<TranscriptSegment>, std::string>(
    std::int64_t meeting_id, const std::filesystem::path& track,
    std::span<const CallTrackTranscript> references)>;

// Every segment labelled with its track, ordered by start (equal starts in
// track order).
std::vector<TranscriptSegment> merge_call_tracks(std::span<const CallTrackTranscript> tracks,
                                                 std::int64_t meeting_id);

// Remote tracks first, then "me" with the remote transcripts as references;
// the merged transcript replaces the stored one only when it holds speech
// (the old one stays on every error). With `reuse_transcript` nothing is
// transcribed. Speaker names are written last, their errors ignored.
std::expected<void, StagedError> transcribe_call_audio(
    const Database& db, const TrackTranscriber& transcribe, std::int64_t meeting_id,
    std::span<const CallTrack> tracks, std::span<const std::pair<std::string, std::string>> names,
    bool reuse_transcript);

// True when a stored run reached the summary with a transcript.
bool transcript_is_reusable(const Database& db, std::int64_t meeting_id);

// Ready, with the processing state cleared.
std::expected<void, StagedError> mark_call_ready(const Database& db, std::int64_t meeting_id);

}  // namespace norv
