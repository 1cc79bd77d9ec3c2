/*
 * Turns a voice embedding into a speaker label. assign_live_speaker first asks best_known_voice
 * for a clear match among the tracker's named voices, then falls back to its numbered clusters,
 * joining the closest or opening a new one. Clusters persist between calls, so labels depend on
 * arrival order.
 */
#include "norv-asr/live_speakers.h"

#include <fmt/format.h>

#include <algorithm>

namespace norv {
namespace {

constexpr float known_minimum = 0.5F;
constexpr float known_margin = 0.05F;

}  // namespace

std::optional<std::pair<std::string, float>> best_known_voice(std::span<const float> embedding,
                                                              std::span<const KnownVoice> known_voices,
                                                              float minimum, float margin) {
    std::vector<std::pair<const KnownVoice*, float>> candidates;
    for (const KnownVoice& voice : known_voices) {
        // Voices whose embedding has another length are left out, so the candidate list can end up
        // empty.
        if (voice.embedding.size() == embedding.size()) {
            candidates.emplace_back(&voice, cosine_similarity(embedding, voice.embedding));
        }
    }
    std::ranges::stable_sort(candidates, [](const auto& a, const auto& b) { return a.second > b.second; });
    if (candidates.empty() || candidates[0].second < minimum) {
        return std::nullopt;
    }
    // A narrow lead counts as no match: with a margin of 0.05, scores of 0.82 and 0.79 give
    // nullopt although both pass a minimum of 0.5.
    if (candidates.size() >= 2 && candidates[0].second - candidates[1].second < margin) {
        return std::nullopt;
    }
    return std::pair{candidates[0].first->name, candidates[0].second};
}

std::string assign_live_speaker(LiveSpeakerTracker& tracker, std::span<const float> embedding) {
    if (auto known = best_known_voice(embedding, tracker.known_voices, known_minimum, known_margin)) {
        return std::move(known->first);
    }
    std::optional<std::size_t> best;
    float best_similarity = 0.0F;
    for (std::size_t i = 0; i < tracker.clusters.size(); ++i) {
        const float similarity = cosine_similarity(embedding, tracker.clusters[i].centroid);
        // Equal similarity: the later cluster takes the place.
        if (!best || similarity >= best_similarity) {
            best = i;
            best_similarity = similarity;
        }
    }
    std::size_t number = 0;
    if (best && best_similarity >= tracker.threshold) {
        SpeakerCluster& cluster = tracker.clusters[*best];
        // Running mean: with count 3 the new embedding weighs 0.25 and the old centroid 0.75.
        const float w = 1.0F / static_cast<float>(cluster.count + 1);
        const std::size_t n = std::min(cluster.centroid.size(), embedding.size());
        for (std::size_t i = 0; i < n; ++i) {
            cluster.centroid[i] = embedding[i] * w + cluster.centroid[i] * (1.0F - w);
        }
        ++cluster.count;
        // The label is the cluster index plus one, so removing or reordering clusters would change
        // whom a number refers to.
        number = *best + 1;
    } else {
        tracker.clusters.push_back({VoiceEmbedding(embedding.begin(), embedding.end()), 1});
        number = tracker.clusters.size();
    }
    return fmt::format("Speaker {}", number);
}

}  // namespace norv
