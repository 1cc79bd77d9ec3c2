// One typed sentence of the command palette turned into at most three suite
// actions with their parameters filled in, by the user's AI model. The
// actions offered are the safe ones other programs registered (and norv's
// own); the sentence travels as quoted data the model is told not to obey,
// and its answer is read defensively: only offered ids and declared,
// well-typed parameters survive. Nothing runs here; the user confirms a
// candidate in the palette first.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/chat.h"
#include "brund-ai/provider.h"
#include "brund-graph/declarations.h"
#include "brund-graph/reader.h"
#include "brund-json/json.h"
#include "brund-mcp/intent_resolve.h"
#include "brund-mcp/intent_rules.h"
#include "brund-support/env.h"
#include "brund-support/ids.h"
#include "brund-support/runtime.h"
#include "brund-support/time.h"

namespace brund::mcp {

inline constexpr std::size_t intent_sentence_limit = 500;  // characters
inline constexpr std::size_t intent_candidate_limit = 3;
inline constexpr std::uint32_t intent_answer_tokens = 700;

// The request for the model and the schema its answer must follow, passed
// beside it.
struct IntentRequest {
    ai::ChatRequest request;
    json::Value schema;
};

using AppPredicate = std::function<bool(SuiteApp)>;

// The safe actions of every program but core, by action id; another
// program's only when `available` says yes for its app (asked once per such
// action, in order). Fails with the store error's display text.
std::expected<std::vector<graph::DeclaredAction>, std::string> intent_commands(graph::SuiteReader& reader,
                                                                               SuiteApp own_app,
                                                                               const AppPredicate& available);

// {"description", "id", "parameters", "title"} of one command as the system
// text lists it; the title in `language` ("de" prefers the German one,
// anything else the English one).
json::Value intent_command_json(const graph::DeclaredAction& command, std::string_view language);

// The system text (Berlin date and time of `now`, the command list, the
// rules), the sentence's first 500 characters as a JSON string inside
// <sentence> with its angle brackets made quotation marks, and the answer
// schema.
IntentRequest suite_intent_request(std::string_view sentence,
                                   const std::vector<graph::DeclaredAction>& commands,
                                   std::string_view language, UtcTime now);

// 0 to 3 candidates from the model's answer, in its order; never fails.
std::vector<IntentCandidate> suite_intent_candidates_parse(
    std::string_view answer, const std::vector<graph::DeclaredAction>& commands);

// Asks the model (nothing for a blank sentence or no command) and resolves
// its candidates against the catalog read from a reader of its own. Fails
// with the provider's or the store's display text. The only suspension is
// the model call; the provider's own limits bound it.
Task<std::expected<std::vector<ResolvedIntent>, std::string>> suite_intent_resolve(
    Env env, std::filesystem::path container, SuiteApp own_app, std::string sentence,
    std::vector<graph::DeclaredAction> commands, std::string language,
    std::shared_ptr<const ai::ChatProvider> provider, UtcTime now);

// The palette's entry: cuts the sentence to 500 characters, offers the
// commands of available programs, and resolves. A store failure before the
// model call answers the store's text; a failure from then on is logged as
// a warning and answers `failure_text`.
Task<std::expected<std::vector<ResolvedIntent>, std::string>> palette_resolve_sentence(
    Env env, std::filesystem::path container, SuiteApp own_app, std::string sentence, std::string language,
    std::shared_ptr<const ai::ChatProvider> provider, std::string failure_text);

}  // namespace brund::mcp
