/*
 * Sends generation and embedding calls to a model runtime over a TCP socket and turns its reply
 * frames into text or vectors. A call gets its connection from connect_or_start, puts that
 * connection's token in an Envelope, writes it as one frame and then reads replies under the
 * request limit. Generation reads frames until a final one arrives, while embedding takes exactly
 * one. The provider methods differ only in the GenerateCall they fill in, and all of them end in
 * runtime_generate.
 */
#include "brund-ai/local_runtime.h"

#include <cmath>

#include "brund-ai/local_frames.h"
#include "brund-support/text.h"

namespace brund::ai {

namespace {

// Accepts a single frame, and only as a complete set: one vector per input, each of the expected
// length, with finite components that are not all zero. One bad component rejects the whole batch,
// so a caller never gets a partial result.
Task<std::expected<std::vector<std::vector<float>>, AiError>> read_embed_reply(asio::ip::tcp::socket& stream,
                                                                               std::size_t inputs) {
    auto reply = co_await read_frame(stream);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // The runtime's own error is passed on as it is; another reply type or a wrong count becomes a
    // parse error.
    if (auto* failed = std::get_if<FailedReply>(&*reply)) co_return std::unexpected(std::move(failed->error));
    auto* embedded = std::get_if<EmbeddedReply>(&*reply);
    if (embedded == nullptr || embedded->vectors.size() != inputs)
        co_return std::unexpected(AiError::parse());
    for (const auto& vector : embedded->vectors) {
        if (vector.size() != embedding_dimensions) co_return std::unexpected(AiError::parse());
        // An all-zero vector has no direction to compare, so {0, 0, 0} is refused while {0, 0.5,
        // 0} passes.
        bool any = false;
        for (const float component : vector) {
            if (!std::isfinite(component)) co_return std::unexpected(AiError::parse());
            any = any || component != 0.0f;
        }
        if (!any) co_return std::unexpected(AiError::parse());
    }
    // The vectors sit inside the local reply, so without the move they would be copied.
    co_return std::move(embedded->vectors);
}

// Reads the replies within the request limit; the stream closes with the
// caller's connection, whatever the result.
Task<std::expected<std::string, AiError>> generation(RuntimeConnection connection, Envelope envelope,
                                                     DeltaSink on_delta, std::chrono::milliseconds limit) {
    // The limit covers the reading of replies below, not this write or the connecting before it.
    auto written = co_await write_frame(connection.stream, envelope);
    if (!written) co_return std::unexpected(std::move(written.error()));
    auto read =
        co_await brund::within(limit, read_generation_replies(connection.stream, std::move(on_delta)));
    // There are two results here: the outer one is empty when the limit ran out, the inner one
    // holds the text or the error from reading.
    if (!read) co_return std::unexpected(AiError::timed_out());
    co_return std::move(*read);
}

// Takes the connection by value so that the socket lives in this coroutine's frame for as long as
// read_embed_reply refers to it.
Task<std::expected<std::vector<std::vector<float>>, AiError>> embedding(RuntimeConnection connection,
                                                                        Envelope envelope, std::size_t inputs,
                                                                        std::chrono::milliseconds limit) {
    auto written = co_await write_frame(connection.stream, envelope);
    if (!written) co_return std::unexpected(std::move(written.error()));
    auto read = co_await brund::within(limit, read_embed_reply(connection.stream, inputs));
    if (!read) co_return std::unexpected(AiError::timed_out());
    co_return std::move(*read);
}

}  // namespace

// Pieces go to the sink and are not gathered: the returned text is the one in the CompleteReply.
// The loop ends on that, on a FailedReply, on a read error or on a reply of another type.
Task<std::expected<std::string, AiError>> read_generation_replies(asio::ip::tcp::socket& stream,
                                                                  DeltaSink on_delta) {
    for (;;) {
        auto reply = co_await read_frame(stream);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        if (auto* delta = std::get_if<DeltaReply>(&*reply)) {
            // The sink may be empty, as it is for the calls that do not stream.
            if (on_delta) on_delta(delta->text);
            continue;
        }
        if (auto* complete = std::get_if<CompleteReply>(&*reply)) co_return std::move(complete->text);
        if (auto* failed = std::get_if<FailedReply>(&*reply))
            co_return std::unexpected(std::move(failed->error));
        co_return std::unexpected(AiError::parse());
    }
}

Task<std::expected<std::string, AiError>> runtime_generate(Env env, GenerateCall call,
                                                           LocalRuntimeTimings timings) {
    auto connection = co_await connect_or_start(env, call.config, timings);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    Envelope envelope;
    // The token belongs to this connection, so the envelope is filled only after connecting and
    // before the connection is moved on.
    envelope.token = connection->token;
    envelope.action = GenerateAction{call.config.client_name, call.config.model_id, std::move(call.request),
                                     std::move(call.schema), call.stream};
    co_return co_await generation(std::move(*connection), std::move(envelope), std::move(call.on_delta),
                                  timings.request);
}

// Lengths are counted in bytes, and the size test comes first so that an overlong input is not
// trimmed. {"a", "  "} fails because its second text is blank.
bool embed_inputs_valid(const std::vector<std::string>& inputs) {
    if (inputs.empty() || inputs.size() > max_embed_inputs) return false;
    for (const auto& input : inputs)
        if (input.size() > max_embed_input_bytes || trim(input).empty()) return false;
    return true;
}

Task<std::expected<std::vector<std::vector<float>>, AiError>> runtime_embed(Env env,
                                                                            LocalRuntimeLocation location,
                                                                            std::string model_id,
                                                                            std::vector<std::string> inputs,
                                                                            LocalRuntimeTimings timings) {
    auto model = local_model_by_id(model_id);
    if (!model) co_return std::unexpected(std::move(model.error()));
    // Model and inputs are checked before connecting, so a call that cannot succeed does not start
    // the runtime.
    if ((*model)->id != local_embedding_model_id) co_return std::unexpected(AiError::parse());
    // Has to come before embed_inputs_valid, which refuses an empty list; here no inputs simply
    // give no vectors.
    if (inputs.empty()) co_return std::vector<std::vector<float>>();
    if (!embed_inputs_valid(inputs)) co_return std::unexpected(AiError::parse());
    auto connection = co_await connect_or_start(env, location, timings);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    // Counted before the inputs are moved into the action, since the reply is checked against this
    // number.
    const std::size_t count = inputs.size();
    Envelope envelope;
    envelope.token = connection->token;
    envelope.action = EmbedAction{location.client_name, std::move(model_id), std::move(inputs)};
    co_return co_await embedding(std::move(*connection), std::move(envelope), count, timings.request);
}

std::string LocalRuntimeProvider::display_name() const {
    return config_.model_id + " (Brund local)";
}

Task<std::expected<std::string, AiError>> LocalRuntimeProvider::complete(ChatRequest request) const {
    GenerateCall call{std::move(request), std::nullopt, false, nullptr, config_};
    co_return co_await runtime_generate(env_, std::move(call), timings_);
}

Task<std::expected<std::string, AiError>> LocalRuntimeProvider::complete_json(ChatRequest request,
                                                                              json::Value schema) const {
    // The schema only travels with the request; the answer comes back as text and is not checked
    // against it here.
    GenerateCall call{std::move(request), std::move(schema), false, nullptr, config_};
    co_return co_await runtime_generate(env_, std::move(call), timings_);
}

Task<std::expected<std::string, AiError>> LocalRuntimeProvider::complete_stream(ChatRequest request,
                                                                                DeltaSink on_delta) const {
    GenerateCall call{std::move(request), std::nullopt, true, std::move(on_delta), config_};
    co_return co_await runtime_generate(env_, std::move(call), timings_);
}

}  // namespace brund::ai
