/*
 * Decides whether a diarization seeded with known voices is kept or replaced by a free one, by
 * comparing how many speakers each of them finds. It also supplies a diarizer that answers
 * requests with a fixed reason, for use when the real one could not be set up.
 */
#include "norv-asr/diarization_ops.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace norv {

std::size_t count_distinct_speakers(std::span<const SpeakerTurn> turns) {
    std::vector<std::uint64_t> speakers;
    speakers.reserve(turns.size());
    for (const SpeakerTurn& turn : turns) {
        speakers.push_back(turn.speaker);
    }
    std::ranges::sort(speakers);
    // unique gathers the repeats at the end and returns that tail. Speakers 0, 1, 0, 2 sort to 0,
    // 0, 1, 2 with one repeat, which leaves 3.
    const auto repeats = std::ranges::unique(speakers);
    return speakers.size() - repeats.size();
}

// The flag in the result tells whether the seeded run was the one chosen. A failure of either run
// that is needed fails the whole call.
AsrTask<DiarizationChoice> diarize_maybe_seeded(std::shared_ptr<SpeakerDiarizer> diarizer,
                                                SampleBuffer samples, std::vector<SpeakerSeed> seeds,
                                                bool trust_seeds) {
    if (seeds.empty()) {
        auto free = co_await diarizer->diarize(std::move(samples));
        if (!free) co_return std::unexpected(std::move(free.error()));
        co_return DiarizationChoice{std::move(*free), false};
    }
    const std::size_t seed_count = seeds.size();
    // Both runs see the same buffer handle, so a diarizer that remembers its
    // plain result by buffer answers the free run from memory.
    SampleBuffer same = samples;
    auto seeded = co_await diarizer->diarize_seeded(std::move(same), std::move(seeds));
    if (!seeded) co_return std::unexpected(std::move(seeded.error()));
    // Trusted seeds skip the free run and with it the comparison.
    if (trust_seeds) co_return DiarizationChoice{std::move(*seeded), true};

    auto free = co_await diarizer->diarize(std::move(samples));
    if (!free) co_return std::unexpected(std::move(free.error()));
    const std::size_t seeded_count = count_distinct_speakers(seeded->turns);
    const std::size_t free_count = count_distinct_speakers(free->turns);
    // One extra speaker is tolerated: against 3 free speakers, 4 seeded ones are kept and 5 are
    // discarded.
    if (seeded_count <= free_count + 1) co_return DiarizationChoice{std::move(*seeded), true};
    spdlog::info(
        "SeededDiarization: seeding discarded — {} vs. {} clusters with {} seed(s); using free clustering",
        seeded_count, free_count, seed_count);
    co_return DiarizationChoice{std::move(*free), false};
}

AsrTask<Diarization> UnavailableDiarizer::diarize(SampleBuffer) {
    co_return std::unexpected(AsrError::unavailable(reason_));
}

AsrTask<std::vector<SpeakerEmbedding>> UnavailableDiarizer::embed_spans(SampleBuffer,
                                                                        std::vector<SpeakerTurn>) {
    co_return std::unexpected(AsrError::unavailable(reason_));
}

// Returns a usable object instead of an error, so the caller can go on without a null test.
std::shared_ptr<SpeakerDiarizer> unavailable_diarizer(const AsrError& why) {
    std::string reason = why.message();
    spdlog::error("diarization unavailable, continuing without: {}", reason);
    return std::make_shared<UnavailableDiarizer>(std::move(reason));
}

}  // namespace norv
