// The hand-off manifest readers over any bytes. Whatever quav leaves, a read
// either gives a whole record or fails; the lenient recap form never refuses
// a document for a key it does not know, and the strict audio form never
// accepts one.
#include "brund-json/json.h"
#include "fuzz_check.h"
#include "norv-brund/call_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = norv::manifest_parse(norv::fuzz::as_text(data, size));
    if (!value) return 0;

    const auto recap = norv::manifest_dto_read(*value);
    const auto audio = norv::manifest_v4_read(*value);
    FUZZ_CHECK(recap == norv::manifest_dto_read(*value), "two reads of one recap differ");
    FUZZ_CHECK(audio == norv::manifest_v4_read(*value), "two reads of one audio hand-off differ");

    if (value->is_object()) {
        brund::json::Value extended = *value;
        extended["\x01unknown"] = brund::json::Value::array({1, nullptr});
        FUZZ_CHECK(norv::manifest_dto_read(extended) == recap, "an unknown key changed a recap");
        FUZZ_CHECK(!norv::manifest_v4_read(extended), "an unknown key was accepted in an audio hand-off");
    }
    if (recap) {
        for (const auto* list : {&recap->chat_messages, &recap->context_events}) {
            if (*list) (void)norv::chat_dtos_read(**list);
        }
        if (recap->assets) (void)norv::attachment_dtos_read(*recap->assets);
    }
    if (audio && audio->context_items) {
        (void)norv::chat_dtos_read(brund::json::Value(*audio->context_items));
    }
    return 0;
}
