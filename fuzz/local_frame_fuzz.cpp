// A reply frame from the local AI runtime, over any bytes: the length
// prefix, then the body as one Reply.
#include "brund-ai/local_frames.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reply = brund::ai::decode_frame(norv::fuzz::as_text(data, size));
    if (!reply) return 0;
    // A frame is only ever read whole: a length in range, all of its body there.
    FUZZ_CHECK(size >= 4, std::to_string(size));
    const std::array<unsigned char, 4> prefix{data[0], data[1], data[2], data[3]};
    const auto length = brund::ai::frame_body_length(prefix);
    FUZZ_CHECK(length && *length <= size - 4, std::to_string(size));
    return 0;
}
