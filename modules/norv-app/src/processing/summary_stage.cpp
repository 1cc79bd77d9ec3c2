/*
 * Summarises a meeting after letting the AI suggest names for its speakers, so that the summary
 * can use those names. The request is prepared first, then names are suggested and written to the
 * database, the request in memory is patched with them, and only then is the transcript text
 * rendered. Database work goes through spawn_blocking. Trouble with naming leaves the names as
 * they were, while a failure to prepare, summarise or store ends the stage with an error.
 */
#include "norv-app/processing/summary_stage.h"

#include <algorithm>

#include "brund-ai/error.h"
#include "brund-support/text.h"
#include "norv-ai/summary_prompt.h"
#include "norv-app/processing/summary.h"
#include "norv-app/shell/service_helpers.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-storage/repository.h"

namespace norv {

namespace {

using Prepared = ProcessingResult<SummaryRequest>;

}  // namespace

brund::Task<ProcessingResult<void>> summary_and_names_stage(std::shared_ptr<AppState> state,
                                                            SummaryStageInput input) {
    std::optional<std::string> output_language;
    // "auto" is passed on as no language at all.
    if (input.settings.output_language != "auto") output_language = input.settings.output_language;

    // The job captures copies, because input is needed again after the await.
    auto prepare = [state, id = input.meeting_id, summary_template = input.summary_template,
                    output_language] {
        return prepare_summary_request(*state, id, summary_template, output_language, true);
    };
    auto prepared = co_await brund::spawn_blocking(std::move(prepare));
    if (!prepared) co_return processing_failure(prepared.error().description());
    if (!*prepared) co_return std::unexpected(std::move(prepared->error()));
    SummaryRequest request = std::move(**prepared);

    // Obtained before the naming step, so a configuration without a usable summary backend fails
    // before any name is written.
    auto backend = state->ai.summary_backend(input.config, request.output_language);
    if (!backend) co_return processing_failure(brund::ai::ai_error_message(backend.error()));
    std::shared_ptr<const ai::SummaryBackend> engine = std::move(*backend);

    std::shared_ptr<const brund::ai::ChatProvider> namer;
    // A provider is built only when validate returns nothing. Otherwise, or when building it
    // fails, namer stays null and the stage carries on.
    if (!state->ai.validate(input.config)) {
        auto provider = state->ai.chat_provider(input.config, ai::ChatPurpose::NamingSpeakers);
        if (provider)
            namer = std::move(*provider);
        else
            state->log_info("name inference skipped: " + brund::ai::ai_error_message(provider.error()));
    }

    // The request holds just a map from label to display name, so the full speaker records are
    // read here.
    auto read_speakers = [db = state->db, id = input.meeting_id] { return fetch_speakers(db, id); };
    auto speakers_read = co_await brund::spawn_blocking(std::move(read_speakers));
    std::vector<Speaker> speakers;
    if (speakers_read && *speakers_read) speakers = std::move(**speakers_read);

    ai::NamePairs suggestions =
        co_await ai::suggest_speaker_names_bounded(namer, request.input.segments, std::move(speakers),
                                                   input.attendees, state->env, input.names_time_limit);

    // Hands back the pairs that the storage call reports, which can differ from the suggestions;
    // only those go into the request below.
    auto apply = [db = state->db, id = input.meeting_id, suggestions] {
        ai::NamePairs applied;
        for (const auto& pair : apply_inferred_speaker_names(db, id, suggestions)) applied.push_back(pair);
        return applied;
    };
    auto applied_read = co_await brund::spawn_blocking(std::move(apply));
    const ai::NamePairs applied = applied_read ? std::move(*applied_read) : ai::NamePairs{};
    if (!applied.empty()) emit_meeting_changed(*state, input.meeting_id);
    // Brings the prepared request up to date without reading it again. A name is added to the
    // attendees unless it is listed already, ignoring ASCII case: with "anna" present, "Anna" is
    // not added.
    for (const auto& [label, name] : applied) {
        request.input.speaker_names[label] = name;
        auto& names = request.input.details.attendees;
        const bool listed = std::any_of(names.begin(), names.end(), [&name](const std::string& existing) {
            return brund::equals_ignore_ascii_case(existing, name);
        });
        if (!listed) names.push_back(name);
    }

    // Must follow the loop above, since the speaker names are written into the text here.
    const std::string transcript = ai::transcript_prompt_text(
        request.input.segments, request.input.speaker_names, request.input.recording_user);
    const ai::SummaryContextBlocks blocks = ai::meeting_context_block(request.input);
    auto summary = co_await engine->summarize_with_blocks(transcript, request.input.summary_template, blocks);
    if (!summary) co_return processing_failure(brund::ai::ai_error_message(summary.error()));

    // The job owns the template and the result, so it borrows nothing from this frame while it
    // runs.
    auto store = [state, id = input.meeting_id, summary_template = request.input.summary_template,
                  result = std::move(*summary)] {
        return store_meeting_summary(*state, id, summary_template, result);
    };
    auto stored = co_await brund::spawn_blocking(std::move(store));
    if (!stored) co_return processing_failure(stored.error().description());
    if (!*stored) co_return std::unexpected(std::move(stored->error()));
    co_return ProcessingResult<void>{};
}

}  // namespace norv
