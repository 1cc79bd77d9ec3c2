/*
 * Recognises the separated speakers of a meeting by comparing voice embeddings with the stored
 * voiceprints of known people. match_voice_profiles stores the embedding of each speaker, picks a
 * person from the seed label or through best_voice_match, and links the two. During the loop it
 * collects one best embedding per person, and afterwards merges these into the stored voiceprints,
 * weighted by speaking time. The first storage error ends the run, and writes already made are not
 * undone here.
 */
#include "norv-app/processing/voice_profiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "norv-storage/repo_people.h"

namespace norv {

namespace {

// The largest share a single meeting can have as merge weight, reached at one minute of speech.
constexpr float memory_weight_cap = 0.3F;

// The whole text must be a decimal number that fits: "12" gives 12, while "12a", " 12", "+12" and
// an overflowing number give nullopt.
std::optional<std::int64_t> decimal_id(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Each float takes four bytes, so an embedding of 192 values becomes 768 bytes. An empty input
// skips the copy, as its data pointer may be null.
std::vector<std::uint8_t> little_endian_bytes(std::span<const float> values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    // x86-64 and the other targets we build for are little-endian.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

void log_info(const brund::Env& env, std::string message) {
    brund::LogEvent event;
    event.level = brund::LogLevel::Info;
    event.message = std::move(message);
    env.log(event);
}

// The best match found for one person in this meeting, with the speaking time in seconds that
// later sets its weight.
struct MemoryEntry {
    std::vector<float> embedding;
    float similarity = 0;
    double seconds = 0;
};

}  // namespace

namespace {

std::vector<VoiceCandidate> candidates_of(std::vector<StoredVoiceprint> prints) {
    std::vector<VoiceCandidate> out;
    out.reserve(prints.size());
    for (auto& print : prints)
        out.push_back(VoiceCandidate{print.person_id, std::move(print.name), std::move(print.embedding)});
    return out;
}

}  // namespace

StorageResult<std::vector<VoiceCandidate>> fetch_voice_candidates(const Database& db) {
    auto prints = fetch_voiceprints(db);
    if (!prints) return std::unexpected(std::move(prints.error()));
    return candidates_of(std::move(*prints));
}

StorageResult<std::vector<VoiceCandidate>> fetch_mature_voice_candidates(const Database& db,
                                                                         std::int64_t minimum_sources) {
    auto prints = fetch_mature_voiceprints(db, minimum_sources);
    if (!prints) return std::unexpected(std::move(prints.error()));
    return candidates_of(std::move(*prints));
}

// Returns 0 for empty vectors, different lengths or a zero vector, where the cosine is undefined.
// Sums are kept in double to limit rounding; (1, 0) against (1, 1) gives about 0.707.
float voice_cosine(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) return 0.0F;
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    if (!(aa > 0) || !(bb > 0)) return 0.0F;
    return static_cast<float>(dot / (std::sqrt(aa) * std::sqrt(bb)));
}

// The limit depends on the embedding's length. Any other length gives nullopt, and
// match_voice_profiles then tries no unseeded match.
std::optional<float> voice_match_threshold(std::size_t length) {
    if (length == 192) return 0.5F;
    if (length == 256) return 0.65F;
    return std::nullopt;
}

// Returns a person only if the best score reaches the threshold and leads the second by at least
// voice_match_margin. Two people with nearly equal scores therefore give no match instead of a
// guess. Voiceprints of another length are left out, so they do not count as the runner-up either.
std::optional<VoiceMatch> best_voice_match(std::span<const float> embedding,
                                           std::span<const VoiceCandidate> candidates, float threshold) {
    std::vector<VoiceMatch> scored;
    for (const auto& candidate : candidates) {
        if (candidate.voiceprint.size() != embedding.size()) continue;
        scored.push_back(VoiceMatch{candidate.person_id, voice_cosine(embedding, candidate.voiceprint)});
    }
    if (scored.empty()) return std::nullopt;
    std::stable_sort(scored.begin(), scored.end(),
                     [](const VoiceMatch& a, const VoiceMatch& b) { return a.similarity > b.similarity; });
    if (scored.front().similarity < threshold) return std::nullopt;
    if (scored.size() >= 2 && scored[0].similarity - scored[1].similarity < voice_match_margin)
        return std::nullopt;
    return scored.front();
}

ProcessingResult<void> match_voice_profiles(const brund::Env& env, const Database& db,
                                            std::int64_t meeting_id, const VoiceMatchInput& input,
                                            std::span<const VoiceCandidate> voiceprints) {
    const std::span<const VoiceCandidate> candidates = voiceprints;

    std::map<std::int64_t, MemoryEntry> memory;
    for (const SeparatedSpeaker& speaker : input.speakers) {
        // Stored before matching, so a speaker nobody is found for keeps an embedding too.
        auto stored =
            set_speaker_embedding(db, meeting_id, speaker.label, little_endian_bytes(speaker.embedding));
        if (!stored) return processing_failure(stored.error().message());

        std::optional<VoiceMatch> match;
        // A seed label that is a plain number is read as a person id; other labels give no seed.
        const auto seeded = decimal_id(speaker.seed_label);
        const auto seeded_print =
            seeded ? std::find_if(voiceprints.begin(), voiceprints.end(),
                                  [&](const VoiceCandidate& p) { return p.person_id == *seeded; })
                   : voiceprints.end();
        // A seeded speaker skips the threshold and the margin: the person is already given, and
        // the cosine only measures how well the voice fits.
        if (seeded_print != voiceprints.end()) {
            match = VoiceMatch{*seeded, voice_cosine(speaker.embedding, seeded_print->voiceprint)};
        } else if (auto threshold = voice_match_threshold(speaker.embedding.size())) {
            match = best_voice_match(speaker.embedding, candidates, *threshold);
        }
        if (!match) continue;

        log_info(env, fmt::format("Voice match: {} → person {} (similarity {:.3})", speaker.label,
                                  match->person_id, match->similarity));
        auto linked = link_speaker_to_person(db, meeting_id, speaker.label, match->person_id);
        if (!linked) return processing_failure(linked.error().message());

        // The link above stays, but such a voice does not go into the person's memory.
        if (match->similarity <= -1.0F) continue;
        auto found = input.speaking_ms.find(speaker.label);
        const double seconds =
            found == input.speaking_ms.end() ? 0.0 : static_cast<double>(found->second) / 1000.0;
        // When several labels match the same person, the highest similarity wins: 0.82 replaces
        // 0.71, and a tie keeps the earlier one.
        auto entry = memory.find(match->person_id);
        if (entry == memory.end() || entry->second.similarity < match->similarity)
            memory[match->person_id] = MemoryEntry{speaker.embedding, match->similarity, seconds};
    }

    for (const auto& [person_id, entry] : memory) {
        // Grows with speaking time up to the cap: 20 seconds give 0.1, and 60 seconds or more give
        // 0.3.
        const float weight =
            std::min(static_cast<float>(memory_weight_cap * entry.seconds / 60.0), memory_weight_cap);
        // Drops speakers with no recorded speaking time; written this way, the test rejects NaN as
        // well.
        if (!(weight > 0)) continue;
        auto merged = merge_voiceprints_after_processing(db, person_id, entry.embedding, weight);
        if (!merged) return processing_failure(merged.error().message());
        // An embedding of a different length is not treated as a failure: it is logged, and the
        // remaining people are still merged.
        if (merged->kind == VoiceprintUpdate::Kind::DimensionMismatch)
            log_info(env, fmt::format(
                              "Voice memory: person {} kept, (skipped: other embedding model (profile {}-d, "
                              "offered {}-d)",
                              person_id, merged->profile_dims, merged->offered_dims));
    }
    return {};
}

}  // namespace norv
