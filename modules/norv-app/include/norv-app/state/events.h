// How events reach the windows' pages. The window shell implements EventSink;
// until it exists, and in tests, a RecordedEvents sink keeps what was sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

class AppState;

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends the event to every window; the shell's reason when it could not.
    // Any thread may call it. `payload` is only valid during the call: the
    // snapshot emitter hands over the buffer it keeps for the next one.
    virtual std::expected<void, std::string> emit(std::string_view name, std::string_view payload) = 0;
};

struct SentEvent {
    std::string name;
    std::string payload;
    friend bool operator==(const SentEvent&, const SentEvent&) = default;
};

// Keeps every event in the order sent.
class RecordedEvents : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view name, std::string_view payload) override;
    std::vector<SentEvent> events() const;
    std::vector<std::string> payloads(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
};

// Sends `payload` as `name` to all windows; the sink's failure is returned
// for the caller to drop or log.
std::expected<void, std::string> emit_event(AppState& state, std::string_view name, std::string payload);

// Builds the snapshot and sends it as norv://snapshot, then updates the
// tray; a failed send is logged ("snapshot emit failed: {}") and the tray is
// updated all the same. Call it after every change of shown state, never
// while holding a lock of the state. When another thread is sending one,
// this returns at once and that thread sends one more snapshot, built after
// this call began.
void emit_snapshot(AppState& state);

// The least time between two snapshots that only carry a changed progress.
// A snapshot of 2,000 meetings costs about a tenth of a second of CPU in norv
// and the web processes of three open windows (bench/shell_progress_bench.cpp):
// one every three seconds keeps a transcription's progress under 5 % of a core.
inline constexpr std::chrono::milliseconds progress_snapshot_interval{3000};

// For a change of progress alone: sent at once when no snapshot went out in
// the last progress_snapshot_interval (the Env's steady clock); otherwise
// one snapshot is sent when the interval has passed, unless another
// snapshot goes out before, which shows the same progress.
void emit_progress_snapshot(AppState& state);

// norv://meeting-changed {"meetingId":…}; a failed send is dropped.
void emit_meeting_changed(AppState& state, std::int64_t meeting_id);

// norv://recording-live with the recording status and the live recap.
void emit_recording_live(AppState& state);

// norv://navigate to a meeting in a view ("meetings", …); a failed send is dropped.
void emit_navigate(AppState& state, std::int64_t meeting_id, std::string_view view);

}  // namespace norv
