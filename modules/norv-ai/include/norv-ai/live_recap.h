// The live recap of a meeting being recorded: the topic of the moment,
// what has been said, and the open questions.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-support/runtime.h"

namespace norv::ai {

struct RecapPayload {
    std::string current_topic;
    std::vector<std::string> bullets;
    std::vector<std::string> open_questions;

    friend bool operator==(const RecapPayload&, const RecapPayload&) = default;
};

// Shared between the recording session and its running requests; never
// changes.
struct LiveRecapper {
    std::optional<std::string> language;
    std::shared_ptr<const brund::ai::ChatProvider> provider;
};

std::string live_recap_system_prompt(const std::optional<std::string>& language);
// The last six earlier topics, oldest first, and the excerpt.
std::string live_recap_user_message(std::span<const std::string> previous_topics, std::string_view excerpt);
// The first JSON object of the answer, tidied; the empty recap when it does
// not read.
RecapPayload parse_recap_answer(std::string_view answer);

brund::ai::ChatRequest live_recap_request(const LiveRecapper& recapper,
                                          std::span<const std::string> previous_topics,
                                          std::string_view excerpt);

// The recap, or the provider's error.
brund::Task<brund::ai::AiResult<RecapPayload>> start_live_recap(std::shared_ptr<const LiveRecapper> recapper,
                                                                std::vector<std::string> previous_topics,
                                                                std::string excerpt);

}  // namespace norv::ai
