/*
 * Cuts one short mono WAV clip for each speaker label out of the two recorded tracks. The longest
 * segment of a label is chosen first; its times are then turned into a frame range of the matching
 * track, and those frames are read, mixed down and written as a new file. A label that fails is
 * logged and the others go on, so the returned map holds just the clips that were written
 * completely. Times stay in 64-bit milliseconds and saturate, which lets odd values fall through
 * to the range checks.
 */
#include "norv-audio/clips.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "norv-audio/error.h"
#include "norv-audio/wav.h"

namespace norv {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Segment times come from edited transcripts and may be anything; the
// arithmetic on them saturates instead of overflowing.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    // Subtracting a negative number can only overflow upwards, a positive one only downwards:
    // int64_max - (-1) stays int64_max.
    return b < 0 ? int64_max : int64_min;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    // An overflowing product has no zero factor, so equal signs mean too large and different signs
    // too small.
    return (a < 0) == (b < 0) ? int64_max : int64_min;
}

// Negative when a segment ends before it starts: 500 to 200 gives -300, which cut_clip later turns
// into no clip.
std::int64_t duration_ms(const TranscriptSegment& segment) {
    return saturating_sub(segment.end_ms, segment.start_ms);
}

// Fraction dropped, capped at the 64-bit range, NaN as 0.
std::int64_t truncated_millis(double seconds) {
    const double millis = seconds * 1000.0;
    if (std::isnan(millis)) return 0;
    // The bound is 2^63, which a double holds exactly, while int64_max is not representable.
    // Values from there on must not reach the cast, whose result would be undefined.
    if (millis >= 9'223'372'036'854'775'808.0) return int64_max;
    if (millis <= -9'223'372'036'854'775'808.0) return int64_min;
    return static_cast<std::int64_t>(millis);
}

void warn(const brund::Env& env, std::string_view label, const AudioError& error) {
    env.log(brund::LogEvent{brund::LogLevel::Warn,
                            fmt::format("speaker clip for {} failed: {}", label, error.message()),
                            {},
                            {}});
}

// `count` frames from the reader's position as floats: integers scaled by
// 1 / 2^(bits - 1) of the bits the header states (at most 32), floats as
// they are.
std::expected<std::vector<float>, AudioError> read_samples(WavReader& reader, std::uint64_t count) {
    if (reader.encoding() == WavEncoding::Float) {
        auto samples = reader.read_float_frames(count);
        if (!samples) return std::unexpected(audio_error_from_wav_reader(std::move(samples).error()));
        return std::move(*samples);
    }
    std::vector<std::int32_t> integers(count * reader.channels());
    std::size_t filled = 0;
    while (filled < integers.size()) {
        // Each pass reads into the part not yet filled, because one read may return fewer frames
        // than asked for. Frames are counted, so the fill level grows by frames times channels.
        auto frames = reader.read(std::span<std::int32_t>(integers).subspan(filled));
        if (!frames) return std::unexpected(audio_error_from_wav_reader(std::move(frames).error()));
        if (*frames == 0) break;
        filled += *frames * reader.channels();
    }
    integers.resize(filled);
    const int bits = std::min<int>(reader.bits_per_sample(), 32);
    // With 16 bits the factor is 2^-15, so -32768 becomes -1 and 16384 becomes 0.5. A header that
    // states 0 bits would give a factor of 2 by the formula, so those samples stay unscaled.
    const float scale = bits == 0 ? 1.0f : std::ldexp(1.0f, -(bits - 1));
    std::vector<float> samples(integers.size());
    std::transform(integers.begin(), integers.end(), samples.begin(),
                   [scale](std::int32_t x) { return static_cast<float>(x) * scale; });
    return samples;
}

// The mean of each whole frame; one channel stays as it is.
std::vector<float> mix_down(std::vector<float> samples, std::size_t channels) {
    if (channels <= 1) return samples;
    // The division drops a trailing partial frame. A stereo frame of 0.5 and 0.25 becomes 0.375.
    std::vector<float> mono(samples.size() / channels);
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += samples[frame * channels + c];
        mono[frame] = sum / static_cast<float>(channels);
    }
    return mono;
}

// The clip of one label: its path once written, nothing when the segment
// gives no clip, or the error that stopped it.
std::expected<std::optional<fs::path>, AudioError> cut_clip(const TranscriptSegment& segment,
                                                            const fs::path& track, std::int64_t lead,
                                                            const fs::path& clip,
                                                            const ClipOptions& options) {
    const std::int64_t duration = duration_ms(segment);
    // A positive lead moves the start back, a negative one counts as 0: start 5000 with lead 1200
    // gives 3800, with lead -1200 it stays 5000. A start before the track becomes 0.
    const std::int64_t start_ms =
        std::max<std::int64_t>(saturating_sub(segment.start_ms, std::max<std::int64_t>(lead, 0)), 0);

    auto opened = WavReader::open(track);
    if (!opened) return std::unexpected(audio_error_from_wav_reader(std::move(opened).error()));
    WavReader& reader = *opened;
    const std::int64_t rate = reader.sample_rate();
    const std::size_t channels = reader.channels();

    const std::int64_t max_ms = truncated_millis(options.max_seconds);
    // Milliseconds times rate are thousandths of a frame. Dividing only at the end keeps the
    // precision: 10 ms at 44100 Hz is 441000, hence 441 frames, where 44 whole frames per
    // millisecond would give 440.
    const std::int64_t wanted = saturating_mul(std::min(duration, max_ms), rate);
    const std::int64_t start_units = saturating_mul(start_ms, rate);
    // Less than one whole frame, which also covers zero and negative durations.
    if (wanted < 1000) return std::nullopt;
    const std::int64_t start_frame = start_units / 1000;
    const std::int64_t total_frames = static_cast<std::int64_t>(reader.total_samples() / channels);
    if (total_frames <= start_frame) return std::nullopt;
    // At least 1 here, since both operands are, so the cast to unsigned below is sound. A segment
    // that runs past the end of the track is cut there.
    const std::int64_t frames = std::min(total_frames - start_frame, wanted / 1000);

    if (auto sought = reader.seek(static_cast<std::uint64_t>(start_frame)); !sought) {
        return std::unexpected(audio_error_from_wav_reader(std::move(sought).error()));
    }
    auto samples = read_samples(reader, static_cast<std::uint64_t>(frames));
    if (!samples) return std::unexpected(std::move(samples).error());
    const std::vector<float> mono = mix_down(std::move(*samples), channels);
    if (mono.empty()) return std::nullopt;

    // A NUL byte would cut the name short: the old file under the cut name
    // (another label's clip) must not go; the writer refuses such a name.
    if (clip.native().find('\0') == std::string::npos) ::unlink(clip.c_str());
    // With the old name unlinked, this makes a new file instead of truncating the old one, so a
    // program that still has the previous clip open keeps its contents.
    auto writer = WavTrackWriter::create(clip, reader.sample_rate());
    if (!writer) return std::unexpected(AudioError(std::move(writer).error()));
    if (auto written = writer->write(mono); !written)
        return std::unexpected(AudioError(std::move(written).error()));
    // Called explicitly because the writer's destructor could only log a failure, and the clip
    // would then be reported as written.
    if (auto finalised = writer->finalize(); !finalised) {
        return std::unexpected(AudioError(std::move(finalised).error()));
    }
    return clip;
}

}  // namespace

std::map<std::string, fs::path> clip_extract(const brund::Env& env,
                                             std::span<const TranscriptSegment> segments,
                                             const fs::path& me_track, const fs::path& others_track,
                                             const fs::path& clips_folder, const ClipOptions& options) {
    std::map<std::string, fs::path> clips;
    std::error_code error;
    fs::create_directories(clips_folder, error);
    // Without the folder no clip can be written; the result is empty and nothing is logged.
    if (error) return clips;

    std::map<std::string, const TranscriptSegment*> longest;
    for (const TranscriptSegment& segment : segments) {
        auto [it, inserted] = longest.try_emplace(segment.speaker_label, &segment);
        // Strictly longer, so the earliest of equal segments stays: of 900, 1500 and 1500 ms the
        // second is used. The pointers refer into the caller's segments.
        if (!inserted && duration_ms(segment) > duration_ms(*it->second)) it->second = &segment;
    }

    for (const auto& [label, segment] : longest) {
        // A slash would make the label a path, and the clip would land somewhere other than
        // directly in the clips folder.
        if (label.find('/') != std::string::npos) continue;
        // A segment of exactly the minimum is kept: for 2.0 seconds, 2000 ms passes and 1999 ms is
        // skipped without a warning.
        if (options.min_segment_seconds * 1000.0 > static_cast<double>(duration_ms(*segment))) continue;
        const bool me = label == "me";
        // The two tracks get opposite leads and cut_clip ignores negative ones, so only one track
        // is shifted: an offset of 300 moves starts in the others track back by 300 ms, -300 does
        // so in the me track. Plain negation would overflow for int64_min.
        const std::int64_t lead = me ? saturating_sub(0, options.track_offset_ms) : options.track_offset_ms;
        const fs::path clip = clips_folder / fmt::format("{}.wav", label);
        auto cut = cut_clip(*segment, me ? me_track : others_track, lead, clip, options);
        if (!cut) {
            warn(env, label, cut.error());
        } else if (*cut) {
            clips.emplace(label, std::move(**cut));
        }
    }
    return clips;
}

}  // namespace norv
