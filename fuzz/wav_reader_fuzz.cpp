// The WAV reader over any bytes, held in memory as a file: a refusal or
// samples, never a crash or an allocation beyond what the bytes hold. What
// it reads stays inside the file, and integer samples become floats in
// [-1, 1] (the largest 32-bit values round to 1 in float). The speech
// layer's whole-file reading (wav_read, wav_info, read_wav_16k) agrees with
// the reader: one mono sample per frame, the same refusals.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "brund-support/fd_io.h"
#include "fuzz_check.h"
#include "norv-asr/audio_import.h"
#include "norv-asr/wav_input.h"
#include "norv-audio/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brund::UniqueFd file(::memfd_create("wav", MFD_CLOEXEC));
    if (!file || !brund::write_all(file.get(), norv::fuzz::as_text(data, size))) return 0;
    auto header = norv::wav_header_read(file.get());
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());
    const auto info = norv::wav_info(path);
    const auto whole_file = norv::wav_read(path);
    auto reader = norv::WavReader::from_file(std::move(file));
    if (!reader) {
        FUZZ_CHECK(!reader.error().is_io(), reader.error().message());
        FUZZ_CHECK(!whole_file && whole_file.error().message().ends_with(reader.error().message()),
                   whole_file ? "wav_read passed" : whole_file.error().message());
        return 0;
    }
    FUZZ_CHECK(info && info->frames == reader->frames() && info->channels == reader->channels(), "wav_info");
    FUZZ_CHECK(whole_file && whole_file->samples.size() == reader->frames() &&
                   whole_file->sample_rate == reader->sample_rate(),
               whole_file ? std::to_string(whole_file->samples.size()) : whole_file.error().message());
    if (reader->frames() < 100'000 && reader->frames() <= std::uint64_t{reader->sample_rate()} * 21'600) {
        const auto engine = norv::read_wav_16k(path, [] { return false; });
        FUZZ_CHECK(engine, engine.error().message());
    }
    FUZZ_CHECK(header && *header == reader->header(), "the reader's header is wav_header_read's");
    const norv::WavHeader& h = reader->header();
    FUZZ_CHECK(h.data_offset + h.data_len <= size,
               std::to_string(h.data_offset) + " + " + std::to_string(h.data_len));
    FUZZ_CHECK(reader->frames() * h.block_align <= h.data_len, std::to_string(reader->frames()));

    // From a frame the input chooses to the end, in blocks.
    const std::uint64_t start = size > 0 ? data[0] % (reader->frames() + 1) : 0;
    FUZZ_CHECK(reader->seek(start), "seek within the data");
    std::vector<float> block(4093);
    std::uint64_t frames = start;
    for (;;) {
        auto read = reader->read(std::span<float>(block));
        FUZZ_CHECK(read, read.error().message());
        if (*read == 0) break;
        frames += *read;
        if (h.encoding == norv::WavEncoding::Int) {
            for (std::size_t i = 0; i < *read * h.channels; ++i) {
                FUZZ_CHECK(block[i] >= -1.0f && block[i] <= 1.0f, std::to_string(block[i]));
            }
        }
    }
    FUZZ_CHECK(h.channels > block.size() || frames == reader->frames(), std::to_string(frames));

    FUZZ_CHECK(reader->seek(0), "seek to the start");
    auto whole = reader->read_float_frames(reader->frames());
    FUZZ_CHECK(whole && whole->size() == reader->total_samples(), "every frame reads");
    if (h.encoding == norv::WavEncoding::Int) {
        FUZZ_CHECK(reader->seek(0), "seek to the start");
        std::vector<std::int32_t> values(whole->size());
        auto read = reader->read(std::span<std::int32_t>(values));
        FUZZ_CHECK(read && *read == reader->frames(), "every frame reads as integers");
    }
    return 0;
}
