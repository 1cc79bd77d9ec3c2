// Names for the speakers a meeting still shows by their diarization label,
// suggested by a chat model from the transcript and the invitees.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-core/records.h"

namespace norv::ai {

using NamePairs = std::vector<std::pair<std::string, std::string>>;  // label, name; sorted by label

// Labels other than "me" whose speaker still shows the label's default name.
std::set<std::string> open_speaker_labels(std::span<const Speaker> speakers);

// The request, or nothing when no segment or no open label is left to name.
std::optional<brund::ai::ChatRequest> speaker_names_request(std::span<const TranscriptSegment> segments,
                                                            std::span<const Speaker> speakers,
                                                            std::span<const std::string> invitees);

// Only open labels, not "me", names trimmed and not blank; a later pair for
// a label replaces an earlier one.
std::map<std::string, std::string> filter_name_suggestions(
    std::span<const std::pair<std::string, std::optional<std::string>>> pairs,
    const std::set<std::string>& open);
// The first JSON object of the answer as {"names": {...}}; no names when it
// does not read.
std::map<std::string, std::string> parse_names_answer(std::string_view answer,
                                                      const std::set<std::string>& open);

brund::Task<brund::ai::AiResult<NamePairs>> suggest_speaker_names(
    std::shared_ptr<const brund::ai::ChatProvider> provider, std::vector<TranscriptSegment> segments,
    std::vector<Speaker> speakers, std::vector<std::string> invitees);

inline constexpr std::chrono::seconds speaker_names_time_limit{120};

// Never an error: no names without a provider, on a failure or after the
// time limit (both logged at info level).
brund::Task<NamePairs> suggest_speaker_names_bounded(
    std::shared_ptr<const brund::ai::ChatProvider> provider, std::vector<TranscriptSegment> segments,
    std::vector<Speaker> speakers, std::vector<std::string> invitees, brund::Env env,
    std::chrono::steady_clock::duration limit = speaker_names_time_limit);

}  // namespace norv::ai
