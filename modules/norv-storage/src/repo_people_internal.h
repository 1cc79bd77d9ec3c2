// People and voiceprints inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_people.h"

namespace norv {

// A BLOB shorter than 4 bytes counts as no voiceprint.
StorageResult<PersonVoiceprint> person_voiceprint_in_tx(Connection& c, std::int64_t person_id);
// Stores `vector` as the voiceprint when the person exists, the vector is
// not empty and any stored voiceprint has its length.
StorageResult<VoiceprintUpdate> update_person_voiceprint(Connection& c, std::int64_t person_id,
                                                         std::span<const float> vector, brund::UtcTime when);
// Rows (id, name, voice_embedding); rows with a NULL among them are skipped.
StorageResult<std::vector<StoredVoiceprint>> query_voiceprint_rows(Connection& c, std::string_view sql,
                                                                   std::optional<std::int64_t> parameter);
StorageResult<std::vector<Person>> query_people(Connection& c);
StorageResult<std::optional<Person>> query_person(Connection& c, std::int64_t person_id);
StorageResult<std::optional<std::vector<float>>> query_person_voiceprint(Connection& c,
                                                                         std::int64_t person_id);
StorageResult<std::optional<std::vector<float>>> query_speaker_embedding(Connection& c,
                                                                         std::int64_t meeting_id,
                                                                         std::string_view label);
StorageResult<std::vector<PersonAppearance>> query_person_appearances(Connection& c, std::int64_t person_id);

// The link step of `link_speaker_to_person` in the caller's transaction;
// true when it seeded the person's voiceprint.
StorageResult<bool> link_speaker_in_tx(Connection& c, std::int64_t meeting_id, std::string_view label,
                                       std::optional<std::int64_t> person_id);

}  // namespace norv
