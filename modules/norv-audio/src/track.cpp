#include "norv-audio/track.h"

namespace norv {

std::string_view track_kind_name(TrackKind kind) {
    return kind == TrackKind::me ? "me" : "others";
}

void TrackState::estimate_first_buffer_at(double, double) {}
void warn_once_key(TrackState&, std::string) {}
std::vector<std::string> capture_health_warnings(const TrackState&) {
    return {};
}
std::optional<std::chrono::steady_clock::duration> capture_health_buffer_age(
    const TrackState&, std::chrono::steady_clock::time_point) {
    return std::nullopt;
}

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

void track_push_buffer(TrackWriter&, const CaptureBuffer&) {}
void track_resample_push(TrackWriter&, std::span<const float>, std::uint32_t) {}
void track_write_chunk(TrackWriter&, std::vector<float>) {}
TrackSummary track_writer_finish(TrackWriter) {
    return {};
}

}  // namespace norv
