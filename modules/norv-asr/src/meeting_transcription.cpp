/*
 * Turns the microphone and system-audio tracks of one meeting into a single transcript with
 * speaker labels. transcribe_and_diarize drives the work: the system track is levelled and
 * transcribed while the microphone is cleaned, then the microphone is levelled and transcribed
 * while the other side is separated into speakers. The filtered segments then go to one of the
 * build helpers, or to the in-person branch when the system track left no segments and a diarizer
 * is set. The stages share two sample vectors that change in place, so their order matters. A
 * failed transcription ends the run; a failed separation costs only labels or voices and adds a
 * warning.
 */
#include "norv-asr/meeting_transcription.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "levels.h"
#include "norv-asr/diarization_ops.h"
#include "norv-asr/speaker_labels.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-asr/track_merge.h"
#include "segment_math.h"
#include "transcription_thresholds.h"

namespace norv {
namespace {

using segment_math::sat_add;
using segment_math::sat_sub;

// Below two distinct voices there is nobody to tell the user apart from, so the room falls back to
// room_as_me. A failed diarization leaves zero turns and lands there too.
constexpr std::size_t in_person_min_speakers = 2;

using Sink = std::shared_ptr<const PhaseSink>;

// The pointer itself must not be null; the PhaseSink inside it may be empty, and then nothing is
// reported.
void report(const Sink& sink, TranscriptionPhase phase, float fraction) {
    if (*sink) (*sink)(phase, fraction);
}

// The callback holds its own share of the sink, so it stays usable however long the engine keeps
// it.
Progress phase_progress(Sink sink, TranscriptionPhase phase) {
    return Progress([sink = std::move(sink), phase](float fraction) { report(sink, phase, fraction); });
}

// For failures the run survives: the line is logged and also handed to the caller in the output.
// Logging comes first because the string is moved away afterwards.
void warn(TranscriptionOutput& out, std::string line) {
    spdlog::error("{}", line);
    out.warnings.push_back(std::move(line));
}

// No spans means no filtering, not "no speech": a detector that returns nothing, or one that was
// not run on an empty track, leaves the transcript whole.
std::vector<EngineSegment> keep_speech(std::vector<EngineSegment> segments,
                                       std::span<const SpeechSpan> spans) {
    if (spans.empty()) return segments;
    return filter_by_speech_spans(segments, spans, min_speech_share);
}

std::vector<LabelledSegment> labelled(std::span<const EngineSegment> segments, std::string_view label) {
    std::vector<LabelledSegment> out;
    out.reserve(segments.size());
    for (const auto& segment : segments) out.push_back({segment, std::string(label)});
    return out;
}

// The microphone side against the other side on one timeline.
struct Merged {
    std::vector<EngineSegment> microphone;  // the survivors, shifted
    std::vector<EngineSegment> others;      // shifted
};

// Puts both sides on one timeline by moving only the side that started later, so no time is pushed
// below zero. With an offset of 300 the others move by 300 and the microphone by 0; with -200 the
// microphone moves by 200 and the others stay. The others come back in the same number and order
// as they went in, which build_labelled_others relies on. The levels must have been computed from
// this same microphone list.
Merged merge_sides(std::span<const EngineSegment> microphone, std::span<const EngineSegment> others,
                   std::span<const std::optional<float>> levels, std::int64_t offset_ms) {
    const auto mic_shift = shift_segments(microphone, std::max<std::int64_t>(sat_sub(0, offset_ms), 0));
    auto others_shifted = shift_segments(others, std::max<std::int64_t>(offset_ms, 0));
    auto survivors = merge_track_transcripts(mic_shift, others_shifted, levels, merge_params);
    return {std::move(survivors), std::move(others_shifted)};
}

// Uses speaker_index_label, as the engine-separated path does for its segments, so a voice and its
// lines carry the same name.
std::vector<SpeakerVoice> numbered_voices(std::span<const SpeakerEmbedding> clusters) {
    std::vector<SpeakerVoice> voices;
    voices.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        voices.push_back({speaker_index_label(cluster.speaker), cluster.label, cluster.embedding});
    }
    return voices;
}

// The set is ordered, and rank_other_speakers takes its numbering from that order.
std::set<std::uint64_t> distinct_speakers(std::span<const SpeakerTurn> turns) {
    std::set<std::uint64_t> speakers;
    for (const auto& turn : turns) speakers.insert(turn.speaker);
    return speakers;
}

bool has_engine_speaker(std::span<const EngineSegment> segments) {
    return std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.speaker.has_value(); });
}

// The room as one speaker: everything the microphone heard is "me".
void room_as_me(TranscriptionOutput& out, std::span<const EngineSegment> room, std::int64_t meeting_id) {
    const auto cleaned = clean_segments(room, join_gap_ms);
    out.segments = sort_segments_with_offset(cleaned, {}, meeting_id);
}

// The separated voices of a room: the dominant speaker is the user, whose
// voice is not one of the others.
std::vector<SpeakerVoice> room_voices(std::span<const SpeakerEmbedding> clusters, std::uint64_t dominant,
                                      const std::map<std::uint64_t, std::uint64_t>& ranks) {
    std::vector<SpeakerVoice> voices;
    for (const auto& cluster : clusters) {
        if (cluster.speaker == dominant) continue;
        const auto rank = ranks.find(cluster.speaker);
        // A cluster whose speaker has no turn has no rank. It is left out, since no line of the
        // transcript could refer to it.
        if (rank == ranks.end()) continue;
        voices.push_back({numbered_others_label(rank->second), cluster.label, cluster.embedding});
    }
    return voices;
}

std::vector<std::string> seed_names_of(std::span<const SpeakerSeed> seeds) {
    std::vector<std::string> names;
    names.reserve(seeds.size());
    for (const auto& seed : seeds) names.push_back(seed.name);
    return names;
}

// Path of a run without a diarizer: the other side is "others".
void build_unseparated(TranscriptionOutput& out, std::span<const EngineSegment> mic,
                       std::span<const EngineSegment> system, std::span<const std::optional<float>> levels,
                       std::int64_t offset_ms, std::int64_t meeting_id) {
    // Joining across gaps is possible here because the whole side shares one label. It is done
    // before the shift and the merge, on the side's own times.
    const auto others = clean_segments(system, join_gap_ms);
    const auto merged = merge_sides(mic, others, levels, offset_ms);
    out.segments = sort_segments_with_offset(merged.microphone, merged.others, meeting_id);
}

// The other side labelled piece by piece, then merged with the microphone.
void build_labelled_others(TranscriptionOutput& out, std::span<const EngineSegment> mic,
                           std::vector<LabelledSegment> others, std::span<const std::optional<float>> levels,
                           std::int64_t offset_ms, std::int64_t meeting_id) {
    // merge_sides knows nothing of labels, so the segments go through it bare and the labels wait
    // behind in `others`, to be paired again by index.
    std::vector<EngineSegment> plain;
    plain.reserve(others.size());
    for (const auto& piece : others) plain.push_back(piece.segment);
    auto merged = merge_sides(mic, plain, levels, offset_ms);
    auto list = labelled(merged.microphone, "me");
    list.reserve(list.size() + others.size());
    // Index i names the same piece in both lists, because shifting neither drops nor reorders
    // anything. If merge_sides ever filtered the others, labels would slip onto the wrong
    // segments. The list holds the microphone's pieces first and then the others', not a single
    // run in time order.
    for (std::size_t i = 0; i < others.size(); ++i) {
        list.push_back({std::move(merged.others[i]), std::move(others[i].label)});
    }
    out.segments = labelled_segments_to_transcript(list, meeting_id);
}

}  // namespace

// Returns a shifted copy; words move with their segment so the two stay in step. Times are clamped
// at zero: 100 to 400 ms moved by -250 becomes 0 to 150. A zero delta returns before the clamp and
// changes nothing.
std::vector<EngineSegment> shift_segments(std::span<const EngineSegment> segments, std::int64_t delta_ms) {
    std::vector<EngineSegment> out(segments.begin(), segments.end());
    if (delta_ms == 0) return out;
    const auto moved = [delta_ms](std::int64_t ms) {
        return std::max<std::int64_t>(sat_add(ms, delta_ms), 0);
    };
    for (auto& segment : out) {
        segment.start_ms = moved(segment.start_ms);
        segment.end_ms = moved(segment.end_ms);
        if (!segment.words) continue;
        for (auto& word : *segment.words) {
            word.start_ms = moved(word.start_ms);
            word.end_ms = moved(word.end_ms);
        }
    }
    return out;
}

// Segments without an engine speaker give no span, so the result can be shorter than the input and
// must not be matched to it by index.
std::vector<SpeakerTurn> engine_speaker_spans(std::span<const EngineSegment> segments) {
    std::vector<SpeakerTurn> spans;
    for (const auto& segment : segments) {
        if (segment.speaker) spans.push_back({segment.start_ms, segment.end_ms, *segment.speaker});
    }
    return spans;
}

// Numbers everyone but the dominant speaker from 1 upwards, in ascending order of id and without
// gaps. For speakers 0, 2 and 5 with 2 dominant, 0 gets rank 1 and 5 gets rank 2. The dominant
// speaker is absent from the map, so callers must handle that id before looking up a rank.
std::map<std::uint64_t, std::uint64_t> rank_other_speakers(const std::set<std::uint64_t>& speakers,
                                                           std::uint64_t dominant) {
    std::map<std::uint64_t, std::uint64_t> ranks;
    std::uint64_t next = 1;
    for (const auto speaker : speakers) {
        if (speaker != dominant) ranks.emplace(speaker, next++);
    }
    return ranks;
}

std::string relabel_in_person(std::string_view label, std::uint64_t dominant,
                              const std::map<std::uint64_t, std::uint64_t>& ranks) {
    return others_speaker_label(label, dominant, ranks);
}

namespace {

// The other side's transcription, levelled; nothing to hear gives an
// empty transcript without a report.
AsrTask<EngineTranscript> transcribe_other_side(std::shared_ptr<TranscriptionEngine> engine, Samples system,
                                                std::optional<std::string> language, Sink sink,
                                                const SpeechShutdown& shutdown) {
    // This test precedes the shutdown check, so an empty track succeeds even during a shutdown;
    // the caller checks again before it transcribes the microphone. `shutdown` is held by
    // reference and must outlive the task.
    if (system->empty()) co_return EngineTranscript{};
    if (shutdown.requested()) co_return std::unexpected(AsrError::cancelled());
    report(sink, TranscriptionPhase::OthersTranscription, 0.0F);
    auto run =
        engine->transcribe_with_progress(std::move(system), std::move(language),
                                         phase_progress(sink, TranscriptionPhase::OthersTranscription));
    co_return co_await std::move(run);
}

// Without a cleaning function this succeeds and leaves the microphone as it is. The system track
// is levelled at this point, so its gain goes along to let the cleaner relate the samples to the
// recorded level.
AsrTask<void> clean_microphone(MicCleaning clean, TrackSamples mic, Samples system, float system_gain) {
    if (!clean) co_return std::expected<void, AsrError>();
    auto cleaning = clean(std::move(mic), std::move(system), system_gain);
    co_return co_await std::move(cleaning);
}

// The separation of the other side that needs no transcript of the
// microphone, run while the microphone is transcribed.
struct OtherSeparation {
    std::optional<std::expected<DiarizationChoice, AsrError>> diarized;              // path D
    std::optional<std::expected<std::vector<SpeakerEmbedding>, AsrError>> embedded;  // path E
};

// Spans already named by the engine need only voice embeddings; otherwise the diarizer has to find
// the turns itself. An error is stored in the field rather than returned, so it cannot stop the
// microphone's transcription running beside it.
brund::Task<OtherSeparation> separate_other_side(std::shared_ptr<SpeakerDiarizer> diarizer, Samples system,
                                                 std::vector<SpeakerSeed> seeds,
                                                 std::vector<SpeakerTurn> spans, bool engine_separated) {
    OtherSeparation out;
    if (!diarizer) co_return out;
    if (engine_separated) {
        auto embedding = diarizer->embed_spans(std::move(system), std::move(spans));
        out.embedded = co_await std::move(embedding);
    } else {
        auto separating =
            diarize_maybe_seeded(std::move(diarizer), std::move(system), std::move(seeds), false);
        out.diarized = co_await std::move(separating);
    }
    co_return out;
}

// A track's level on the blocking pool: its gain, or none when it stays.
AsrTask<std::optional<float>> level_track(TrackSamples track) {
    auto level = [track] { return level_in_place(*track); };
    auto levelled = co_await brund::spawn_blocking(std::move(level));
    if (!levelled) co_return std::unexpected(asr_error_from_join(levelled.error()));
    co_return *levelled;
}

// Takes back exactly the gain that level_track returned for this track. Without a gain the samples
// were not changed, so the pool is not used at all.
AsrTask<void> unlevel_track(TrackSamples track, std::optional<float> gain) {
    if (!gain) co_return std::expected<void, AsrError>();
    auto unlevel = [track, gain = *gain] { unlevel_in_place(*track, gain); };
    auto done = co_await brund::spawn_blocking(std::move(unlevel));
    if (!done) co_return std::unexpected(asr_error_from_join(done.error()));
    co_return std::expected<void, AsrError>();
}

}  // namespace

// Works on the caller's own sample vectors, so nobody else may read or write them until the task
// ends. `shutdown` is kept by reference and must live as long; it is polled between stages, so
// work already started is not cut short by these checks.
AsrTask<TranscriptionOutput> transcribe_and_diarize(std::optional<std::string> language, PipelineSetup setup,
                                                    TrackSamples mic, TrackSamples system,
                                                    std::int64_t meeting_id, std::vector<SpeakerSeed> seeds,
                                                    std::int64_t inter_track_offset_ms, PhaseSink progress,
                                                    SpeechShutdown& shutdown) {
    const Sink sink = std::make_shared<const PhaseSink>(std::move(progress));
    // A missing track becomes an empty one, so the code below can dereference both without a test.
    if (!mic) mic = std::make_shared<std::vector<float>>();
    if (!system) system = std::make_shared<std::vector<float>>();
    // The offset seen from the microphone's side. merge_sides moves the others by the offset, so
    // with 300 a word at 1000 ms on the microphone falls at 700 ms in the system track.
    const std::int64_t back_ms = sat_sub(0, inter_track_offset_ms);

    // The other side first: it is transcribed while the microphone is
    // cleaned. Both tracks are levelled in place, and the level taken off
    // again before they are measured or separated, so no copy of a track
    // is ever made.
    auto level_system = level_track(system);
    const auto system_gain = co_await std::move(level_system);
    if (!system_gain) co_return std::unexpected(system_gain.error());
    report(sink, TranscriptionPhase::AudioPreparation, 1.0F);
    if (shutdown.requested()) co_return std::unexpected(AsrError::cancelled());

    EngineTranscript system_transcript;
    {
        // Each finished task goes at the end of its block, and with it any
        // reference the engine's frame still holds to the track.
        auto transcribing = transcribe_other_side(setup.engine, system, language, sink, shutdown);
        // The gain is an optional inside an expected; 1.0 stands for a track that levelling left
        // alone. Cleaning may run beside the transcription because the engine is reading the
        // system track, not the microphone. It has to finish before the microphone is levelled.
        auto cleaning = clean_microphone(setup.clean_microphone, mic, system, system_gain->value_or(1.0F));
        auto [transcribed, cleaned] = co_await brund::both(std::move(transcribing), std::move(cleaning));
        if (!transcribed) co_return std::unexpected(std::move(transcribed.error()));
        if (!cleaned) co_return std::unexpected(std::move(cleaned.error()));
        system_transcript = std::move(*transcribed);
    }
    std::vector<SpeechSpan> system_spans;
    // Speech is detected while the track is still levelled, so this must stay ahead of
    // unlevel_track.
    if (setup.vad && !system->empty()) {
        auto detecting = setup.vad->vad_detect(system);
        system_spans = co_await std::move(detecting);
    }
    auto unlevel_system = unlevel_track(system, *system_gain);
    auto system_restored = co_await std::move(unlevel_system);
    if (!system_restored) co_return std::unexpected(std::move(system_restored.error()));

    // Counted before any filtering, because the choice of language further down compares raw
    // counts from both sides.
    const std::size_t system_count = system_transcript.segments.size();
    auto system_segments =
        drop_repeated_low_confidence(system_transcript.segments, short_segment_ms, min_confidence);
    // Only the detected language is still needed from this transcript.
    system_transcript.segments.clear();
    if (setup.vad) system_segments = keep_speech(std::move(system_segments), system_spans);

    auto level_mic = level_track(mic);
    const auto mic_gain = co_await std::move(level_mic);
    if (!mic_gain) co_return std::unexpected(mic_gain.error());
    if (shutdown.requested()) co_return std::unexpected(AsrError::cancelled());

    // The other side's separation needs only its own transcript: it runs
    // while the microphone is transcribed.
    const bool separate_now = setup.diarizer && !system_segments.empty();
    const bool engine_separated = has_engine_speaker(system_segments);
    report(sink, TranscriptionPhase::MicrophoneTranscription, 0.0F);
    std::expected<EngineTranscript, AsrError> mic_transcript;
    OtherSeparation separation;
    {
        auto transcribing = setup.engine->transcribe_with_progress(
            mic, language, phase_progress(sink, TranscriptionPhase::MicrophoneTranscription));
        auto separating = separate_other_side(separate_now ? setup.diarizer : nullptr, system, seeds,
                                              engine_speaker_spans(system_segments), engine_separated);
        // Both tasks only overlap because the system track already has its level taken off and the
        // microphone is the one still levelled.
        auto [transcribed, separated] = co_await brund::both(std::move(transcribing), std::move(separating));
        mic_transcript = std::move(transcribed);
        separation = std::move(separated);
    }
    // Without the microphone's transcript the run ends here. An error in `separation` is kept and
    // becomes a warning during assembly.
    if (!mic_transcript) co_return std::unexpected(std::move(mic_transcript.error()));

    std::vector<SpeechSpan> mic_spans;
    if (setup.vad) {
        auto detecting = setup.vad->vad_detect(mic);
        mic_spans = co_await std::move(detecting);
    }
    auto unlevel_mic = unlevel_track(mic, *mic_gain);
    auto mic_restored = co_await std::move(unlevel_mic);
    if (!mic_restored) co_return std::unexpected(std::move(mic_restored.error()));

    std::optional<std::string> detected;
    // The side with more raw segments decides the language, if it detected one. With 12 system
    // segments against 9 the system's language wins; at 5 against 5 the microphone's does. If the
    // preferred side has none, the other side's is taken, which may also be none.
    if (system_count > mic_transcript->segments.size() && system_transcript.language) {
        detected = system_transcript.language;
    } else if (mic_transcript->language) {
        detected = mic_transcript->language;
    } else {
        detected = system_transcript.language;
    }

    auto mic_segments =
        drop_repeated_low_confidence(mic_transcript->segments, short_segment_ms, min_confidence);
    mic_transcript->segments.clear();
    if (setup.vad) mic_segments = keep_speech(std::move(mic_segments), mic_spans);

    // Bleed and levels read the tracks as recorded, their level taken off.
    auto mic_cleaned = clean_segments(mic_segments, join_gap_ms);
    // Bleed is judged by comparing the two tracks, so an empty system track skips it. Times are
    // still unshifted here, which is why back_ms is passed.
    if (!system->empty()) {
        mic_cleaned = drop_bleed_words(mic_cleaned, *mic, *system, back_ms, bleed_threshold_db);
    }
    std::vector<std::optional<float>> levels;
    // Computed after the last change to mic_cleaned, since merge_sides receives the two together.
    // It stays empty when there is no other side to compete with.
    if (!system_segments.empty()) levels = level_differences(mic_cleaned, *mic, *system, back_ms);

    TranscriptionOutput out;
    if (!setup.diarizer) {
        build_unseparated(out, mic_cleaned, system_segments, levels, inter_track_offset_ms, meeting_id);
    } else {
        if (shutdown.requested()) co_return std::unexpected(AsrError::cancelled());
        report(sink, TranscriptionPhase::SpeakerSeparation, 0.0F);
        if (system_segments.empty()) {
            // In person: the room around the microphone is separated.
            const auto& room = mic_segments;
            if (has_engine_speaker(room)) {
                const auto spans = engine_speaker_spans(room);
                const auto speakers = distinct_speakers(spans);
                if (speakers.size() < in_person_min_speakers) {
                    room_as_me(out, room, meeting_id);
                } else {
                    const auto dominant = dominant_speaker(spans);
                    const auto ranks = rank_other_speakers(speakers, dominant);
                    std::vector<LabelledSegment> list;
                    list.reserve(room.size());
                    for (const auto& segment : room) {
                        std::string label = "me";
                        // Segments the engine left without a speaker stay "me". With speakers 3, 7
                        // and 9 and 7 dominant, 3 takes rank 1 and 9 rank 2. The ranks were built
                        // from this same room, so the lookup finds every other speaker and the 1
                        // is only a fallback.
                        if (segment.speaker && *segment.speaker != dominant) {
                            const auto rank = ranks.find(*segment.speaker);
                            label = numbered_others_label(rank == ranks.end() ? 1 : rank->second);
                        }
                        list.push_back({segment, std::move(label)});
                    }
                    out.segments = labelled_segments_to_transcript(list, meeting_id);
                    // The transcript is already built, so a failure here loses the voices and
                    // nothing else.
                    auto embedding = setup.diarizer->embed_spans(mic, spans);
                    auto clusters = co_await std::move(embedding);
                    if (clusters) {
                        out.speakers = room_voices(*clusters, dominant, ranks);
                    } else {
                        warn(out, fmt::format("speaker embeddings failed (meeting {}): {}", meeting_id,
                                              clusters.error().message()));
                    }
                }
            } else {
                auto separating = diarize_maybe_seeded(setup.diarizer, mic, seeds, false);
                auto choice = co_await std::move(separating);
                // Stays empty if the separation failed. No turns means no speakers, so the test
                // below chooses room_as_me and the transcript is kept.
                Diarization diarization;
                if (choice) {
                    // Seed names are passed on only when the chosen result actually used the
                    // seeds.
                    if (choice->seeded) out.seed_names = seed_names_of(seeds);
                    diarization = std::move(choice->diarization);
                } else {
                    warn(out, fmt::format("in-person diarization failed (meeting {}): {}", meeting_id,
                                          choice.error().message()));
                }
                const auto speakers = distinct_speakers(diarization.turns);
                if (speakers.size() < in_person_min_speakers) {
                    room_as_me(out, room, meeting_id);
                } else {
                    const auto dominant = dominant_speaker(diarization.turns);
                    const auto ranks = rank_other_speakers(speakers, dominant);
                    auto list = align_segments_to_turns(room, diarization.turns);
                    // The same dominant speaker and ranks go into room_voices below, so labels in
                    // the transcript and in the voice list follow one numbering.
                    for (auto& piece : list) piece.label = relabel_in_person(piece.label, dominant, ranks);
                    out.segments = labelled_segments_to_transcript(list, meeting_id);
                    out.speakers = room_voices(diarization.speakers, dominant, ranks);
                }
            }
        } else if (has_engine_speaker(system_segments)) {
            // The engine separated the other side already; only voices are
            // needed, taken while the microphone was transcribed.
            auto& clusters = *separation.embedded;
            if (clusters) {
                out.speakers = numbered_voices(*clusters);
            } else {
                warn(out, fmt::format("speaker embeddings failed (meeting {}): {}", meeting_id,
                                      clusters.error().message()));
            }
            std::vector<LabelledSegment> others;
            others.reserve(system_segments.size());
            for (auto& segment : system_segments) {
                // The label is read from the segment before the next statement moves it away.
                std::string label = segment.speaker ? speaker_index_label(*segment.speaker) : "others";
                others.push_back({std::move(segment), std::move(label)});
            }
            build_labelled_others(out, mic_cleaned, std::move(others), levels, inter_track_offset_ms,
                                  meeting_id);
        } else {
            // Separated while the microphone was transcribed.
            auto& choice = *separation.diarized;
            std::vector<LabelledSegment> others;
            if (choice) {
                if (choice->seeded) out.seed_names = seed_names_of(seeds);
                out.speakers = numbered_voices(choice->diarization.speakers);
                others = align_segments_to_turns(system_segments, choice->diarization.turns);
            } else {
                warn(out, fmt::format("diarization failed (meeting {}): {}", meeting_id,
                                      choice.error().message()));
                // With no turns to align to, the whole side keeps the single label that a run
                // without a diarizer implies.
                others = labelled(system_segments, "others");
            }
            build_labelled_others(out, mic_cleaned, std::move(others), levels, inter_track_offset_ms,
                                  meeting_id);
        }
    }

    // The requested language is the last resort. It was only copied into the earlier tasks, so it
    // is still intact here.
    out.language = detected ? std::move(detected) : std::move(language);
    for (const auto& voice : out.speakers) out.embeddings[voice.label] = voice.embedding;
    // Reached on success alone; a cancelled or failed run returns earlier and does not report
    // Done.
    report(sink, TranscriptionPhase::Done, 1.0F);
    co_return out;
}

}  // namespace norv
