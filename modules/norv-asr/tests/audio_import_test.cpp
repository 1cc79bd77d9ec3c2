/*
 * Checks the import of audio files into 16 kHz mono WAV, and the direct M4A and WAV readers,
 * against files the ffmpeg program encodes during the test. The usual input is a 440 Hz tone of
 * known level, so a decoded result can be judged by its frequency, level and length where a lossy
 * codec rules out exact samples. Other tests cover refusals, the length limit, cancellation,
 * damaged packets and the ownership of converted files. Each test works in its own TempDir; ffmpeg
 * with the encoders named here must be installed, or the setup assertions fail.
 */
#include "norv-asr/audio_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/m4a.h"
#include "norv-asr/speech_resample.h"
#include "norv-asr/wav_input.h"

namespace norv {
namespace {

// A gate that returns true cancels the work; this one lets a read run to its end.
const ShutdownGate import_never_cancelled = [] { return false; };

namespace fs = std::filesystem;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;

// Runs the ffmpeg program quietly; false when it fails.
bool ffmpeg(const std::vector<std::string>& arguments) {
    // With -nostdin ffmpeg cannot ask before overwriting, so -y is needed where a test encodes to
    // the same name again.
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return brund::test::run_program(command).has_value();
}

// `seconds` of a 440 Hz tone at level 1/8 (ffmpeg's sine source) at `rate`,
// the same on each of `channels` channels, encoded with `codec_args` into `out`.
bool make_tone(const fs::path& out, std::uint32_t rate, int channels, std::vector<std::string> codec_args,
               double seconds = 2.0) {
    // Copying the one source channel to all the others means that averaging them down to mono
    // should leave the level unchanged, so the same expected RMS serves mono, stereo and 5.1. A
    // channel count other than 1 or 2 gives 5.1.
    std::vector<std::string> args{
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds),
        "-af",
        channels == 1   ? "anull"
        : channels == 2 ? "pan=stereo|c0=c0|c1=c0"
                        : "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"};
    // ffmpeg applies options to the file that follows them, so the codec arguments have to stand
    // after the input and before the output path.
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(out.string());
    return ffmpeg(args);
}

// Frequency from the zero crossings, level as RMS, over the middle of the signal.
struct Tone {
    double frequency = 0;
    double rms = 0;
};

// Only the middle half counts, which keeps codec padding and resampler edges out. A sine crosses
// zero twice per period: 2 s at 16 kHz are measured from sample 8000 to 24000, one second, where
// 880 crossings give 440 Hz. The signal must not be empty, or the divisions have no meaningful
// result.
Tone measure(std::span<const float> samples, std::uint32_t rate) {
    const std::size_t from = samples.size() / 4;
    const std::size_t to = samples.size() * 3 / 4;
    int crossings = 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
        // Zero counts as positive, so a sample of exactly 0 between two signs adds one crossing
        // and not two.
        if (i > from && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    const double seconds = static_cast<double>(to - from) / rate;
    return {crossings / 2.0 / seconds, std::sqrt(sum / static_cast<double>(to - from))};
}

// The RMS of a sine is its peak divided by the square root of 2, here about 0.0884.
const double tone_rms = 0.125 / std::sqrt(2.0);

struct Format {
    const char* name;
    const char* extension;
    std::uint32_t rate;
    int channels;
    std::vector<std::string> codec;
    double tolerance = 0.01;  // of the level
};

// The lossy codecs may miss the level by 10 %; PCM and FLAC keep the default of 1 %. The rates lie
// on both sides of 16 kHz, so the resampler has to work upwards as well as downwards.
const std::vector<Format>& formats() {
    static const std::vector<Format> all{
        {"AAC in M4A, stereo", "m4a", 48000, 2, {"-c:a", "aac", "-b:a", "128k"}, 0.1},
        {"MP3", "mp3", 44100, 1, {"-c:a", "libmp3lame", "-b:a", "128k"}, 0.1},
        {"FLAC", "flac", 44100, 2, {"-c:a", "flac"}},
        {"Opus in Ogg", "ogg", 48000, 1, {"-c:a", "libopus", "-b:a", "96k"}, 0.1},
        {"WAV 16-bit", "wav", 44100, 1, {"-c:a", "pcm_s16le"}},
        {"WAV 24-bit (extensible)", "wav", 48000, 2, {"-c:a", "pcm_s24le"}},
        {"WAV float", "wav", 22050, 1, {"-c:a", "pcm_f32le"}},
        {"WAV 5.1", "wav", 48000, 6, {"-c:a", "pcm_s16le"}},
        {"WAV 8 kHz", "wav", 8000, 1, {"-c:a", "pcm_s16le"}},
        {"WAV 96 kHz", "wav", 96000, 1, {"-c:a", "pcm_s32le"}},
        {"AIFF", "aiff", 32000, 1, {"-c:a", "pcm_s16be"}},
        {"CAF", "caf", 44100, 1, {"-c:a", "pcm_s16le"}},
        {"AAC in ADTS", "aac", 44100, 1, {"-c:a", "aac", "-b:a", "128k"}, 0.1},
    };
    return all;
}

// Expects the 2 s tone at 16 kHz. The length may be off by 1600 samples, or 0.1 s, which leaves
// room for codec delay and padding. A failed ASSERT leaves only this helper; the calling test goes
// on.
void expect_tone(std::span<const float> samples, const char* name, double tolerance) {
    ASSERT_NEAR(static_cast<double>(samples.size()), 2.0 * 16000, 16000 * 0.1) << name;
    const Tone tone = measure(samples, 16000);
    EXPECT_NEAR(tone.frequency, 440.0, 2.0) << name;
    EXPECT_NEAR(tone.rms, tone_rms, tone_rms * tolerance) << name;
}

TEST(AudioImport, EveryListedContainerComesBackAsTheSameToneAt16kHz) {
    TempDir dir;
    fs::create_directory(dir / "out");
    for (const Format& f : formats()) {
        const fs::path in = dir / (std::string("in.") + f.extension);
        ASSERT_TRUE(make_tone(in, f.rate, f.channels, f.codec)) << f.name;
        auto imported = audio_import(in, dir / "out", nullptr);
        ASSERT_TRUE(imported) << f.name << ": " << imported.error().message();
        EXPECT_EQ(imported->wav_path.parent_path(), dir / "out");
        EXPECT_TRUE(imported->wav_path.filename().string().starts_with("norv-import-")) << imported->wav_path;
        struct stat st {};
        ASSERT_EQ(::stat(imported->wav_path.c_str(), &st), 0);
        // The imported audio must be readable and writable by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600U);
        auto written = wav_read(imported->wav_path);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->sample_rate, 16000U);
        // The reported duration must follow from the samples actually written, not from what the
        // source container claims.
        EXPECT_DOUBLE_EQ(imported->duration_seconds, static_cast<double>(written->samples.size()) / 16000);
        expect_tone(written->samples, f.name, f.tolerance);
        fs::remove(imported->wav_path);
        fs::remove(in);
    }
}

TEST(AudioImport, TenSecondsOfWavAreExactlyTenSecondsAt16kHz) {
    TempDir dir;
    ASSERT_TRUE(make_tone(dir / "in.wav", 44100, 1, {"-c:a", "pcm_s16le"}, 10.0));
    auto imported = audio_import(dir / "in.wav", dir.path(), nullptr);
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(imported->duration_seconds, 10.0);
    // 10 s at 16000 samples per second and 2 bytes each, behind a 44-byte header, make 320044
    // bytes.
    EXPECT_EQ(fs::file_size(imported->wav_path), 44U + 2 * 160000);
}

// Each input is refused for a reason of its own, yet all refusals are of the Audio kind, even that
// of a missing file, and name the file without its folder.
TEST(AudioImport, RefusesWhatItShouldNotDecode) {
    TempDir dir;
    ASSERT_TRUE(make_tone(dir / "tone.wav", 16000, 1, {"-c:a", "pcm_s16le"}));
    ASSERT_TRUE(make_tone(dir / "tone.m4a", 48000, 1, {"-c:a", "aac"}));
    ASSERT_TRUE(make_tone(dir / "low.wav", 4000, 1, {"-c:a", "pcm_s16le"}));
    ASSERT_TRUE(
        make_tone(dir / "frag.mp4", 48000, 1, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}));
    ASSERT_TRUE(ffmpeg(
        {"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1", "-c:v", "mpeg4", (dir / "video.mp4").string()}));
    const std::string m4a = read_file(dir / "tone.m4a");
    // ffmpeg writes the media data ahead of the index by default, so half the file leaves an mdat
    // box that declares more bytes than there are.
    write_file(dir / "cut.m4a", m4a.substr(0, m4a.size() / 2));
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(7);
    std::string noise(20000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    write_file(dir / "noise.bin", noise);
    // Both playlists point to a tone that exists and would decode, so the refusal must come from
    // the container type and not from a failed lookup.
    write_file(dir / "list.ffconcat", "ffconcat version 1.0\nfile '" + (dir / "tone.wav").string() + "'\n");
    write_file(dir / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" +
                                      (dir / "tone.wav").string() + "\n#EXT-X-ENDLIST\n");
    // The length is passed because the header contains NUL bytes; without it the string would end
    // at the first one.
    write_file(
        dir / "empty.wav",
        std::string(
            "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0",
            44));

    struct Case {
        const char* file;
        std::string reason;  // empty: any refusal of the unreadable-audio kind
    };
    const Case cases[] = {
        {"low.wav", "implausible sample rate"},
        {"frag.mp4", "fragmented MP4 is not supported"},
        {"video.mp4", "no audio track"},
        {"cut.m4a", "box mdat overruns its parent"},
        {"noise.bin", ""},
        {"list.ffconcat", "unsupported container concat"},
        {"list.m3u8", "unsupported container hls"},
        {"empty.wav", "no audio"},
        {"missing.wav", "No such file or directory"},
    };
    fs::create_directory(dir / "out");
    for (const Case& c : cases) {
        auto imported = audio_import(dir / c.file, dir / "out", nullptr);
        ASSERT_FALSE(imported) << c.file;
        EXPECT_EQ(imported.error().kind(), AsrError::Kind::Audio)
            << c.file << ": " << imported.error().message();
        // The reason for the noise is left open; for the others the full message must match.
        if (!c.reason.empty()) {
            EXPECT_EQ(imported.error().message(), std::string("Audio could not be read: ") + c.file +
                                                      " could not be decoded as AAC audio (" + c.reason +
                                                      ")");
        }
    }
    // No refusal may leave a partial output file behind.
    EXPECT_TRUE(names_in(dir / "out").empty());
}

// A 3 s recording against a limit of 2 s must fail as a whole, not come back shortened to 2 s. The
// import and the direct M4A reader have to give the same error.
TEST(AudioImport, AudioBeyondTheLimitIsRefusedNotCut) {
    TempDir dir;
    const AudioInputLimits limits{2};
    ASSERT_TRUE(make_tone(dir / "long.m4a", 48000, 1, {"-c:a", "aac"}, 3.0));
    ASSERT_TRUE(make_tone(dir / "long.wav", 48000, 1, {"-c:a", "pcm_s16le"}, 3.0));
    auto imported = audio_import(dir / "long.m4a", dir.path(), nullptr, limits);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().message(),
              "Audio could not be read: long.m4a could not be decoded as AAC audio (longer than 2 s)");
    EXPECT_EQ(read_m4a_16k(dir / "long.m4a", nullptr, limits).error(), imported.error());
    EXPECT_EQ(read_wav_16k(dir / "long.wav", import_never_cancelled, limits).error().message(),
              "Audio could not be read: long.wav is longer than 2 s");
    // The limit itself is still allowed: 3 s of audio pass a limit of 3 s.
    EXPECT_TRUE(read_m4a_16k(dir / "long.m4a", nullptr, AudioInputLimits{3}));
    EXPECT_TRUE(read_wav_16k(dir / "long.wav", import_never_cancelled, AudioInputLimits{3}));
}

TEST(AudioImport, TheGateIsAskedEverySixtyFourPackets) {
    TempDir dir;
    // About 2 s of AAC at 48 kHz: 94 packets of 1024 frames.
    ASSERT_TRUE(make_tone(dir / "t.m4a", 48000, 1, {"-c:a", "aac"}));
    int asked = 0;
    auto counted = audio_import(dir / "t.m4a", dir.path(), [&] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(counted) << counted.error().message();
    EXPECT_EQ(asked, 3);  // at the start, before packet 0 and before packet 64
    asked = 0;
    // The third question comes before packet 64, so this cancels in the middle of decoding, while
    // the always-true gate below cancels at the first question.
    auto cancelled = audio_import(dir / "t.m4a", dir.path(), [&] { return ++asked == 3; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), AsrError::cancelled());
    EXPECT_EQ(read_m4a_16k(dir / "t.m4a", [] { return true; }).error(), AsrError::cancelled());
}

TEST(ReadM4a16k, DecodesTheTrackAndNamesAMissingOne) {
    TempDir dir;
    ASSERT_TRUE(make_tone(dir / "me.m4a", 48000, 2, {"-c:a", "aac"}));
    auto samples = read_m4a_16k(dir / "me.m4a", nullptr);
    ASSERT_TRUE(samples) << samples.error().message();
    expect_tone(*samples, "stereo AAC", 0.1);
    // The WAV reader given an M4A file must return exactly the samples of the M4A reader, so
    // callers need not tell the two apart.
    EXPECT_EQ(read_wav_16k(dir / "me.m4a", import_never_cancelled), samples);
    EXPECT_EQ(read_m4a_16k(dir / "none.m4a", nullptr).error().message(),
              "Audio could not be read: none.m4a does not exist");
    // A directory is refused as unreadable audio, not reported as an I/O error.
    EXPECT_EQ(read_m4a_16k(dir.path(), nullptr).error().kind(), AsrError::Kind::Audio);

    EXPECT_TRUE(m4a_has_audio_data(dir / "me.m4a"));
    auto duration = m4a_duration(dir / "me.m4a");
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 2.0, 0.05);
    EXPECT_FALSE(m4a_duration(dir / "none.m4a"));
    // The container is set with -f because ffmpeg would otherwise choose it from the extension.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1", "-c:v", "mpeg4", "-f", "mp4",
                        (dir / "video.m4a").string()}));
    EXPECT_FALSE(m4a_duration(dir / "video.m4a"));
    EXPECT_EQ(read_m4a_16k(dir / "video.m4a", nullptr).error().message(),
              "Audio could not be read: video.m4a could not be decoded as AAC audio (no audio track)");
}

TEST(ReadM4a16k, APacketTheDecoderRejectsIsSkipped) {
    TempDir dir;
    ASSERT_TRUE(make_tone(dir / "t.m4a", 48000, 1, {"-c:a", "aac", "-b:a", "64k"}));
    std::string bytes = read_file(dir / "t.m4a");
    const auto mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    // Noise over a few packets in the middle of the media data.
    std::mt19937 random(3);
    // The 4 skips the box name. At the nominal 64 kbit/s, 8000 bytes are about one second, the
    // middle of the tone. A packet of 1024 frames averages some 171 bytes, so 600 bytes of noise
    // hit about four.
    const std::size_t middle = mdat + 4 + 8000;
    for (std::size_t i = middle; i < middle + 600; ++i) bytes[i] = static_cast<char>(random());
    write_file(dir / "t.m4a", bytes);
    brund::test::LogCapture log;
    auto samples = read_m4a_16k(dir / "t.m4a", nullptr);
    ASSERT_TRUE(samples) << samples.error().message();
    EXPECT_TRUE(log.contains("t.m4a: skipped an undecodable AAC packet (")) << log.text();
    // Both ends of the tone are still there.
    const auto quarter = samples->size() / 4;
    // The tolerance is wider than in expect_tone because the window is shorter: half of a 0.5 s
    // quarter is 0.25 s, where a single crossing more or less already shifts the result by 2 Hz.
    EXPECT_NEAR(measure(std::span<const float>(*samples).first(quarter), 16000).frequency, 440.0, 4.0);
    EXPECT_NEAR(measure(std::span<const float>(*samples).last(quarter), 16000).frequency, 440.0, 4.0);
    // More than 24000 of about 32000 samples must remain, so the damage may cost a few packets but
    // not the rest of the track.
    EXPECT_GT(samples->size(), 16000U * 3 / 2);
}

// The WAV files ffmpeg writes (extensible for 24 bits, more than two
// channels and rates above 48 kHz) read through our own reader.
TEST(ReadWav16k, EveryWavFormGivesTheToneAt16kHz) {
    TempDir dir;
    for (const Format& f : formats()) {
        if (std::string_view(f.extension) != "wav") continue;
        ASSERT_TRUE(make_tone(dir / "t.wav", f.rate, f.channels, f.codec)) << f.name;
        auto samples = read_wav_16k(dir / "t.wav", import_never_cancelled);
        ASSERT_TRUE(samples) << f.name << ": " << samples.error().message();
        // WAV has no codec padding, so the length must be exact here: 2 s times 16000.
        EXPECT_EQ(samples->size(), 32000U) << f.name;
        expect_tone(*samples, f.name, f.tolerance);
    }
}

TEST(ReadWav16k, ResamplesLikeTheWholeFileWouldBe) {
    TempDir dir;
    ASSERT_TRUE(make_tone(dir / "t.wav", 48000, 2, {"-c:a", "pcm_s16le"}, 3.0));
    auto whole = wav_read(dir / "t.wav");
    ASSERT_TRUE(whole);
    auto streamed = read_wav_16k(dir / "t.wav", import_never_cancelled);
    ASSERT_TRUE(streamed) << streamed.error().message();
    // Exact equality, not a tolerance: the file is read block by block, and the block borders must
    // leave no trace in the resampled output.
    EXPECT_EQ(*streamed, resample_sinc(whole->samples, 48000, 16000));

    write_file(
        dir / "empty.wav",
        std::string(
            "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0",
            44));
    // A WAV without samples is a valid empty result for this reader, whereas audio_import refuses
    // such a file with "no audio".
    auto empty = read_wav_16k(dir / "empty.wav", import_never_cancelled);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->empty());
}

TEST(WavInputPath, ConvertsAnM4aTrackIntoAPrivateFileItOwns) {
    TempDir dir;
    ASSERT_TRUE(make_tone(dir / "me.m4a", 48000, 1, {"-c:a", "aac"}));
    ASSERT_TRUE(make_tone(dir / "others.wav", 48000, 1, {"-c:a", "pcm_s16le"}));
    // TMPDIR points into the test's folder, so the converted file lands there and not in the
    // system's temporary directory.
    const brund::Env env = brund::Env::for_test({{"TMPDIR", dir.path().string()}});
    auto plain = wav_input_path(dir / "others.wav", env, import_never_cancelled);
    ASSERT_TRUE(plain);
    // A WAV is used where it lies, with no copy and no temporary file to remove.
    EXPECT_EQ(plain->path(), dir / "others.wav");
    EXPECT_FALSE(plain->temporary());
    // Kept outside the block so that the file can still be looked for after its owner is gone.
    fs::path temporary;
    {
        auto converted = wav_input_path(dir / "me.m4a", env, import_never_cancelled);
        ASSERT_TRUE(converted) << converted.error().message();
        ASSERT_TRUE(converted->temporary());
        temporary = *converted->temporary();
        EXPECT_EQ(converted->path(), temporary);
        EXPECT_TRUE(temporary.filename().string().starts_with("norv-m4a-"));
        auto info = wav_info(temporary);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->sample_rate, 16000U);
        // Moving must hand over the ownership: the file is still there after the move, and goes
        // when both objects end with the block. The WAV that was only passed through must survive.
        WavInput moved = std::move(*converted);
        EXPECT_TRUE(fs::exists(temporary));
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::exists(dir / "others.wav"));
}

}  // namespace
}  // namespace norv
