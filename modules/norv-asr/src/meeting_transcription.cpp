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

namespace norv {
namespace {

using segment_math::sat_add;
using segment_math::sat_sub;

constexpr float min_confidence = 0.3F;
constexpr std::int64_t short_segment_ms = 600;
constexpr std::int64_t join_gap_ms = 250;
constexpr double min_speech_share = 0.3;
constexpr float bleed_threshold_db = -9.0F;
constexpr MergeParams merge_params{0.35, 0.45, 4, 10.0F, -9.0F};
constexpr std::size_t in_person_min_speakers = 2;

using Sink = std::shared_ptr<const PhaseSink>;

void report(const Sink& sink, TranscriptionPhase phase, float fraction) {
    if (*sink) (*sink)(phase, fraction);
}

Progress phase_progress(Sink sink, TranscriptionPhase phase) {
    return Progress([sink = std::move(sink), phase](float fraction) { report(sink, phase, fraction); });
}

void warn(TranscriptionOutput& out, std::string line) {
    spdlog::error("{}", line);
    out.warnings.push_back(std::move(line));
}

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

Merged merge_sides(std::span<const EngineSegment> microphone, std::span<const EngineSegment> others,
                   std::span<const std::optional<float>> levels, std::int64_t offset_ms) {
    const auto mic_shift = shift_segments(microphone, std::max<std::int64_t>(sat_sub(0, offset_ms), 0));
    auto others_shifted = shift_segments(others, std::max<std::int64_t>(offset_ms, 0));
    auto survivors = merge_track_transcripts(mic_shift, others_shifted, levels, merge_params);
    return {std::move(survivors), std::move(others_shifted)};
}

std::vector<SpeakerVoice> numbered_voices(std::span<const SpeakerEmbedding> clusters) {
    std::vector<SpeakerVoice> voices;
    voices.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        voices.push_back({speaker_index_label(cluster.speaker), cluster.label, cluster.embedding});
    }
    return voices;
}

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
    const auto others = clean_segments(system, join_gap_ms);
    const auto merged = merge_sides(mic, others, levels, offset_ms);
    out.segments = sort_segments_with_offset(merged.microphone, merged.others, meeting_id);
}

// The other side labelled piece by piece, then merged with the microphone.
void build_labelled_others(TranscriptionOutput& out, std::span<const EngineSegment> mic,
                           std::vector<LabelledSegment> others, std::span<const std::optional<float>> levels,
                           std::int64_t offset_ms, std::int64_t meeting_id) {
    std::vector<EngineSegment> plain;
    plain.reserve(others.size());
    for (const auto& piece : others) plain.push_back(piece.segment);
    auto merged = merge_sides(mic, plain, levels, offset_ms);
    auto list = labelled(merged.microphone, "me");
    list.reserve(list.size() + others.size());
    for (std::size_t i = 0; i < others.size(); ++i) {
        list.push_back({std::move(merged.others[i]), std::move(others[i].label)});
    }
    out.segments = labelled_segments_to_transcript(list, meeting_id);
}

}  // namespace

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

std::vector<SpeakerTurn> engine_speaker_spans(std::span<const EngineSegment> segments) {
    std::vector<SpeakerTurn> spans;
    for (const auto& segment : segments) {
        if (segment.speaker) spans.push_back({segment.start_ms, segment.end_ms, *segment.speaker});
    }
    return spans;
}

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

AsrTask<TranscriptionOutput> transcribe_and_diarize(std::optional<std::string> language, PipelineSetup setup,
                                                    Samples mic, Samples system, std::int64_t meeting_id,
                                                    std::vector<SpeakerSeed> seeds,
                                                    std::int64_t inter_track_offset_ms, PhaseSink progress,
                                                    SpeechShutdown& shutdown) {
    const Sink sink = std::make_shared<const PhaseSink>(std::move(progress));
    if (!mic) mic = std::make_shared<const std::vector<float>>();
    if (!system) system = std::make_shared<const std::vector<float>>();
    const std::int64_t back_ms = sat_sub(0, inter_track_offset_ms);

    auto normalize_mic = [mic] { return normalize_level(mic); };
    auto levelled_mic = co_await brund::spawn_blocking(std::move(normalize_mic));
    if (!levelled_mic) co_return std::unexpected(asr_error_from_join(levelled_mic.error()));
    Samples mic_levelled = std::move(*levelled_mic);

    report(sink, TranscriptionPhase::AudioPreparation, 1.0F);
    if (shutdown.requested()) co_return std::unexpected(AsrError::cancelled());

    report(sink, TranscriptionPhase::MicrophoneTranscription, 0.0F);
    std::expected<EngineTranscript, AsrError> mic_transcript;
    {
        // Each finished task goes at the end of its block, and with it any
        // reference the engine's frame still holds to the levelled copy.
        auto mic_run = setup.engine->transcribe_with_progress(
            mic_levelled, language, phase_progress(sink, TranscriptionPhase::MicrophoneTranscription));
        mic_transcript = co_await std::move(mic_run);
    }
    if (!mic_transcript) co_return std::unexpected(std::move(mic_transcript.error()));

    std::vector<SpeechSpan> mic_spans;
    if (setup.vad) {
        auto detecting = setup.vad->vad_detect(mic_levelled);
        mic_spans = co_await std::move(detecting);
    }
    // At most one levelled copy lives beside the two inputs.
    mic_levelled.reset();

    auto normalize_system = [system] { return normalize_level(system); };
    auto levelled_system = co_await brund::spawn_blocking(std::move(normalize_system));
    if (!levelled_system) co_return std::unexpected(asr_error_from_join(levelled_system.error()));
    Samples system_levelled = std::move(*levelled_system);

    EngineTranscript system_transcript;
    if (!system_levelled->empty()) {
        if (shutdown.requested()) co_return std::unexpected(AsrError::cancelled());
        report(sink, TranscriptionPhase::OthersTranscription, 0.0F);
        auto system_run = setup.engine->transcribe_with_progress(
            system_levelled, language, phase_progress(sink, TranscriptionPhase::OthersTranscription));
        auto transcribed = co_await std::move(system_run);
        if (!transcribed) co_return std::unexpected(std::move(transcribed.error()));
        system_transcript = std::move(*transcribed);
    }

    std::optional<std::string> detected;
    if (system_transcript.segments.size() > mic_transcript->segments.size() && system_transcript.language) {
        detected = system_transcript.language;
    } else if (mic_transcript->language) {
        detected = mic_transcript->language;
    } else {
        detected = system_transcript.language;
    }

    auto mic_segments =
        drop_repeated_low_confidence(mic_transcript->segments, short_segment_ms, min_confidence);
    auto system_segments =
        drop_repeated_low_confidence(system_transcript.segments, short_segment_ms, min_confidence);
    mic_transcript->segments.clear();
    system_transcript.segments.clear();

    if (setup.vad) {
        std::vector<SpeechSpan> system_spans;
        if (!system_levelled->empty()) {
            auto detecting = setup.vad->vad_detect(system_levelled);
            system_spans = co_await std::move(detecting);
        }
        mic_segments = keep_speech(std::move(mic_segments), mic_spans);
        system_segments = keep_speech(std::move(system_segments), system_spans);
    }
    system_levelled.reset();

    // Bleed and levels read the inputs as recorded, not the levelled copies.
    auto mic_cleaned = clean_segments(mic_segments, join_gap_ms);
    if (!system->empty()) {
        mic_cleaned = drop_bleed_words(mic_cleaned, *mic, *system, back_ms, bleed_threshold_db);
    }
    std::vector<std::optional<float>> levels;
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
                        if (segment.speaker && *segment.speaker != dominant) {
                            const auto rank = ranks.find(*segment.speaker);
                            label = numbered_others_label(rank == ranks.end() ? 1 : rank->second);
                        }
                        list.push_back({segment, std::move(label)});
                    }
                    out.segments = labelled_segments_to_transcript(list, meeting_id);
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
                Diarization diarization;
                if (choice) {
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
                    for (auto& piece : list) piece.label = relabel_in_person(piece.label, dominant, ranks);
                    out.segments = labelled_segments_to_transcript(list, meeting_id);
                    out.speakers = room_voices(diarization.speakers, dominant, ranks);
                }
            }
        } else if (has_engine_speaker(system_segments)) {
            // The engine separated the other side already; only voices are needed.
            auto spans = engine_speaker_spans(system_segments);
            auto embedding = setup.diarizer->embed_spans(system, std::move(spans));
            auto clusters = co_await std::move(embedding);
            if (clusters) {
                out.speakers = numbered_voices(*clusters);
            } else {
                warn(out, fmt::format("speaker embeddings failed (meeting {}): {}", meeting_id,
                                      clusters.error().message()));
            }
            std::vector<LabelledSegment> others;
            others.reserve(system_segments.size());
            for (auto& segment : system_segments) {
                std::string label = segment.speaker ? speaker_index_label(*segment.speaker) : "others";
                others.push_back({std::move(segment), std::move(label)});
            }
            build_labelled_others(out, mic_cleaned, std::move(others), levels, inter_track_offset_ms,
                                  meeting_id);
        } else {
            auto separating = diarize_maybe_seeded(setup.diarizer, system, seeds, false);
            auto choice = co_await std::move(separating);
            std::vector<LabelledSegment> others;
            if (choice) {
                if (choice->seeded) out.seed_names = seed_names_of(seeds);
                out.speakers = numbered_voices(choice->diarization.speakers);
                others = align_segments_to_turns(system_segments, choice->diarization.turns);
            } else {
                warn(out, fmt::format("diarization failed (meeting {}): {}", meeting_id,
                                      choice.error().message()));
                others = labelled(system_segments, "others");
            }
            build_labelled_others(out, mic_cleaned, std::move(others), levels, inter_track_offset_ms,
                                  meeting_id);
        }
    }

    out.language = detected ? std::move(detected) : std::move(language);
    for (const auto& voice : out.speakers) out.embeddings[voice.label] = voice.embedding;
    report(sink, TranscriptionPhase::Done, 1.0F);
    co_return out;
}

}  // namespace norv
