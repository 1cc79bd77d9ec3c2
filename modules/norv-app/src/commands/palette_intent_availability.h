// Whether the palette can turn sentences into commands with the configured
// AI backend, and what the user has to do otherwise. Kept apart so the
// shared availability rules are wired in here alone.
#pragma once

#include <string>

#include "norv-ai/backend_selection.h"
#include "norv-core/app_results.h"

namespace norv {

// Until the shared rules are in this program: Codex needs a model (with its
// reason), an unusable backend needs a model, the integrated one is ready,
// the Anthropic-backed ones send to Anthropic's host, and an Ollama or
// OpenAI-compatible server is ready on this computer and cloud elsewhere.
IntentAvailability palette_intent_availability(const ai::AiBackendConfig& config, bool usable,
                                               std::string settings_place);

}  // namespace norv
