// WAV files byte by byte, for the tests of what reads, repairs and cuts
// tracks: little-endian fields, the PCM header the track writer writes, and
// sparse tracks of a given length.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "brund-test/temp_dir.h"

namespace norv::test {

inline std::string le16(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16));
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

struct PcmFormat {
    std::uint16_t code = 1;  // 1 integer, 3 float
    std::uint16_t channels = 1;
    std::uint32_t rate = 16'000;
    std::uint16_t bits = 16;
};

// "fmt " of 16 bytes: format code, channels, rate, byte rate, block align, bits.
inline std::string fmt_chunk(const PcmFormat& f) {
    const std::uint16_t block_align = static_cast<std::uint16_t>(f.channels * ((f.bits + 7) / 8));
    return "fmt " + le32(16) + le16(f.code) + le16(f.channels) + le32(f.rate) + le32(f.rate * block_align) +
           le16(block_align) + le16(f.bits);
}

// RIFF, WAVE, fmt, then `before_data` and the data chunk with `declared`
// as its size; the RIFF size fits what the file holds.
inline std::string wav_file(const PcmFormat& f, const std::string& data, std::uint32_t declared,
                            const std::string& before_data = {}) {
    const std::string body = "WAVE" + fmt_chunk(f) + before_data + "data" + le32(declared) + data;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A 16-bit mono track as a crash leaves it: the header of a track with
// `declared` data bytes, and the file `data_bytes` long after it (a hole,
// so long tracks cost no disk).
inline void sparse_track(const std::filesystem::path& path, std::uint64_t data_bytes, std::uint32_t declared,
                         std::uint32_t rate = 16'000) {
    std::string header = wav_file(PcmFormat{1, 1, rate, 16}, {}, declared);
    header.replace(4, 4, le32(declared + 36));
    brund::test::write_file(path, header);
    if (::truncate(path.c_str(), static_cast<off_t>(header.size() + data_bytes)) != 0) {
        ADD_FAILURE() << "truncate " << path;
    }
}

}  // namespace norv::test
