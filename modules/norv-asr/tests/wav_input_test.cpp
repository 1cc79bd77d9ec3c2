/*
 * Checks both directions of WAV handling: turning stored samples of several widths into mono
 * floats, and writing floats as 16-bit mono files. The reading tests build small files from a
 * format and raw data, patch header bytes where a case needs an unusual layout, and compare
 * samples or error texts. The writing tests compare the file on disk with the image encoded in
 * memory, then check the header field by field and read the file back. Refusals are covered too:
 * bad headers, existing names, a zero rate and sizes beyond 32 bits.
 */
#include "norv-asr/wav_input.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "wav_bytes.h"
#include "wav_samples.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using test::le16;
using test::le32;
using test::PcmFormat;
using test::u32_at;
using test::wav_file;

// Copies the float in the host's byte order, which matches the WAV layout on a little-endian
// machine.
std::string f32_bytes(float v) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &v, 4);
    return out;
}

TEST(WavSamplesToF32, ScalesEachWidthByAPowerOfTwo) {
    struct Case {
        WavEncoding encoding;
        std::string bytes;
        float expected;
    };
    // Below the smallest float, about 1.4e-45, so narrowing it from double must give 0.
    double tiny = 1e-50;
    double one_and_half = 1.5;
    std::string tiny_bytes(8, '\0'), half_bytes(8, '\0');
    std::memcpy(tiny_bytes.data(), &tiny, 8);
    std::memcpy(half_bytes.data(), &one_and_half, 8);
    // 8-bit samples are unsigned around 128: 0xFF gives (255 - 128) / 128 = 0.9921875. Wider
    // integers are signed, so 32767 / 32768 gives 0.999969482421875. The largest 32-bit value
    // comes out as exactly 1.0 because a float's 24 significant bits cannot hold 2147483647.
    // Widths with no matching encoding, a 3-byte float or a 5-byte integer, give 0. Strings with
    // NUL bytes need their explicit length, or they would end early.
    const Case cases[] = {
        {WavEncoding::Int, std::string(1, '\0'), -1.0f},
        {WavEncoding::Int, std::string(1, '\x80'), 0.0f},
        {WavEncoding::Int, std::string(1, '\xFF'), 0.9921875f},
        {WavEncoding::Int, le16(0x8000), -1.0f},
        {WavEncoding::Int, le16(32767), 0.999969482421875f},
        {WavEncoding::Int, std::string("\x00\x00\x80", 3), -1.0f},
        {WavEncoding::Int, std::string("\xFF\xFF\x7F", 3), 1.0f - 0x1p-23f},
        {WavEncoding::Int, le32(2147483647U), 1.0f},
        {WavEncoding::Int, le32(0x80000000U), -1.0f},
        {WavEncoding::Float, f32_bytes(-3.5f), -3.5f},
        {WavEncoding::Float, tiny_bytes, 0.0f},
        {WavEncoding::Float, half_bytes, 1.5f},
        {WavEncoding::Float, std::string(3, '\x7F'), 0.0f},
        {WavEncoding::Int, std::string(5, '\x7F'), 0.0f},
    };
    for (const Case& c : cases) {
        // The length of the string is the sample width. Exact comparison works because dividing by
        // a power of two adds no rounding error of its own.
        EXPECT_EQ(wav_samples_to_f32(c.encoding, c.bytes.size(), c.bytes.data()), c.expected)
            << c.bytes.size() << " bytes, expected " << c.expected;
    }
}

TEST(WavSamples, ErrorsAndCleanUp) {
    // The message names the truncated chunk, whatever the errno text says.
    EXPECT_EQ(wav_fmt_truncated_error(brund::IoError::from_errno(EIO)).message(),
              "Audio could not be read: truncated fmt chunk");
    TempDir dir;
    write_file(dir / "t.wav", "x");
    temp_wav_remove(dir / "t.wav");
    EXPECT_FALSE(fs::exists(dir / "t.wav"));
    temp_wav_remove(dir / "t.wav");  // already gone: nothing happens
    // A C string would end this name at "a", before the NUL byte; the call merely has to return.
    temp_wav_remove(fs::path(std::string("a\0b", 3)));
}

TEST(WavRead, FramesBecomeTheMeanOfTheirChannels) {
    struct Case {
        const char* name;
        // In order: format tag (1 for integer PCM, 3 for IEEE float), channels, rate, bits per
        // sample.
        PcmFormat format;
        std::uint16_t block_align;  // 0: the format's own
        std::string data;
        std::vector<float> expected;
    };
    // In the 8-bit case 0xC0 is 192, so (192 - 128) / 128 = 0.5. The 24-bit pair is 0.5 and -0.5,
    // whose mean is 0. With a block alignment of 5, a frame holds four sample bytes and one
    // padding byte, 0x77, which must not reach the result. The cut file has six bytes for 4-byte
    // frames: the first gives (0.5 + 0) / 2 = 0.25, and the two bytes left over are dropped. Empty
    // data is a success without samples.
    const Case cases[] = {
        {"8-bit mono", {1, 1, 8000, 8}, 0, std::string("\x80\x00\xC0", 3), {0.0f, -1.0f, 0.5f}},
        {"float stereo",
         {3, 2, 16000, 32},
         0,
         f32_bytes(0.5f) + f32_bytes(-0.5f) + f32_bytes(1.0f) + f32_bytes(0.0f),
         {0.0f, 0.5f}},
        {"24-bit stereo",
         {1, 2, 48000, 24},
         6,
         std::string("\x00\x00\x40", 3) + std::string("\x00\x00\xC0", 3),
         {0.0f}},
        {"16-bit with padded frames", {1, 2, 16000, 16}, 5, le16(16384) + le16(16384) + "\x77", {0.5f}},
        {"cut inside a frame", {1, 2, 16000, 16}, 0, le16(16384) + le16(0) + le16(100), {0.25f}},
        {"empty data", {1, 1, 16000, 16}, 0, std::string(), {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string bytes = wav_file(c.format, c.data, static_cast<std::uint32_t>(c.data.size()));
        // The block alignment is the two-byte field at offset 32 of the 44-byte header.
        if (c.block_align != 0) bytes.replace(32, 2, le16(c.block_align));
        write_file(dir / "in.wav", bytes);
        auto audio = wav_read(dir / "in.wav");
        ASSERT_TRUE(audio) << c.name << ": " << audio.error().message();
        EXPECT_EQ(audio->sample_rate, c.format.rate) << c.name;
        EXPECT_EQ(audio->samples, c.expected) << c.name;
    }
}

TEST(WavRead, RefusalsCarryTheReadersText) {
    TempDir dir;
    auto missing = wav_read(dir / "none.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Audio could not be read: " + (dir / "none.wav").string() + ": No such file or directory");
    // Both entry points must report the same error for the same path.
    EXPECT_EQ(wav_info(dir / "none.wav").error(), missing.error());

    write_file(dir / "short.wav", "RIFF");
    EXPECT_EQ(wav_read(dir / "short.wav").error().message(), "Audio could not be read: not a WAV file");
    // Three 16-bit channels need 6 bytes per frame; an alignment of 2 is too small to hold one.
    std::string odd = wav_file({1, 3, 16000, 16}, std::string(12, '\0'), 12);
    odd.replace(32, 2, le16(2));
    write_file(dir / "odd.wav", odd);
    EXPECT_EQ(wav_read(dir / "odd.wav").error().message(),
              "Audio could not be read: invalid WAV block alignment");
}

TEST(WavInfo, CountsWholeFramesWithoutReadingThem) {
    TempDir dir;
    // Ten bytes in 4-byte stereo frames make two whole frames; the last two bytes do not count.
    write_file(dir / "a.wav", wav_file({1, 2, 22050, 16}, std::string(10, '\0'), 10));
    auto info = wav_info(dir / "a.wav");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(*info, (WavInfo{2, 22050, 2}));
}

TEST(WavPcm16, WritesTheCanonicalHeaderAndScaledSamples) {
    const std::vector<float> samples{
        1.0f, -1.0f, 2.0f, 0.5f, -0.5f, std::nanf(""), -std::numeric_limits<float>::infinity(), 0.0f};
    // Samples are clamped to -1..1 and scaled by 32767, so 2.0 gives 32767 and negative infinity
    // gives -32767. 0.5 becomes 16383.5 and rounds to 16384. NaN turns into silence.
    const std::vector<std::int16_t> stored{32767, -32767, 32767, 16384, -16384, 0, -32767, 0};
    TempDir dir;
    ASSERT_TRUE(write_wav_pcm16(dir / "o.wav", samples, 16000));
    const std::string file = read_file(dir / "o.wav");
    auto image = encode_wav_pcm16(samples, 16000);
    ASSERT_TRUE(image);
    EXPECT_EQ(file, std::string(image->begin(), image->end()));

    ASSERT_EQ(file.size(), 44 + 2 * samples.size());
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + 16 - 8 = 52 for these eight samples.
    EXPECT_EQ(u32_at(file, 4), samples.size() * 2 + 36);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    // The fmt chunk: its size, PCM, mono, sample rate, bytes per second (16000 * 2), bytes per
    // frame and bits per sample.
    EXPECT_EQ(file.substr(16, 20),
              le32(16) + le16(1) + le16(1) + le32(16000) + le32(32000) + le16(2) + le16(16));
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(u32_at(file, 40), samples.size() * 2);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(file.substr(44 + 2 * i, 2), le16(static_cast<std::uint16_t>(stored[i]))) << i;
    }
    // And back through the reader, at 32767 steps.
    auto back = wav_read(dir / "o.wav");
    ASSERT_TRUE(back);
    // Writing scales by 32767 but reading divides by 32768, so a round trip is not exact in
    // general: 1.0 would return as 32767 / 32768.
    EXPECT_EQ(back->samples[3], 16384.0f / 32768.0f);

    // No samples still make a valid image, just the 44-byte header.
    auto header = encode_wav_pcm16({}, 44100);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->size(), 44U);
}

TEST(WavPcm16, NewFilesArePrivateAndNeverReplaceAnother) {
    TempDir dir;
    const std::vector<float> samples(10000, 0.25f);
    ASSERT_TRUE(write_wav_pcm16_new(dir / "n.wav", samples, 16000));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "n.wav").c_str(), &st), 0);
    // Owner read and write only, with no access for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_EQ(st.st_size, 44 + 20000);
    EXPECT_EQ(write_wav_pcm16_new(dir / "n.wav", samples, 16000).error().kind(), AsrError::Kind::Io);
    // The link points at a name that does not exist. Following it would create the target, so the
    // link itself has to count as an existing file.
    fs::create_symlink(dir / "target", dir / "link.wav");
    EXPECT_EQ(write_wav_pcm16_new(dir / "link.wav", samples, 16000).error().kind(), AsrError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_EQ(write_wav_pcm16(dir / "z.wav", samples, 0).error().message(),
              "Audio could not be read: unsupported WAV sample rate 0");
    EXPECT_EQ(write_wav_pcm16(dir / "missing" / "z.wav", samples, 16000).error().kind(), AsrError::Kind::Io);
}

// More samples than the 32-bit size fields describe are refused, not
// written with sizes that wrap around.
TEST(WavPcm16, RefusesMoreSamplesThanTheSizeFieldsHold) {
    // The RIFF size is twice the sample count plus 36. At the limit, 2147483629 samples give
    // 4294967294, which fits in 32 bits; one more gives 4294967296, which would wrap to 0.
    const std::size_t count = wav_pcm16_max_samples + 1;
    // Address space only: the pages are never touched.
    void* pages =
        ::mmap(nullptr, count * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const std::span<const float> samples(static_cast<const float*>(pages), count);
    const std::string text =
        "Audio could not be read: too many samples for a WAV file (2147483630, at most "
        "2147483629)";
    auto image = encode_wav_pcm16(samples, 16000);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), text);
    TempDir dir;
    EXPECT_EQ(write_wav_pcm16(dir / "big.wav", samples, 16000).error().message(), text);
    // The refusal must leave no partial or empty file behind.
    EXPECT_FALSE(fs::exists(dir / "big.wav"));
    ::munmap(pages, count * sizeof(float));
}

}  // namespace
}  // namespace norv
