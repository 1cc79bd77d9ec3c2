// The meeting recorder: one meeting into one recording folder as two mono
// 16-bit 16000 Hz tracks, me.wav from the microphone and others.wav from the
// monitor of the default sound output, each on a capture thread of its own.
// With the journal on, recording.json marks the folder as a recording in
// progress (the next start of the program recovers it after a crash) and a
// journal thread keeps the measured offset between the two tracks in it.
//
// The recording session starts and stops it, polls its levels and health
// warnings while it runs and subscribes to its live audio
// (channel_bounded_1024 on live_subscribers()).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/io_error.h"
#include "brund-support/time.h"
#include "norv-audio/capture.h"
#include "norv-audio/capture_thread.h"
#include "norv-audio/error.h"
#include "norv-audio/level_meter.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/recording_lock.h"
#include "norv-audio/recovery.h"
#include "norv-audio/track.h"
#include "norv-core/settings.h"

namespace norv {

// The health warnings and the stop's warning about a silent system track.
inline constexpr std::string_view no_system_audio_warning =
    "No system audio detected — the other participants may not be recorded. Check audio routing.";
inline constexpr std::string_view no_microphone_audio_warning =
    "No microphone audio — your voice isn't being recorded. Another app may be holding the mic, or grant "
    "Microphone access to norv.";
// Told to the user when the setting asks for the meeting application's audio
// alone: this platform has no per-application capture, so the recording
// takes everything the computer plays instead.
inline constexpr std::string_view meeting_app_only_unavailable_warning =
    "Recording only the meeting app's audio isn't possible on Linux — everything your computer plays is "
    "being recorded as the other participants' track.";

struct RecorderOptions {
    // A source name or description (the microphone setting); none for the
    // default choice.
    std::optional<std::string> preferred_microphone;
    // The meeting application; the journal's appBundleID.
    std::optional<std::string> app_bundle_id;
    // The journal's title.
    std::optional<std::string> title;
    // The sound server of both tracks; none for the default server.
    std::optional<std::string> audio_server;
    // The meeting application's process; only logged.
    std::optional<std::uint32_t> meeting_app_pid;
    // Write recording.json at the start and keep its offset while recording.
    bool write_journal = true;
    SystemAudioSource system_audio_source = SystemAudioSource::DefaultOutput;
    // The openers of the two tracks. Empty: the sound server's microphone
    // chosen by the fields above, and the monitor of its default output
    // (tests give their own).
    CaptureOpener mic_opener;
    CaptureOpener system_opener;
};

struct FinishedRecording;
struct RecorderLevels;

// The stop signal of the journal thread: one flag under a lock, and a
// condition variable that the stop notifies.
class JournalSignal {
public:
    // Sets the flag and wakes every waiter.
    void stop();
    // Waits until the flag is set or `limit` has passed since the call
    // (spurious wake-ups do not shorten it); whether the flag is set.
    bool wait_for_stop(std::chrono::steady_clock::duration limit);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;  // guarded by mutex_
};

// A running meeting recording, owned by its caller. Move-only; nothing but
// destruction and assignment may be done with a moved-from recorder.
// Dropping one that was not stopped stops it (which may block for up to
// about 10 s) and discards the outcome; stop it explicitly instead.
class Recorder {
public:
    const std::filesystem::path& folder() const { return parts_->folder; }
    const std::filesystem::path& mic_track_path() const { return parts_->mic_track_path; }
    // folder/others.wav; present exactly when a system capture thread started.
    const std::optional<std::filesystem::path>& system_track_path() const {
        return parts_->system_track_path;
    }
    // How the system stream described itself when it opened; none when
    // system audio is off or did not start.
    const std::optional<std::string>& system_description() const { return parts_->system_description; }
    // Taken right after the folder existed.
    std::chrono::steady_clock::time_point started_instant() const { return parts_->started_instant; }
    // The same moment in UTC; the journal's startedAt.
    brund::UtcTime started_at() const { return parts_->started_at; }
    bool has_system_track() const { return parts_->has_system_track; }
    bool journal_enabled() const { return parts_->journal_enabled; }
    // Display levels and peaks of both tracks.
    const std::shared_ptr<LevelMeter>& meter() const { return parts_->meter; }
    const std::shared_ptr<TrackState>& mic_state() const { return parts_->mic_state; }
    // Exists also when there is no system track (then it stays empty).
    const std::shared_ptr<TrackState>& system_state() const { return parts_->system_state; }
    // The live 16 kHz audio of both tracks; nobody listens at the start.
    const std::shared_ptr<LiveAudioSubscriberList>& live_subscribers() const {
        return parts_->live_subscribers;
    }
    // What the user should be told now that the recording runs: that the
    // meeting application's audio alone cannot be recorded, or why system
    // audio did not start. Empty when all went as asked.
    const std::vector<std::string>& start_warnings() const { return parts_->start_warnings; }
    // The stop has begun.
    bool stopping() const { return parts_->stopping.load(); }

    Recorder(Recorder&&) noexcept = default;
    // Stops this recorder first, as dropping it would.
    Recorder& operator=(Recorder&& other) noexcept;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder();

    // Ends the recording: sets the stop flag, finishes each capture thread
    // (waiting up to 5 s each; a thread that does not end or failed counts
    // as an empty track with "The audio device stopped responding"), ends
    // the journal thread, writes the final offset into the journal and
    // releases the folder's lock. NoAudio when neither track captured a
    // frame; the files and the journal then stay on disk as they are. A
    // second stop finds no threads and gives NoAudio. Blocks.
    std::expected<FinishedRecording, AudioError> stop();

    // The display levels of both tracks; 0 for a track that has had no
    // buffer yet or none for more than 500 ms. Any thread.
    RecorderLevels live_levels() const;

    // audio_health_warnings of the recording now, then the warnings its
    // tracks gathered since the start (a write that failed, a stream that
    // broke; the microphone's first), without repeats and without the
    // start's own warnings. Any thread.
    std::vector<std::string> health_warnings() const;

private:
    struct Parts {
        Parts(brund::Env env, RecordingLock lock) : env(std::move(env)), lock(std::move(lock)) {}

        brund::Env env;
        std::filesystem::path folder;
        std::filesystem::path mic_track_path;
        std::optional<std::filesystem::path> system_track_path;
        std::optional<std::string> system_description;
        std::chrono::steady_clock::time_point started_instant;
        brund::UtcTime started_at;
        CaptureStopFlag stop_flag;
        std::shared_ptr<LevelMeter> meter;
        std::shared_ptr<TrackState> mic_state;
        std::shared_ptr<TrackState> system_state;
        std::shared_ptr<LiveAudioSubscriberList> live_subscribers;
        std::shared_ptr<JournalSignal> journal_signal;
        std::optional<CaptureThread> mic_thread;     // taken by the stop
        std::optional<CaptureThread> system_thread;  // taken by the stop
        std::optional<std::thread> journal_thread;   // joined by the stop
        // Held from before the journal is written until the tracks are
        // finalised, so that recovery never repairs this recording.
        RecordingLock lock;
        std::vector<std::string> start_warnings;
        bool has_system_track = false;
        bool journal_enabled = false;
        // The setting asked for the meeting application alone and got all
        // system audio; the health warnings keep saying so.
        bool meeting_app_only_substituted = false;
        std::atomic<bool> stopping{false};
    };

    explicit Recorder(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
    void stop_if_running() noexcept;

    friend AudioResult<Recorder> meeting_recorder_start(const brund::Env& env,
                                                        const std::filesystem::path& folder,
                                                        RecorderOptions options);

    std::unique_ptr<Parts> parts_;
};

struct FinishedRecording {
    std::filesystem::path folder;
    std::filesystem::path mic_track_path;
    // The microphone track's warnings, then the system track's, then the
    // stop's own (no_system_audio_warning).
    std::vector<std::string> warnings;
    // Present when the recorder had one and the file exists at the stop.
    std::optional<std::filesystem::path> system_track_path;
    // System first-buffer time minus microphone first-buffer time, in ms;
    // 0 when either track never got a buffer.
    std::int64_t inter_track_offset_ms = 0;
    // Whole seconds from started_at to ended_at, never below 0.
    std::int64_t duration_seconds = 0;
    brund::UtcTime started_at;
    brund::UtcTime ended_at;  // after the capture and journal threads ended
    // There was a system track and it captured and wrote audio.
    bool has_system_audio = false;
};

// Starts a recording in `folder`, which may not hold me.wav or others.wav
// yet ("{folder} already contains {name}", an Io error of the kind EEXIST;
// nothing is created). Creates the folder and its missing parents, takes its
// RecordingLock (held elsewhere: the Io error EWOULDBLOCK), writes
// the journal (a failure is the Io error "the crash journal could not be
// written: {reason}" of the reason's kind), creates the tracks and starts
// both capture threads, then waits up to 10 s for the system stream and up
// to 10 s for the microphone. A system stream that fails or does not answer
// leaves a recording of the microphone alone (others.wav stays; the reason
// is among the system track's warnings and the start warnings); a
// microphone that fails or does not answer gives MicrophoneUnavailable. A
// failed start has ended its threads and removed what it created. Blocks
// the calling thread; threads start through the Env.
AudioResult<Recorder> meeting_recorder_start(const brund::Env& env, const std::filesystem::path& folder,
                                             RecorderOptions options);

struct RecorderLevels {
    float mic = 0;     // 0..1
    float system = 0;  // 0..1
};

// What the health rules see of a running recording.
struct HealthSnapshot {
    // Since the start; 0 when the clock went backwards.
    std::chrono::steady_clock::duration elapsed{};
    // Since each track's latest buffer; none before its first.
    std::optional<std::chrono::steady_clock::duration> mic_last_buffer_age;
    std::optional<std::chrono::steady_clock::duration> system_last_buffer_age;
    std::uint64_t mic_frames = 0;
    std::uint64_t system_frames = 0;
    float mic_peak = 0;
    float system_peak = 0;
    bool has_system_track = false;
    // The system track records all system audio in place of the meeting
    // application's alone.
    bool meeting_app_only_substituted = false;
};

// The warnings of a snapshot, times in whole seconds (fractions dropped), in
// this order:
//  - no_system_audio_warning, with a system track, when at least 1 s has passed,
//    the system peak is 0 or below (NaN is not) and 20 s have passed or the
//    track has no frame; or when its latest buffer is 5 s old or older;
//  - no_microphone_audio_warning when the microphone has no frame after 3 s,
//    or its latest buffer is 5 s old or older;
//  - meeting_app_only_unavailable_warning while it applies.
std::vector<std::string> audio_health_warnings(const HealthSnapshot& snapshot);

// Deletes folder/me.wav, folder/others.wav (with a system track) and
// folder/recording.json, then the folder when the start created it and it is
// empty. Every error is ignored.
void remove_recording_files(bool folder_created, const std::filesystem::path& folder, bool has_system_track);

// The journal thread's body: every second until `signal` stops it, once both
// tracks have a first-buffer time, writes their offset into the journal when
// it differs from the one last written ("could not update recording
// journal: {}" at warn level on failure; tried again a second later).
void journal_update(const brund::Env& env, const std::filesystem::path& folder,
                    const std::shared_ptr<JournalSignal>& signal,
                    const std::shared_ptr<TrackState>& mic_state,
                    const std::shared_ptr<TrackState>& system_state);

// (system - microphone) seconds in ms, rounded half away from zero and
// saturated to 64 bits; 0 for a difference that is not finite.
std::int64_t track_offset_ms(double system_seconds, double mic_seconds);

}  // namespace norv
