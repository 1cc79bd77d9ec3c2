/*
 * Turns the transcript of a quick note into action items: it reads the note's segments, has the
 * summary backend process them, keeps the tasks and merges them into the stored note. Database
 * work runs on the blocking pool, and the job object stays in the coroutine frame throughout
 * because its database, id and name are needed after the awaits. No result is returned; a failed
 * summary shows up only in the log.
 */
#include "norv-ai/quick_note_tasks.h"

#include <functional>

#include "brund-ai/error.h"
#include "norv-ai/context_blocks.h"
#include "norv-ai/summary_prompt.h"
#include "norv-storage/repo_read.h"

namespace norv::ai {

// Other kinds of items are dropped, and each task is assigned to `owner`, since a quick note is
// treated as the words of one person.
std::vector<norv::PayloadItem> quick_note_tasks_only(const std::vector<DraftActionItem>& items,
                                                     const std::string& owner) {
    std::vector<norv::PayloadItem> tasks;
    for (const DraftActionItem& item : items) {
        if (item.kind != ActionItemKind::Task) continue;
        tasks.push_back(norv::PayloadItem{ActionItemKind::Task, item.text, owner, item.source_quote});
    }
    return tasks;
}

brund::Task<void> extract_quick_note_tasks(QuickNoteExtraction job, brund::Env env) {
    auto read = [](Database db, std::int64_t id) { return fetch_segments(db, id); };
    auto read_job = std::bind(read, job.db, job.note_id);
    auto segments = co_await brund::spawn_blocking(std::move(read_job));
    // Two layers can fail, the pool job and the read inside it; both end the work without a log
    // entry.
    if (!segments || !*segments) co_return;

    SummaryInput input = new_summary_input(std::move(**segments), std::move(job.summary_template));
    input.vocabulary = std::move(job.vocabulary);
    // Copied, unlike the vocabulary, because own_name is read again below to choose the owner.
    input.recording_user = job.own_name;
    const std::string transcript =
        transcript_prompt_text(input.segments, input.speaker_names, input.recording_user);
    const SummaryContextBlocks blocks = meeting_context_block(input);
    brund::ai::AiResult<GeneratedSummary> summary =
        co_await job.backend->summarize_with_blocks(transcript, input.summary_template, blocks);

    brund::LogEvent event;
    event.level = brund::LogLevel::Info;
    if (!summary) {
        event.message = "Quick note task extraction skipped: " + brund::ai::ai_error_message(summary.error());
        env.log(event);
        co_return;
    }
    // An unset name and an empty one both give "Me".
    const std::string owner = job.own_name && !job.own_name->empty() ? *job.own_name : std::string("Me");
    std::vector<norv::PayloadItem> tasks = quick_note_tasks_only(summary->action_items, owner);
    if (tasks.empty()) co_return;
    // Taken before the tasks are moved into the merge job, after which the vector can no longer be
    // counted.
    const std::size_t count = tasks.size();
    auto merge = [](Database db, std::int64_t id, std::vector<norv::PayloadItem> items) {
        return merge_meeting_action_items(db, id, items);
    };
    auto merge_job = std::bind(merge, job.db, job.note_id, std::move(tasks));
    co_await brund::spawn_blocking(std::move(merge_job));  // a failed merge is not reported
    event.message =
        "Quick note " + std::to_string(job.note_id) + ": " + std::to_string(count) + " task(s) extracted";
    env.log(event);
}

}  // namespace norv::ai
