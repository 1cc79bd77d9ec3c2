// What the local AI runtime sends back, over any bytes: a reply frame's
// JSON, the registration in runtime.json, and an error value inside a
// failed reply with its display text.
#include "brund-ai/protocol.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = norv::fuzz::as_text(data, size);
    (void)brund::ai::read_reply(bytes);
    (void)brund::ai::read_registration(bytes);
    (void)brund::ai::read_ai_error_variant(std::span<const std::uint8_t>(data, size));
    if (const auto value = brund::json::parse(bytes)) {
        if (const auto error = brund::ai::read_ai_error(*value)) (void)error->message();
    }
    return 0;
}
