/*
 * Gathers what the view of one meeting shows into a single MeetingDetail: stored rows, audio
 * paths, the suite link, live processing flags, transcript offsets for tasks, screenshots and
 * context items. load_meeting_detail drives it and reads the rows first, because the later steps
 * work on the meeting and segments already moved into the result. Only a failed or empty row fetch
 * ends the load with an error; the other sources leave their part empty.
 */
#include "norv-app/shell/meeting_detail.h"

#include <unordered_set>

#include "brund-support/text.h"
#include "norv-app/processing/call_tracks.h"
#include "norv-app/sessions/file_ops.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-core/media_layout.h"
#include "norv-core/task_offsets.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// A native path is raw bytes that need not be UTF-8, so it is converted before it enters the
// detail as text.
std::string path_text(const fs::path& path) {
    return brund::to_valid_utf8(path.native());
}

std::optional<std::string> optional_path_text(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return path_text(*path);
}

// With no folder the audio fields keep their defaults. A note has one possible track and returns
// early, so its speaker and others tracks stay unset.
void fill_audio(MeetingDetail& detail, const std::optional<fs::path>& folder) {
    if (!folder) return;
    if (detail.meeting.kind == MeetingKind::Note) {
        const fs::path note = *folder / MediaLayout::note_wav;
        std::error_code ec;
        if (fs::is_regular_file(note, ec)) {
            detail.me_track_path = path_text(note);
            detail.has_audio = true;
        }
        return;
    }
    // Keyed by label: if two tracks carry the same label, the later one in the list wins.
    for (const CallTrack& track : call_tracks_list(*folder))
        detail.speaker_track_paths.insert_or_assign(track.label, path_text(track.path));
    detail.me_track_path = optional_path_text(resolve_track_path(*folder, MeetingTrack::Me));
    detail.others_track_path = optional_path_text(resolve_track_path(*folder, MeetingTrack::Others));
    // The sound-output track alone is nothing the view can play as the
    // meeting's audio.
    detail.has_audio = detail.me_track_path.has_value() || !detail.speaker_track_paths.empty();
}

// A missing suite, a failed lookup and a meeting without a UUID all give the same result, no link,
// so the view loads either way.
std::optional<MeetingSuiteLink> suite_link(const AppState& state, std::int64_t meeting_id) {
    if (!state.suite_container || !state.suite) return std::nullopt;
    auto uuid = fetch_meeting_uuid(state.db, meeting_id);
    if (!uuid || !*uuid) return std::nullopt;
    return state.suite->meeting_suite_link(**uuid);
}

}  // namespace

std::expected<MeetingDetail, std::string> load_meeting_detail(const AppState& state,
                                                              std::int64_t meeting_id) {
    auto rows = fetch_meeting_detail_rows(state.db, meeting_id);
    // Two layers of failure: the outer one is a storage error, the inner one a meeting id that has
    // no row.
    if (!rows) return std::unexpected(rows.error().message());
    if (!*rows) return std::unexpected(localize("This meeting no longer exists."));

    MeetingDetail detail;
    detail.meeting = std::move((*rows)->meeting);
    detail.segments = std::move((*rows)->segments);
    detail.action_items = std::move((*rows)->action_items);
    detail.speakers = std::move((*rows)->speakers);
    detail.summary = std::move((*rows)->summary);
    const std::optional<fs::path> folder = detail.meeting.recording_path
                                               ? existing_directory(fs::path(*detail.meeting.recording_path))
                                               : std::nullopt;
    fill_audio(detail, folder);
    detail.brund = suite_link(state, meeting_id);

    if (auto voiceprints = fetch_voiceprints(state.db)) {
        for (const StoredVoiceprint& voiceprint : *voiceprints)
            detail.person_ids_with_voiceprint.push_back(voiceprint.person_id);
    }
    {
        // The block ends the status lock before the word matching and database reads below, which
        // need no shared state.
        auto status = state.lock_status();
        detail.is_summary_stale = status->stale_summary_meetings.contains(meeting_id);
        detail.is_retry_processing = status->processing_meetings.contains(meeting_id);
    }

    // The word index is built only if at least one task lacks an offset. Offsets that are already
    // set are kept.
    if (std::ranges::any_of(detail.action_items,
                            [](const ActionItem& item) { return !item.transcript_offset_ms; })) {
        // Limits the index to words the unplaced tasks can ask for. The index gets a pointer to
        // this set, so the set is declared first and outlives it.
        std::unordered_set<std::string> wanted;
        for (const ActionItem& item : detail.action_items) {
            if (item.transcript_offset_ms) continue;
            for (std::string& word : task_query_words(item.source_quote, item.text))
                wanted.insert(std::move(word));
        }
        const TranscriptWordIndex words(detail.segments, &wanted);
        for (ActionItem& item : detail.action_items) {
            if (item.transcript_offset_ms) continue;
            item.transcript_offset_ms = task_transcript_offsets(item.source_quote, item.text, words);
        }
    }

    if (auto screenshots = list_meeting_screenshots(state.db, meeting_id))
        detail.screenshots = std::move(*screenshots);
    if (auto context = fetch_context_items(state.db, meeting_id)) detail.context_items = std::move(*context);
    detail.recording_directory = optional_path_text(folder);
    // Stays false for a note, since fill_audio returns before it looks for an others track.
    detail.can_rediarize = detail.others_track_path.has_value();
    return detail;
}

}  // namespace norv
