/*
 * Runs a recording of a microphone track and an optional system audio track. The start locks the
 * folder, writes the journal, spawns a capture thread per track and waits for their replies; a
 * later failure undoes what was made. While it runs, the threads share a stop flag, a meter and
 * per-track states, from which the levels, the health warnings and the journal's track offset are
 * read. stop() ends the tracks before the journal thread, stores the final offset, releases the
 * folder and builds the result. A Recorder that is dropped or assigned over stops itself first.
 */
#include "norv-audio/meeting_recorder.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "audio_log.h"
#include "metadata_readable.h"
#include "norv-audio/journal.h"
#include "norv-audio/wav.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;
// Sets how often the journal thread looks for a changed offset, and so how stale the journal may
// be after a crash.
constexpr auto journal_interval = std::chrono::seconds(1);
// Meter readings keep their last value when buffers stop, so live_levels treats older ones as
// silence.
constexpr auto live_level_max_age = std::chrono::milliseconds(500);
constexpr std::int64_t no_system_audio_after_seconds = 20;

// Cuts off the fraction: 19.9 s counts as 19, so a limit of 20 is met only after 20 full seconds.
std::int64_t whole_seconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// Whole seconds from `from` to `to`, toward zero, never below 0.
std::int64_t seconds_between(brund::UtcTime from, brund::UtcTime to) {
    // 128 bits, because nanoseconds since 1970 overflow 64 bits for dates a few centuries away.
    const auto nanos = [](brund::UtcTime t) {
        return static_cast<__int128>(t.seconds) * 1'000'000'000 + t.nanos;
    };
    const __int128 difference = nanos(to) - nanos(from);
    if (difference <= 0) return 0;
    return static_cast<std::int64_t>(difference / 1'000'000'000);
}

std::string peak_text(float peak) {
    // Zero, negative and NaN peaks all read as silent, which keeps them away from the logarithm. A
    // peak of 0.1 reads "-20 dB (rms 0.1000)".
    if (!(peak > 0)) return "silent";
    return fmt::format("{:.0f} dB (rms {:.4f})", 20.0 * std::log10(static_cast<double>(peak)),
                       static_cast<double>(peak));
}

// The start message of one capture thread, the missing one included.
AudioResult<std::string> await_start(CaptureStartReceiver& receiver) {
    // Two layers: no reply within the limit becomes an error here, while a reply that itself
    // carries a failure is passed on unchanged.
    auto reply = receiver.receive_for(capture_start_limit);
    if (!reply) return std::unexpected(AudioError::backend("audio device did not start in time"));
    return std::move(*reply);
}

// Used when a start is abandoned, so the track's result is discarded. An empty slot is left alone.
void stop_thread(std::optional<CaptureThread>& thread) {
    if (thread) {
        (void)std::move(*thread).stop();
        thread.reset();
    }
}

// Body of the journal thread. An exception leaving a thread would end the whole process, so it
// stops here.
void run_journal_thread(const brund::Env& env, const std::filesystem::path& folder,
                        const std::shared_ptr<JournalSignal>& signal, const std::shared_ptr<TrackState>& mic,
                        const std::shared_ptr<TrackState>& system) noexcept {
    try {
        journal_update(env, folder, signal, mic, system);
    } catch (...) {
        // The journal only keeps the offset up to date; the stop writes it
        // once more.
    }
}

}  // namespace

// The flag stays set, so a wait that begins after this call returns at once.
void JournalSignal::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

// True means stopped, false means the limit ran out. The deadline is fixed once, so spurious
// wake-ups do not lengthen the wait.
bool JournalSignal::wait_for_stop(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + limit, [this] { return stopped_; });
}

// Positive when the system track began later: a system start of 1.25 s and a microphone start of
// 1.0 s give 250. A difference that is not finite gives 0.
std::int64_t track_offset_ms(double system_seconds, double mic_seconds) {
    const double ms = (system_seconds - mic_seconds) * 1000.0;
    if (!std::isfinite(ms)) return 0;
    const double rounded = std::round(ms);  // halves away from zero
    // 2^63 is exactly representable; anything at or past it saturates.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // The bounds are tested before the cast because converting an out-of-range double to an
    // integer is undefined.
    if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

// Cleanup for a failed start; errors are ignored because the caller already has one to report. The
// files go before the folder, which must be empty, and a folder that existed earlier is kept.
// Capture threads must have ended before this runs.
void remove_recording_files(bool folder_created, const std::filesystem::path& folder, bool has_system_track) {
    std::error_code ignored;
    std::filesystem::remove(folder / me_track_file_name, ignored);
    if (has_system_track) std::filesystem::remove(folder / others_track_file_name, ignored);
    std::filesystem::remove(folder / journal_file_name, ignored);
    // Only an empty folder goes: remove() refuses any other.
    if (folder_created) std::filesystem::remove(folder, ignored);
}

void journal_update(const brund::Env& env, const std::filesystem::path& folder,
                    const std::shared_ptr<JournalSignal>& signal,
                    const std::shared_ptr<TrackState>& mic_state,
                    const std::shared_ptr<TrackState>& system_state) {
    // Empty until the first successful write, so an offset of 0 is also written once.
    std::optional<std::int64_t> written;
    for (;;) {
        // The wait doubles as the pause between rounds, so a stop ends the thread without waiting
        // out the interval.
        if (signal->wait_for_stop(journal_interval)) return;
        const auto mic = mic_state->first_buffer_at();
        const auto system = system_state->first_buffer_at();
        // The offset needs a first buffer from both tracks; until then the journal keeps the value
        // it has.
        if (!mic || !system) continue;
        const std::int64_t offset = track_offset_ms(*system, *mic);
        if (written == offset) continue;
        if (auto updated = journal_set_track_offset(folder, offset); updated) {
            // Remembered only on success, so a failed write is tried again in the next round.
            written = offset;
        } else {
            audio_log(env, brund::LogLevel::Warn,
                      fmt::format("could not update recording journal: {}", updated.error().display_text()));
        }
    }
}

// Returns a running Recorder or an error. A failing microphone ends the start, while system audio
// that does not come up is reported as a warning and the recording goes on without it.
AudioResult<Recorder> meeting_recorder_start(const brund::Env& env, const std::filesystem::path& folder,
                                             RecorderOptions options) {
    // Checked before anything is created, so an earlier recording in this folder is neither
    // overwritten nor removed by the cleanup below.
    for (std::string_view name : {me_track_file_name, others_track_file_name}) {
        if (metadata_readable(folder / name)) {
            return std::unexpected(AudioError(brund::IoError::with_text(
                EEXIST, fmt::format("{} already contains {}", folder.string(), name),
                "start a recording in " + folder.string())));
        }
    }

    // Must be read before the folder is made: the cleanup removes the folder only if this start
    // created it.
    const bool folder_created = !metadata_readable(folder);
    // create_directories also returns false when the folder already exists, so the error code
    // decides.
    if (std::error_code error; !std::filesystem::create_directories(folder, error) && error) {
        return std::unexpected(
            AudioError(brund::IoError::from_error_code(error, "create " + folder.string())));
    }
    auto lock = RecordingLock::acquire(folder);
    if (!lock) {
        std::error_code ignored;
        if (folder_created) std::filesystem::remove(folder, ignored);
        return std::unexpected(AudioError(std::move(lock.error())));
    }

    // The lock moves into the parts and so stays held while a failure further down removes the
    // files.
    auto parts = std::make_unique<Recorder::Parts>(env, std::move(*lock));
    parts->folder = folder;
    parts->mic_track_path = folder / me_track_file_name;
    parts->started_at = env.now();
    // The wall clock gives the reported start and end; the steady clock measures elapsed time and
    // is not affected by clock changes.
    parts->started_instant = Clock::now();
    parts->journal_enabled = options.write_journal;

    // Written before the tracks exist, so recovery can find the recording from its first sample. A
    // journal that cannot be written ends the start.
    if (options.write_journal) {
        const auto temporary = folder / (std::string(journal_file_name) + ".tmp");
        // A temporary file that was already there is not ours, so it is left in place if the write
        // fails.
        const bool temporary_existed = metadata_readable(temporary);
        // The offset starts as 0.0 and is corrected once both tracks have delivered a buffer.
        const JournalEntry entry{parts->started_at, options.app_bundle_id, options.title, 0.0};
        if (auto written = recording_sidecar_write(entry, folder); !written) {
            const brund::IoError& failure = written.error();
            audio_log(env, brund::LogLevel::Error,
                      fmt::format("could not write the recording journal in {}: {}", folder.string(),
                                  failure.display_text()));
            std::error_code ignored;
            if (!temporary_existed) std::filesystem::remove(temporary, ignored);
            if (folder_created) {
                std::filesystem::remove(folder / journal_file_name, ignored);
                std::filesystem::remove(folder, ignored);
            }
            // The error code and context are kept, with only the text saying what it means for the
            // recording.
            return std::unexpected(AudioError(brund::IoError::with_text(
                failure.code,
                fmt::format("the crash journal could not be written: {}", failure.display_text()),
                failure.context)));
        }
    }

    // Shared ownership, because the capture threads, the journal thread and the Recorder each hold
    // these objects and may end at different times.
    parts->stop_flag = std::make_shared<std::atomic<bool>>(false);
    parts->meter = std::make_shared<LevelMeter>();
    parts->mic_state = std::make_shared<TrackState>();
    parts->system_state = std::make_shared<TrackState>();
    parts->live_subscribers = std::make_shared<LiveAudioSubscriberList>();
    parts->journal_signal = std::make_shared<JournalSignal>();

    CaptureOpener mic_opener = options.mic_opener
                                   ? std::move(options.mic_opener)
                                   : mic_capture_opener(options.audio_server, options.preferred_microphone);
    // Stays empty when system audio is off, and that alone decides below whether a system track is
    // made.
    CaptureOpener system_opener;
    if (options.system_audio_source != SystemAudioSource::Off) {
        system_opener = options.system_opener ? std::move(options.system_opener)
                                              : system_capture_opener(options.audio_server);
    }
    if (options.system_audio_source == SystemAudioSource::MeetingAppOnly) {
        // The recording goes on with all system audio, but never without the
        // user being told.
        const std::string pid =
            options.meeting_app_pid ? fmt::format("Some({})", *options.meeting_app_pid) : "None";
        audio_log(
            env, brund::LogLevel::Warn,
            fmt::format("meeting-app-only capture (pid {}) is Windows-only — recording the default output "
                        "monitor",
                        pid));
        parts->meeting_app_only_substituted = true;
        // health_warnings leaves out track warnings that also stand in start_warnings; this one
        // still shows there, through the substituted flag in the snapshot.
        parts->start_warnings.emplace_back(meeting_app_only_unavailable_warning);
        parts->system_state->warn_once_key(std::string(meeting_app_only_unavailable_warning));
    }

    std::optional<CaptureStartReceiver> system_start;
    if (system_opener) {
        const auto path = folder / others_track_file_name;
        auto wav = WavTrackWriter::create(path, track_sample_rate);
        if (!wav) {
            // Passes true although has_system_track is not set yet, because the failed creation
            // may have left a file behind.
            remove_recording_files(folder_created, folder, true);
            return std::unexpected(AudioError(std::move(wav.error())));
        }
        // The writer belongs to the capture thread from the spawn on; the recorder sees its
        // progress only through the shared state and meter.
        TrackWriter writer(env, std::move(*wav), TrackKind::Others, GapFill::On, parts->meter,
                           parts->system_state, parts->live_subscribers);
        auto [sender, receiver] = capture_start_channel();
        auto thread = capture_thread_spawn(env, "system", std::move(system_opener), std::move(writer),
                                           parts->stop_flag, std::move(sender));
        if (!thread) {
            remove_recording_files(folder_created, folder, true);
            return std::unexpected(std::move(thread.error()));
        }
        parts->system_thread.emplace(std::move(*thread));
        parts->system_track_path = path;
        // Set only after the thread runs. From here on a failure has to go through abandon, which
        // stops the thread before removing its file.
        parts->has_system_track = true;
        system_start.emplace(std::move(receiver));
    }

    // Undoes a start that got as far as the system thread.
    auto abandon = [&](bool mic_first) {
        // The flag is raised before either thread is waited for, so both wind down at the same
        // time.
        parts->stop_flag->store(true);
        if (mic_first) stop_thread(parts->mic_thread);
        stop_thread(parts->system_thread);
        // Comes after the threads have stopped, since they write to these files until then.
        remove_recording_files(folder_created, folder, parts->has_system_track);
    };

    std::optional<CaptureStartReceiver> mic_start;
    {
        auto wav = WavTrackWriter::create(parts->mic_track_path, track_sample_rate);
        if (!wav) {
            // No microphone thread exists yet, so only the system thread has to be stopped.
            abandon(false);
            return std::unexpected(AudioError(std::move(wav.error())));
        }
        TrackWriter writer(env, std::move(*wav), TrackKind::Me, GapFill::On, parts->meter, parts->mic_state,
                           parts->live_subscribers);
        auto [sender, receiver] = capture_start_channel();
        auto thread = capture_thread_spawn(env, "mic", std::move(mic_opener), std::move(writer),
                                           parts->stop_flag, std::move(sender));
        if (!thread) {
            abandon(false);
            return std::unexpected(std::move(thread.error()));
        }
        parts->mic_thread.emplace(std::move(*thread));
        mic_start.emplace(std::move(receiver));
    }

    // Both threads are already running, so the two devices start side by side and the waits
    // overlap.
    if (system_start) {
        if (auto started = await_start(*system_start); started) {
            parts->system_description = std::move(*started);
        } else {
            const std::string text = started.error().message();
            audio_log(env, brund::LogLevel::Error,
                      fmt::format("system audio unavailable, recording microphone only: {}", text));
            // The system thread and has_system_track stay as they are: stop() still finishes that
            // thread and takes its summary.
            parts->system_state->warn_once_key(text);
            parts->start_warnings.push_back(text);
        }
        system_start.reset();
    }

    auto mic_started = await_start(*mic_start);
    mic_start.reset();
    if (!mic_started) {
        const AudioError& error = mic_started.error();
        // Takes the bare detail if the error already is a microphone one; the full message would
        // give "Microphone input is unavailable: " twice after the wrapping below.
        std::string text =
            error.kind() == AudioError::Kind::MicrophoneUnavailable ? error.detail() : error.message();
        abandon(true);
        return std::unexpected(AudioError::microphone_unavailable(std::move(text)));
    }

    audio_log(env, brund::LogLevel::Info,
              fmt::format("Recording started in {} — mic: {}; system: {}", folder.string(), *mic_started,
                          parts->system_description.value_or("off")));

    if (options.write_journal) {
        auto thread = env.start_thread(
            "norv-recording-journal",
            [env, folder, signal = parts->journal_signal, mic = parts->mic_state,
             system = parts->system_state] { run_journal_thread(env, folder, signal, mic, system); });
        // Without the thread the journal keeps offset 0 until the stop.
        if (thread) parts->journal_thread.emplace(std::move(*thread));
    }

    return Recorder(std::move(parts));
}

// Must not be called on a moved-from Recorder, since the parts are used unchecked. The parts stay
// in place afterwards, so the accessors keep working.
std::expected<FinishedRecording, AudioError> Recorder::stop() {
    Recorder::Parts& parts = *parts_;
    // Set first, so that stop_if_running does not stop a second time, even if something below
    // throws.
    parts.stopping.store(true);
    parts.stop_flag->store(true);

    auto finish = [](std::optional<CaptureThread>& thread) {
        if (!thread) return TrackSummary{};
        // Taken out of its slot before finishing, so the slot is empty even if finish() throws. A
        // track that was not started gives a default summary.
        CaptureThread taken = std::move(*thread);
        thread.reset();
        return std::move(taken).finish();
    };
    const TrackSummary mic = finish(parts.mic_thread);
    const TrackSummary system = finish(parts.system_thread);

    // The journal thread is joined before the final offset is written, because both replace the
    // same journal through the same temporary file.
    parts.journal_signal->stop();
    if (parts.journal_thread) {
        try {
            parts.journal_thread->join();
        } catch (const std::system_error&) {
            // If the join fails the thread is let go, so the recording can still be finished.
            parts.journal_thread->detach();
        }
        parts.journal_thread.reset();
    }

    const brund::UtcTime ended_at = parts.env.now();
    const std::int64_t offset_ms = mic.first_buffer_at && system.first_buffer_at
                                       ? track_offset_ms(*system.first_buffer_at, *mic.first_buffer_at)
                                       : 0;
    // With only one track heard there is no offset to store, and the journal is left as it stands.
    if (parts.journal_enabled && mic.first_buffer_at && system.first_buffer_at) {
        if (auto updated = journal_set_track_offset(parts.folder, offset_ms); !updated) {
            audio_log(parts.env, brund::LogLevel::Warn,
                      fmt::format("could not update recording journal: {}", updated.error().display_text()));
        }
    }

    const LevelReadings levels = parts.meter->readings();
    audio_log(
        parts.env, brund::LogLevel::Info,
        fmt::format("Recording stopped: mic frames={} peak={}, system frames={} peak={}, inter-track offset "
                    "(system − mic)={}ms",
                    mic.frames, peak_text(levels.mic_peak), system.frames, peak_text(levels.system_peak),
                    offset_ms));
    // Relative drift is microphone minus system, the reverse of the offset's direction: 12.0 ms
    // and 5.0 ms give 7.0 ms.
    if (mic.drift && system.drift) {
        audio_log(parts.env, brund::LogLevel::Info,
                  fmt::format("Recording clock drift: mic={:.1f}ms ({:.0f}ppm), system={:.1f}ms ({:.0f}ppm), "
                              "relative={:.1f}ms (AU-4)",
                              mic.drift->drift_ms, mic.drift->drift_ppm, system.drift->drift_ms,
                              system.drift->drift_ppm, mic.drift->drift_ms - system.drift->drift_ms));
    }

    // Both tracks are final: recovery may have the folder now.
    parts.lock.release();

    // One track with frames is enough for a result. With none in either, nothing is removed here,
    // so the folder stays as it is.
    if (mic.frames == 0 && system.frames == 0) return std::unexpected(AudioError::no_audio());

    FinishedRecording finished;
    finished.folder = parts.folder;
    finished.mic_track_path = parts.mic_track_path;
    finished.warnings = mic.warnings;
    finished.warnings.insert(finished.warnings.end(), system.warnings.begin(), system.warnings.end());
    // The negated test counts a NaN peak as silence. Recordings shorter than the limit get no
    // warning, since quiet is normal at the beginning.
    if (parts.has_system_track && !(levels.system_peak > 0) &&
        whole_seconds(Clock::now() - parts.started_instant) >= no_system_audio_after_seconds) {
        finished.warnings.emplace_back(no_system_audio_warning);
    }
    // The path is reported only if the file is there now, so the caller does not get a track it
    // cannot open.
    if (parts.system_track_path && metadata_readable(*parts.system_track_path)) {
        finished.system_track_path = parts.system_track_path;
    }
    finished.inter_track_offset_ms = offset_ms;
    finished.started_at = parts.started_at;
    finished.ended_at = ended_at;
    // Based on the wall clock, so it matches started_at and ended_at; a clock set back during the
    // recording gives 0.
    finished.duration_seconds = seconds_between(parts.started_at, ended_at);
    // A system track file may exist without content, so both received frames and written samples
    // are required.
    finished.has_system_audio = parts.has_system_track && system.frames > 0 && system.samples_written > 0;
    return finished;
}

// A track without a buffer yet, or with its last one more than 500 ms ago, shows 0 in place of the
// meter's last value.
RecorderLevels Recorder::live_levels() const {
    const LevelReadings levels = meter()->readings();
    const auto now = Clock::now();
    auto fresh = [now](const TrackState& state) {
        const auto age = state.buffer_age(now);
        return age && *age <= live_level_max_age;
    };
    return RecorderLevels{fresh(*mic_state()) ? levels.mic_level : 0.0f,
                          fresh(*system_state()) ? levels.system_level : 0.0f};
}

// Judges from the snapshot alone, without clocks or locks. Ages count in whole seconds, so a track
// goes stale at 5.0 s and not at 4.9 s; a track with no buffer yet has no age and is covered by
// the frame counts.
std::vector<std::string> audio_health_warnings(const HealthSnapshot& snapshot) {
    const std::int64_t elapsed = whole_seconds(snapshot.elapsed);
    auto stale = [](const std::optional<Clock::duration>& age) { return age && whole_seconds(*age) >= 5; };
    std::vector<std::string> warnings;
    if (snapshot.has_system_track) {
        // A NaN peak fails "0 or below".
        const bool silent = snapshot.system_peak <= 0.0f;
        // With no system frames at all the warning comes after 1 s; with frames that are all
        // silent it waits for 20 s, as nothing may be playing yet.
        const bool never_heard = elapsed >= 1 && silent &&
                                 (elapsed >= no_system_audio_after_seconds || snapshot.system_frames == 0);
        if (never_heard || stale(snapshot.system_last_buffer_age))
            warnings.emplace_back(no_system_audio_warning);
    }
    // Only missing buffers count for the microphone: one that delivers silence is not reported.
    if ((snapshot.mic_frames == 0 && elapsed >= 3) || stale(snapshot.mic_last_buffer_age)) {
        warnings.emplace_back(no_microphone_audio_warning);
    }
    if (snapshot.meeting_app_only_substituted) warnings.emplace_back(meeting_app_only_unavailable_warning);
    return warnings;
}

std::vector<std::string> Recorder::health_warnings() const {
    // One reading of the clock serves both ages and the elapsed time, so they can be compared with
    // each other.
    const auto now = Clock::now();
    const LevelReadings levels = meter()->readings();
    HealthSnapshot snapshot;
    const auto elapsed = now - started_instant();
    snapshot.elapsed = elapsed < Clock::duration::zero() ? Clock::duration::zero() : elapsed;
    snapshot.mic_last_buffer_age = mic_state()->buffer_age(now);
    snapshot.system_last_buffer_age = system_state()->buffer_age(now);
    snapshot.mic_frames = mic_state()->frames();
    snapshot.system_frames = system_state()->frames();
    snapshot.mic_peak = levels.mic_peak;
    snapshot.system_peak = levels.system_peak;
    snapshot.has_system_track = has_system_track();
    snapshot.meeting_app_only_substituted = parts_->meeting_app_only_substituted;
    std::vector<std::string> warnings = audio_health_warnings(snapshot);
    // What the tracks met since the start (a write that failed, a stream
    // that broke) shows while recording, not first at the stop; what the
    // start reported already is left out.
    const auto& start_warnings = parts_->start_warnings;
    auto listed = [](const std::vector<std::string>& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    };
    for (const auto* state : {mic_state().get(), system_state().get()}) {
        for (std::string& text : state->health_warnings()) {
            // Checking against the growing list also drops a text that both tracks report.
            if (!listed(warnings, text) && !listed(start_warnings, text)) warnings.push_back(std::move(text));
        }
    }
    return warnings;
}

Recorder& Recorder::operator=(Recorder&& other) noexcept {
    if (this != &other) {
        // The recording held so far is stopped before its parts are replaced, otherwise its
        // threads would lose their owner while running.
        stop_if_running();
        parts_ = std::move(other.parts_);
    }
    return *this;
}

Recorder::~Recorder() {
    stop_if_running();
}

void Recorder::stop_if_running() noexcept {
    // Empty after a move, in which case there is nothing to stop.
    if (!parts_) return;
    // After an explicit stop() only the release below is left to do. The result of a stop made
    // here is discarded, though the tracks are finished the same way.
    if (!parts_->stopping.load()) {
        try {
            (void)stop();
        } catch (...) {
            // Dropping never fails; what the stop could not finish is
            // released below.
        }
    }
    // stop() empties this slot after its join, so a thread is still here only if the stop threw
    // before that point.
    if (parts_->journal_thread && parts_->journal_thread->joinable()) parts_->journal_thread->detach();
    parts_.reset();
}

}  // namespace norv
