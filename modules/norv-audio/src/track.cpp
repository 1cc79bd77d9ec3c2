/*
 * Turns the capture buffers of one recorded track into a mono WAV file at track_sample_rate and
 * reports how the recording went. Each usable buffer passes through push_buffer, which measures
 * its level, mixes it down, fills a timestamp gap with silence if asked, then sends it through
 * resample_push to write_chunk, which feeds both the file and the live tap. finish() must come
 * last, since it drains the converter, closes the file and uses up the writer. The mutexes in
 * TrackState guard its first-buffer estimate and its warnings.
 */
#include "norv-audio/track.h"

#include <fmt/format.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "audio_log.h"

namespace norv {

namespace {

using brund::LogLevel;
using brund::audio::EmitMode;
using brund::audio::Resampler;

// The tail of a converter that is being replaced or ended: only a converter
// that changes the rate holds one. It is wiped once written.
struct FinalTail {
    explicit FinalTail(Resampler& resampler) {
        if (resampler.in_rate() != resampler.out_rate()) resampler.emit(EmitMode::Final, samples);
    }
    // explicit_bzero is used because the compiler may drop a plain memset on memory that is about
    // to be freed.
    ~FinalTail() {
        if (!samples.empty()) explicit_bzero(samples.data(), samples.size() * sizeof(float));
    }
    FinalTail(const FinalTail&) = delete;
    FinalTail& operator=(const FinalTail&) = delete;

    std::vector<float> samples;
};

}  // namespace

std::string_view track_kind_name(TrackKind kind) {
    return kind == TrackKind::Me ? "me" : "others";
}

// ---- TrackState -----------------------------------------------------------------

void TrackState::estimate_first_buffer_at(double timestamp, double accounted_seconds) {
    // The first timestamp is taken as it is. Later buffers inside the window can only move the
    // estimate earlier, by subtracting the audio already accounted for: with 10.0 stored, a buffer
    // stamped 10.4 after 0.5 s of audio gives 9.9, which replaces it.
    std::lock_guard lock(first_buffer_mutex_);
    if (!first_buffer_at_) {
        first_buffer_at_ = timestamp;
    } else if (accounted_seconds < start_estimate_window_seconds) {
        const double start = timestamp - accounted_seconds;
        if (start < *first_buffer_at_) first_buffer_at_ = start;
    }
}

// The text itself is the key, so a repeated failure with the same wording is kept once. Past
// max_track_warnings new texts are dropped, which bounds the list however long the recording runs.
void TrackState::warn_once_key(std::string text) {
    std::lock_guard lock(warnings_mutex_);
    if (warnings_.size() >= max_track_warnings) return;
    if (std::find(warnings_.begin(), warnings_.end(), text) != warnings_.end()) return;
    warnings_.push_back(std::move(text));
}

std::vector<std::string> TrackState::health_warnings() const {
    std::lock_guard lock(warnings_mutex_);
    return warnings_;
}

// None until a buffer has arrived. A `now` taken just before a newer buffer was noted gives zero
// rather than a negative age.
std::optional<std::chrono::steady_clock::duration> TrackState::buffer_age(
    std::chrono::steady_clock::time_point now) const {
    const auto last = last_buffer_at();
    if (!last) return std::nullopt;
    if (now < *last) return std::chrono::steady_clock::duration::zero();
    return now - *last;
}

// ---- TrackWriter ------------------------------------------------------------------

TrackWriter::TrackWriter(brund::Env env, WavTrackWriter wav, TrackKind kind, GapFill gap_fill,
                         std::shared_ptr<LevelMeter> meter, std::shared_ptr<TrackState> state,
                         std::shared_ptr<LiveAudioSubscriberList> live_tap)
    : env_(std::move(env)),
      wav_(std::move(wav)),
      meter_(std::move(meter)),
      state_(std::move(state)),
      live_tap_(std::move(live_tap)),
      kind_(kind),
      gap_fill_(gap_fill) {}

void TrackWriter::push_buffer(const CaptureBuffer& buffer) {
    const std::size_t channels = buffer.channels == 0 ? 1 : buffer.channels;
    // One frame holds one sample per channel. A buffer without a whole frame or without a rate is
    // ignored before any state changes, so it does not count as a sign of life in last_buffer_at
    // either.
    const std::size_t frames = buffer.samples.size() / channels;
    if (frames == 0 || buffer.rate == 0) return;
    const std::string_view name = track_kind_name(kind_);

    const float level = loudest_channel_rms(buffer.samples, channels);
    if (meter_) {
        if (kind_ == TrackKind::Me) {
            meter_->update(level, std::nullopt);
        } else {
            meter_->update(std::nullopt, level);
        }
    }
    state_->add_frames(frames);
    state_->set_last_buffer_at(std::chrono::steady_clock::now());

    if (!first_buffer_logged_) {
        first_buffer_logged_ = true;
        audio_log(env_, LogLevel::Info,
                  fmt::format("{} track first buffer: sampleRate={} channels={} frames={} level={:.3f}", name,
                              buffer.rate, channels, frames, display_level(level)));
    }

    std::span<const float> mono = buffer.samples;
    if (channels > 1) {
        downmix_state_.to_mono(buffer.samples, channels, mono_);
        mono = mono_;
    }

    // Seconds of audio in this buffer, e.g. 480 frames at 48000 give 0.01.
    const double duration = static_cast<double>(frames) / buffer.rate;
    if (buffer.start) {
        const double start = *buffer.start;
        state_->estimate_first_buffer_at(start, accounted_seconds_);
        if (!first_timestamp_) first_timestamp_ = start;
        // A gap is measured from where the previous buffer should have ended, so it needs an
        // earlier timestamped buffer. The silence has to go in before this buffer's samples to
        // keep later audio at its proper place.
        if (gap_fill_ == GapFill::On && last_end_) {
            const double gap = start - *last_end_;
            if (gap > gap_fill_threshold_seconds) {
                const double fill = std::min(gap, max_gap_fill_seconds);
                audio_log(env_, LogLevel::Info,
                          fmt::format("{} capture gap of {:.2f}s — filling {:.2f}s with silence (AU-3)", name,
                                      gap, fill));
                insert_silence(fill, buffer.rate);
                accounted_seconds_ += fill;
            }
        }
        // The end follows the capture clock even when the fill was capped, so the part of a gap
        // left unfilled is not filled again at the next buffer.
        last_end_ = start + duration;
    } else if (last_end_) {
        *last_end_ += duration;
    }
    accounted_seconds_ += duration;

    resample_push(mono, buffer.rate);
    // The downmix held recorded audio too.
    if (!mono_.empty()) explicit_bzero(mono_.data(), mono_.size() * sizeof(float));
}

// Feeds zeros through the converter in pieces of at most one second, so silence_ never needs more
// than `rate` samples per piece: 2.5 s at 48000 goes out as 48000, 48000 and 24000. A remainder of
// one sample period or less is dropped.
void TrackWriter::insert_silence(double seconds, std::uint32_t rate) {
    if (silence_.size() < rate) silence_.assign(rate, 0.0f);
    const std::span<const float> zeros = std::span(silence_).first(rate);
    const double smallest = 1.0 / rate;
    double remaining = seconds;
    while (remaining > smallest) {
        const double piece = std::min(remaining, 1.0);
        const auto count = static_cast<std::uint64_t>(std::llround(piece * rate));
        if (count == 0) break;
        resample_push(zeros.first(std::min<std::uint64_t>(count, rate)), rate);
        remaining -= piece;
    }
}

// A converter serves one input rate. When the rate changes, the old one's tail is written before
// the new one takes over, otherwise the end of the earlier audio would be lost.
void TrackWriter::resample_push(std::span<const float> samples, std::uint32_t rate) {
    if (!resampler_ || resampler_->in_rate() != rate) {
        if (resampler_) {
            Resampler old = std::move(*resampler_);
            resampler_.reset();
            // The temporary FinalTail lives until the call returns, so the samples are wiped only
            // after they have been written.
            write_chunk(FinalTail(old).samples);
        }
        resampler_.emplace(rate, track_sample_rate);
    }
    resampler_->process(samples, converted_);
    write_chunk(converted_);
    if (!converted_.empty()) explicit_bzero(converted_.data(), converted_.size() * sizeof(float));
}

void TrackWriter::write_chunk(std::span<const float> samples) {
    if (samples.empty()) return;
    // Two bytes per sample turn the byte count into a sample position. It is read before the
    // write, so it names the first sample of this chunk.
    const std::uint64_t position = wav_.data_bytes() / 2;
    if (auto written = wav_.write(samples); !written) {
        const std::string_view name = track_kind_name(kind_);
        const std::string text = written.error().display_text();
        audio_log(env_, LogLevel::Error, fmt::format("{} track write failed: {}", name, text));
        state_->warn_once_key(fmt::format("Writing {} failed: {}", name, text));
    }
    // Runs after a failed write as well: a file error costs the recording, not the live listeners.
    if (live_tap_) live_audio_publish(env_, *live_tap_, samples, position, kind_ == TrackKind::Others);
}

TrackSummary TrackWriter::finish() && {
    // The writer is used up: whatever happens, nothing is left in *this.
    TrackWriter writer = std::move(*this);
    const std::string_view name = track_kind_name(writer.kind_);
    if (writer.resampler_) {
        Resampler old = std::move(*writer.resampler_);
        writer.resampler_.reset();
        writer.write_chunk(FinalTail(old).samples);
    }
    // A failure here becomes a warning in the summary, so it has to come before the warnings are
    // collected below.
    if (auto finalised = writer.wav_.finalize(); !finalised) {
        const std::string text = finalised.error().display_text();
        audio_log(writer.env_, LogLevel::Error, fmt::format("{} track finalise failed: {}", name, text));
        writer.state_->warn_once_key(fmt::format("Finalising {} failed: {}", name, text));
    }

    TrackSummary summary;
    summary.first_buffer_at = writer.state_->first_buffer_at();
    if (writer.first_timestamp_ && writer.last_end_ && *writer.first_timestamp_ < *writer.last_end_ &&
        writer.accounted_seconds_ > 0) {
        // Compares the capture clock with the audio received plus the silence filled in. A span of
        // 100 s with 99.9 s accounted for gives 100 ms and 1000 parts per million; a negative
        // value means more audio than the clock allows.
        const double span = *writer.last_end_ - *writer.first_timestamp_;
        const double excess = span - writer.accounted_seconds_;
        summary.drift = TrackDrift{excess * 1000.0, excess / span * 1'000'000.0};
    }
    summary.warnings = writer.state_->health_warnings();
    summary.frames = writer.state_->frames();
    summary.samples_written = writer.wav_.samples_written();
    return summary;
}

}  // namespace norv
