// Questions in natural language: about one meeting, streamed to the pages
// as the model writes and cancellable by the page; across all meetings, in
// one answer.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brund-ai/error.h"
#include "brund-ai/http.h"
#include "command_call.h"
#include "norv-ai/embedders.h"
#include "norv-ai/qa_across.h"
#include "norv-ai/qa_stream.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/local_date.h"
#include "norv-app/state/localize.h"
#include "norv-core/command_results.h"
#include "norv-core/events.h"
#include "norv-storage/repo_read.h"

namespace norv::commands {

namespace {

// Copies the page's turns one for one and in the same order into the type the AI library takes.
std::vector<ai::QaTurn> qa_history(const std::vector<QaTurn>& turns) {
    std::vector<ai::QaTurn> history;
    history.reserve(turns.size());
    for (const QaTurn& turn : turns) history.push_back({turn.question, turn.answer});
    return history;
}

// The way back from the AI library's answer to the page's type. Sources keep their order, and an
// answer without hits gives an empty list.
QaAnswer page_answer(const ai::QaAnswer& answer) {
    QaAnswer out;
    out.answer = answer.answer;
    for (const ai::MeetingSearchHit& hit : answer.sources) {
        out.sources.push_back(
            {hit.meeting_id, hit.meeting_title, hit.meeting_date, hit.speaker, hit.start_ms, hit.snippet});
    }
    return out;
}

// Returns nullopt for "" and "auto", which leaves the question without a fixed language; a value
// such as "de" is passed on as it is.
std::optional<std::string> configured_language(const AppSettings& settings) {
    if (settings.output_language.empty() || settings.output_language == "auto") return std::nullopt;
    return settings.output_language;
}

// Shared by the streamed and the across-meetings question, so both fail with the same sentence.
std::string question_failed(const brund::ai::AiError& error) {
    return localize("Question failed: %@", {brund::ai::ai_error_message(error)});
}

// The streamed pieces of one question. Once closed no piece is sent any
// more, also not one the provider hands over after the question ended.
class AskStream {
public:
    AskStream(std::shared_ptr<AppState> state, std::string request_id)
        : state_(std::move(state)), request_id_(std::move(request_id)) {}

    void piece(std::string_view delta) {
        // The lock is held through the send, not just the check. Otherwise a piece could pass the
        // check, be overtaken by close and arrive after the end event.
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // The false marks a piece that is not the last; answer and error stay empty until the end
        // event, which carries true.
        send({request_id_, std::string(delta), false, std::nullopt, std::nullopt});
    }
    // Closes the stream; the end event, when there is one, is its last.
    void close(std::optional<AskStreamEvent> end) {
        std::lock_guard lock(mutex_);
        // Set before the end event is sent, under the same lock, so a piece waiting for the mutex
        // finds the stream closed and is dropped. The end event calls send directly and thus skips
        // the check.
        closed_ = true;
        if (end) send(std::move(*end));
    }
    const std::string& request_id() const { return request_id_; }

private:
    // Called with mutex_ held, by piece and close; it must not take the lock itself, as the mutex
    // is not recursive.
    void send(const AskStreamEvent& event) {
        // A window that cannot be reached misses the piece; the reply still
        // carries the whole answer.
        (void)emit_event(*state_, event_name::ask_stream, write_ask_stream_event(event));
    }

    const std::shared_ptr<AppState> state_;
    const std::string request_id_;
    std::mutex mutex_;
    // Guarded by mutex_. It goes from false to true and is not set back, so each question needs
    // its own stream.
    bool closed_ = false;
};

// The stored side of a question, gathered in one pool task before the model is asked.
struct MeetingInputs {
    std::string title;
    std::optional<std::string> date;
    std::vector<TranscriptSegment> segments;
    std::vector<Speaker> speakers;
};

// Only a failed read of the meeting or its segments is an error. A meeting that is not found
// leaves the title empty and the date unset, and the segments are read all the same.
std::expected<MeetingInputs, std::string> read_meeting_inputs(const AppState& state,
                                                              std::int64_t meeting_id) {
    MeetingInputs inputs;
    auto meeting = fetch_meeting(state.db, meeting_id);
    if (!meeting) return std::unexpected(meeting.error().message());
    if (*meeting) {
        inputs.title = (*meeting)->title;
        inputs.date = local_date_ymd((*meeting)->started_at);
    }
    auto segments = fetch_segments(state.db, meeting_id);
    if (!segments) return std::unexpected(segments.error().message());
    inputs.segments = std::move(*segments);
    // Speakers are optional: when they cannot be read the list stays empty and the question goes
    // on.
    if (auto speakers = fetch_speakers(state.db, meeting_id)) inputs.speakers = std::move(*speakers);
    return inputs;
}

}  // namespace

// Pieces go out as events while the coroutine waits, and the full answer is both in the end event
// and in the reply. Every way out after the registration must remove the cancel entry first.
brund::Task<CommandAnswer> ask_streaming(CommandCall call) {
    const std::shared_ptr<AppState> state = call.state;
    const std::string request_id = call.arg<std::string>("requestId");
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const ai::AiBackendConfig config = summary_backend_config(*state);

    // Registered before anything is awaited: a cancel that comes while the
    // meeting is still being read ends the question too.
    const std::string key = "ask:" + request_id;
    auto [sender, receiver] = ai::cancel_signal(state->executor);
    // The ticket ties the later remove to this very entry, as the key alone could by then belong
    // to another question with the same id.
    const CancelRegistry::Ticket ticket = state->cancellations.insert(key, std::move(sender));

    auto reading = [state, meeting_id] { return read_meeting_inputs(*state, meeting_id); };
    auto read = co_await brund::spawn_blocking(std::move(reading));
    // The entry is removed before either error is returned. The outer error is the pool task's,
    // the inner one the database's.
    if (!read || !*read) {
        state->cancellations.remove(key, ticket);
        if (!read) co_return std::unexpected(read.error().description());
        co_return std::unexpected(std::move(read->error()));
    }
    MeetingInputs inputs = std::move(**read);

    ai::MeetingQuestion question;
    question.meeting_id = meeting_id;
    question.title = std::move(inputs.title);
    question.meeting_date = std::move(inputs.date);
    question.language = configured_language(state->current_settings());
    question.segments = std::move(inputs.segments);
    question.speakers = std::move(inputs.speakers);
    question.question = call.arg<std::string>("question");
    question.history = qa_history(call.arg<std::vector<QaTurn>>("history"));

    auto provider = state->ai.chat_provider(config, ai::ChatPurpose::AskingOneMeeting);
    if (!provider) {
        state->cancellations.remove(key, ticket);
        co_return std::unexpected(question_failed(provider.error()));
    }

    auto stream = std::make_shared<AskStream>(state, request_id);
    auto index = std::make_shared<const ai::DatabaseSegmentIndex>(state->db, state->env);
    // The sink shares ownership of the stream, so a piece delivered after this coroutine has
    // finished still meets a living object, which drops it as closed.
    brund::ai::DeltaSink on_delta = [stream](std::string_view piece) { stream->piece(piece); };
    ai::StreamOutcome outcome =
        co_await ai::answer_question_streaming(std::move(*provider), std::move(question), std::move(index),
                                               std::move(on_delta), std::move(receiver));
    // Only this question's own entry: a newer one under the same id keeps
    // running.
    state->cancellations.remove(key, ticket);

    // The outcome is an answer, an error or, when neither matches, a cancelled question. The first
    // two close the stream with an end event before the reply is given.
    if (auto* answer = std::get_if<ai::QaAnswer>(&outcome)) {
        const QaAnswer shown = page_answer(*answer);
        stream->close(AskStreamEvent{request_id, "", true, qa_answer_value(shown), std::nullopt});
        co_return write_qa_answer(shown);
    }
    if (auto* error = std::get_if<brund::ai::AiError>(&outcome)) {
        std::string message = question_failed(*error);
        // The message is copied into the event because the reply below still needs it.
        stream->close(AskStreamEvent{request_id, "", true, std::nullopt, message});
        co_return std::unexpected(std::move(message));
    }
    // A cancelled question gets no end event; the page learns of it from this reply alone.
    stream->close(std::nullopt);
    co_return std::unexpected(localize("Cancelled."));
}

// The key must be built just as in ask_streaming: request "7" is registered and cancelled as
// "ask:7". The answer is null whether or not a question was still running.
brund::Task<CommandAnswer> cancel_ask(CommandCall call) {
    call.state->cancellations.cancel("ask:" + call.arg<std::string>("requestId"));
    co_return null_answer();
}

brund::Task<CommandAnswer> ask_across(CommandCall call) {
    const std::shared_ptr<AppState> state = call.state;
    const ai::AiBackendConfig config = summary_backend_config(*state);
    ai::AcrossQuestion question;
    question.question = call.arg<std::string>("question");
    question.history = qa_history(call.arg<std::vector<QaTurn>>("history"));
    question.output_language = configured_language(state->current_settings());

    // Not checked here: the result is handed on whole, error included, and a failure comes back
    // through the answer below.
    auto provider = state->ai.chat_provider(config, ai::ChatPurpose::AskingAcrossMeetings);
    auto store = std::make_shared<const ai::DatabaseQaStore>(state->db, state->env, local_date_ymd);
    auto embedder = co_await ai::choose_embedder(state->env, config.backend, config.ollama_base_url,
                                                 brund::ai::shared_ai_http_client(state->env));
    // Without an embedder a null pointer is passed, so failing to get one does not end the
    // question.
    auto answer = co_await ai::ask_across_meetings(
        std::move(provider), std::move(store), embedder.value_or(nullptr), std::move(question), state->env);
    if (!answer) co_return std::unexpected(question_failed(answer.error()));
    co_return write_qa_answer(page_answer(*answer));
}

}  // namespace norv::commands
