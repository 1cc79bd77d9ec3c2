// People with voiceprints for a test, kept apart from the speech layer's
// headers (they cannot be included beside the repository's people header).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norv-storage/database.h"

namespace norv::test {

// A person whose voiceprint is `print`, taken from a speaker of an earlier
// meeting as processing does.
std::int64_t person_with_voice(const Database& db, const std::string& name, const std::vector<float>& print);

std::size_t people_count(const Database& db);

}  // namespace norv::test
