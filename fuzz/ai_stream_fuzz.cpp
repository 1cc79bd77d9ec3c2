// What an AI server streams, over any bytes cut at any point: the lines the
// line reader finds, read as OpenAI-compatible (strict and lenient),
// Anthropic and Ollama stream lines. The answer is always the pieces handed
// on, in order; a local engine's answer stays within its limit; the lines
// are valid UTF-8 whichever way the bytes were cut.
#include "brund-ai/anthropic.h"
#include "brund-ai/http.h"
#include "brund-ai/ollama.h"
#include "brund-ai/openai_compat.h"
#include "brund-support/text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brund::ai;
    const std::string_view bytes = norv::fuzz::as_text(data, size);
    // The first byte chooses where the stream is cut in two.
    const std::size_t cut = size == 0 ? 0 : data[0] % size;
    LineBuffer whole;
    std::vector<std::string> lines = whole.push(bytes);
    if (auto last = whole.finish()) lines.push_back(std::move(*last));
    LineBuffer pieces;
    std::vector<std::string> again = pieces.push(bytes.substr(0, cut));
    for (auto& line : pieces.push(bytes.substr(cut))) again.push_back(std::move(line));
    if (auto last = pieces.finish()) again.push_back(std::move(*last));
    FUZZ_CHECK(lines == again, std::to_string(cut));

    std::string handed;
    DeltaSink sink = [&handed](std::string_view piece) { handed += piece; };
    for (bool strict : {false, true}) {
        OpenAiStreamState state;
        state.local_engine = strict;
        state.on_delta = sink;
        handed.clear();
        for (const std::string& line : lines) {
            FUZZ_CHECK(brund::is_utf8(line), line);
            auto step = openai_stream_line(state, line);
            if (!step || *step == StreamStep::Stop) break;
        }
        FUZZ_CHECK(state.answer == handed, state.answer);
        if (strict)
            FUZZ_CHECK(state.answer.size() <= local_engine_answer_limit, std::to_string(state.answer.size()));
    }
    AnthropicStreamState anthropic;
    anthropic.on_delta = sink;
    handed.clear();
    for (const std::string& line : lines)
        if (!anthropic_stream_line(anthropic, line)) break;
    FUZZ_CHECK(anthropic.answer == handed, anthropic.answer);
    std::string ollama;
    handed.clear();
    for (const std::string& line : lines)
        if (!ollama_stream_line(line, ollama, sink)) break;
    FUZZ_CHECK(ollama == handed, ollama);
    return 0;
}
