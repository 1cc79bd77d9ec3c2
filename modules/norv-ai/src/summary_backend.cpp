/*
 * Fits a meeting transcript and its context blocks into the input budget of an inner backend.
 * ChunkingSummarizer sends everything in one call when it fits; otherwise it summarizes the pieces
 * one after another, merges the partial summaries, in pairs first if they are too long together,
 * and makes a final call. Primary blocks go with each of these calls, secondary ones only with the
 * single or final call and only in the room left. The base class methods simply put the context in
 * front of the transcript. Source quotes are checked against the full transcript at the end.
 */
#include "norv-ai/summary_backend.h"

#include <unordered_set>

#include "brund-support/runtime.h"
#include "brund-support/text.h"
#include "text.h"

namespace norv::ai {

using brund::Task;

namespace {

constexpr std::string_view merge_instruction =
    "The following are detailed partial summaries of consecutive parts of one meeting. Merge them without "
    "losing any distinct topic, fact, decision, open question, or next step. Deduplicate only true "
    "repetitions; retain specific detail from every part.";

std::string_view kind_word(ActionItemKind kind) {
    return kind == ActionItemKind::Decision ? "decision" : "task";
}

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

Task<AiResult<GeneratedSummary>> SummaryBackend::summarize_with_context(
    std::string_view transcript, const Template& summary_template,
    std::optional<std::string_view> context) const {
    // Without context the transcript goes through unchanged, with no leading blank line.
    if (!context || context->empty()) co_return co_await summarize(transcript, summary_template);
    std::string input;
    input.reserve(context->size() + 2 + transcript.size());
    input.append(*context).append("\n\n").append(transcript);
    // Awaited here instead of handing back the inner task, because input lives in this coroutine's
    // frame and the inner call holds only a view of it.
    co_return co_await summarize(input, summary_template);
}

Task<AiResult<GeneratedSummary>> SummaryBackend::summarize_with_blocks(
    std::string_view transcript, const Template& summary_template, const SummaryContextBlocks& blocks) const {
    // The joined string must stay alive until the await below ends, since context_view points into
    // it.
    const std::optional<std::string> context = join_context_blocks(blocks);
    std::optional<std::string_view> context_view;
    if (context) context_view = *context;
    co_return co_await summarize_with_context(transcript, summary_template, context_view);
}

// Primary blocks come before secondary ones, each in list order. The result is nullopt, not an
// empty string, when no block has text.
std::optional<std::string> join_context_blocks(const SummaryContextBlocks& blocks) {
    std::optional<std::string> joined;
    for (const auto* list : {&blocks.primary, &blocks.secondary}) {
        for (const std::string& block : *list) {
            if (block.empty()) continue;
            if (joined) {
                joined->append("\n\n").append(block);
            } else {
                joined = block;
            }
        }
    }
    return joined;
}

// Counts what compose_chunk_input will add in front of the text: the characters of each block plus
// 2 for the "\n\n" after it. Empty blocks cost nothing because they are skipped there too. The two
// functions have to change together.
std::size_t context_blocks_cost(std::span<const std::string> blocks) {
    std::size_t cost = 0;
    for (const std::string& block : blocks) {
        if (!block.empty()) cost += brund::char_count(block) + 2;
    }
    return cost;
}

// Keeps blocks greedily in order, whole or not at all. A block that does not fit is logged and
// skipped, but later, smaller ones are still tried. With limit 100 and blocks of 60, 50 and 30
// characters, the first costs 62, the second would reach 114 and is left out, and the third brings
// the cost to 94.
std::vector<std::string> plan_context_blocks(const brund::Env& env, std::span<const std::string> blocks,
                                             std::size_t limit) {
    std::vector<std::string> retained;
    std::size_t cost = 0;
    for (const std::string& block : blocks) {
        if (block.empty()) continue;
        const std::size_t chars = brund::char_count(block);
        if (cost + chars + 2 <= limit) {
            retained.push_back(block);
            cost += chars + 2;
            continue;
        }
        brund::LogEvent event;
        event.level = brund::LogLevel::Warn;
        event.message = "summary context block left out: it does not fit the chunk budget chars=" +
                        std::to_string(chars) + " budget=" + std::to_string(limit);
        env.log(event);
    }
    return retained;
}

std::string compose_chunk_input(std::span<const std::string> blocks, std::string_view text) {
    std::string out;
    for (const std::string& block : blocks) {
        if (block.empty()) continue;
        out.append(block).append("\n\n");
    }
    if (out.empty()) return std::string(text);
    out.append(text);
    return out;
}

// Numbers the parts from 1 in the order given, which has to be meeting order because the
// instruction calls them consecutive.
std::string merge_partial_summaries(std::span<const std::string> texts) {
    std::string out(merge_instruction);
    out.append("\n\n");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out.append("\n\n");
        out.append("## Part ").append(std::to_string(i + 1)).append("\n").append(texts[i]);
    }
    return out;
}

// Keeps the first item for each key of kind and text, in the original order. Later duplicates are
// dropped whole, including their assignee and quote.
std::vector<DraftActionItem> dedupe_action_items(std::vector<DraftActionItem> items) {
    std::unordered_set<std::string> seen;
    std::vector<DraftActionItem> kept;
    kept.reserve(items.size());
    for (DraftActionItem& item : items) {
        if (seen.insert(action_item_key(kind_word(item.kind), item.text)).second)
            kept.push_back(std::move(item));
    }
    return kept;
}

// Removes quotes that cannot be found in the transcript and leaves the items themselves in place.
// Both sides go through normalize_for_match, so the comparison is on normalized text, not on the
// exact characters.
GeneratedSummary verify_source_quotes(GeneratedSummary summary, std::string_view transcript) {
    bool any_quote = false;
    for (const DraftActionItem& item : summary.action_items)
        any_quote = any_quote || item.source_quote.has_value();
    // Normalizing a long transcript is wasted work when there is no quote to check.
    if (!any_quote) return summary;
    const std::string normalized = normalize_for_match(transcript);
    for (DraftActionItem& item : summary.action_items) {
        if (!item.source_quote) continue;
        const std::string quote = normalize_for_match(*item.source_quote);
        // A quote needs at least one space, so a single word never counts as backing even if it
        // occurs in the transcript.
        const bool backed = !quote.empty() && quote.find(' ') != std::string::npos &&
                            normalized.find(quote) != std::string::npos;
        if (!backed) item.source_quote.reset();
    }
    return summary;
}

Task<AiResult<GeneratedSummary>> ChunkingSummarizer::summarize(std::string_view transcript,
                                                               const Template& summary_template) const {
    const SummaryContextBlocks blocks;
    co_return co_await run_bounded(transcript, summary_template, blocks);
}

Task<AiResult<GeneratedSummary>> ChunkingSummarizer::summarize_with_context(
    std::string_view transcript, const Template& summary_template,
    std::optional<std::string_view> context) const {
    SummaryContextBlocks blocks;
    if (context && !context->empty()) blocks.secondary.emplace_back(*context);
    co_return co_await run_bounded(transcript, summary_template, blocks);
}

Task<AiResult<GeneratedSummary>> ChunkingSummarizer::summarize_with_blocks(
    std::string_view transcript, const Template& summary_template, const SummaryContextBlocks& blocks) const {
    co_return co_await run_bounded(transcript, summary_template, blocks);
}

// The time limit covers the whole run, with all partial and merge calls, not each call. When it
// runs out the result is a timed_out error and partial summaries already made are not returned.
Task<AiResult<GeneratedSummary>> ChunkingSummarizer::run_bounded(std::string_view transcript,
                                                                 const Template& summary_template,
                                                                 const SummaryContextBlocks& blocks) const {
    if (!time_limit_) co_return co_await summarize_meeting(transcript, summary_template, blocks);
    Task<AiResult<GeneratedSummary>> run = summarize_meeting(transcript, summary_template, blocks);
    std::optional<AiResult<GeneratedSummary>> done = co_await brund::within(*time_limit_, std::move(run));
    if (!done) co_return std::unexpected(brund::ai::AiError::timed_out());
    co_return std::move(*done);
}

Task<AiResult<GeneratedSummary>> ChunkingSummarizer::summarize_meeting(
    std::string_view transcript, const Template& summary_template, const SummaryContextBlocks& blocks) const {
    const std::size_t budget = budget_;
    // Capping primary blocks at half the budget keeps primary_cost at or below budget / 2. The
    // unsigned budget - primary_cost below therefore cannot wrap, and at least half the budget
    // stays free for the transcript.
    const std::vector<std::string> primary = plan_context_blocks(env_, blocks.primary, budget / 2);
    const std::size_t primary_cost = context_blocks_cost(primary);
    const std::size_t transcript_chars = brund::char_count(transcript);

    // A line over the room left is cut: sent whole it would go over the
    // backend's limit, and the failure would read as a parse error.
    std::vector<std::string> pieces;
    // With a budget of 1000 and a primary cost of 300, a transcript of 900 characters is split
    // into pieces sized for the remaining 700.
    if (transcript_chars > budget - primary_cost)
        pieces = split_text_by_lines(transcript, budget - primary_cost, HardSplit::On);

    if (pieces.size() < 2) {
        const std::size_t used = transcript_chars + primary_cost;
        const std::vector<std::string> secondary =
            plan_context_blocks(env_, blocks.secondary, used > budget ? 0 : budget - used);
        const std::string input = compose_chunk_input(concat(primary, secondary), transcript);
        AiResult<GeneratedSummary> answer = co_await inner_->summarize(input, summary_template);
        if (!answer) co_return answer;
        co_return verify_source_quotes(std::move(*answer), transcript);
    }

    std::vector<DraftActionItem> items;
    std::vector<std::string> texts;
    texts.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        const std::string input = compose_chunk_input(primary, piece);
        AiResult<GeneratedSummary> partial = co_await inner_->summarize(input, summary_template);
        // One failed piece ends the whole run with its error, so a summary never silently lacks a
        // part of the meeting.
        if (!partial) co_return partial;
        texts.push_back(std::move(partial->summary_markdown));
        for (DraftActionItem& item : partial->action_items) items.push_back(std::move(item));
    }

    std::string merged = merge_partial_summaries(texts);
    // Merges neighbours in rounds until all parts fit into one prompt. Each round halves the
    // count, rounded up: 5 texts become 3, then 2, then 1. The size check ends the loop at a
    // single text even if that is still over the budget.
    while (brund::char_count(merged) + primary_cost > budget && texts.size() > 1) {
        std::vector<std::string> next;
        next.reserve((texts.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
            const std::string input = compose_chunk_input(primary, merge_partial_summaries({&texts[i], 2}));
            AiResult<GeneratedSummary> pair = co_await inner_->summarize(input, summary_template);
            if (!pair) co_return pair;
            // Only the markdown of a pair is carried on. Action items are collected from the
            // pieces and from the final answer, not from these steps.
            next.push_back(std::move(pair->summary_markdown));
        }
        // An odd last text moves up unchanged and stays last, which keeps the parts in meeting
        // order.
        if (texts.size() % 2 == 1) next.push_back(std::move(texts.back()));
        texts = std::move(next);
        merged = merge_partial_summaries(texts);
    }

    const std::size_t used = brund::char_count(merged) + primary_cost;
    const std::vector<std::string> secondary =
        plan_context_blocks(env_, blocks.secondary, used > budget ? 0 : budget - used);
    const std::string input = compose_chunk_input(concat(primary, secondary), merged);
    AiResult<GeneratedSummary> final_answer = co_await inner_->summarize(input, summary_template);
    if (!final_answer) co_return final_answer;
    // Appended after the items of the pieces, so on a duplicate dedupe_action_items keeps the
    // version taken directly from the transcript.
    for (DraftActionItem& item : final_answer->action_items) items.push_back(std::move(item));
    co_return verify_source_quotes(
        GeneratedSummary{
            .summary_markdown = std::move(final_answer->summary_markdown),
            .action_items = dedupe_action_items(std::move(items)),
            .model = std::move(final_answer->model),
        },
        transcript);
}

}  // namespace norv::ai
