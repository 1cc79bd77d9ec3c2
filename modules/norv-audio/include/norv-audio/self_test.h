// The recording self-test: a short meeting recording in a folder of its own
// that checks whether the microphone track and the system-audio track really
// receive sound, while the computer says a phrase (or plays a tone) for the
// system track to hear. Nothing stays behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/spawn.h"
#include "norv-audio/error.h"
#include "norv-core/settings.h"

namespace norv {

struct SelfTestOptions {
    std::optional<std::string> preferred_microphone;
    // The sound server of the recording and of the tone; none for the
    // default server. With a server given no speech program is tried (it
    // would speak on the default server).
    std::optional<std::string> audio_server;
    // Clamped to self_test_min_seconds..self_test_max_seconds.
    double duration_seconds = 2.5;
    // Off: no sound is made, and only the microphone is recorded.
    SystemAudioSource system_audio_source = SystemAudioSource::DefaultOutput;
};

inline constexpr double self_test_min_seconds = 0.5;
inline constexpr double self_test_max_seconds = 30.0;
inline constexpr std::string_view self_test_phrase = "Hey there";

struct SelfTestReport {
    // The display text of the error that kept the recording from starting.
    std::optional<std::string> error;
    // Frames each track captured (at the device's rate).
    std::uint64_t mic_frames = 0;
    std::uint64_t system_frames = 0;
    // The highest RMS each track saw.
    float mic_peak = 0;
    float system_peak = 0;
};

// Records a meeting without journal into base/rec-{new uuid} for the
// clamped duration while making a sound, reads what both tracks got, stops
// and deletes the folder ("could not remove self-test folder {}: {}" at warn
// level when that fails). Never fails: a recording that does not start
// gives a report with its error text and zeros. Blocks for the whole test;
// child processes start through the Env.
SelfTestReport run_self_test(const brund::Env& env, const std::filesystem::path& base,
                             SelfTestOptions options);

// The speech program of a self-test, while it may still speak.
using SpeechProcessSlot = std::optional<brund::Child>;

// Stops the slot's program (SIGKILL when it still runs), reaps it and
// empties the slot.
void speech_process_stop(SpeechProcessSlot& slot);

// Stops what the slot holds, then starts the first speech program found in
// the Env's PATH: "spd-say -w -i -40 {phrase}", "espeak-ng -a 60 {phrase}",
// "espeak -a 60 {phrase}", all streams on the null device. True when one
// started; it is then in the slot.
bool speak_test_phrase(const brund::Env& env, SpeechProcessSlot& slot, std::string_view phrase);

// 0.6 s of a 660 Hz sine at 48000 Hz, amplitude 0.1, with 30 ms fades in
// and out: 28800 mono samples, the first and the last 0.
std::vector<float> self_test_tone();

// Plays mono float samples at `rate` on the default output of `server`
// (none: the default server) and returns once they were played. Backend
// errors carry the sound server's text.
AudioResult<void> play_test_tone(std::span<const float> samples, std::uint32_t rate,
                                 const std::optional<std::string>& server);

}  // namespace norv
