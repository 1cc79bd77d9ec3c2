// The settings' model section: the built-in local language models with
// their download state, and the guard that keeps models in place while a
// recording or a processing job may use them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/local_catalog.h"
#include "norv-core/app_results.h"

namespace norv {

class AppState;

// The largest model is offered only with this much memory, or once part of
// it is on disk.
inline constexpr std::string_view large_local_model_id = "qwen3.5-9b-q4";
inline constexpr std::uint64_t large_local_model_memory = 17179869184;  // 16 GiB

// The computer's total memory; none when the system cannot tell.
std::optional<std::uint64_t> total_memory_bytes();

// The two small chat models, the large one when the memory or a partial
// download allows, then the embedding model; models missing from `catalog`
// are left out. Unreadable files count as absent.
std::vector<LocalAiModelInfo> local_ai_model_list(const std::filesystem::path& root,
                                                  std::span<const brund::ai::LocalModel> catalog,
                                                  std::optional<std::uint64_t> total_memory);

// The localized refusal while a recording runs or stops, or a meeting is
// being processed; none otherwise.
std::optional<std::string> model_removal_guard(const AppState& state);

// The cancel key of a model install.
std::string local_model_cancel_key(std::string_view request_id);

}  // namespace norv
