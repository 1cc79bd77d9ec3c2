// Speech for the tests of the speech models: utterances by espeak-ng at
// 16 kHz, placed in a silent track.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/program.h"
#include "brund-test/temp_dir.h"

namespace norv::test {

// Whether speak() keeps the silence espeak-ng leaves around the voice.
enum class Silence { Trimmed, Kept };

// One utterance in `voice` (an espeak-ng voice name).
inline std::vector<float> speak(const brund::test::TempDir& dir, const std::string& text,
                                const std::string& voice = "en", Silence silence = Silence::Trimmed) {
    const std::filesystem::path wav = dir / "speech.wav";
    // The first espeak-ng run of a test process speaks its text a little
    // differently every time (later runs, as in a shell, are bit for bit the
    // same), and the model's words with it: one run spoken to waste makes the
    // tests' speech the same in every run.
    static std::once_flag warmed;
    std::call_once(warmed, [&] {
        EXPECT_TRUE(brund::test::run_program({"espeak-ng", "-v", voice, "-w", wav.string(), text},
                                             {.environment = brund::current_environment()}));
    });
    const auto spoken = brund::test::run_program({"espeak-ng", "-v", voice, "-w", wav.string(), text},
                                                 {.environment = brund::current_environment()});
    EXPECT_TRUE(spoken) << spoken.error();

    // espeak-ng writes 16-bit mono PCM; find its data chunk and rate.
    const std::string bytes = brund::test::read_file(wav);
    std::uint32_t source_rate = 0;
    std::memcpy(&source_rate, bytes.data() + 24, 4);
    std::size_t at = 12;
    while (at + 8 <= bytes.size() && bytes.compare(at, 4, "data") != 0) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        at += 8 + size;
    }
    std::vector<float> source;
    for (std::size_t i = at + 8; i + 2 <= bytes.size(); i += 2) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + i, 2);
        source.push_back(static_cast<float>(v) / 32768.0F);
    }
    if (silence == Silence::Trimmed) {
        auto loud = [](float x) { return x > 0.02F || x < -0.02F; };
        const auto first = std::find_if(source.begin(), source.end(), loud);
        const auto last = std::find_if(source.rbegin(), source.rend(), loud).base();
        source = std::vector<float>(first, last);
    }

    // Linear interpolation is good enough for models and detectors of voice.
    std::vector<float> out;
    const double step = static_cast<double>(source_rate) / 16000;
    for (double pos = 0; pos + 1 < static_cast<double>(source.size()); pos += step) {
        const auto i = static_cast<std::size_t>(pos);
        const double f = pos - static_cast<double>(i);
        out.push_back(static_cast<float>(source[i] * (1 - f) + source[i + 1] * f));
    }
    return out;
}

// `total_ms` of silence with each part placed at its start (ms).
inline std::vector<float> place(const std::vector<std::vector<float>>& parts,
                                const std::vector<std::int64_t>& starts, std::int64_t total_ms) {
    std::vector<float> samples(static_cast<std::size_t>(total_ms * 16), 0.0F);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto at = static_cast<std::size_t>(starts[i] * 16);
        const std::size_t n = std::min(parts[i].size(), samples.size() - at);
        std::copy_n(parts[i].begin(), n, samples.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return samples;
}

}  // namespace norv::test
