/*
 * Runs the speaker recompute in the background. speakers_recompute shows the progress, awaits
 * recompute_speakers and then restores the status and refreshes the views, whatever the outcome.
 * recompute_speakers reads the remote track, separates it with or without the chosen people as
 * seeds, assigns the remote segments to the new speakers and saves both together. Speaker names
 * come from new_speakers, which relies on seeds being labelled with person ids in decimal.
 */
#include "processing/speaker_recompute_job.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "norv-app/processing/queue.h"
#include "norv-app/processing/speaker_clips.h"
#include "norv-app/processing/speaker_recompute.h"
#include "norv-app/processing/transcription.h"
#include "norv-app/processing/voice_profiles.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/speech_services.h"
#include "norv-app/state/status.h"
#include "norv-asr/diarizer.h"
#include "norv-asr/speaker_labels.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-core/media_layout.h"
#include "norv-core/time_text.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view recomputing_text = "Recomputing speakers…";
constexpr std::string_view no_remote_text = "This recording has no remote speakers to separate.";

// Reverses the std::to_string used for seed labels. The whole text must be a number that fits:
// "12" gives 12, while an empty text, "12a" or an overflowing number gives nothing.
std::optional<std::int64_t> decimal_speaker_id(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The separated speakers by index: every speaker that has a voice or a turn,
// so that no segment is given a label without a speaker row.
std::map<std::uint64_t, std::optional<SpeakerEmbedding>> separated_speakers(const Diarization& result) {
    std::map<std::uint64_t, std::optional<SpeakerEmbedding>> speakers;
    // Turns go first and add speakers without a voice; the voices then fill in or add entries.
    // With turns of speakers 0 and 1 and a voice for 0 only, the map holds 0 with its voice and 1
    // with none.
    for (const auto& turn : result.turns) speakers.try_emplace(turn.speaker);
    for (const auto& voice : result.speakers) speakers[voice.speaker] = voice;
    return speakers;
}

// Identity is decided in order: a chosen person whose seed label came back, then the best match
// among the other people, and otherwise the generic name made from the label. A speaker without a
// voice keeps the generic name and has no person.
std::vector<RecomputedSpeaker> new_speakers(const Diarization& result, std::span<const VoiceCandidate> chosen,
                                            std::span<const VoiceCandidate> others) {
    std::vector<RecomputedSpeaker> speakers;
    for (const auto& [index, voice] : separated_speakers(result)) {
        RecomputedSpeaker speaker;
        speaker.label = speaker_index_label(index);
        speaker.display_name = speaker_display_name(speaker.label);
        if (voice) {
            speaker.voice_embedding = voice->embedding;
            const auto seed = decimal_speaker_id(voice->label);
            // The seed check inside the lambda matters: a label that is not a number must match
            // nobody.
            auto seeded = std::find_if(chosen.begin(), chosen.end(),
                                       [&](const VoiceCandidate& c) { return seed && c.person_id == *seed; });
            if (seeded != chosen.end()) {
                speaker.person_id = seeded->person_id;
                speaker.display_name = seeded->name;
            } else if (auto threshold = voice_match_threshold(voice->embedding.size())) {
                if (auto match = best_voice_match(voice->embedding, others, *threshold)) {
                    auto person = std::find_if(others.begin(), others.end(), [&](const VoiceCandidate& c) {
                        return c.person_id == match->person_id;
                    });
                    speaker.person_id = person->person_id;
                    speaker.display_name = person->name;
                }
            }
        }
        speakers.push_back(std::move(speaker));
    }
    return speakers;
}

struct Separation {
    Diarization result;
    bool seeded = false;
};

// The status a finished recompute leaves: the one from before, unless more
// work for the meeting is queued (its job sets the status itself).
void restore_status(AppState& state, const RecomputeJob& job) {
    bool queued = pending_processing_count(state, job.meeting_id) > 0;
    {
        // The block releases the status lock before the database write below.
        auto status = state.lock_status();
        queued = queued || status->processing_meetings.contains(job.meeting_id);
    }
    if (queued) return;
    // Only Failed is carried over. Any other earlier status ends as Ready, so a meeting that was
    // already Processing when the job was made does not stay that way.
    const MeetingStatus status =
        job.status_before == MeetingStatus::Failed ? MeetingStatus::Failed : MeetingStatus::Ready;
    log_if_failed(state, fmt::format("restored status of meeting {}", job.meeting_id),
                  set_meeting_status(state.db, job.meeting_id, status));
}

// What a successful run hands back for the log line.
struct Recomputed {
    std::size_t speakers = 0;
    bool seeded = false;
};

// Returns early with a message on failure or shutdown. Up to apply_recomputed_speakers this
// function writes nothing to the database, so an early return leaves the old speakers and labels
// in place.
brund::Task<std::expected<Recomputed, std::string>> recompute_speakers(std::shared_ptr<AppState> state,
                                                                       RecomputeJob job) {
    auto segments = fetch_segments(state->db, job.meeting_id);
    if (!segments) co_return std::unexpected(segments.error().message());
    // These pointers refer into segments, which must stay alive and unchanged until the
    // assignments are built.
    std::vector<const TranscriptSegment*> remote;
    for (const auto& segment : *segments) {
        // The user's own segments keep their label, and a segment without an id could not be
        // addressed in the assignments.
        if (segment.id && segment.speaker_label != "me") remote.push_back(&segment);
    }
    if (remote.empty()) co_return std::unexpected(localize(no_remote_text));
    if (auto models = speaker_models_available(state->run_variant, state->models_dir); !models) {
        co_return std::unexpected(models.error().message);
    }

    // Reading the track blocks, so it is handed to spawn_blocking. The lambda owns its path and
    // shutdown handle instead of referring to this coroutine's locals.
    auto read = [path = job.system_track, shutdown = state->shared_speech_shutdown()] {
        return read_track_16k(path, *shutdown);
    };
    auto samples_read = co_await brund::spawn_blocking(std::move(read));
    // The outer result tells whether the blocking call itself worked, the inner one whether the
    // track could be read.
    if (!samples_read) co_return std::unexpected(samples_read.error().description());
    if (!*samples_read) co_return std::unexpected(samples_read->error().message());
    // Moving into a shared buffer avoids a second copy of the samples, which can be large for a
    // long meeting.
    SampleBuffer samples = std::make_shared<const std::vector<float>>(std::move(**samples_read));
    // Shutdown is checked again after each long step, so that no further work starts and no
    // partial result is saved.
    if (state->speech_shutdown().requested()) co_return std::unexpected(AsrError::cancelled().message());

    auto diarizer = co_await state->speech->diarizer();
    if (!diarizer) co_return std::unexpected(diarizer.error().message());
    // A starting value only; both branches below replace it.
    std::expected<Diarization, AsrError> separated = std::unexpected(AsrError::cancelled());
    const bool seeded = !job.chosen.empty();
    if (seeded) {
        std::vector<SpeakerSeed> seeds;
        for (const auto& person : job.chosen) {
            // The person id serves as the seed's label, so that new_speakers can trace a separated
            // voice back to the person.
            seeds.push_back({std::to_string(person.person_id), person.name, person.voiceprint});
        }
        separated = co_await (*diarizer)->diarize_seeded(samples, std::move(seeds));
    } else {
        separated = co_await (*diarizer)->diarize(samples);
    }
    if (!separated) co_return std::unexpected(separated.error().message());
    if (state->speech_shutdown().requested()) co_return std::unexpected(AsrError::cancelled().message());

    Diarization result = std::move(*separated);
    // Turn times count from the start of the system track and are moved to the segments' timeline
    // before the two are compared. With an offset of 250 ms, a turn at 1000–2000 becomes
    // 1250–2250; a negative offset counts as 0.
    const std::int64_t offset = std::max<std::int64_t>(job.inter_track_offset_ms, 0);
    for (auto& turn : result.turns) {
        turn.start_ms += offset;
        turn.end_ms += offset;
    }
    std::map<std::int64_t, std::string> assignments;
    for (const auto* segment : remote) {
        // Uses the shifted turns, so this has to follow the loop above.
        assignments[*segment->id] = attribute_piece(segment->start_ms, segment->end_ms, result.turns).label;
    }

    // The chosen people are left out, since the seeded separation already had their voiceprints; a
    // voice it did not tie to them is compared with everyone else only. If the fetch fails, the
    // list stays empty and such voices keep generic names.
    std::vector<VoiceCandidate> others;
    if (auto all = fetch_voice_candidates(state->db)) {
        for (auto& candidate : *all) {
            const bool was_chosen =
                std::any_of(job.chosen.begin(), job.chosen.end(),
                            [&](const VoiceCandidate& c) { return c.person_id == candidate.person_id; });
            if (!was_chosen) others.push_back(std::move(candidate));
        }
    }
    const auto speakers = new_speakers(result, job.chosen, others);
    if (auto applied = apply_recomputed_speakers(state->db, job.meeting_id, assignments, speakers);
        !applied) {
        co_return std::unexpected(applied.error().message());
    }
    // Stays empty for a run without seeds, and is saved in that case too.
    std::vector<std::string> seed_names;
    if (seeded) {
        for (const auto& person : job.chosen) seed_names.push_back(person.name);
    }
    log_if_failed(*state, fmt::format("seeded speaker names of meeting {}", job.meeting_id),
                  set_seeded_speaker_names(state->db, job.meeting_id, seed_names));
    // Clips are cut after the new speakers are saved, because extract_speaker_clips reads the
    // segments from the database and must find the new labels there.
    if (state->current_settings().extract_speaker_clips) {
        if (auto mic = resolve_track_path(job.system_track.parent_path(), MeetingTrack::Me)) {
            // Holds its own copies for the blocking call. The result is dropped, so trouble with
            // clips does not fail a recompute that is already saved.
            auto cut = [state, job, mic = *mic] {
                extract_speaker_clips(*state, job.meeting_id, job.system_track.parent_path(), mic,
                                      job.system_track, job.inter_track_offset_ms);
            };
            (void)co_await brund::spawn_blocking(std::move(cut));
        }
    }
    co_return Recomputed{speakers.size(), seeded};
}

}  // namespace

brund::Task<void> speakers_recompute(std::shared_ptr<AppState> state, RecomputeJob job) {
    set_processing_meeting(*state, job.meeting_id, localize(recomputing_text));
    emit_snapshot(*state);

    // The job is passed as a copy because its meeting id and earlier status are still needed
    // below.
    auto outcome = co_await recompute_speakers(state, job);
    if (outcome) {
        state->log_info("Rediarize: meeting " + std::to_string(job.meeting_id) + " → " +
                        std::to_string(outcome->speakers) + " speakers (seeding " +
                        (outcome->seeded ? "true" : "false") + ")");
        // Speaker names may have changed, so a summary written with the old ones is marked stale;
        // after a failure the old one still fits.
        mark_stale_summary(*state, job.meeting_id);
    } else if (!state->speech_shutdown().requested()) {
        report_user_error(*state, localize("Recomputing speakers failed: %@", {outcome.error()}));
    }
    // Runs after success and failure alike, and before refresh_meetings, so the refreshed list can
    // pick up the restored status.
    restore_status(*state, job);
    clear_processing_stage(*state);
    refresh_meetings(*state);
    emit_meeting_changed(*state, job.meeting_id);
}

}  // namespace norv
