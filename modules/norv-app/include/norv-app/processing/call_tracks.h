// A call's tracks (one per participant, "me" for the local user) made into
// one transcript of its meeting, and the two state changes that open and
// close a call's processing. Blocking but for transcribe_call_audio, which
// runs its database work on the blocking pool; run inside a processing job.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/runtime.h"
#include "norv-app/processing/processing_error.h"
#include "norv-core/records.h"
#include "norv-storage/database.h"

namespace norv {

class CallImportHost;

struct CallTrack {
    std::string label;  // "me", or a remote participant's label
    std::filesystem::path path;
};

struct CallTrackTranscript {
    std::string label;
    std::vector<TranscriptSegment> segments;
};

// An error with the processing stage it happened in, for the caller to store
// (or, for a quit, to record as stopped at that stage).
struct StagedError {
    ProcessingError error;
    ProcessingStage stage = ProcessingStage::Transcribing;
};

// One track transcribed, with the remote tracks' transcripts as references
// (for the "me" track's echo handling).
using TrackTranscriber = std::function<brund::Task<ProcessingResult<std::vector<TranscriptSegment>>>(
    std::int64_t meeting_id, const std::filesystem::path& track,
    std::span<const CallTrackTranscript> references)>;

// A blocking step's value; a step the pool dropped at shutdown, or one that
// threw, ends the awaiting task by an exception with the reason.
template <typename T>
T blocking_value(std::expected<T, brund::JoinError> done) {
    if (!done) throw std::runtime_error(done.error().description());
    return std::move(*done);
}
inline void blocking_value(const std::expected<void, brund::JoinError>& done) {
    if (!done) throw std::runtime_error(done.error().description());
}

// The separate speaker tracks kept in the meeting folder's "audio" folder:
// "me.wav" as "me" and "others_N.wav" (N from 1, written without sign or
// leading zeros) as "others_N"; regular files only, links not followed.
// Ordered by N, "me" first; empty when the folder cannot be listed.
std::vector<CallTrack> call_tracks_list(const std::filesystem::path& meeting_dir);

// Every segment with speech labelled with its track, ordered by start, end
// and track position.
std::vector<TranscriptSegment> call_transcripts_merge(std::span<const CallTrackTranscript> tracks,
                                                      std::int64_t meeting_id);

// Remote tracks first, then "me" with the remote transcripts as references;
// the merged transcript replaces the stored one only when it holds speech
// (the old one stays on every error). With `reuse_transcript` nothing is
// transcribed. Speaker names are written last; a failed write is logged
// through the host. The arguments must outlive the task.
brund::Task<std::expected<void, StagedError>> transcribe_call_audio(
    const Database& db, CallImportHost& host, const TrackTranscriber& transcribe, std::int64_t meeting_id,
    std::span<const CallTrack> tracks, std::span<const std::pair<std::string, std::string>> names,
    bool reuse_transcript);

// True when a stored run reached the summary with a transcript.
bool transcript_is_reusable(const Database& db, std::int64_t meeting_id);

struct CallHandoff;

// The folder and its missing parents; the folder itself private (0700),
// since it holds the call's audio and files.
ProcessingResult<void> create_call_media_folder(const std::filesystem::path& folder);

// The hand-off's chat and attachments stored as the meeting's context items,
// plus one note (updated, never repeated) when quav lost audio blocks. The
// media folder is made the meeting's folder and the attachments copied in
// before any item is stored, so no item points to a missing file.
ProcessingResult<void> save_call_context(const Database& db, const std::filesystem::path& recordings,
                                         std::int64_t meeting_id, const CallHandoff& handoff);

// Ready, with the processing state cleared.
std::expected<void, StagedError> mark_call_ready(const Database& db, CallImportHost& host,
                                                 std::int64_t meeting_id);

// The summary from `context`, then ready; the first failure, with its stage.
// The arguments must outlive the task.
brund::Task<std::expected<void, StagedError>> summarize_and_mark_call_ready(const Database& db,
                                                                            CallImportHost& host,
                                                                            std::int64_t meeting_id,
                                                                            std::string context);

// Failed at `stage` with `stored_text` as the meeting's error; a failed write
// is logged through the host, which is told the meeting changed.
void mark_call_failed(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                      ProcessingStage stage, const std::string& stored_text);

}  // namespace norv
