// What an AI server answers the provider clients, over any bytes: the input
// after its first byte is the body of every whole answer (chat, structured
// chat, model lists, embeddings, Messages calls with and without a tool) of
// the OpenAI-compatible, Ollama and Anthropic clients, and the body of their
// streamed answers, served over loopback to the real HTTP client. The first
// byte chooses: bit 0 answers whole requests with 400 rather than 200, bit 1
// answers Ollama's model list with the input too. Nothing fails other than
// with a value; every answer is valid UTF-8, the pieces handed on make up a
// streamed answer, and a local engine's stays within its limit.
#include <memory>
#include <string>

#include "brund-ai/anthropic.h"
#include "brund-ai/http.h"
#include "brund-ai/ollama.h"
#include "brund-ai/openai_compat.h"
#include "brund-json/json.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-support/text.h"
#include "fuzz_check.h"
#include "loopback_answers.h"

namespace {

using namespace brund::ai;

// Every whole request gets the same answer (Ollama's list of models aside).
class FixedTransport final : public HttpTransport {
public:
    std::uint16_t status = 200;
    std::string body;
    std::optional<std::string> tags;

    brund::Task<AiResult<HttpResponse>> send(HttpRequest request) const override {
        HttpResponse response{
            .status = status, .headers = {{"content-type", "application/json"}}, .body = body};
        if (tags && request.url.ends_with("/api/tags")) {
            response.status = 200;
            response.body = *tags;
        }
        co_return response;
    }
};

class NoWait final : public Sleeper {
public:
    brund::Task<void> sleep_seconds(double) const override { co_return; }
};

struct World {
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<AiHttpClient> client = AiHttpClient::create();
    std::shared_ptr<FixedTransport> transport = std::make_shared<FixedTransport>();
    std::string origin = norv::fuzz::LoopbackAnswers::instance().origin();
    brund::Env env = brund::Env::for_test();

    World() {
        auto started = brund::Runtime::start(env, {.io_threads = 1, .blocking_threads = 2});
        if (!started) std::abort();
        runtime = std::move(*started);
    }
};

World& world() {
    static World* made = new World();  // lives as long as the process
    return *made;
}

void check_text(const AiResult<std::string>& answer) {
    if (answer) FUZZ_CHECK(brund::is_utf8(*answer), *answer);
}

// One streamed answer of `provider` whose body is `body`.
void check_stream(const ChatProvider& provider, const std::string& body, bool local_engine) {
    World& w = world();
    norv::fuzz::LoopbackAnswers::instance().set(
        {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + body});
    std::string handed;
    DeltaSink sink = [&handed](std::string_view piece) { handed += piece; };
    const ChatRequest question{"system", {{ChatRole::User, "Q", true}}, 64};
    AiResult<std::string> answer = w.runtime->block_on(provider.complete_stream(question, sink));
    check_text(answer);
    if (!answer) return;
    if (local_engine) FUZZ_CHECK(answer->size() <= local_engine_answer_limit, std::to_string(answer->size()));
    // Ollama's answer is the pieces as they came; the others' too.
    FUZZ_CHECK(*answer == handed, *answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = world();
    const std::uint8_t flags = data[0];
    const std::string body(norv::fuzz::as_text(data + 1, size - 1));
    w.transport->status = (flags & 1) ? 400 : 200;
    w.transport->body = body;
    if (flags & 2) {
        w.transport->tags.reset();
    } else {
        w.transport->tags = R"({"models":[{"name":"m:latest"}]})";
    }
    const ChatRequest question{"system", {{ChatRole::User, "Q", true}}, 64};
    auto& run = *w.runtime;

    for (bool local_engine : {false, true}) {
        OpenAiCompatProvider openai(w.origin + "/v1", "key", "m", w.transport, w.client);
        openai.local_engine = local_engine;
        check_text(run.block_on(openai.complete(question)));
        check_text(
            run.block_on(openai.complete_with_format(question, brund::json::Value{{"type", "json_object"}})));
        (void)run.block_on(openai.list_models());
        check_stream(openai, body, local_engine);
    }

    OllamaProvider ollama("m", w.origin, w.transport, w.client);
    check_text(run.block_on(ollama.complete(question)));
    (void)run.block_on(ollama.list_models());
    (void)run.block_on(ollama.embed({"a", "b"}));
    check_stream(ollama, body, false);

    AnthropicProvider anthropic(
        "sk-fuzz", "claude-x", w.transport, w.env,
        {.endpoint = w.origin + "/v1/messages", .sleeper = std::make_shared<NoWait>(), .client = w.client});
    check_text(run.block_on(anthropic.complete(question)));
    ToolSpec tool{"answer", "the answer", brund::json::Value{{"type", "object"}}};
    auto reply = run.block_on(anthropic.messages({}, {}, 64, tool));
    if (reply) FUZZ_CHECK(brund::is_utf8(reply->text), reply->text);
    check_stream(anthropic, body, false);
    return 0;
}
