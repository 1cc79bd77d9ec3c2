// The two tracks of a recorded meeting to one labelled transcript: each track
// levelled and transcribed, the microphone's copy of the loudspeakers removed,
// the two merged into one timeline, and the speakers of the other side (or of
// the room, when the other side said nothing) separated, each with a voice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-asr/diarizer.h"
#include "norv-asr/engine.h"
#include "norv-asr/segments.h"
#include "norv-asr/silero_vad.h"
#include "norv-asr/speaker_turns.h"
#include "norv-asr/track_transcription.h"
#include "norv-core/records.h"

namespace norv {

// A track handed over to transcribe_and_diarize, 16 kHz mono. The step
// levels it in place while an engine or the detector hears it and takes the
// level off again before it measures or separates it, so it holds no copy of
// a track; nobody else may change it, or read it, until the step has ended.
using TrackSamples = std::shared_ptr<std::vector<float>>;

// The caller's cleaning of the microphone track, in place (echo
// cancellation against the other track, noise suppression), before the step
// levels and transcribes it. It runs side by side with the other track's
// transcription, so it hears that track levelled: divided by `system_gain`
// (1 when unchanged), it is the track as recorded. Its error ends the step.
using MicCleaning = std::function<AsrTask<void>(TrackSamples mic, Samples system, float system_gain)>;

// The speech services of one run.
struct PipelineSetup {
    std::shared_ptr<SpeakerDiarizer> diarizer;   // none: nobody is separated
    std::shared_ptr<VoiceActivityDetector> vad;  // none: every segment counts as speech
    std::shared_ptr<TranscriptionEngine> engine;
    // Whether the caller's cleaning below does either.
    bool echo_cancellation = false;
    bool noise_suppression = false;
    MicCleaning clean_microphone;  // none: the track as it is
};

struct SpeakerVoice {
    std::string label;  // the transcript's "others_N"
    std::string name;   // the diarizer's name of the speaker
    VoiceEmbedding embedding;
    friend bool operator==(const SpeakerVoice&, const SpeakerVoice&) = default;
};

struct TranscriptionOutput {
    std::vector<TranscriptSegment> segments;
    std::vector<SpeakerVoice> speakers;
    // The seeds' names in seed order, when the seeded separation was used.
    std::vector<std::string> seed_names;
    std::string text;  // left empty here; the caller's to fill
    std::optional<std::string> language;
    std::map<std::string, VoiceEmbedding> embeddings;  // by speaker label
    // What went wrong without costing the transcript (a failed separation),
    // as logged, for the job's outcome.
    std::vector<std::string> warnings;
};

// Both tracks are 16 kHz mono; `system` may be empty. The system track
// started `inter_track_offset_ms` later than the microphone track. The other
// side is transcribed first, while the microphone is cleaned, then the
// microphone, while the other side is separated. Phases 2 to 6 go to
// `progress` (4 before 3). Ends with the cancelled error when `shutdown`
// closes before a transcription or the separation; it must outlive the task.
AsrTask<TranscriptionOutput> transcribe_and_diarize(std::optional<std::string> language, PipelineSetup setup,
                                                    TrackSamples mic, TrackSamples system,
                                                    std::int64_t meeting_id, std::vector<SpeakerSeed> seeds,
                                                    std::int64_t inter_track_offset_ms, PhaseSink progress,
                                                    SpeechShutdown& shutdown);

// Every time of the segments and their words moved by `delta_ms` (>= 0),
// floored at 0 and saturating.
std::vector<EngineSegment> shift_segments(std::span<const EngineSegment> segments, std::int64_t delta_ms);

// One span (start, end, key = engine speaker) per segment with a speaker, in
// order.
std::vector<SpeakerTurn> engine_speaker_spans(std::span<const EngineSegment> segments);

// Ranks 1, 2, ... of the speakers in ascending order, `dominant` skipped.
std::map<std::uint64_t, std::uint64_t> rank_other_speakers(const std::set<std::uint64_t>& speakers,
                                                           std::uint64_t dominant);

// A label of align_segments_to_turns for a room: the dominant speaker and
// every label that names no speaker become "me", the others "others_" with
// their rank (1 without one).
std::string relabel_in_person(std::string_view label, std::uint64_t dominant,
                              const std::map<std::uint64_t, std::uint64_t>& ranks);

}  // namespace norv
