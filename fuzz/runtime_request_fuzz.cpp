// The runtime's side of the local socket, over any bytes: a request frame
// (the length prefix, then the body as one Envelope), then the checks a
// request of a client with the token goes through.
#include "brund-ai/local_frames.h"
#include "brund-ai/runtime_connection.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto envelope = brund::ai::decode_envelope_frame(norv::fuzz::as_text(data, size));
    if (!envelope) return 0;
    // A frame is only ever read whole: a length in range, all of its body there.
    FUZZ_CHECK(size >= 4, std::to_string(size));
    const std::array<unsigned char, 4> prefix{data[0], data[1], data[2], data[3]};
    const auto length = brund::ai::frame_body_length(prefix);
    FUZZ_CHECK(length && *length <= size - 4, std::to_string(size));
    // What was read is written back in one form, which reads back the same.
    const auto written = brund::ai::encode_frame(*envelope);
    FUZZ_CHECK(written, std::to_string(size));
    const auto again = brund::ai::decode_envelope_frame(*written);
    FUZZ_CHECK(again, *written);
    const auto rewritten = brund::ai::encode_frame(*again);
    FUZZ_CHECK(rewritten && *rewritten == *written, *written);
    if (!std::holds_alternative<brund::ai::PingAction>(envelope->action)) {
        const brund::ai::EngineCatalog catalog;
        [[maybe_unused]] const auto checked = brund::ai::check_request(std::move(envelope->action), catalog);
    }
    return 0;
}
