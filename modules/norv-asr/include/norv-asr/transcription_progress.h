// A transcription's phase reports turned into what the user sees: one overall
// percentage for the whole run that never goes back, the phase's text or the
// model download's percentage, and a fresh snapshot only when that changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "norv-asr/segments.h"
#include "norv-asr/track_transcription.h"

namespace norv {

// One report as the processing status takes it.
struct TranscriptionProgressReport {
    std::int64_t meeting_id = 0;
    TranscriptionPhase phase = TranscriptionPhase::EngineReady;
    float fraction = 0.0F;
    std::int32_t download_percent = 0;
    bool two_tracks = false;
    std::optional<double> overall;  // none for the download and the engine's load
    friend bool operator==(const TranscriptionProgressReport&, const TranscriptionProgressReport&) = default;
};

// The text of a phase in the status ("Transcribing your microphone…" with
// two tracks, "Transcribing…" with one), before translation.
std::string transcription_phase_text(TranscriptionPhase phase, bool two_tracks);

// What the status shows for a report: a model download below 100 % shows
// "Downloading model… %@" with the percentage (before translation, "%@" in
// place), everything else the phase's text.
struct TranscriptionStatusText {
    bool downloading = false;
    std::optional<double> download_fraction;
    std::string text;
    std::string percent;  // "42%" while downloading, else empty
    friend bool operator==(const TranscriptionStatusText&, const TranscriptionStatusText&) = default;
};
TranscriptionStatusText transcription_status_text(const TranscriptionProgressReport& report);

// The part of the application state the reporter updates. Both calls may
// come from any thread; the reporter holds none of its own locks during them.
class TranscriptionStatus {
public:
    virtual ~TranscriptionStatus() = default;
    virtual void set_transcription_progress(const TranscriptionProgressReport& report) = 0;
    virtual void emit_snapshot() = 0;
};

// The progress sink of one processing job: repeats of the shown phase and
// percentage are dropped; the overall value of phases 2 to 6 never falls
// within the job. `two_tracks`: the job transcribes a microphone and a
// system-audio track.
PhaseSink transcription_progress_reporter(std::shared_ptr<TranscriptionStatus> status,
                                          std::int64_t meeting_id, bool two_tracks);

}  // namespace norv
