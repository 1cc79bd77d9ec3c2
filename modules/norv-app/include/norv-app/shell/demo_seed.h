// Sample meetings for demonstrations and screenshots: with NORV_DEMO=1 an
// empty meeting database is filled from the demo document built into the
// program, in the interface language. A database that holds any meeting is
// never written, so a later start with the variable still set changes
// nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/time.h"
#include "norv-core/records.h"

namespace norv {

class AppState;

// Only the exact value "1" enables seeding.
bool demo_seed_enabled(const brund::Env& env);

// Runs on the thread that starts the services, before the first meeting
// list is read. Nothing is answered: every failure is logged.
void demo_seed(const AppState& state);
// The same from another document text (the embedded one in the program).
void demo_seed_from(const AppState& state, std::string_view document);

// The instant of a local date-time (year, month, day, hour, minute) in the
// process's time zone; none when a field is out of range or the local time
// is skipped or repeated by a daylight-saving change.
std::optional<brund::UtcTime> demo_local_start(const std::array<std::int32_t, 5>& start);

// Transcript segments for (label, text) lines: 60 ms per character, at least
// 4 s each, 800 ms between lines, the first starting at 0.
std::vector<TranscriptSegment> demo_segments(std::span<const std::pair<std::string, std::string>> lines);

}  // namespace norv
