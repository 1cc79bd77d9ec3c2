// What the processing benchmarks share: process CPU and wall-clock timing,
// the meeting's length, the tests' models and the two sides of the sample
// meeting, each a spoken piece repeated in turns with silence.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "brund-support/env.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/model_store.h"
#include "spoken_sentences.h"
#include "test_model_store.h"

namespace norv::bench {

using Clock = std::chrono::steady_clock;

// The CPU time of every thread of the process so far.
inline double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `piece` again every other piece's length from `offset` on, silence between,
// so two tracks made with offsets 0 and the piece's length take turns.
inline std::vector<float> tiled(const std::vector<float>& piece, std::size_t length, std::size_t offset) {
    std::vector<float> out(length, 0.0F);
    for (std::size_t at = offset; at < length; at += piece.size() * 2)
        for (std::size_t i = 0; i < piece.size() && at + i < length; ++i) out[at + i] = piece[i];
    return out;
}

// NORV_BENCH_MEETING_MINUTES, or `otherwise`.
inline double meeting_minutes(double otherwise) {
    const char* text = std::getenv("NORV_BENCH_MEETING_MINUTES");
    return text ? std::atof(text) : otherwise;
}

// The spoken model, Silero and the tests' separation models in a models
// folder inside `dir`.
inline std::shared_ptr<ModelStore> bench_model_store(const brund::test::TempDir& dir, const brund::Env& env) {
    return test::test_model_store(
        dir.path() / "models", env,
        {NORV_BENCH_SPOKEN_MODEL_DIR, NORV_BENCH_SILERO_VAD_MODEL, NORV_BENCH_SEGMENTATION_MODEL,
         NORV_BENCH_EMBEDDING_MODEL, NORV_BENCH_MODEL_CHECK_PROGRAM});
}

// The sample meeting's two sides, one sentence each; laid out with `tiled`
// they take turns: each side's sentence, then silence while the other speaks.
struct TwoSides {
    test::SpokenTrack mine;
    test::SpokenTrack theirs;
};

inline TwoSides two_sides(const brund::test::TempDir& dir) {
    return {
        test::spoken_sentences(dir, {"please check the numbers in the table again"}, "en-us-nyc+f5"),
        test::spoken_sentences(dir, {"we should hire two more engineers this year"}, "en-gb-x-gbclan+m6")};
}

}  // namespace norv::bench
