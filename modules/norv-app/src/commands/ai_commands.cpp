// The AI features on one stored meeting: names for unnamed speakers, a
// title, a trial run of a template being edited and a new summary. None
// holds a lock while the AI works; the database work runs on the blocking
// pool.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-ai/error.h"
#include "command_call.h"
#include "norv-ai/speaker_names.h"
#include "norv-ai/title.h"
#include "norv-app/processing/summary.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/app_results.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv::commands {

namespace {

// The value of a blocking task, or the shell's text for a task that failed.
template <class T>
std::expected<T, std::string> joined(std::expected<T, brund::JoinError> value) {
    // Two failures can be nested here: when T is itself an expected, this outer error means the
    // pool task failed, while the work's own error stays inside the value. Callers therefore check
    // twice, first the result and then what it holds.
    if (!value) return std::unexpected(value.error().description());
    return std::move(*value);
}

// Text for the log lines only. The switch has no default, so a compiler that warns about unhandled
// enumerators can point at a kind added later; until it gets a case it would be logged as
// "Integrated".
std::string_view backend_kind_name(AiBackendKind kind) {
    switch (kind) {
        case AiBackendKind::Cloud:
            return "Cloud";
        case AiBackendKind::Local:
            return "Local";
        case AiBackendKind::Integrated:
            return "Integrated";
        case AiBackendKind::ClaudeCode:
            return "ClaudeCode";
        case AiBackendKind::CodexCli:
            return "CodexCli";
        case AiBackendKind::OpenAiCompatible:
            return "OpenAiCompatible";
    }
    return "Integrated";
}

// The meeting list read again and the open detail views told, after the
// command's database work; on the blocking pool, as refresh_meetings reads.
brund::Task<void> refresh_and_announce(std::shared_ptr<AppState> state, std::int64_t meeting_id,
                                       bool publish = false) {
    // The lambda holds its own shared_ptr, so the state outlives the pool task. Publishing comes
    // before the list is read again.
    auto refresh = [state, meeting_id, publish] {
        if (publish) publish_meeting_to_suite(*state, meeting_id, true);
        refresh_meetings(*state);
    };
    // A failed refresh is only logged. The change event still goes out and the calling command
    // keeps its own result, since its database work is already over.
    auto done = co_await brund::spawn_blocking(std::move(refresh));
    if (!done) state->log_warn(fmt::format("meeting list not read again: {}", done.error().description()));
    emit_meeting_changed(*state, meeting_id);
}

// What the naming request needs from the database, read in one pool task so that the coroutine is
// suspended only once for both lists.
struct NamingInputs {
    std::vector<TranscriptSegment> segments;
    std::vector<Speaker> speakers;
};

// The first read that fails ends the whole read: names are not suggested from segments without
// their speakers, nor the other way round.
std::expected<NamingInputs, std::string> read_naming_inputs(const AppState& state, std::int64_t meeting_id) {
    auto segments = fetch_segments(state.db, meeting_id);
    if (!segments) return std::unexpected(segments.error().message());
    auto speakers = fetch_speakers(state.db, meeting_id);
    if (!speakers) return std::unexpected(speakers.error().message());
    return NamingInputs{std::move(*segments), std::move(*speakers)};
}

// Goes from provider to database read, AI call and store, and returns the first error as text for
// infer_names to wrap. Names that could not be stored one by one are logged and do not count as an
// error here.
brund::Task<std::expected<void, std::string>> infer_names_body(std::shared_ptr<AppState> state,
                                                               std::int64_t meeting_id,
                                                               std::vector<std::string> attendees) {
    // Asked for before the database is touched, so a backend that cannot be used costs no read.
    auto provider = state->ai.chat_provider(summary_backend_config(*state), ai::ChatPurpose::NamingSpeakers);
    if (!provider) co_return std::unexpected(brund::ai::ai_error_message(provider.error()));
    auto reading = [state, meeting_id] { return read_naming_inputs(*state, meeting_id); };
    auto read = joined(co_await brund::spawn_blocking(std::move(reading)));
    // The pool task's failure must be ruled out first; only then may the inner result be looked at
    // for the database error.
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) co_return std::unexpected(std::move(read->error()));
    auto names = co_await ai::suggest_speaker_names(std::move(*provider), std::move((*read)->segments),
                                                    std::move((*read)->speakers), std::move(attendees));
    if (!names) co_return std::unexpected(brund::ai::ai_error_message(names.error()));
    // No suggestion is a success, and the store task is skipped.
    if (names->empty()) co_return std::expected<void, std::string>();
    auto store = [state, meeting_id, pairs = std::move(*names)] {
        // One transaction per name; one that fails leaves the others.
        for (const auto& [label, name] : pairs) {
            if (auto stored = set_speaker_name(state->db, meeting_id, label, name); !stored)
                state->log_warn(fmt::format("speaker name of {} in meeting {} not stored: {}", label,
                                            meeting_id, stored.error().message()));
        }
    };
    auto stored = co_await brund::spawn_blocking(std::move(store));
    // Reached only when the task itself failed; the lambda returns nothing, so single failed names
    // do not show up here.
    if (!stored) co_return std::unexpected(stored.error().description());
    co_return std::expected<void, std::string>();
}

// Has the same shape as infer_names_body: provider, read, AI call, store. It differs in that a
// title that cannot be stored is an error for the caller.
brund::Task<std::expected<void, std::string>> auto_title_body(std::shared_ptr<AppState> state,
                                                              std::int64_t meeting_id) {
    const AppSettings settings = state->current_settings();
    auto provider = state->ai.chat_provider(summary_backend_config(*state), ai::ChatPurpose::Titling);
    if (!provider) co_return std::unexpected(brund::ai::ai_error_message(provider.error()));
    auto reading = [state, meeting_id] { return fetch_segments(state->db, meeting_id); };
    auto read = joined(co_await brund::spawn_blocking(std::move(reading)));
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) co_return std::unexpected(read->error().message());
    std::vector<std::string> texts;
    // Only the spoken text is passed on, in the order it was read; speakers and times are left
    // out.
    for (const TranscriptSegment& segment : **read) texts.push_back(segment.text);
    auto title = co_await ai::generate_title(std::move(texts), resolve_output_language(settings),
                                             std::move(*provider));
    if (!title) co_return std::unexpected(brund::ai::ai_error_message(title.error()));
    // The outer expected holds the AI error, the inner optional the title. An empty optional means
    // no title came back: the command succeeds and the stored title stays as it was.
    if (!*title) co_return std::expected<void, std::string>();
    auto storing = [state, meeting_id, text = **title] {
        return set_meeting_title(state->db, meeting_id, text);
    };
    auto store = joined(co_await brund::spawn_blocking(std::move(storing)));
    if (!store) co_return std::unexpected(std::move(store.error()));
    if (!*store) co_return std::unexpected(store->error().message());
    co_return std::expected<void, std::string>();
}

// Folds the ways of saying "no fixed language" into nullopt: absent, "" and "auto" all give
// nullopt, while "de" comes back unchanged. The comparison is exact, so "Auto" would count as a
// language.
std::optional<std::string> language_unless_auto(const std::optional<std::string>& language) {
    if (!language || language->empty() || *language == "auto") return std::nullopt;
    return language;
}

}  // namespace

// The refresh runs before the result is checked, so the open views are told to read again after a
// failure too. The error is wrapped in the localized sentence only at the end.
brund::Task<CommandAnswer> infer_names(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    auto done =
        co_await infer_names_body(call.state, meeting_id, call.arg<std::vector<std::string>>("attendees"));
    co_await refresh_and_announce(call.state, meeting_id);
    if (!done) co_return std::unexpected(localize("Name detection failed: %@", {done.error()}));
    co_return null_answer();
}

brund::Task<CommandAnswer> auto_title(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    // A value here is the reason for refusing the backend. It is returned as it is, without the
    // "Could not generate a title" wrapping, and before any refresh, since nothing was changed.
    if (auto refused = call.state->ai.validate(summary_backend_config(*call.state)))
        co_return std::unexpected(std::move(*refused));
    auto done = co_await auto_title_body(call.state, meeting_id);
    // True also publishes the meeting to the suite ahead of the refresh, which infer_names does
    // not ask for. It happens whatever auto_title_body returned.
    co_await refresh_and_announce(call.state, meeting_id, true);
    if (!done) co_return std::unexpected(localize("Could not generate a title: %@", {done.error()}));
    co_return null_answer();
}

// Every outcome below is an ordinary answer of one of the result kinds, not a command error, so
// the page tells them apart by kind. The summary is only handed back; this command does not store
// it.
brund::Task<CommandAnswer> test_template(CommandCall call) {
    const std::shared_ptr<AppState> state = call.state;
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    Template tried = call.arg<Template>("template");
    auto reading = [state, meeting_id] { return fetch_segments(state->db, meeting_id); };
    auto segments = co_await brund::spawn_blocking(std::move(reading));
    // A failed task, a failed read and an empty transcript share one answer. The order of the
    // tests matters, because each dereference relies on the one before it.
    if (!segments || !*segments || (*segments)->empty())
        co_return write_template_test_result(
            TemplateTestNoTranscript{localize("This meeting has no transcript yet.")});
    const ai::AiBackendConfig config = summary_backend_config(*state);
    // The same config is validated, logged and used for the run, so a settings change during the
    // run cannot mix two backends.
    if (auto refused = state->ai.validate(config))
        co_return write_template_test_result(TemplateTestAiNotReady{std::move(*refused)});
    const AppSettings settings = state->current_settings();
    state->log_info(
        fmt::format("Template test run (meeting {}) [{}]", meeting_id, backend_kind_name(config.backend)));
    auto summary = co_await generate_meeting_summary(state, config, meeting_id, std::move(tried),
                                                     language_unless_auto(settings.output_language), true);
    if (!summary)
        co_return write_template_test_result(TemplateTestFailed{std::move(summary.error().message)});
    // The second member starts as an empty list and is filled below; the markdown and model name
    // are moved out, so the summary must not be read for them afterwards.
    TemplateTestDone done{std::move(summary->summary_markdown), {}, std::move(summary->model)};
    for (ai::DraftActionItem& item : summary->action_items)
        done.action_items.push_back({item.kind, std::move(item.text), std::move(item.assignee)});
    co_return write_template_test_result(done);
}

// Makes a summary and stores it under the chosen template. Failures of generating and of storing
// are collected in one result, so that logging and refreshing run on every path before the answer
// is given.
brund::Task<CommandAnswer> regenerate_summary(CommandCall call) {
    const std::shared_ptr<AppState> state = call.state;
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const ai::AiBackendConfig config = summary_backend_config(*state);
    Template chosen = template_by_id(*state, call.arg<std::string>("templateId"));
    const AppSettings settings = state->current_settings();
    const std::string* asked = call.args.find<std::string>("outputLanguage");
    // The argument wins over the setting, and "auto" in either counts as unset. With "fr" asked
    // and "de" set the result is "fr"; with "auto" asked and "de" set it is "de"; with "auto" in
    // both it stays empty.
    std::optional<std::string> language = language_unless_auto(asked ? std::optional(*asked) : std::nullopt);
    if (!language) language = language_unless_auto(settings.output_language);

    const auto started = state->env.steady_now();
    state->log_info(fmt::format("Regenerate summary (meeting {}) [{}] \u2014 started", meeting_id,
                                backend_kind_name(config.backend)));
    // Starts out as success; only a failed step below overwrites it.
    std::expected<void, std::string> done;
    auto summary = co_await generate_meeting_summary(state, config, meeting_id, chosen, language, true);
    if (!summary) {
        done = std::unexpected(std::move(summary.error().message));
    } else {
        // The template and summary are captured by reference, not copied. They live in the
        // coroutine's frame, which is suspended at the co_await while the task uses them, so this
        // lambda must not be started without awaiting it.
        auto storing = [state, meeting_id, &chosen, &summary] {
            return store_meeting_summary(*state, meeting_id, chosen, *summary);
        };
        auto stored = co_await brund::spawn_blocking(std::move(storing));
        if (!stored)
            done = std::unexpected(stored.error().description());
        else if (!*stored)
            done = std::unexpected(std::move(stored->error().message));
    }
    // Covers generating and storing but not the refresh. The steady clock keeps the figure
    // unaffected by changes to the wall clock.
    const std::chrono::duration<double> elapsed = state->env.steady_now() - started;
    state->log_info(fmt::format("Regenerate summary (meeting {}) \u2014 {} after {:.1f} s", meeting_id,
                                done ? "done" : "failed", elapsed.count()));
    co_await refresh_and_announce(state, meeting_id);
    if (!done) co_return std::unexpected(localize("Regeneration failed: %@", {done.error()}));
    co_return null_answer();
}

}  // namespace norv::commands
