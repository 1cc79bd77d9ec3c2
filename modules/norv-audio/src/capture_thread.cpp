#include "norv-audio/capture_thread.h"

namespace norv {

namespace detail {
struct CaptureStartChannel {};
struct CaptureThreadShared {
    std::string name;
};
}  // namespace detail

CaptureStartSender::CaptureStartSender(std::shared_ptr<detail::CaptureStartChannel> channel)
    : channel_(std::move(channel)) {}
CaptureStartSender& CaptureStartSender::operator=(CaptureStartSender&& other) noexcept {
    channel_ = std::move(other.channel_);
    return *this;
}
CaptureStartSender::~CaptureStartSender() = default;
bool CaptureStartSender::send(CaptureStartReply) && {
    return false;
}
void CaptureStartSender::close() noexcept {}

CaptureStartReceiver::CaptureStartReceiver(std::shared_ptr<detail::CaptureStartChannel> channel)
    : channel_(std::move(channel)) {}
CaptureStartReceiver& CaptureStartReceiver::operator=(CaptureStartReceiver&& other) noexcept {
    channel_ = std::move(other.channel_);
    return *this;
}
CaptureStartReceiver::~CaptureStartReceiver() = default;
std::expected<CaptureStartReply, CaptureStartMissing> CaptureStartReceiver::receive_for(
    std::chrono::milliseconds) {
    return std::unexpected(CaptureStartMissing::Closed);
}
void CaptureStartReceiver::close() noexcept {}

std::pair<CaptureStartSender, CaptureStartReceiver> capture_start_channel() {
    auto channel = std::make_shared<detail::CaptureStartChannel>();
    return {CaptureStartSender(channel), CaptureStartReceiver(channel)};
}

bool SharedTrackWriter::push(const CaptureBuffer&) {
    return false;
}
std::optional<TrackWriter> SharedTrackWriter::take(std::chrono::milliseconds) {
    return std::nullopt;
}
bool SharedTrackWriter::taken() const {
    return true;
}

TrackSummary capture_stream_loop(CaptureThreadContext) {
    return {};
}
bool sleep_unless_stopped(const std::atomic<bool>&, std::chrono::nanoseconds) {
    return true;
}

CaptureThread::CaptureThread(brund::Env env, std::thread thread,
                             std::shared_ptr<detail::CaptureThreadShared> shared)
    : env_(std::move(env)), thread_(std::move(thread)), shared_(std::move(shared)) {}
CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
    env_ = std::move(other.env_);
    thread_ = std::move(other.thread_);
    shared_ = std::move(other.shared_);
    return *this;
}
CaptureThread::~CaptureThread() {
    if (thread_.joinable()) thread_.detach();
}
const std::string& CaptureThread::name() const {
    return shared_->name;
}
bool CaptureThread::finished() const {
    return true;
}

std::expected<CaptureThread, AudioError> capture_thread_spawn(const brund::Env&, std::string_view,
                                                              CaptureOpener, TrackWriter, CaptureStopFlag,
                                                              CaptureStartSender) {
    return std::unexpected(AudioError(brund::IoError::other("not yet")));
}
std::expected<TrackSummary, CaptureThreadNotStopped> capture_thread_stop(CaptureThread,
                                                                         std::chrono::milliseconds) {
    return std::unexpected(CaptureThreadNotStopped{});
}
TrackSummary finish_capture_thread(CaptureThread, std::chrono::milliseconds) {
    return {};
}

}  // namespace norv
