// The one interface through which a meeting summary is produced, and the
// summarizer that fits each request to a backend's character budget.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-ai/summary_answer.h"
#include "norv-core/templates.h"

namespace norv::ai {

// A using-declaration, not an alias of its own, so that the sources that
// also declare it can share a unit with this header.
using brund::ai::AiResult;

// Context for a summary request, as texts ready for the prompt.
struct SummaryContextBlocks {
    // Planned first; together at most half of the budget.
    std::vector<std::string> primary;
    // Sent only as far as the transcript and the primary blocks leave room.
    std::vector<std::string> secondary;
};

// One implementation per AI backend. The operations borrow their arguments
// until the returned task completes, may resume on any runtime thread, and
// only read the backend, so one backend serves several meetings at once.
class SummaryBackend {
public:
    virtual ~SummaryBackend() = default;

    virtual brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                              const Template& summary_template) const = 0;
    // By default: summarize on the context, a blank line and the transcript;
    // the transcript alone when the context is absent or empty.
    virtual brund::Task<AiResult<GeneratedSummary>> summarize_with_context(
        std::string_view transcript, const Template& summary_template,
        std::optional<std::string_view> context) const;
    // By default: summarize_with_context on join_context_blocks, without a
    // budget.
    virtual brund::Task<AiResult<GeneratedSummary>> summarize_with_blocks(
        std::string_view transcript, const Template& summary_template,
        const SummaryContextBlocks& blocks) const;
};

// The primary blocks, then the secondary ones, the empty ones skipped,
// joined by blank lines; nothing when no block is left.
std::optional<std::string> join_context_blocks(const SummaryContextBlocks& blocks);

// What the blocks cost in a request: characters plus 2 each (the blank line
// after it); empty blocks cost nothing.
std::size_t context_blocks_cost(std::span<const std::string> blocks);

// The blocks, in order, that fit `limit` together; each one left out is
// logged as a warning. A later, shorter block may still fit.
std::vector<std::string> plan_context_blocks(const brund::Env& env, std::span<const std::string> blocks,
                                             std::size_t limit);

// The non-empty blocks and then `text`, joined by blank lines.
std::string compose_chunk_input(std::span<const std::string> blocks, std::string_view text);

// The instruction to merge partial summaries, and each text under
// "## Part N".
std::string merge_partial_summaries(std::span<const std::string> texts);

// The items without repetitions (same kind and text, ignoring letter case
// and the white space at the ends); the first one stays.
std::vector<DraftActionItem> dedupe_action_items(std::vector<DraftActionItem> items);

// The summary with every source quote removed that is not at least two
// words found, as they stand, in the transcript (letter case and white
// space aside).
GeneratedSummary verify_source_quotes(GeneratedSummary summary, std::string_view transcript);

// Wraps a backend: sends only the context blocks that fit its budget, cuts
// a long transcript into chunks that are summarized one after another,
// merges the partial summaries in pairs until the merge fits, and makes one
// final call on it. With a time limit, the whole run (every chunk, merge and
// final call together) ends with TimedOut when it passes, and the pending
// call of the wrapped backend is dropped; so is it when the task is
// cancelled.
class ChunkingSummarizer final : public SummaryBackend {
public:
    ChunkingSummarizer(std::shared_ptr<const SummaryBackend> inner, std::size_t budget, brund::Env env,
                       std::optional<std::chrono::steady_clock::duration> time_limit = std::nullopt)
        : inner_(std::move(inner)), budget_(budget), env_(std::move(env)), time_limit_(time_limit) {}

    std::size_t budget() const { return budget_; }

    brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                      const Template& summary_template) const override;
    brund::Task<AiResult<GeneratedSummary>> summarize_with_context(
        std::string_view transcript, const Template& summary_template,
        std::optional<std::string_view> context) const override;
    brund::Task<AiResult<GeneratedSummary>> summarize_with_blocks(
        std::string_view transcript, const Template& summary_template,
        const SummaryContextBlocks& blocks) const override;

private:
    brund::Task<AiResult<GeneratedSummary>> run_bounded(std::string_view transcript,
                                                        const Template& summary_template,
                                                        const SummaryContextBlocks& blocks) const;
    brund::Task<AiResult<GeneratedSummary>> summarize_meeting(std::string_view transcript,
                                                              const Template& summary_template,
                                                              const SummaryContextBlocks& blocks) const;

    std::shared_ptr<const SummaryBackend> inner_;
    std::size_t budget_;
    brund::Env env_;
    std::optional<std::chrono::steady_clock::duration> time_limit_;
};

}  // namespace norv::ai
