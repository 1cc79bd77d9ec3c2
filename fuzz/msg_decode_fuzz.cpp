// A decrypted companion message from a phone, over any bytes: the header
// length, the JSON header, then the raw body.
#include "brund-remote/messages.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using brund::remote::msg_decode;
    using brund::remote::msg_encode;
    using brund::remote::msg_kind_name;
    const auto decoded = msg_decode({data, size});
    if (!decoded) return 0;
    // What was read is written back in the one form, and that form reads back
    // as the same message with the same body.
    const auto again = msg_encode(decoded->message, decoded->body);
    const auto reread = msg_decode(again);
    FUZZ_CHECK(reread.has_value(), reread.error());
    FUZZ_CHECK(reread->message == decoded->message, std::string(msg_kind_name(decoded->message)));
    FUZZ_CHECK(reread->body == decoded->body, std::to_string(decoded->body.size()));
    FUZZ_CHECK(msg_encode(reread->message, reread->body) == again,
               std::string(msg_kind_name(decoded->message)));
    return 0;
}
