/*
 * Checks a WAV track writer and a WAV reader against exact bytes on disk. The writer half stores a
 * known ramp of samples, then reads the file back as raw bytes or through WavReader; chunks carry
 * on the ramp by index, so a lost, doubled or reordered sample shows up as a wrong value. Failures
 * come from a file size limit, a track grown to just under 4 GiB and a child process that kills
 * itself. The reader half assembles files from Fixture parts, one table for formats that must
 * decode and one for files that must be refused with a given message. The header fields looked at
 * most are the RIFF size at offset 4 and the data size at offset 40.
 */
#include "norv-audio/wav.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "wav_bytes.h"
#include "wav_internal.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using test::le16;
using test::le32;
using test::u32_at;

// Both bytes pass through unsigned char, because a plain char of 0x80 or more may sign-extend and
// overwrite the other half. Bytes 00 80 give 0x8000, which the last cast turns into -32768.
std::int16_t s16_at(const std::string& bytes, std::size_t offset) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[offset]) |
                                     (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// The 16-bit samples a track holds after its header.
std::vector<std::int16_t> track_samples(const std::string& file) {
    std::vector<std::int16_t> out;
    // The i + 1 test leaves out a lone last byte, and a file no longer than its header gives an
    // empty result.
    for (std::size_t i = wav_header_bytes; i + 1 < file.size(); i += 2) out.push_back(s16_at(file, i));
    return out;
}

// ASSERT macros return void, so they cannot be used in a function that returns a value. Without a
// writer there is nothing to hand back, and the whole test process stops here.
WavTrackWriter create(const fs::path& path, std::uint32_t rate = 16'000) {
    auto writer = WavTrackWriter::create(path, rate);
    if (!writer) {
        ADD_FAILURE() << writer.error().log_text();
        std::abort();
    }
    return std::move(*writer);
}

// A ramp that is exact in 16 bits: sample i is ((i % 2000) - 1000) / 32768.
std::vector<float> ramp(std::size_t from, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The remainder becomes an int before 1000 is taken off, since an unsigned subtraction
        // would wrap for the first half of each period. Index 7,999 gives 1999 - 1000 = 999, index
        // 8,000 gives -1000.
        out[i] = static_cast<float>(static_cast<int>((from + i) % 2000) - 1000) / 32768.0f;
    }
    return out;
}

// The stored form of ramp sample i. Dividing by 32768 in ramp and scaling back in the writer is
// exact, so tests can compare for equality with no tolerance.
std::int16_t ramp_value(std::size_t i) {
    return static_cast<std::int16_t>(static_cast<int>(i % 2000) - 1000);
}

// ---- writer -----------------------------------------------------------------------

TEST(WavTrackWriter, TrackWithoutSamplesIsTheBareHeader) {
    TempDir dir;
    WavTrackWriter writer = create(dir / "me.wav");
    ASSERT_TRUE(writer.finalize());
    // The RIFF size of 36 is 4 bytes of WAVE, 24 of the fmt chunk and 8 of the data chunk's own
    // header. The byte rate of 32,000 is 16,000 frames of 2 bytes.
    const std::string expected = std::string("RIFF") + le32(36) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                                 le32(16'000) + le32(32'000) + le16(2) + le16(16) + "data" + le32(0);
    EXPECT_EQ(read_file(dir / "me.wav"), expected);
    EXPECT_EQ(wav_duration_seconds(dir / "me.wav"), 0.0);
}

TEST(WavTrackWriter, HeaderIsOnDiskBeforeAnySample) {
    TempDir dir;
    // The test makes neither clips nor a, so create has to make the parent directories itself.
    WavTrackWriter writer = create(dir / "clips" / "a" / "b.wav", 44'100);
    // Read while the writer is still open and has been given nothing, so the header must have
    // reached the file in create and not in a buffer. Byte rate: 44,100 * 2 = 88,200.
    const std::string bytes = read_file(dir / "clips" / "a" / "b.wav");
    ASSERT_EQ(bytes.size(), wav_header_bytes);
    EXPECT_EQ(u32_at(bytes, 24), 44'100u);
    EXPECT_EQ(u32_at(bytes, 28), 88'200u);
}

TEST(WavTrackWriter, SamplesAreScaledRoundedAndClamped) {
    struct Case {
        float sample;
        std::int16_t stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Samples are multiplied by 32768, rounded with halves away from zero, then clamped. 1.0 would
    // become 32768 and is held at 32767; 0.5 / 32768 gives 1 and 32766.5 / 32768 gives 32767,
    // where rounding halves to even would give 0 and 32766. NaN and both infinities become 0,
    // while a huge finite value such as 1e30 still clamps to full scale.
    const std::vector<Case> cases = {
        {1.0f, 32767},
        {-1.0f, -32768},
        {0.5f, 16384},
        {-0.25f, -8192},
        {0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {inf, 0},
        {-inf, 0},
        {2.0f, 32767},
        {-2.0f, -32768},
        {1e30f, 32767},  // the product overflows float
        {1.5f / 32768.0f, 2},
        {-1.5f / 32768.0f, -2},
        {0.5f / 32768.0f, 1},
        {0.49f / 32768.0f, 0},
        {32766.5f / 32768.0f, 32767},
    };
    std::vector<float> samples;
    for (const auto& c : cases) samples.push_back(c.sample);
    TempDir dir;
    WavTrackWriter writer = create(dir / "t.wav");
    ASSERT_TRUE(writer.write(samples));
    ASSERT_TRUE(writer.finalize());
    const auto stored = track_samples(read_file(dir / "t.wav"));
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(stored[i], cases[i].stored) << "case " << i << ": " << cases[i].sample;
    }
}

TEST(WavTrackWriter, HeaderShowsTheSamplesWhileTheTrackIsWritten) {
    TempDir dir;
    const fs::path path = dir / "others.wav";
    WavTrackWriter writer = create(path);
    // 7,999 samples are 15,998 bytes, two short of the 16,000 at which the header is rewritten, so
    // the size on disk is still 0. The single sample that follows crosses the mark.
    ASSERT_TRUE(writer.write(ramp(0, 7'999)));
    EXPECT_EQ(u32_at(read_file(path), 40), 0u);

    ASSERT_TRUE(writer.write(ramp(7'999, 1)));
    std::string bytes = read_file(path);
    EXPECT_EQ(u32_at(bytes, 4), 16'036u);
    EXPECT_EQ(u32_at(bytes, 40), 16'000u);
    // The samples must be in the file by the time the header counts them; a header ahead of its
    // data would promise bytes that are not there.
    EXPECT_EQ(bytes.size(), wav_header_bytes + 16'000);

    // Another process reading the track now sees every sample so far.
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(reader->frames(), 8'000u);
    std::vector<std::int32_t> ints(8'000);
    ASSERT_EQ(reader->read(std::span<std::int32_t>(ints)), 8'000u);
    for (std::size_t i = 0; i < ints.size(); ++i) ASSERT_EQ(ints[i], ramp_value(i)) << i;

    // The next rewrite waits for another 16,000 bytes.
    ASSERT_TRUE(writer.write(ramp(8'000, 7'999)));
    EXPECT_EQ(u32_at(read_file(path), 40), 16'000u);
    ASSERT_TRUE(writer.write(ramp(15'999, 1)));
    EXPECT_EQ(u32_at(read_file(path), 40), 32'000u);
}

TEST(WavTrackWriter, ChunksOfEverySizeLandInOrder) {
    // Small chunks go through the buffer, chunks of 64 KiB or more straight
    // to the file; the file must not tell the two apart.
    TempDir dir;
    const fs::path path = dir / "t.wav";
    WavTrackWriter writer = create(path);
    // 32,767 samples are 65,534 bytes, just below 64 KiB, and 32,768 are exactly 64 KiB, so both
    // sides of the switch are covered. Small chunks stand before and after the large ones: bytes
    // still in the buffer have to go out before a direct write, or the order would break.
    const std::vector<std::size_t> chunks = {1, 319, 320, 32'767, 32'768, 40'000, 7, 65'536, 3};
    std::size_t total = 0;
    for (std::size_t n : chunks) {
        ASSERT_TRUE(writer.write(ramp(total, n)));
        total += n;
    }
    EXPECT_EQ(writer.data_bytes(), 2 * total);
    EXPECT_EQ(writer.samples_written(), total);
    ASSERT_TRUE(writer.finalize());
    const std::string bytes = read_file(path);
    EXPECT_EQ(u32_at(bytes, 40), 2 * total);
    EXPECT_EQ(u32_at(bytes, 4), 2 * total + 36);
    const auto stored = track_samples(bytes);
    ASSERT_EQ(stored.size(), total);
    for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(stored[i], ramp_value(i)) << i;
}

TEST(WavTrackWriter, FinalisedWriterIgnoresFurtherWork) {
    TempDir dir;
    WavTrackWriter writer = create(dir / "t.wav");
    ASSERT_TRUE(writer.write(ramp(0, 10)));
    ASSERT_TRUE(writer.finalize());
    EXPECT_TRUE(writer.finalize());
    // A write after finalize reports success but stores nothing: the count stays at the first 10
    // samples, 20 bytes, and the file does not grow.
    EXPECT_TRUE(writer.write(ramp(0, 10)));
    EXPECT_TRUE(writer.finalised());
    EXPECT_EQ(writer.data_bytes(), 20u);
    EXPECT_EQ(read_file(dir / "t.wav").size(), wav_header_bytes + 20);
}

TEST(WavTrackWriter, WriterThatGoesUnfinalisedIsFinalised) {
    TempDir dir;
    {
        WavTrackWriter writer = create(dir / "t.wav");
        ASSERT_TRUE(writer.write(ramp(0, 100)));
        // Both objects die at the end of the block, moved first and the emptied writer last. The
        // emptied one must leave the file alone, or it could undo the final header, which has to
        // show all 200 samples as 400 bytes.
        WavTrackWriter moved = std::move(writer);
        ASSERT_TRUE(moved.write(ramp(100, 100)));
    }
    const std::string bytes = read_file(dir / "t.wav");
    EXPECT_EQ(u32_at(bytes, 40), 400u);
    EXPECT_EQ(track_samples(bytes).size(), 200u);
}

TEST(WavTrackWriter, ChunkPastTheSizeLimitIsRefusedWhole) {
    TempDir dir;
    const fs::path path = dir / "long.wav";
    WavTrackWriter writer = create(path);
    // 4,294,967,240 bytes: 10 short of the largest even size.
    wav_track_grow_for_test(writer, wav_max_data_bytes - 11);
    // The limit is 4,294,967,251 data bytes, an odd number, so whole 16-bit samples can fill at
    // most 4,294,967,250.
    ASSERT_EQ(writer.data_bytes(), 4'294'967'240u);

    // Six samples are 12 bytes and would end at 4,294,967,252, one past the limit. The chunk is
    // refused as a whole, with no leading part stored, so the count stays put.
    auto refused = writer.write(ramp(0, 6));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "WAV track reached the 4 GiB RIFF limit; further audio is not recorded");
    EXPECT_EQ(writer.data_bytes(), 4'294'967'240u);

    // A refusal does not end the track: five samples still fit and land exactly on 4,294,967,250.
    // After that even one sample is too many, and finalize still works.
    ASSERT_TRUE(writer.write(ramp(0, 5)));
    EXPECT_EQ(writer.data_bytes(), 4'294'967'250u);
    EXPECT_FALSE(writer.write(ramp(0, 1)));
    ASSERT_TRUE(writer.finalize());

    // Only the header and the last 10 bytes are read back, as read_file would load more than 4 GiB
    // into memory.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), wav_header_bytes + 4'294'967'250u);
    brund::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char head[wav_header_bytes];
    ASSERT_EQ(::pread(fd.get(), head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    const std::string header(head, sizeof head);
    // The data size plus 36. It still fits in 32 bits, with 9 to spare, which is why the limit
    // lies below 4 GiB.
    EXPECT_EQ(u32_at(header, 4), 4'294'967'286u);
    EXPECT_EQ(u32_at(header, 40), 4'294'967'250u);
    char tail[10];
    ASSERT_EQ(::pread(fd.get(), tail, sizeof tail, st.st_size - 10), 10);
    // The tail holds ramp samples 0 to 4 from the accepted chunk, which shows that the refused
    // chunks left no bytes behind.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s16_at(std::string(tail, 10), 2 * i), ramp_value(i));
}

TEST(WavTrackWriter, PathsTheSystemCannotTakeAreErrors) {
    TempDir dir;
    // A plain file stands where the path needs a directory, so the parent cannot be made.
    write_file(dir / "file", "x");
    auto under_file = WavTrackWriter::create(dir / "file" / "t.wav", 16'000);
    ASSERT_FALSE(under_file);
    EXPECT_NE(under_file.error().code, 0);
    // The explicit length of 6 keeps the NUL inside the name. Passed on as a C string the path
    // would end at "t", so the test also checks that no such file has appeared.
    auto with_nul = WavTrackWriter::create(dir / std::string("t\0.wav", 6), 16'000);
    ASSERT_FALSE(with_nul);
    EXPECT_FALSE(fs::exists(dir / "t"));
}

// A limit on file sizes makes the disk refuse bytes from a chosen size on.
class FileSizeLimit {
public:
    // The limit holds for the whole process and each file it writes, so keep the object in a
    // narrow scope. A write that crosses the limit is cut to the bytes that fit, and one that
    // starts at the limit fails with EFBIG.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // The default action of SIGXFSZ ends the process. Ignoring it lets the write return EFBIG
        // to the code under test.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
};

TEST(WavTrackWriter, FailedFinaliseClosesAndKeepsTheLastHeader) {
    TempDir dir;
    const fs::path path = dir / "t.wav";
    WavTrackWriter writer = create(path);
    {
        // The first 16,000 bytes fit, with 100 to spare. The next 1,000 samples are 2,000 bytes,
        // too few for a header update, so they wait in the buffer and that write succeeds; the
        // error appears only when finalize tries to flush them.
        FileSizeLimit limit(wav_header_bytes + 16'100);
        ASSERT_TRUE(writer.write(ramp(0, 8'000)));  // header rewritten at 16,000 bytes
        ASSERT_TRUE(writer.write(ramp(8'000, 1'000)));
        auto finalised = writer.finalize();
        ASSERT_FALSE(finalised);
        EXPECT_EQ(finalised.error().code, EFBIG);
    }
    // The writer counts as finalised even though the flush failed, so a second finalize is a
    // harmless success and does not try again.
    EXPECT_TRUE(writer.finalised());
    EXPECT_TRUE(writer.finalize());
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader);
    // The reader goes by the last header that was written, 16,000 bytes, so the samples lost in
    // the failed flush do not make the track unreadable.
    EXPECT_EQ(reader->frames(), 8'000u);
}

TEST(WavTrackWriter, AWriteThatFailsPartWayLeavesTheFileAsItsHeaderSays) {
    struct Case {
        const char* what;
        // 9,000 samples are 18,000 bytes: below 64 KiB, so buffered, but enough to reach the next
        // header update and force a flush inside write. 40,000 samples are 80,000 bytes and go
        // straight to the file.
        std::size_t second_chunk;  // samples after 8,000 that fill the header's first update
        bool finalise_fails;       // bytes that could not be written are still buffered
    };
    const Case cases[] = {
        {"through the buffer", 9'000, true},
        {"straight to the file", 40'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir / "t.wav";
        WavTrackWriter writer = create(path);
        // An ASSERT in a lambda leaves only the lambda, so the test goes on after a failure here.
        auto header_matches_file = [&] {
            const std::string bytes = read_file(path);
            ASSERT_GE(bytes.size(), wav_header_bytes);
            EXPECT_EQ(u32_at(bytes, 40), bytes.size() - wav_header_bytes);
            EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
        };
        {
            // Room for the first 16,000 bytes and a little more.
            FileSizeLimit limit(wav_header_bytes + 16'000 + 1'000);
            ASSERT_TRUE(writer.write(ramp(0, 8'000)));
            auto failed = writer.write(ramp(8'000, c.second_chunk));
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().code, EFBIG);
            // The limit lets 1,000 bytes of the second chunk through before the error. The file
            // must nevertheless end where its header says, at 16,000 data bytes, so the writer has
            // to take that partial chunk off again.
            header_matches_file();
            // With buffered bytes left over, finalize retries them under the same limit and fails.
            // After a direct write nothing is pending, so it succeeds.
            EXPECT_EQ(writer.finalize().has_value(), !c.finalise_fails);
        }
        header_matches_file();
        EXPECT_EQ(u32_at(read_file(path), 40), 16'000u);
    }
}

TEST(WavTrackWriter, FailureOnDropIsLogged) {
    TempDir dir;
    const fs::path path = dir / "t.wav";
    brund::test::LogCapture log;
    {
        FileSizeLimit limit(wav_header_bytes + 10);
        // Declared after the limit and so destroyed before it: the finalise on drop runs while the
        // limit still holds. The 200 bytes of samples fit in the buffer, which is why write
        // reports no error.
        WavTrackWriter writer = create(path);
        ASSERT_TRUE(writer.write(ramp(0, 100)));
    }
    EXPECT_EQ(log.text(), "[warning] WAV writer for " + path.string() +
                              " not finalised on drop: File too large (os error 27)\n");
}

// Writes a track in 20 ms chunks, then dies without any clean-up.
NORV_TEST_CHILD_MODE(wav_writer_killed) {
    auto writer = WavTrackWriter::create(arguments.at(0), 16'000);
    if (!writer) return 1;
    // 320 samples are 20 ms at 16 kHz. The last pass starts at 99,840, so 313 chunks make 100,160
    // samples.
    for (std::size_t done = 0; done < 100'000; done += 320) {
        if (!writer->write(ramp(done, 320))) return 1;
    }
    ::raise(SIGKILL);
    // SIGKILL cannot be caught or ignored, so no destructor finalises the track and control does
    // not get here; the function still needs a return value.
    return 0;
}

TEST(WavTrackWriter, TrackOfAKilledWriterReadsUpToItsLastHeaderUpdate) {
    TempDir dir;
    const fs::path path = dir / "me.wav";
    auto child = brund::test::start_child("wav_writer_killed", {path.string()});
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    // Insisting on the signal tells a real kill from the exit code 1 the child gives when create
    // or write fails.
    ASSERT_EQ(*status, brund::ExitStatus::killed_by(SIGKILL));

    // 100,160 samples were appended; the header was last rewritten at
    // 192,000 bytes, and what came after it was still in the buffer.
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    // A chunk is 640 bytes, so 25 chunks make one 16,000-byte step. The 200,320 bytes appended
    // pass the twelfth step at 192,000 but not the next at 208,000, which leaves 96,000 frames, or
    // 6 seconds.
    EXPECT_EQ(reader->frames(), 96'000u);
    auto samples = reader->read_float_frames(reader->frames());
    ASSERT_TRUE(samples);
    for (std::size_t i = 0; i < samples->size(); ++i) {
        ASSERT_EQ((*samples)[i], static_cast<float>(ramp_value(i)) / 32768.0f) << i;
    }
    EXPECT_EQ(wav_duration_seconds(path), 6.0);
}

// ---- reader ------------------------------------------------------------------------

// A WAV file from its parts: fmt fields, data, and chunks to put around them.
struct Fixture {
    std::uint16_t code = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16'000;
    // Set by hand and not worked out from channels and bits, so a test can make the fields
    // contradict each other. Change it along with them for a valid file.
    std::uint16_t block_align = 2;
    std::uint16_t bits = 16;
    std::string fmt_extra;  // after the 16 bytes
    std::string data;
    // This and before_data take whole chunks, with id, size and any pad byte; bytes() inserts them
    // as they are.
    std::string before_fmt;
    std::string before_data;
    // When unset, the true size of data is declared. Setting it changes only the number in the
    // header, not the bytes that follow.
    std::optional<std::uint32_t> declared_data_size;

    // The chunk size is taken from the body, so 2 bytes of fmt_extra give a chunk of 18 and the 24
    // bytes of extensible() one of 40.
    std::string fmt_chunk() const {
        std::string body = le16(code) + le16(channels) + le32(rate) + le32(rate * block_align) +
                           le16(block_align) + le16(bits) + fmt_extra;
        return "fmt " + le32(static_cast<std::uint32_t>(body.size())) + body;
    }
    std::string bytes() const {
        std::string body = "WAVE" + before_fmt + fmt_chunk() + before_data + "data" +
                           le32(declared_data_size.value_or(static_cast<std::uint32_t>(data.size()))) + data;
        return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
    }
};

// The 22 counts what follows it: 2 + 4 + 16 bytes. Only the first two bytes of the GUID carry the
// format code; the other 14 are filler, so cases that decode with it show that the reader does not
// depend on them.
std::string extensible(std::uint16_t sub_format) {
    // Extension size, valid bits, channel mask, then the sub-format GUID.
    return le16(22) + le16(0) + le32(0) + le16(sub_format) + std::string(14, '\x01');
}

// The bytes are copied in the machine's own order, so this and doubles() match the file format on
// a little-endian host.
std::string floats(std::initializer_list<float> values) {
    std::string out;
    for (float v : values) {
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    return out;
}

std::string doubles(std::initializer_list<double> values) {
    std::string out;
    for (double v : values) {
        char b[8];
        std::memcpy(b, &v, 8);
        out.append(b, 8);
    }
    return out;
}

// Takes raw little-endian bytes, not samples, so a caller can also end the data in the middle of a
// frame.
Fixture pcm16(std::string data) {
    Fixture f;
    f.data = std::move(data);
    return f;
}

struct WavReadCase {
    const char* what;
    Fixture file;
    std::uint16_t channels;
    WavEncoding encoding;
    std::vector<float> samples;        // interleaved
    // An empty list for float data does not mean no samples: there the integer read itself must be
    // refused.
    std::vector<std::int32_t> values;  // empty for float data
};

std::vector<WavReadCase> read_cases() {
    std::vector<WavReadCase> cases;
    cases.push_back({"16-bit mono",
                     pcm16(le16(0) + le16(16'384) + le16(0x8000)),
                     1,
                     WavEncoding::Int,
                     {0.0f, 0.5f, -1.0f},
                     {0, 16'384, -32'768}});
    {
        Fixture f;
        f.block_align = 1;
        f.bits = 8;
        // 128 is the zero line of 8-bit audio: 0x80 gives 0, 0xff gives 127 and 0x00 gives -128.
        // The explicit length keeps the NUL byte in the string.
        f.data = std::string("\x80\xff\x00", 3);
        cases.push_back({"8-bit samples are unsigned",
                         f,
                         1,
                         WavEncoding::Int,
                         {0.0f, 127.0f / 128.0f, -1.0f},
                         {0, 127, -128}});
    }
    {
        Fixture f;
        f.channels = 2;
        f.block_align = 6;
        f.bits = 24;
        // Three bytes per sample, lowest first: 00 00 40 is 0x400000 = 4,194,304, half of
        // 8,388,608. 00 00 c0 has its top bit set and must be sign-extended to -4,194,304, and ff
        // ff ff is -1.
        f.data = std::string("\x00\x00\x40\x00\x00\xc0\xff\xff\xff\x01\x00\x00", 12);
        cases.push_back({"24-bit stereo",
                         f,
                         2,
                         WavEncoding::Int,
                         {0.5f, -0.5f, -1.0f / 8'388'608.0f, 1.0f / 8'388'608.0f},
                         {4'194'304, -4'194'304, -1, 1}});
    }
    {
        Fixture f;
        f.block_align = 4;
        f.bits = 32;
        f.data = le32(0x40000000) + le32(0x80000000);
        cases.push_back({"32-bit integers", f, 1, WavEncoding::Int, {0.5f, -1.0f}, {1 << 30, INT32_MIN}});
    }
    {
        Fixture f;
        f.code = 3;
        f.channels = 2;
        f.block_align = 8;
        f.bits = 32;
        f.data = floats({0.5f, -0.5f, 1.0f, 0.0f});
        cases.push_back({"32-bit float stereo", f, 2, WavEncoding::Float, {0.5f, -0.5f, 1.0f, 0.0f}, {}});
    }
    {
        Fixture f;
        f.code = 3;
        f.block_align = 8;
        f.bits = 64;
        // Doubles beyond the range of float come out as infinities, not as the largest float.
        f.data = doubles({0.25, -1.0 / 3.0, 1e300, -1e300});
        const float inf = std::numeric_limits<float>::infinity();
        cases.push_back({"64-bit floats are narrowed, saturating",
                         f,
                         1,
                         WavEncoding::Float,
                         {0.25f, static_cast<float>(-1.0 / 3.0), inf, -inf},
                         {}});
    }
    {
        Fixture f = pcm16(le16(1000));
        // 0xFFFE says that the real format code is in the extension, here 1 for integers; the next
        // case puts 3 there for floats.
        f.code = 0xFFFE;
        f.fmt_extra = extensible(1);
        cases.push_back({"extensible integers", f, 1, WavEncoding::Int, {1000.0f / 32768.0f}, {1000}});
    }
    {
        Fixture f;
        f.code = 0xFFFE;
        f.block_align = 4;
        f.bits = 32;
        f.fmt_extra = extensible(3);
        f.data = floats({-0.75f});
        cases.push_back({"extensible floats", f, 1, WavEncoding::Float, {-0.75f}, {}});
    }
    {
        Fixture f = pcm16(le16(7));
        f.fmt_extra = le16(0);
        cases.push_back({"fmt chunk of 18 bytes", f, 1, WavEncoding::Int, {7.0f / 32768.0f}, {7}});
    }
    {
        Fixture f = pcm16(le16(5) + le16(6));
        f.before_fmt = "LIST" + le32(4) + "INFO";
        // The size says 3, but chunks start on even offsets, so a fourth byte follows. A reader
        // that skipped only 3 would look for the next id one byte early and miss the data chunk.
        f.before_data = "odd " + le32(3) + "abc" + '\0';
        cases.push_back({"odd chunk with its pad byte",
                         f,
                         1,
                         WavEncoding::Int,
                         {5.0f / 32768.0f, 6.0f / 32768.0f},
                         {5, 6}});
    }
    // Five bytes are present. A size of 0 with bytes after it, the largest size and a size that is
    // merely too big all come down to what the file holds, then to whole frames: 4 bytes, 2
    // samples.
    for (std::uint32_t declared : {0u, 0xFFFFFFFFu, 1000u}) {
        Fixture f = pcm16(le16(1) + le16(2) + "\x03");  // and half a frame
        f.declared_data_size = declared;
        cases.push_back({"data size cut to the end of the file",
                         f,
                         1,
                         WavEncoding::Int,
                         {1.0f / 32768.0f, 2.0f / 32768.0f},
                         {1, 2}});
    }
    {
        Fixture f = pcm16(le16(1) + le16(2) + le16(3));
        f.declared_data_size = 4;
        cases.push_back({"bytes after the declared size are not samples",
                         f,
                         1,
                         WavEncoding::Int,
                         {1.0f / 32768.0f, 2.0f / 32768.0f},
                         {1, 2}});
    }
    cases.push_back({"empty data chunk", pcm16(""), 1, WavEncoding::Int, {}, {}});
    {
        Fixture f;
        f.channels = 2;
        // 6 bytes over 2 channels make 3 per sample, though 20 bits are declared. Values are
        // scaled as 24-bit numbers: 0x200000 / 8,388,608 = 0.25.
        f.block_align = 6;  // 3 bytes per sample
        f.bits = 20;
        f.data = std::string("\x00\x00\x40\x00\x00\x20", 6);
        cases.push_back({"samples sized by the block align",
                         f,
                         2,
                         WavEncoding::Int,
                         {0.5f, 0.25f},
                         {4'194'304, 2'097'152}});
    }
    return cases;
}

TEST(WavReader, ReadsEverySampleFormat) {
    TempDir dir;
    for (const WavReadCase& c : read_cases()) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "in.wav";
        write_file(path, c.file.bytes());
        auto reader = WavReader::open(path);
        ASSERT_TRUE(reader) << reader.error().message();
        EXPECT_EQ(reader->channels(), c.channels);
        EXPECT_EQ(reader->sample_rate(), c.file.rate);
        EXPECT_EQ(reader->bits_per_sample(), c.file.bits);
        EXPECT_EQ(reader->encoding(), c.encoding);
        EXPECT_EQ(reader->total_samples(), c.samples.size());
        EXPECT_EQ(reader->frames(), c.samples.size() / c.channels);

        auto samples = reader->read_float_frames(reader->frames());
        ASSERT_TRUE(samples) << samples.error().message();
        EXPECT_EQ(*samples, c.samples);

        // The float read left the position at the end, so without this the integer read would find
        // nothing.
        ASSERT_TRUE(reader->seek(0));
        // Four spare slots give the read room to run past the data; it must stop at the last
        // frame.
        std::vector<std::int32_t> values(c.samples.size() + 4);
        auto read = reader->read(std::span<std::int32_t>(values));
        if (c.encoding == WavEncoding::Float) {
            ASSERT_FALSE(read);
            EXPECT_FALSE(read.error().is_io());
        } else {
            ASSERT_TRUE(read) << read.error().message();
            // read counts frames, not samples, hence the factor of the channel count.
            values.resize(*read * c.channels);
            EXPECT_EQ(values, c.values);
        }
    }
}

TEST(WavReader, RefusesWhatItCannotRead) {
    struct Refusal {
        std::string bytes;
        std::string message;
    };
    // Starts from a valid file with one sample, so the refusal can come only from what the change
    // did.
    auto with = [](auto change) {
        Fixture f = pcm16(le16(1));
        change(f);
        return f.bytes();
    };
    // 44 bytes long. Cut at 30, it ends 10 bytes into the 16 of the fmt body, which is told apart
    // from a fmt chunk that declares fewer than 16.
    const std::string header = pcm16("").bytes();
    const std::vector<Refusal> cases = {
        {"", "not a WAV file"},
        {"RIFF" + le32(4) + "WAV", "not a WAV file"},
        {"RIFX" + le32(4) + "WAVE", "not a RIFF/WAVE file"},
        {"RIFF" + le32(4) + "AVI ", "not a RIFF/WAVE file"},
        {"RIFF" + le32(4) + "WAVE", "WAV file has no data chunk"},
        {"RIFF" + le32(4) + "WAVEfmt " + le32(0) + "data" + le32(0), "invalid fmt chunk"},
        {"RIFF" + le32(4) + "WAVEfmt " + le32(14) + std::string(14, '\x01') + "data" + le32(0),
         "invalid fmt chunk"},
        {header.substr(0, 30), "truncated fmt chunk"},
        {with([](Fixture& f) { f.code = 2; }), "unsupported WAV encoding 2"},
        {with([](Fixture& f) {
             f.code = 0xFFFE;
             // 16 + 8 bytes leave no sub-format to read, so the message names the outer code,
             // 65534. With a full extension, as in the next case, it names the sub-format.
             f.fmt_extra = le16(0) + le16(0) + le32(0);  // 24 bytes: no sub-format
         }),
         "unsupported WAV encoding 65534"},
        {with([](Fixture& f) {
             f.code = 0xFFFE;
             f.fmt_extra = extensible(6);
         }),
         "unsupported WAV encoding 6"},
        {"RIFF" + le32(4) + "WAVEdata" + le32(2) + le16(1) + pcm16("").fmt_chunk(),
         "WAV data before fmt chunk"},
        {with([](Fixture& f) { f.channels = 0; }), "invalid WAV format"},
        {with([](Fixture& f) { f.rate = 0; }), "invalid WAV format"},
        {with([](Fixture& f) { f.block_align = 0; }), "invalid WAV format"},
        {"RIFF" + le32(4) + "WAVE" + pcm16("").fmt_chunk() + "LIST" + le32(100) + "xy",
         "WAV file has no data chunk"},
        {with([](Fixture& f) {
             // One byte per frame cannot be shared out among two channels, so no sample size
             // follows from it.
             f.channels = 2;
             f.block_align = 1;
         }),
         "invalid WAV block alignment"},
        {with([](Fixture& f) {
             // The block alignment is consistent here; it is the 5-byte sample that has no
             // decoder.
             f.block_align = 5;
             f.bits = 40;
         }),
         "unsupported WAV sample size 40 bits"},
        {with([](Fixture& f) { f.code = 3; }), "unsupported WAV sample size 16 bits"},
    };
    TempDir dir;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.message);
        write_file(dir / "in.wav", c.bytes);
        auto reader = WavReader::open(dir / "in.wav");
        ASSERT_FALSE(reader);
        EXPECT_FALSE(reader.error().is_io());
        EXPECT_EQ(reader.error().message(), c.message);
        EXPECT_EQ(wav_duration_seconds(dir / "in.wav"), std::nullopt);
    }
}

TEST(WavReader, MissingFileIsAnIoError) {
    TempDir dir;
    auto reader = WavReader::open(dir / "none.wav");
    ASSERT_FALSE(reader);
    ASSERT_TRUE(reader.error().is_io());
    EXPECT_EQ(reader.error().io_error()->code, ENOENT);
    EXPECT_EQ(wav_duration_seconds(dir / "none.wav"), std::nullopt);
}

TEST(WavReader, SeeksAndReadsInBlocks) {
    // Longer than the read buffer, stereo, read in pieces that do not divide it.
    TempDir dir;
    constexpr std::size_t frames = 50'000;
    Fixture f;
    f.channels = 2;
    f.block_align = 4;
    for (std::size_t i = 0; i < frames; ++i) {
        // The left channel repeats every 2,000 frames and the right every 30,000, so swapped
        // channels or a position wrong by a whole ramp period are noticed. Both stay within 16
        // bits.
        f.data +=
            le16(static_cast<std::uint16_t>(ramp_value(i))) + le16(static_cast<std::uint16_t>(i % 30'000));
    }
    write_file(dir / "in.wav", f.bytes());
    auto reader = WavReader::open(dir / "in.wav");
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->frames(), frames);

    ASSERT_TRUE(reader->seek(12'345));
    std::vector<std::int32_t> out(2 * 20'000 + 1);  // the odd sample stays unused
    std::size_t at = 12'345;
    // Advances by what read returned, since a read may give fewer frames than fit. The check for
    // more than 0 keeps a stalled reader from looping for ever.
    while (at < frames) {
        auto read = reader->read(std::span<std::int32_t>(out));
        ASSERT_TRUE(read);
        ASSERT_GT(*read, 0u);
        for (std::size_t k = 0; k < *read; ++k, ++at) {
            ASSERT_EQ(out[2 * k], ramp_value(at)) << at;
            ASSERT_EQ(out[2 * k + 1], static_cast<std::int32_t>(at % 30'000)) << at;
        }
        EXPECT_EQ(reader->position(), at);
    }
    // At the end of the data a read gives 0 frames and no error.
    EXPECT_EQ(reader->read(std::span<std::int32_t>(out)), 0u);

    ASSERT_TRUE(reader->seek(frames - 3));
    // Asking for more than is left shortens the result: 3 stereo frames are 6 samples.
    auto tail = reader->read_float_frames(10);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), 6u);
    // The position just past the last frame is valid, as the end; one further is refused, and not
    // as an I/O error.
    EXPECT_TRUE(reader->seek(frames));
    auto past = reader->seek(frames + 1);
    ASSERT_FALSE(past);
    EXPECT_FALSE(past.error().is_io());
}

TEST(WavReader, FileThatEndsBeforeItsSamplesIsAnIoError) {
    TempDir dir;
    const fs::path path = dir / "in.wav";
    Fixture f;
    for (int i = 0; i < 100; ++i) f.data += le16(static_cast<std::uint16_t>(i));
    write_file(path, f.bytes());
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader);
    // The file shrinks under an open reader whose header still promises 100 samples. 60 whole
    // samples and one odd byte remain.
    ASSERT_EQ(::truncate(path.c_str(), 44 + 2 * 60 + 1), 0);

    std::vector<float> out(100);
    auto read = reader->read(std::span<float>(out));
    // The first read hands over the 60 samples it could get, and the error comes with the next
    // one. Callers of read must therefore go on until 0 or an error to notice a short file.
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 60u);
    auto more = reader->read(std::span<float>(out));
    ASSERT_FALSE(more);
    EXPECT_TRUE(more.error().is_io());
    EXPECT_EQ(audio_error_from_wav_reader(more.error()).kind(), AudioError::Kind::Io);

    ASSERT_TRUE(reader->seek(0));
    // read_float_frames gives no partial result in this case: the 60 readable samples are dropped
    // and the call fails.
    auto whole = reader->read_float_frames(100);
    ASSERT_FALSE(whole);
    EXPECT_TRUE(whole.error().is_io());
}

TEST(WavReader, ReadsAFileOpenedByTheCaller) {
    TempDir dir;
    write_file(dir / "in.wav", pcm16(le16(3)).bytes());
    brund::UniqueFd fd(::open((dir / "in.wav").c_str(), O_RDONLY | O_CLOEXEC));
    // Runs first on the same descriptor, so from_file must find the same header wherever this call
    // left the file offset.
    auto header = wav_header_read(fd.get());
    ASSERT_TRUE(header);
    // 12 bytes of RIFF and WAVE, 24 of fmt and 8 of the data chunk's header.
    EXPECT_EQ(header->data_offset, 44u);
    EXPECT_EQ(header->data_len, 2u);
    auto reader = WavReader::from_file(std::move(fd));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header(), *header);
}

TEST(WavDuration, IsWholeFramesOverTheRate) {
    TempDir dir;
    Fixture stereo;
    stereo.channels = 2;
    stereo.block_align = 4;
    stereo.rate = 8'000;
    // 12,000 frames of 4 bytes plus 3 bytes that make no frame: 12,000 / 8,000 = 1.5 seconds
    // exactly.
    stereo.data = std::string(4 * 12'000 + 3, '\0');
    write_file(dir / "a.wav", stereo.bytes());
    EXPECT_EQ(wav_duration_seconds(dir / "a.wav"), 1.5);
    write_file(dir / "b.wav", "not audio at all");
    EXPECT_EQ(wav_duration_seconds(dir / "b.wav"), std::nullopt);
}

}  // namespace
}  // namespace norv
