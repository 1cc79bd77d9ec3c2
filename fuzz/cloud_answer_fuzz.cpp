// What the two cloud speech services answer, over any bytes: both strict
// readers, and what an accepted answer becomes on the track's time line.
// Every segment of a chunk lies inside the chunk's window, every text is
// valid UTF-8, and a language code is two ASCII letters.
#include <string>
#include <tuple>

#include "brund-support/text.h"
#include "fuzz_check.h"
#include "norv-asr/chunk_segments.h"
#include "norv-asr/cloud_answers.h"

namespace {

void check_language(const std::optional<std::string>& reported) {
    if (!reported) return;
    const auto code = norv::cloud_language_code(*reported);
    if (!code) return;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    FUZZ_CHECK(code->size() == 2 && letter((*code)[0]) && letter((*code)[1]), *code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = norv::fuzz::as_text(data, size);
    if (auto answer = norv::parse_openai_response(bytes)) {
        // A first chunk and a later one that shares a lead-in with it.
        for (const auto& [start, end, lead_in] :
             {std::tuple<std::int64_t, std::int64_t, std::int64_t>{0, 600000, 0}, {598000, 1200000, 2000}}) {
            const auto segments =
                norv::chunk_response_segments(*answer, "and so we began", start, end, lead_in);
            for (const auto& segment : segments) {
                FUZZ_CHECK(start <= segment.start_ms && segment.start_ms <= end && start <= segment.end_ms &&
                               segment.end_ms <= end,
                           std::to_string(segment.start_ms) + ".." + std::to_string(segment.end_ms));
                FUZZ_CHECK(brund::is_utf8(segment.text), segment.text);
            }
        }
        check_language(answer->language);
    }
    if (auto answer = norv::parse_elevenlabs_response(bytes)) {
        for (const auto& segment : norv::elevenlabs_segments(*answer))
            FUZZ_CHECK(brund::is_utf8(segment.text), segment.text);
        check_language(answer->language_code);
    }
    return 0;
}
