// Speaker separation as the transcription step and the speaker recomputation
// use it: the choice between a seeded and a free clustering of one track, the
// speaker count that choice compares, and the stand-in diarizer used when the
// real one cannot be built.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "norv-asr/asr_error.h"
#include "norv-asr/diarizer.h"
#include "norv-asr/engine.h"
#include "norv-asr/speaker_turns.h"

namespace norv {

// How many distinct `speaker` numbers the turns use; 0 for none.
std::size_t count_distinct_speakers(std::span<const SpeakerTurn> turns);

struct DiarizationChoice {
    Diarization diarization;
    // The seeded result: its labels name the seeds, in seed order.
    bool seeded = false;
};

// The seeded diarization of `samples` when there are seeds, unless it finds
// at least two speakers more than the free clustering of the same buffer
// (seeding that splits speakers is worse than none); then the free one.
// With `trust_seeds` a seeded result is taken unchecked. Errors of the
// diarizer come back unchanged, with no fallback from one run to the other.
AsrTask<DiarizationChoice> diarize_maybe_seeded(std::shared_ptr<SpeakerDiarizer> diarizer,
                                                SampleBuffer samples, std::vector<SpeakerSeed> seeds,
                                                bool trust_seeds);

// The diarizer of a program whose real one could not be built: every
// operation fails at once with the reason as it is shown, touching no model.
// The seeded operation is the interface's, which fails the same way.
class UnavailableDiarizer final : public SpeakerDiarizer {
public:
    explicit UnavailableDiarizer(std::string reason) : reason_(std::move(reason)) {}

    AsrTask<Diarization> diarize(SampleBuffer samples) override;
    AsrTask<std::vector<SpeakerEmbedding>> embed_spans(SampleBuffer samples,
                                                       std::vector<SpeakerTurn> spans) override;

    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// Logs that speaker separation is off for `why` and gives the stand-in that
// reports it.
std::shared_ptr<SpeakerDiarizer> unavailable_diarizer(const AsrError& why);

}  // namespace norv
