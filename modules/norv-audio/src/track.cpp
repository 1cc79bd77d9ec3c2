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

// The downmixed copy held recorded audio too.
void release_wiped(std::vector<float>& samples) noexcept {
    if (samples.capacity() > 0) explicit_bzero(samples.data(), samples.capacity() * sizeof(float));
    std::vector<float>().swap(samples);
}

// The tail of a converter that is being replaced or ended: only a converter
// that changes the rate holds one.
std::vector<float> final_tail(Resampler& resampler) {
    std::vector<float> tail;
    if (resampler.in_rate() != resampler.out_rate()) resampler.emit(EmitMode::Final, tail);
    return tail;
}

// Silence for a capture gap, at the buffer's input rate, in pieces of at most
// one second that share one block of zeros.
void insert_silence(TrackWriter& writer, double seconds, std::uint32_t rate) {
    const std::vector<float> zeros(rate, 0.0f);
    const double smallest = 1.0 / rate;
    double remaining = seconds;
    while (remaining > smallest) {
        const double piece = std::min(remaining, 1.0);
        const auto count = static_cast<std::uint64_t>(std::llround(piece * rate));
        if (count == 0) break;
        track_resample_push(writer, std::span(zeros).first(std::min<std::uint64_t>(count, rate)), rate);
        remaining -= piece;
    }
}

}  // namespace

std::string_view track_kind_name(TrackKind kind) {
    return kind == TrackKind::Me ? "me" : "others";
}

// ---- TrackState -----------------------------------------------------------------

void TrackState::estimate_first_buffer_at(double timestamp, double accounted_seconds) {
    std::lock_guard lock(first_buffer_mutex_);
    if (!first_buffer_at_) {
        first_buffer_at_ = timestamp;
    } else if (accounted_seconds < start_estimate_window_seconds) {
        const double start = timestamp - accounted_seconds;
        if (start < *first_buffer_at_) first_buffer_at_ = start;
    }
}

void warn_once_key(TrackState& state, std::string text) {
    std::lock_guard lock(state.warnings_mutex_);
    if (state.warnings_.size() >= max_track_warnings) return;
    if (std::find(state.warnings_.begin(), state.warnings_.end(), text) != state.warnings_.end()) return;
    state.warnings_.push_back(std::move(text));
}

std::vector<std::string> capture_health_warnings(const TrackState& state) {
    std::lock_guard lock(state.warnings_mutex_);
    return state.warnings_;
}

std::optional<std::chrono::steady_clock::duration> capture_health_buffer_age(
    const TrackState& state, std::chrono::steady_clock::time_point now) {
    const auto last = state.last_buffer_at();
    if (!last) return std::nullopt;
    if (now < *last) return std::chrono::steady_clock::duration::zero();
    return now - *last;
}

// ---- TrackWriter ------------------------------------------------------------------

TrackWriter::TrackWriter(brund::Env env, WavTrackWriter wav, TrackKind kind, GapFill gap_fill,
                         std::shared_ptr<LevelMeter> meter, std::shared_ptr<TrackState> state,
                         std::shared_ptr<LiveSubscribers> live_tap)
    : env_(std::move(env)),
      wav_(std::move(wav)),
      meter_(std::move(meter)),
      state_(std::move(state)),
      live_tap_(std::move(live_tap)),
      kind_(kind),
      gap_fill_(gap_fill) {}

void track_push_buffer(TrackWriter& writer, const CaptureBuffer& buffer) {
    const std::size_t channels = buffer.channels == 0 ? 1 : buffer.channels;
    const std::size_t frames = buffer.samples.size() / channels;
    if (frames == 0 || buffer.rate == 0) return;
    const std::string_view name = track_kind_name(writer.kind_);

    const float level = loudest_channel_rms(buffer.samples, channels);
    if (writer.meter_) {
        if (writer.kind_ == TrackKind::Me) {
            level_meter_update(*writer.meter_, level, std::nullopt);
        } else {
            level_meter_update(*writer.meter_, std::nullopt, level);
        }
    }
    writer.state_->add_frames(frames);
    writer.state_->set_last_buffer_at(std::chrono::steady_clock::now());

    if (!writer.first_buffer_logged_) {
        writer.first_buffer_logged_ = true;
        audio_log(writer.env_, LogLevel::Info,
                  fmt::format("{} track first buffer: sampleRate={} channels={} frames={} level={:.3f}", name,
                              buffer.rate, channels, frames, display_level(level)));
    }

    std::vector<float> downmixed;
    std::span<const float> mono = buffer.samples;
    if (channels > 1) {
        downmixed = downmix_to_mono(buffer.samples, channels, writer.downmix_state_);
        mono = downmixed;
    }

    const double duration = static_cast<double>(frames) / buffer.rate;
    if (buffer.start) {
        const double start = *buffer.start;
        writer.state_->estimate_first_buffer_at(start, writer.accounted_seconds_);
        if (!writer.first_timestamp_) writer.first_timestamp_ = start;
        if (writer.gap_fill_ == GapFill::On && writer.last_end_) {
            const double gap = start - *writer.last_end_;
            if (gap > gap_fill_threshold_seconds) {
                const double fill = std::min(gap, max_gap_fill_seconds);
                audio_log(writer.env_, LogLevel::Info,
                          fmt::format("{} capture gap of {:.2f}s — filling {:.2f}s with silence (AU-3)", name,
                                      gap, fill));
                insert_silence(writer, fill, buffer.rate);
                writer.accounted_seconds_ += fill;
            }
        }
        writer.last_end_ = start + duration;
    } else if (writer.last_end_) {
        *writer.last_end_ += duration;
    }
    writer.accounted_seconds_ += duration;

    track_resample_push(writer, mono, buffer.rate);
    release_wiped(downmixed);
}

void track_resample_push(TrackWriter& writer, std::span<const float> samples, std::uint32_t rate) {
    if (!writer.resampler_ || writer.resampler_->in_rate() != rate) {
        if (writer.resampler_) {
            Resampler old = std::move(*writer.resampler_);
            writer.resampler_.reset();
            track_write_chunk(writer, final_tail(old));
        }
        writer.resampler_.emplace(rate, track_sample_rate);
    }
    track_write_chunk(writer, writer.resampler_->process(samples));
}

void track_write_chunk(TrackWriter& writer, std::vector<float> samples) {
    if (samples.empty()) return;
    const std::uint64_t position = writer.wav_.data_bytes() / 2;
    if (auto written = writer.wav_.write(samples); !written) {
        const std::string_view name = track_kind_name(writer.kind_);
        const std::string text = written.error().display_text();
        audio_log(writer.env_, LogLevel::Error, fmt::format("{} track write failed: {}", name, text));
        warn_once_key(*writer.state_, fmt::format("Writing {} failed: {}", name, text));
    }
    LiveAudioChunk chunk(std::move(samples), position, writer.kind_ == TrackKind::Others);
    if (writer.live_tap_) live_audio_publish(writer.env_, *writer.live_tap_, std::move(chunk));
}

TrackSummary track_writer_finish(TrackWriter writer) {
    const std::string_view name = track_kind_name(writer.kind_);
    if (writer.resampler_) {
        Resampler old = std::move(*writer.resampler_);
        writer.resampler_.reset();
        track_write_chunk(writer, final_tail(old));
    }
    if (auto finalised = writer.wav_.finalize(); !finalised) {
        const std::string text = finalised.error().display_text();
        audio_log(writer.env_, LogLevel::Error, fmt::format("{} track finalise failed: {}", name, text));
        warn_once_key(*writer.state_, fmt::format("Finalising {} failed: {}", name, text));
    }

    TrackSummary summary;
    summary.first_buffer_at = writer.state_->first_buffer_at();
    if (writer.first_timestamp_ && writer.last_end_ && *writer.first_timestamp_ < *writer.last_end_ &&
        writer.accounted_seconds_ > 0) {
        const double span = *writer.last_end_ - *writer.first_timestamp_;
        const double excess = span - writer.accounted_seconds_;
        summary.drift = TrackDrift{excess * 1000.0, excess / span * 1'000'000.0};
    }
    summary.warnings = capture_health_warnings(*writer.state_);
    summary.frames = writer.state_->frames();
    summary.samples_written = writer.wav_.samples_written();
    return summary;
}

}  // namespace norv
