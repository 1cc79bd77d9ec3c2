/*
 * Holds the steps for turning a call's separate audio tracks into one stored transcript and a
 * finished meeting. Tracks are listed from the meeting folder, transcribed one by one, merged by
 * time and stored, after which the meeting is summarized and marked ready or failed. The
 * processing stage in the database links these steps: it becomes Summarizing only once a
 * transcript is stored, and a later retry reads it to decide whether transcription can be skipped.
 * Further helpers create the media folder and save the context that came with a call.
 */
#include "norv-app/processing/call_tracks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>

#include "brund-support/text.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_handoff_record.h"
#include "norv-app/processing/call_import_host.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-core/media_layout.h"
#include "norv-core/time_text.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {

// Returns "me" first and then the others by number. An absent or unreadable folder gives an empty
// list, and an error midway ends the listing with the tracks found so far.
std::vector<CallTrack> call_tracks_list(const std::filesystem::path& meeting_dir) {
    std::vector<std::pair<std::uint64_t, CallTrack>> found;
    const std::filesystem::path folder = meeting_dir / MediaLayout::audio_dir;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        // is_regular_file follows links, so links need the extra test to be left out.
        if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
        const std::string name = it->path().filename().native();
        if (!brund::is_utf8(name) || !name.ends_with(".wav")) continue;
        const std::string label = name.substr(0, name.size() - 4);
        // Zero is the place of "me", which is why the others have to start at 1.
        std::uint64_t index = 0;
        if (label != "me") {
            const auto others = parse_others_index(label);
            // "others_+1" and "others_01" name no track of their own.
            if (!others || *others == 0 || label != "others_" + std::to_string(*others)) continue;
            index = *others;
        }
        found.push_back({index, CallTrack{label, it->path()}});
    }
    // Sorting by number puts "others_2" before "others_10"; sorting by text would turn them round.
    std::ranges::stable_sort(found, {}, &std::pair<std::uint64_t, CallTrack>::first);
    std::vector<CallTrack> tracks;
    tracks.reserve(found.size());
    for (auto& [index, track] : found) tracks.push_back(std::move(track));
    return tracks;
}

// Joins the tracks into one list ordered by start, then end, then track position. With 1000-2000
// ms on the first track and 1000-1500 ms on the second, the second track's segment comes first;
// with equal times the first track's does. Segments with blank text are dropped.
std::vector<TranscriptSegment> call_transcripts_merge(std::span<const CallTrackTranscript> tracks,
                                                      std::int64_t meeting_id) {
    std::vector<std::pair<std::size_t, TranscriptSegment>> merged;
    for (std::size_t position = 0; position < tracks.size(); ++position) {
        for (const TranscriptSegment& segment : tracks[position].segments) {
            if (brund::trim(segment.text).empty()) continue;
            TranscriptSegment labelled = segment;
            // The copy drops any id it came with and takes the track's label as its speaker,
            // whatever label the segment had.
            labelled.id.reset();
            labelled.meeting_id = meeting_id;
            labelled.speaker_label = tracks[position].label;
            merged.emplace_back(position, std::move(labelled));
        }
    }
    std::ranges::stable_sort(merged, [](const auto& a, const auto& b) {
        return std::tie(a.second.start_ms, a.second.end_ms, a.first) <
               std::tie(b.second.start_ms, b.second.end_ms, b.first);
    });
    std::vector<TranscriptSegment> out;
    out.reserve(merged.size());
    for (auto& [position, segment] : merged) out.push_back(std::move(segment));
    return out;
}

// The tracks and names are views, so the caller must keep what they point to alive until the task
// ends. A failure before the store step leaves the stored transcript as it was.
brund::Task<std::expected<void, StagedError>> transcribe_call_audio(
    const Database& db, CallImportHost& host, const TrackTranscriber& transcribe, std::int64_t meeting_id,
    std::span<const CallTrack> tracks, std::span<const std::pair<std::string, std::string>> names,
    bool reuse_transcript) {
    auto opening = [&db, &host, meeting_id, reuse_transcript] {
        log_if_failed(host, fmt::format("processing status of call meeting {}", meeting_id),
                      set_meeting_status(db, meeting_id, MeetingStatus::Processing));
        // On reuse the stage is left alone: transcript_is_reusable asks for Summarizing, so
        // writing Transcribing here would make the next retry transcribe everything again.
        if (!reuse_transcript) {
            log_if_failed(host, fmt::format("transcribing state of call meeting {}", meeting_id),
                          set_processing_state(db, meeting_id, ProcessingStage::Transcribing, std::nullopt,
                                               std::nullopt));
        }
    };
    blocking_value(co_await brund::spawn_blocking(std::move(opening)));
    if (!reuse_transcript) {
        std::vector<CallTrackTranscript> remote;
        std::vector<CallTrackTranscript> results;
        // Two passes put "me" last, because its transcription receives the finished transcripts of
        // the others as references. For me, others_1 and others_2 the order is others_1, others_2,
        // me, and the last call gets two references.
        for (bool mine : {false, true}) {
            for (const auto& track : tracks) {
                if ((track.label == "me") != mine) continue;
                const auto references = mine ? std::span<const CallTrackTranscript>(remote)
                                             : std::span<const CallTrackTranscript>();
                auto segments = co_await transcribe(meeting_id, track.path, references);
                if (!segments) {
                    co_return std::unexpected(
                        StagedError{std::move(segments.error()), ProcessingStage::Transcribing});
                }
                CallTrackTranscript transcript{track.label, std::move(*segments)};
                // Copied before the move below, which empties the transcript.
                if (!mine) remote.push_back(transcript);
                results.push_back(std::move(transcript));
            }
        }
        const auto merged = call_transcripts_merge(results, meeting_id);
        if (merged.empty()) {
            co_return std::unexpected(StagedError{
                {ProcessingErrorKind::Failed,
                 localize("The transcription engine returned no speech. Any previous transcript was kept.")},
                ProcessingStage::Transcribing});
        }
        auto storing = [&db, &host, meeting_id, &merged]() -> std::expected<void, StagedError> {
            // Replace first, then advance the stage: a stop between the two leaves the stage at
            // Transcribing, so a retry transcribes again. In the other order the stage could vouch
            // for an older transcript.
            if (auto stored = replace_transcript(db, meeting_id, merged); !stored) {
                return std::unexpected(StagedError{{ProcessingErrorKind::Failed, stored.error().message()},
                                                   ProcessingStage::Transcribing});
            }
            log_if_failed(host, fmt::format("summarizing state of call meeting {}", meeting_id),
                          set_processing_state(db, meeting_id, ProcessingStage::Summarizing, std::nullopt,
                                               std::nullopt));
            return {};
        };
        auto stored = blocking_value(co_await brund::spawn_blocking(std::move(storing)));
        if (!stored) co_return std::unexpected(std::move(stored.error()));
    }
    // Runs on the reuse path as well, and after the new transcript is stored. Each name is written
    // separately, so one that fails is logged and the rest still follow.
    auto naming = [&db, &host, meeting_id, names] {
        for (const auto& [label, name] : names)
            log_if_failed(host, fmt::format("speaker name {} of call meeting {}", label, meeting_id),
                          set_speaker_name(db, meeting_id, label, name));
    };
    blocking_value(co_await brund::spawn_blocking(std::move(naming)));
    co_return std::expected<void, StagedError>();
}

// The stage alone is not enough, at least one segment must be stored too. A failed read counts as
// not reusable, which costs another transcription but no data.
bool transcript_is_reusable(const Database& db, std::int64_t meeting_id) {
    auto meeting = fetch_meeting(db, meeting_id);
    if (!meeting || !*meeting || (*meeting)->processing_stage != ProcessingStage::Summarizing) return false;
    auto segments = fetch_segments(db, meeting_id);
    return segments && !segments->empty();
}

// Parents are created with default permissions; the folder itself is meant for its owner only.
// Calling this again for an existing folder succeeds.
ProcessingResult<void> create_call_media_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return processing_failure(ec.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return processing_failure("mkdir " + folder.string() + ": " + std::generic_category().message(errno));
    }
    // mkdir also reports EEXIST for a plain file of that name, so the type has to be checked.
    if (!std::filesystem::is_directory(folder, ec))
        return processing_failure("not a folder: " + folder.string());
    // Needed although mkdir was given a mode: a folder that already existed keeps its old
    // permissions until this call.
    if (::chmod(folder.c_str(), 0700) != 0) {
        return processing_failure("chmod " + folder.string() + ": " + std::generic_category().message(errno));
    }
    return {};
}

// Saves files first and database rows last, so a failed copy returns before any context item is
// stored.
ProcessingResult<void> save_call_context(const Database& db, const std::filesystem::path& recordings,
                                         std::int64_t meeting_id, const CallHandoff& handoff) {
    auto [items, copies] = recap_context_items(handoff, meeting_id);
    // The note is added only if the call has audio and lost at least one block; it then joins the
    // handed-over items.
    if (handoff.audio && handoff.dropped_chunks > 0) {
        MeetingContextItem note;
        note.meeting_id = meeting_id;
        note.kind = ContextItemKind::Text;
        note.source = "norv";
        note.external_id = "quav-dropped-audio";
        note.text = localize(
            "quav lost %lld audio blocks while recording this call, so the transcript may have gaps.",
            {std::to_string(handoff.dropped_chunks)});
        items.push_back(std::move(note));
    }
    // The media folder and the recording path are set up here only when there are files to copy;
    // text items need neither.
    if (!copies.empty()) {
        const auto folder = call_media_folder(recordings, handoff.call_uuid);
        if (auto made = create_call_media_folder(folder); !made) return made;
        if (auto set = set_recording_path(db, meeting_id, folder.string()); !set) {
            return processing_failure(set.error().message());
        }
        // The shared files stay the user's alone, like the rest of the folder.
        const std::filesystem::path context = folder / "context";
        if (::mkdir(context.c_str(), 0700) != 0 && errno != EEXIST) {
            return processing_failure("mkdir " + context.string() + ": " +
                                      std::generic_category().message(errno));
        }
        if (auto stored = recap_attachments_store(copies, folder); !stored)
            return processing_failure(stored.error().message());
        for (const ContextFileCopy& copy : copies) {
            // lstat does not follow links, so a link fails the regular-file test and chmod never
            // reaches its target. A chmod that fails is ignored.
            struct stat st {};
            auto path = join_asset_path(folder, copy.relative_path);
            if (path && ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode))
                (void)::chmod(path->c_str(), 0600);
        }
    }
    if (!items.empty()) {
        if (auto stored = upsert_context_items(db, meeting_id, items); !stored) {
            return processing_failure(stored.error().message());
        }
    }
    return {};
}

// The status write decides the result. If only clearing the stage fails, that is logged and the
// meeting still counts as ready.
std::expected<void, StagedError> mark_call_ready(const Database& db, CallImportHost& host,
                                                 std::int64_t meeting_id) {
    if (auto ready = set_meeting_status(db, meeting_id, MeetingStatus::Ready); !ready) {
        return std::unexpected(StagedError{{ProcessingErrorKind::Failed, ready.error().message()},
                                           ProcessingStage::Summarizing});
    }
    log_if_failed(host, fmt::format("cleared state of call meeting {}", meeting_id),
                  set_processing_state(db, meeting_id, std::nullopt, std::nullopt, std::nullopt));
    return {};
}

// The context is taken by value so that the frame owns the text while the summary is awaited. The
// meeting becomes ready only after the summary succeeded.
brund::Task<std::expected<void, StagedError>> summarize_and_mark_call_ready(const Database& db,
                                                                            CallImportHost& host,
                                                                            std::int64_t meeting_id,
                                                                            std::string context) {
    auto summary = co_await host.summarize(meeting_id, context);
    if (!summary)
        co_return std::unexpected(StagedError{std::move(summary.error()), ProcessingStage::Summarizing});
    auto marking = [&db, &host, meeting_id] { return mark_call_ready(db, host, meeting_id); };
    co_return blocking_value(co_await brund::spawn_blocking(std::move(marking)));
}

// Keeps the failing stage next to the text: after a failure in Summarizing, transcript_is_reusable
// can accept the stored segments and a retry goes straight to the summary. The two writes are
// independent, and the change notice goes out even if both fail.
void mark_call_failed(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                      ProcessingStage stage, const std::string& stored_text) {
    log_if_failed(host, fmt::format("failed status of call meeting {}", meeting_id),
                  set_meeting_status(db, meeting_id, MeetingStatus::Failed));
    log_if_failed(host, fmt::format("failed state of call meeting {}", meeting_id),
                  set_processing_state(db, meeting_id, stage, std::nullopt, stored_text));
    host.meeting_changed(meeting_id);
}

}  // namespace norv
