#include "norv-audio/self_test.h"

#include <fmt/format.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "audio_log.h"
#include "brund-support/uuid.h"
#include "norv-audio/meeting_recorder.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t tone_rate = 48000;
constexpr std::size_t tone_samples = 28800;
constexpr std::size_t tone_fade_samples = 1440;

struct SimpleDeleter {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};

AudioError pulse_error(int code) {
    return AudioError::backend(pa_strerror(code));
}

void sleep_for_seconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

void speech_process_stop(SpeechProcessSlot& slot) {
    if (!slot) return;
    if (auto ended = slot->try_wait(); ended && !*ended) (void)slot->kill(SIGKILL);
    (void)slot->wait();
    slot.reset();
}

bool speak_test_phrase(const brund::Env& env, SpeechProcessSlot& slot, std::string_view phrase) {
    speech_process_stop(slot);
    const std::string text(phrase);
    const std::pair<const char*, std::vector<std::string>> programs[] = {
        {"spd-say", {"-w", "-i", "-40", text}},
        {"espeak-ng", {"-a", "60", text}},
        {"espeak", {"-a", "60", text}},
    };
    for (const auto& [program, arguments] : programs) {
        brund::SpawnOptions options;
        options.program = program;
        options.lookup = brund::ProgramLookup::SearchPath;
        options.arguments = arguments;
        options.environment = env.environment_entries();
        options.input = brund::Stdio::null();
        options.output = brund::Stdio::null();
        options.error_output = brund::Stdio::null();
        if (auto child = env.spawn(options); child) {
            slot.emplace(std::move(*child));
            return true;
        }
    }
    return false;
}

std::vector<float> self_test_tone() {
    std::vector<float> samples(tone_samples);
    for (std::size_t n = 0; n < tone_samples; ++n) {
        const float index = static_cast<float>(n);
        const float fade = std::min(
            static_cast<float>(std::min(n, tone_samples - 1 - n)) / static_cast<float>(tone_fade_samples),
            1.0f);
        samples[n] = std::sin(index * 4146.9023f / 48000.0f) * 0.1f * fade;
    }
    return samples;
}

AudioResult<void> play_test_tone(std::span<const float> samples, std::uint32_t rate,
                                 const std::optional<std::string>& server) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    int error = 0;
    std::unique_ptr<pa_simple, SimpleDeleter> stream(
        pa_simple_new(server && !server->empty() ? server->c_str() : nullptr, "norv", PA_STREAM_PLAYBACK,
                      nullptr, "Self-test", &spec, nullptr, nullptr, &error));
    if (!stream) return std::unexpected(pulse_error(error));
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(samples[i]);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    if (!bytes.empty() && pa_simple_write(stream.get(), bytes.data(), bytes.size(), &error) < 0) {
        return std::unexpected(pulse_error(error));
    }
    if (pa_simple_drain(stream.get(), &error) < 0) return std::unexpected(pulse_error(error));
    return {};
}

SelfTestReport run_self_test(const brund::Env& env, const std::filesystem::path& base,
                             SelfTestOptions options) {
    const auto folder = base / ("rec-" + brund::new_uuid_v4());
    const bool sound = options.system_audio_source != SystemAudioSource::Off;

    RecorderOptions recording;
    recording.preferred_microphone = options.preferred_microphone;
    recording.audio_server = options.audio_server;
    recording.write_journal = false;
    recording.system_audio_source = options.system_audio_source;
    auto recorder = meeting_recorder_start(env, folder, std::move(recording));
    if (!recorder) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return SelfTestReport{recorder.error().message(), 0, 0, 0, 0};
    }

    const double duration =
        std::clamp(options.duration_seconds, self_test_min_seconds, self_test_max_seconds);
    SpeechProcessSlot speech;
    if (!sound) {
        sleep_for_seconds(duration);
    } else if (const bool server_given = options.audio_server && !options.audio_server->empty();
               !server_given && speak_test_phrase(env, speech, self_test_phrase)) {
        sleep_for_seconds(duration);
    } else {
        const auto began = Clock::now();
        const auto tone = self_test_tone();
        if (auto played = play_test_tone(tone, tone_rate, options.audio_server); !played) {
            audio_log(env, brund::LogLevel::Info,
                      fmt::format("self-test tone unavailable: {}", played.error().message()));
        }
        sleep_for_seconds(duration - std::chrono::duration<double>(Clock::now() - began).count());
    }
    speech_process_stop(speech);

    SelfTestReport report;
    report.mic_frames = recorder->mic_state()->frames();
    report.system_frames = recorder->system_state()->frames();
    const LevelReadings levels = recorder->meter()->readings();
    report.mic_peak = levels.mic_peak;
    report.system_peak = levels.system_peak;

    (void)recorder->stop();
    if (std::error_code error;
        std::filesystem::remove_all(folder, error) == static_cast<std::uintmax_t>(-1)) {
        audio_log(env, brund::LogLevel::Warn,
                  fmt::format("could not remove self-test folder {}: {}", folder.string(),
                              brund::IoError::from_error_code(error).display_text()));
    }
    return report;
}

}  // namespace norv
