#include "norv-audio/live_audio.h"

namespace norv {

namespace detail {
struct LiveAudioChannel {};
}  // namespace detail

LiveAudioChunk& LiveAudioChunk::operator=(const LiveAudioChunk& other) {
    samples = other.samples;
    start_sample = other.start_sample;
    this->others = other.others;
    return *this;
}
LiveAudioChunk& LiveAudioChunk::operator=(LiveAudioChunk&& other) noexcept {
    samples = std::move(other.samples);
    start_sample = other.start_sample;
    this->others = other.others;
    return *this;
}
LiveAudioChunk::~LiveAudioChunk() = default;

LiveAudioSender::LiveAudioSender(std::shared_ptr<detail::LiveAudioChannel> channel)
    : channel_(std::move(channel)) {}
LiveAudioSender& LiveAudioSender::operator=(LiveAudioSender&& other) noexcept {
    channel_ = std::move(other.channel_);
    return *this;
}
LiveAudioSender::~LiveAudioSender() = default;
LiveAudioSender::Sent LiveAudioSender::try_send(LiveAudioChunk) {
    return Sent::Gone;
}
void LiveAudioSender::close() noexcept {}

LiveAudioReceiver::LiveAudioReceiver(std::shared_ptr<detail::LiveAudioChannel> channel)
    : channel_(std::move(channel)) {}
LiveAudioReceiver& LiveAudioReceiver::operator=(LiveAudioReceiver&& other) noexcept {
    channel_ = std::move(other.channel_);
    return *this;
}
LiveAudioReceiver::~LiveAudioReceiver() = default;
std::optional<LiveAudioChunk> LiveAudioReceiver::receive() {
    return std::nullopt;
}
std::optional<LiveAudioChunk> LiveAudioReceiver::receive_for(std::chrono::milliseconds) {
    return std::nullopt;
}
std::optional<LiveAudioChunk> LiveAudioReceiver::try_receive() {
    return std::nullopt;
}
bool LiveAudioReceiver::disconnected() const {
    return true;
}
std::size_t LiveAudioReceiver::queued() const {
    return 0;
}
void LiveAudioReceiver::close() noexcept {}

LiveAudioReceiver channel_bounded_1024(LiveSubscribers&) {
    return LiveAudioReceiver(std::make_shared<detail::LiveAudioChannel>());
}
bool live_audio_broadcast(const brund::Env&, LiveSubscriber&, LiveAudioChunk) {
    return false;
}
void live_audio_publish(const brund::Env&, LiveSubscribers&, LiveAudioChunk) {}

}  // namespace norv
