// People, the link of a meeting's speaker to a person, and the voiceprints
// (people.voice_embedding with the count voice_sources) that let later
// meetings recognise a person.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/records.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

struct StoredVoiceprint {
    std::int64_t person_id = 0;
    std::string name;
    std::vector<float> embedding;

    friend bool operator==(const StoredVoiceprint&, const StoredVoiceprint&) = default;
};

// The outcome of every write that may change a voiceprint.
struct VoiceprintUpdate {
    enum class Kind {
        Updated,            // stored; voice_sources + 1, updated_at set
        DimensionMismatch,  // stored and offered lengths differ; nothing written
        Unchanged,          // no such person, nothing offered, or no contributor
    };
    Kind kind = Kind::Unchanged;
    std::size_t profile_dims = 0;  // DimensionMismatch: the stored length
    std::size_t offered_dims = 0;  // DimensionMismatch: the offered length

    static VoiceprintUpdate updated() { return {Kind::Updated, 0, 0}; }
    static VoiceprintUpdate unchanged() { return {Kind::Unchanged, 0, 0}; }
    static VoiceprintUpdate mismatch(std::size_t stored, std::size_t offered) {
        return {Kind::DimensionMismatch, stored, offered};
    }
    friend bool operator==(const VoiceprintUpdate&, const VoiceprintUpdate&) = default;
};

// w * offered + (1 - w) * stored per element, w clamped to [0, 1]. An empty
// stored vector gives a copy of `offered`; a refusal carries the lengths
// (stored, offered) when `offered` is empty or the lengths differ.
std::variant<std::vector<float>, std::pair<std::size_t, std::size_t>> blend_voiceprint(
    std::span<const float> stored, std::span<const float> offered, float weight);

// What a person's row holds as voiceprint.
struct PersonVoiceprint {
    enum class Kind { NoPerson, NoVoiceprint, Present };
    Kind kind = Kind::NoPerson;
    std::vector<float> embedding;  // Present
};

// A speaker with its meeting.
using PersonAppearance = std::pair<Speaker, Meeting>;

// ---- people ----------------------------------------------------------------------------------

StorageResult<std::int64_t> insert_person(const Database& db, std::string_view name);
// Renames the person and every speaker linked to it.
StorageResult<void> rename_person_everywhere(const Database& db, std::int64_t person_id,
                                             std::string_view name);
// Linked speakers keep their rows and names and lose the link.
StorageResult<void> delete_person_row(const Database& db, std::int64_t person_id);
// Clears every mark, then marks the person (when given).
StorageResult<void> set_me_person(const Database& db, std::optional<std::int64_t> person_id);
StorageResult<void> clear_person_voiceprint(const Database& db, std::int64_t person_id);

// ---- speakers ------------------------------------------------------------------------------

// `clip_path` is relative to the meeting folder and must stay inside it
// once links are resolved; StorageError::Database otherwise.
StorageResult<void> set_speaker_clip_path(const Database& db, std::int64_t meeting_id, std::string_view label,
                                          std::optional<std::string_view> clip_path);
// `embedding` in the voice embedding encoding, stored as given.
StorageResult<void> set_speaker_embedding(const Database& db, std::int64_t meeting_id, std::string_view label,
                                          std::span<const std::uint8_t> embedding);
// Links (or, without an existing person, unlinks) the speaker; a person
// without voiceprint is seeded with the speaker's embedding.
StorageResult<void> link_speaker_to_person(const Database& db, std::int64_t meeting_id,
                                           std::string_view label, std::optional<std::int64_t> person_id);

// ---- reads -------------------------------------------------------------------------------------

// By name in byte order.
StorageResult<std::vector<Person>> fetch_people(const Database& db);
StorageResult<std::optional<Person>> fetch_person(const Database& db, std::int64_t person_id);
// An empty BLOB gives an empty vector; NULL or no person gives none.
StorageResult<std::optional<std::vector<float>>> fetch_person_voiceprint(const Database& db,
                                                                         std::int64_t person_id);
StorageResult<std::optional<std::vector<float>>> fetch_speaker_embedding(const Database& db,
                                                                         std::int64_t meeting_id,
                                                                         std::string_view label);
// The person's speakers in id order, each with its meeting.
StorageResult<std::vector<PersonAppearance>> fetch_person_speakers(const Database& db,
                                                                   std::int64_t person_id);
StorageResult<std::vector<PersonAppearance>> fetch_person_appearances(const Database& db,
                                                                      std::int64_t person_id);
StorageResult<std::vector<StoredVoiceprint>> fetch_voiceprints(const Database& db);
// Only voiceprints that merged at least `minimum_sources` samples.
StorageResult<std::vector<StoredVoiceprint>> fetch_mature_voiceprints(const Database& db,
                                                                      std::int64_t minimum_sources);
// 0 for a person that does not exist.
StorageResult<std::int64_t> fetch_person_voice_sources(const Database& db, std::int64_t person_id);

// ---- voiceprint blending ----------------------------------------------------------------

// Blends the embedding into the person's voiceprint inside one transaction.
StorageResult<VoiceprintUpdate> merge_voiceprints_after_processing(const Database& db, std::int64_t person_id,
                                                                   std::span<const float> embedding,
                                                                   float weight);
StorageResult<VoiceprintUpdate> merge_person_voiceprint(const Database& db, std::int64_t person_id,
                                                        std::span<const float> vector, brund::UtcTime when);
// A sequence, not one transaction: links the speaker (one write
// transaction), reads its embedding, then blends it into the person's
// voiceprint with weight 0.3 (another). A voiceprint just seeded from this
// very speaker counts its sample once. A failure after the link leaves it
// in place.
StorageResult<VoiceprintUpdate> assign_speaker_tx(const Database& db, std::int64_t meeting_id,
                                                  std::string_view label,
                                                  std::optional<std::int64_t> person_id);
// A sequence of reads and writes, each its own transaction: unlinks the
// speaker and recomputes the voiceprint as the mean of the embeddings of
// the speakers still linked to the person; its sample count drops to the
// samples that remain and never rises. A failure after the unlink leaves it
// in place.
StorageResult<VoiceprintUpdate> unlink_speaker_from_person(const Database& db, std::int64_t meeting_id,
                                                           std::string_view label, std::int64_t person_id,
                                                           brund::UtcTime when);

}  // namespace norv
