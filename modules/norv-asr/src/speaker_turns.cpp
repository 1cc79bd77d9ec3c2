/*
 * Tidies the speaker clusters of a diarization, and cuts and compares the voice data that belongs
 * to them. Refining runs in two passes: clusters with similar talk-weighted voices are folded
 * together, then clusters with too little talk go to an established one by voice or by
 * neighbouring turns, and what remains is numbered in order of appearance. Folding comes first, so
 * the talk totals of the second pass already count the joined fragments. Turns and embeddings are
 * linked only by speaker number, so both must be rewritten together. Further functions collect
 * audio clips per speaker and blend stored embeddings with fresh ones.
 */
#include "norv-asr/speaker_turns.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include "dsp_saturate.h"

namespace norv {
namespace {

using dsp::saturating_add;

// A turn's length; the times come from outside, so nothing may overflow.
std::int64_t duration_ms(const SpeakerTurn& turn) {
    // A turn that ends before it starts gives a negative length. Where the true difference does
    // not fit, the result is the nearest limit, so comparisons by length still come out the right
    // way round.
    std::int64_t d = 0;
    if (__builtin_sub_overflow(turn.end_ms, turn.start_ms, &d)) {
        return turn.end_ms > turn.start_ms ? std::numeric_limits<std::int64_t>::max()
                                           : std::numeric_limits<std::int64_t>::min();
    }
    return d;
}

// The sample a time falls on, never beyond the track.
std::size_t sample_at(std::int64_t ms, std::uint64_t samples_per_ms, std::size_t track) {
    if (ms <= 0 || samples_per_ms == 0) {
        return 0;
    }
    const auto at = static_cast<std::uint64_t>(ms);
    // Dividing the track avoids a product that could overflow, and any time passing this test
    // multiplies to at most the track length. With 16050 samples at 16 per ms the quotient is
    // 1003: 1003 ms gives 16048, and 1004 ms gives the track end, 16050.
    if (at > track / samples_per_ms) {
        return track;
    }
    return static_cast<std::size_t>(at * samples_per_ms);
}

float single_norm(std::span<const float> v) {
    float sum = 0.0F;
    for (float x : v) {
        sum += x * x;
    }
    return std::sqrt(sum);
}

// Orders floats as IEEE 754 totalOrder does: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN.
std::int32_t total_order_key(float f) {
    // The arithmetic shift spreads the sign bit, so a negative float has all its bits but the sign
    // flipped and a larger magnitude sorts lower; positive floats keep their bits. So -0 maps to
    // -1 and +0 to 0.
    auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// 1 − 0.4F, in double precision.
constexpr double fold_threshold = 1.0 - static_cast<double>(0.4F);
constexpr float merge_threshold = 0.35F;
// Stands in for a smaller norm when dividing, so an all-zero vector stays zero instead of turning
// into NaN.
constexpr float norm_floor = 1e-12F;

// Clusters folded together so far. `id` is that of the cluster the group began with, also the
// first of `members`. `centroid` is a sum of vectors weighted by talk time and is not brought back
// to unit length, so its length carries the weight into later folds.
struct SpeakerGroup {
    std::vector<std::uint64_t> members;
    std::uint64_t id = 0;
    std::vector<float> centroid;
};

// The cosine of the fold pass: nullopt for a pair it skips.
std::optional<double> fold_similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) {
        return std::nullopt;
    }
    double dot = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    if (aa <= 0 || bb <= 0) {
        return std::nullopt;
    }
    return dot / (std::sqrt(aa) * std::sqrt(bb));
}

// Joins the most similar pair, then compares all pairs again, because the joined centroid points
// in a new direction and can gain or lose matches. It ends when no pair reaches the limit; each
// round removes one group, so it cannot run on for ever.
void fold_groups(std::vector<SpeakerGroup>& groups) {
    while (true) {
        std::optional<std::pair<std::size_t, std::size_t>> best;
        float best_similarity = 0.0F;
        for (std::size_t j = 0; j < groups.size(); ++j) {
            for (std::size_t k = j + 1; k < groups.size(); ++k) {
                const auto similarity = fold_similarity(groups[j].centroid, groups[k].centroid);
                if (!similarity || *similarity < fold_threshold) {
                    continue;
                }
                // The limit is tested in double but candidates are ranked as floats, so pairs that
                // differ only beyond float precision count as equal and the first one found stays.
                const auto rounded = static_cast<float>(*similarity);
                if (!best || rounded > best_similarity) {
                    best = {j, k};
                    best_similarity = rounded;
                }
            }
        }
        if (!best) {
            return;
        }
        const auto [j, k] = *best;
        // Since j is less than k, erasing k leaves position j in place. The earlier group keeps
        // its id and takes over the members.
        SpeakerGroup removed = std::move(groups[k]);
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(k));
        SpeakerGroup& into = groups[j];
        spdlog::debug("diarization: fragment {} folded into {} (cosine {:.2f})", removed.members.front(),
                      into.id, best_similarity);
        into.members.insert(into.members.end(), removed.members.begin(), removed.members.end());
        const std::size_t n = std::min(into.centroid.size(), removed.centroid.size());
        for (std::size_t i = 0; i < n; ++i) {
            into.centroid[i] += removed.centroid[i];
        }
    }
}

}  // namespace

// Returns 0 where no comparison is possible: empty input, different lengths or a vector without
// length. A caller cannot tell this from vectors at right angles.
float cosine_similarity(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0F;
    }
    double dot = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    // Written as a negated test so that a NaN sum also ends here, which `aa <= 0` would let
    // through.
    if (!(aa > 0) || !(bb > 0)) {
        return 0.0F;
    }
    return static_cast<float>(dot / (std::sqrt(aa) * std::sqrt(bb)));
}

// `weight` is the share of the fresh voice: stored 0.2 and fresh 0.6 with weight 0.25 give 0.15 +
// 0.15 = 0.3. With nothing stored, the fresh voice is taken whole whatever the weight. No fresh
// voice, or a different length, gives nullopt. The result is not scaled to any norm.
std::optional<VoiceEmbedding> blend_embeddings(std::span<const float> stored, std::span<const float> fresh,
                                               float weight) {
    if (fresh.empty()) {
        return std::nullopt;
    }
    if (stored.empty()) {
        return VoiceEmbedding(fresh.begin(), fresh.end());
    }
    if (stored.size() != fresh.size()) {
        return std::nullopt;
    }
    const float w = std::clamp(weight, 0.0F, 1.0F);
    VoiceEmbedding blended(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        blended[i] = fresh[i] * w + stored[i] * (1.0F - w);
    }
    return blended;
}

std::optional<std::pair<std::uint64_t, std::vector<float>>> speaker_clip_from_spans(
    std::uint64_t key, std::span<const SpeakerTurn* const> spans, std::span<const float> track,
    std::uint64_t samples_per_ms, std::size_t max_samples, std::size_t min_samples) {
    // Long spans go first, so the clip is built from few long stretches and does not follow time
    // order. Equal lengths keep their given order. The pointers are dereferenced unchecked and
    // must not be null.
    std::vector<const SpeakerTurn*> longest_first(spans.begin(), spans.end());
    std::ranges::stable_sort(longest_first, [](const SpeakerTurn* a, const SpeakerTurn* b) {
        return duration_ms(*a) > duration_ms(*b);
    });
    std::vector<float> clip;
    for (const SpeakerTurn* span : longest_first) {
        if (clip.size() >= max_samples) {
            break;
        }
        const std::size_t first = sample_at(span->start_ms, samples_per_ms, track.size());
        const std::size_t end = sample_at(span->end_ms, samples_per_ms, track.size());
        // Skips spans that lie past the track, end before they start or cover no whole sample.
        if (first >= end) {
            continue;
        }
        // The last span is cut to the room left. At 16 samples per ms and a limit of 48000, spans
        // of 2000 and 1500 ms give 32000 samples and then 16000 of the second one's 24000.
        const std::size_t n = std::min(end - first, max_samples - clip.size());
        clip.insert(clip.end(), track.begin() + static_cast<std::ptrdiff_t>(first),
                    track.begin() + static_cast<std::ptrdiff_t>(first + n));
    }
    if (clip.size() < min_samples) {
        return std::nullopt;
    }
    return std::pair{key, std::move(clip)};
}

std::vector<std::pair<std::uint64_t, std::vector<float>>> clip_spans(std::span<const float> track,
                                                                     std::span<const SpeakerTurn> spans,
                                                                     std::uint64_t samples_per_ms,
                                                                     std::size_t max_samples,
                                                                     std::size_t min_samples) {
    // Holds pointers into `spans`, which are only used within this call. The map also fixes the
    // order of the result: ascending speaker number, leaving out speakers whose clip is too short.
    std::map<std::uint64_t, std::vector<const SpeakerTurn*>> by_key;
    for (const SpeakerTurn& span : spans) {
        by_key[span.speaker].push_back(&span);
    }
    std::vector<std::pair<std::uint64_t, std::vector<float>>> clips;
    for (const auto& [key, key_spans] : by_key) {
        if (auto clip =
                speaker_clip_from_spans(key, key_spans, track, samples_per_ms, max_samples, min_samples)) {
            clips.push_back(std::move(*clip));
        }
    }
    return clips;
}

// Entries whose speaker has no number are dropped, and the rest keep their order, which need not
// follow the new numbers.
std::vector<SpeakerEmbedding> renumber_clusters(std::vector<SpeakerEmbedding> speakers,
                                                const std::map<std::uint64_t, std::uint64_t>& numbers) {
    std::vector<SpeakerEmbedding> kept;
    for (SpeakerEmbedding& entry : speakers) {
        if (const auto to = numbers.find(entry.speaker); to != numbers.end()) {
            entry.speaker = to->second;
            kept.push_back(std::move(entry));
        }
    }
    return kept;
}

// Keeps only the entries whose speaker is the id of a group, so members folded into another one
// disappear. A group without a voice leaves the entry's own embedding untouched.
std::vector<SpeakerEmbedding> adopt_group_embeddings(
    std::vector<SpeakerEmbedding> speakers,
    const std::map<std::uint64_t, std::optional<VoiceEmbedding>>& groups) {
    std::vector<SpeakerEmbedding> kept;
    for (SpeakerEmbedding& entry : speakers) {
        const auto group = groups.find(entry.speaker);
        if (group == groups.end()) {
            continue;
        }
        if (const std::optional<VoiceEmbedding>& voice = group->second) {
            const float voice_norm = std::max(single_norm(*voice), norm_floor);
            const float own_norm = single_norm(entry.embedding);
            VoiceEmbedding direction;
            direction.reserve(voice->size());
            for (float x : *voice) {
                // Takes the direction from the group and the length from the entry. A group voice
                // of (3, 4) has norm 5; with an own norm of 2 it becomes (1.2, 1.6).
                direction.push_back(x / voice_norm * own_norm);
            }
            entry.embedding = std::move(direction);
        }
        kept.push_back(std::move(entry));
    }
    return kept;
}

Diarization refine_speaker_turns(Diarization diarization) {
    std::map<std::uint64_t, float> talk;
    for (const SpeakerTurn& turn : diarization.turns) {
        talk[turn.speaker] += static_cast<float>(duration_ms(turn));
    }

    std::vector<SpeakerGroup> groups;
    for (const SpeakerEmbedding& entry : diarization.speakers) {
        SpeakerGroup group{{entry.speaker}, entry.speaker, {}};
        const auto spoken = talk.find(entry.speaker);
        // A speaker without turns, or with less than 1 ms in total, still weighs 1, so its
        // centroid keeps a direction and can be compared.
        const float weight = std::max(spoken == talk.end() ? 1.0F : spoken->second, 1.0F);
        const float norm = std::max(single_norm(entry.embedding), norm_floor);
        group.centroid.reserve(entry.embedding.size());
        for (float x : entry.embedding) {
            // Bringing the vector to unit length first makes talk time alone decide the pull in a
            // fold: 30000 ms against 1000 ms counts thirty to one, however long the embeddings
            // were.
            group.centroid.push_back(x / norm * weight);
        }
        groups.push_back(std::move(group));
    }
    fold_groups(groups);

    std::map<std::uint64_t, std::uint64_t> folded;
    std::map<std::uint64_t, std::optional<VoiceEmbedding>> group_voices;
    for (SpeakerGroup& group : groups) {
        for (std::uint64_t member : group.members) {
            folded[member] = group.id;
        }
        std::optional<VoiceEmbedding> voice;
        // Only a group that really joined clusters passes on its centroid. A single one keeps its
        // embedding as it came, without the rounding of a rescale.
        if (group.members.size() > 1) {
            voice = std::move(group.centroid);
        }
        group_voices.insert_or_assign(group.id, std::move(voice));
    }
    for (SpeakerTurn& turn : diarization.turns) {
        if (const auto to = folded.find(turn.speaker); to != folded.end()) {
            turn.speaker = to->second;
        }
    }
    diarization.speakers = adopt_group_embeddings(std::move(diarization.speakers), group_voices);
    // Fragments of 6000 and 5000 ms that were folded now count as 11000 and pass this minimum,
    // which neither would alone.
    return merge_clusters(std::move(diarization), 10000);
}

Diarization merge_clusters(Diarization diarization, std::int64_t min_total_ms) {
    std::map<std::uint64_t, std::int64_t> talk;
    for (const SpeakerTurn& turn : diarization.turns) {
        talk[turn.speaker] = saturating_add(talk[turn.speaker], duration_ms(turn));
    }
    const auto established = [&](std::uint64_t speaker) {
        const auto spoken = talk.find(speaker);
        return spoken != talk.end() && spoken->second >= min_total_ms;
    };
    // With nobody established there is nothing to merge into, and the input goes back as it is,
    // without the renumbering done at the end.
    if (std::ranges::none_of(talk, [&](const auto& entry) { return entry.second >= min_total_ms; })) {
        return diarization;
    }

    // Points into diarization.speakers, so that list must not change until the last use of this
    // map.
    std::map<std::uint64_t, const VoiceEmbedding*> voice;
    for (const SpeakerEmbedding& entry : diarization.speakers) {
        voice[entry.speaker] = &entry.embedding;
    }
    // Targets are established speakers and only speakers below the minimum are merged, so a target
    // is never itself merged and one lookup is enough.
    std::map<std::uint64_t, std::uint64_t> merged;
    for (const auto& [speaker, spoken] : talk) {
        const auto own = voice.find(speaker);
        if (spoken >= min_total_ms || own == voice.end()) {
            continue;
        }
        std::optional<std::pair<std::uint64_t, float>> best;
        for (const auto& [candidate, candidate_voice] : voice) {
            if (!established(candidate)) {
                continue;
            }
            const float score = cosine_similarity(*own->second, *candidate_voice);
            // On equal scores the later candidate wins, which is the higher speaker number, as the
            // map is ordered.
            if (!best || total_order_key(score) >= total_order_key(best->second)) {
                best = {candidate, score};
            }
        }
        if (best && best->second >= merge_threshold) {
            spdlog::debug("diarization: cluster {} merged into {} (cosine {:.2f})", speaker, best->first,
                          best->second);
            merged[speaker] = best->first;
        }
    }

    // The target of each turn, then a neighbour's for those without one.
    std::vector<std::optional<std::uint64_t>> targets;
    targets.reserve(diarization.turns.size());
    for (const SpeakerTurn& turn : diarization.turns) {
        if (const auto to = merged.find(turn.speaker); to != merged.end()) {
            targets.emplace_back(to->second);
        } else if (established(turn.speaker) || voice.contains(turn.speaker)) {
            targets.emplace_back(turn.speaker);
        } else {
            targets.emplace_back(std::nullopt);
        }
    }
    const auto established_target = [&](std::size_t i) { return targets[i] && established(*targets[i]); };
    std::vector<std::uint64_t> resolved(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i]) {
            resolved[i] = *targets[i];
            continue;
        }
        resolved[i] = diarization.turns[i].speaker;
        bool found = false;
        // The closest earlier turn with an established target is preferred, and later turns are
        // tried only if there is none. For turns A, X, B with X open, X goes to A. The search
        // reads `targets`, so a borrowed speaker is not passed on as a source.
        for (std::size_t j = i; j-- > 0;) {
            if (established_target(j)) {
                resolved[i] = *targets[j];
                found = true;
                break;
            }
        }
        for (std::size_t j = i + 1; !found && j < targets.size(); ++j) {
            if (established_target(j)) {
                resolved[i] = *targets[j];
                found = true;
            }
        }
    }

    std::map<std::uint64_t, std::uint64_t> number;
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        // The size is read before the insertion, so speakers are numbered from 0 as they first
        // appear: 7, 3, 7 becomes 0, 1, 0.
        number.try_emplace(resolved[i], number.size());
        diarization.turns[i].speaker = number.at(resolved[i]);
    }
    // Merged clusters and speakers without turns have no number here, so this call also removes
    // their embeddings.
    diarization.speakers = renumber_clusters(std::move(diarization.speakers), number);
    return diarization;
}

}  // namespace norv
