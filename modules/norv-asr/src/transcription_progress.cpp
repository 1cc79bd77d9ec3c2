/*
 * Converts transcription phases and their fractions into one overall progress value and a status
 * text. The reporter returns a sink whose shared state remembers the last report: a call is mapped
 * to its share of the whole, kept from moving backwards, dropped if phase and whole percent are
 * unchanged, and otherwise stored in the status and sent out as a snapshot. Model download and
 * engine start have no overall value.
 */
#include "norv-asr/transcription_progress.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace norv {
namespace {

struct ProgressRange {
    float lo;
    float hi;
};

// The share of the overall progress of phases 2 to 6; the speaker
// separation's voices (phase 6 here) come before its clustering (phase 5).
std::optional<ProgressRange> overall_range(TranscriptionPhase phase, bool two_tracks) {
    switch (phase) {
        case TranscriptionPhase::AudioPreparation:
            return ProgressRange{0.0F, 0.05F};
        // With two tracks the other side is transcribed first.
        case TranscriptionPhase::OthersTranscription:
            return ProgressRange{0.05F, 0.45F};
        case TranscriptionPhase::MicrophoneTranscription:
            return two_tracks ? ProgressRange{0.45F, 0.85F} : ProgressRange{0.05F, 0.92F};
        // Done closes the transcription, not the whole job: its full fraction lands at 0.88 or
        // 0.94, leaving room for the speaker separation.
        case TranscriptionPhase::Done:
            return two_tracks ? ProgressRange{0.85F, 0.88F} : ProgressRange{0.92F, 0.94F};
        case TranscriptionPhase::SpeakerSeparation:
            return two_tracks ? ProgressRange{0.88F, 0.99F} : ProgressRange{0.94F, 0.99F};
        case TranscriptionPhase::ModelDownload:
        case TranscriptionPhase::EngineReady:
            break;
    }
    return std::nullopt;
}

// x rounded half away from zero, saturating; NaN gives 0.
std::int32_t rounded_i32(float x) {
    if (std::isnan(x)) return 0;
    const float r = std::round(x);
    // As a float this limit is 2147483648, the first value too large for the type. Casting such a
    // value would be undefined, so it is caught before the cast.
    if (r >= 2147483647.0F) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// One instance is shared by all copies of a reporter's closure, and the mutex guards the other
// fields.
struct ProgressState {
    std::mutex mutex;
    std::int32_t last_key = -1;
    std::uint8_t last_phase = 255;  // none yet
    bool overall_known = false;
    float last_overall = 0.0F;
};

}  // namespace

std::string transcription_phase_text(TranscriptionPhase phase, bool two_tracks) {
    switch (phase) {
        case TranscriptionPhase::ModelDownload:
        case TranscriptionPhase::EngineReady:
            return "Loading transcription model…";
        case TranscriptionPhase::AudioPreparation:
            return "Preparing audio…";
        case TranscriptionPhase::MicrophoneTranscription:
            return two_tracks ? "Transcribing your microphone…" : "Transcribing…";
        case TranscriptionPhase::OthersTranscription:
            return "Transcribing the other participants…";
        case TranscriptionPhase::SpeakerSeparation:
        case TranscriptionPhase::Done:
            return "Separating speakers…";
    }
    // Reached only by a value outside the enumeration.
    return "Transcribing…";
}

TranscriptionStatusText transcription_status_text(const TranscriptionProgressReport& report) {
    // A fraction of 1.0 or NaN fails this test and shows the loading text instead. The percentage
    // travels apart from its placeholder, so 42 is passed as "42%".
    if (report.phase == TranscriptionPhase::ModelDownload && report.fraction < 1.0F) {
        return {true, static_cast<double>(report.fraction), "Downloading model… %@",
                std::to_string(report.download_percent) + "%"};
    }
    return {false, std::nullopt, transcription_phase_text(report.phase, report.two_tracks), {}};
}

// The status is used without a null check, so it must point to an object.
PhaseSink transcription_progress_reporter(std::shared_ptr<TranscriptionStatus> status,
                                          std::int64_t meeting_id, bool two_tracks) {
    auto state = std::make_shared<ProgressState>();
    return [status = std::move(status), state = std::move(state), meeting_id, two_tracks](
               TranscriptionPhase phase, float fraction) {
        const std::int32_t download_percent = rounded_i32(fraction * 100.0F);
        std::optional<float> overall;
        {
            std::lock_guard lock(state->mutex);
            std::int32_t key = -1;
            if (phase == TranscriptionPhase::ModelDownload) {
                // The key is a whole percent, so 0.421 and 0.424 both give 42 and the second
                // report is dropped.
                key = download_percent;
            } else if (const auto range = overall_range(phase, two_tracks)) {
                // Halfway through the microphone of two tracks this gives 0.45 + 0.40 * 0.5 =
                // 0.65, so the key is 65.
                float value = range->lo + (range->hi - range->lo) * std::clamp(fraction, 0.0F, 1.0F);
                if (std::isnan(value)) value = range->lo;  // a NaN fraction
                if (state->overall_known && !std::isnan(state->last_overall)) {
                    // A phase that arrives late cannot pull the bar back: after 0.85, a value of
                    // 0.45 is still reported as 0.85.
                    value = std::max(value, state->last_overall);
                }
                overall = value;
                key = rounded_i32(value * 100.0F);
            }
            const auto phase_number = static_cast<std::uint8_t>(phase);
            // The phase is compared too, so a new phase gets through even at the same percent and
            // the text can change.
            if (phase_number == state->last_phase && key == state->last_key) return;
            state->last_phase = phase_number;
            state->last_key = key;
            if (overall) {
                state->overall_known = true;
                state->last_overall = *overall;
            }
        }
        std::optional<double> shown;
        if (overall) shown = static_cast<double>(*overall);
        // The lock is already released here, so a listener that calls this sink again does not
        // deadlock.
        status->set_transcription_progress(
            {meeting_id, phase, fraction, download_percent, two_tracks, shown});
        status->emit_snapshot();
    };
}

}  // namespace norv
