/*
 * Checks the two sounds of the self-test: the samples of its tone, and which program speaks its
 * phrase. For the phrase, a fake spawner records each attempt, reports absent programs as not
 * found and starts a harmless sleeping process for the others. The real stop function then has a
 * living child in the slot to end.
 */
#include "norv-audio/self_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace norv {
namespace {

// 28800 samples are 0.6 s at 48000 Hz. The fades take 1440 samples, or 30 ms, at each end, so full
// amplitude runs from 1440 to 27360.
TEST(SelfTestTone, IsAFadedSixHundredSixtyHertzSine) {
    const auto tone = self_test_tone();
    ASSERT_EQ(tone.size(), 28800u);
    EXPECT_EQ(tone.front(), 0.0f);
    EXPECT_EQ(tone.back(), 0.0f);
    // Largest absolute sample from the first index up to, but not including, the second.
    auto peak = [&](std::size_t from, std::size_t to) {
        float p = 0;
        for (std::size_t i = from; i < to; ++i) p = std::max(p, std::abs(tone[i]));
        return p;
    };
    // Full amplitude between the fades, about half of it halfway into each.
    EXPECT_NEAR(peak(1440, 27360), 0.1f, 1e-4f);
    EXPECT_LE(peak(0, 720), 0.05f);
    EXPECT_LE(peak(28800 - 720, 28800), 0.05f);
    // 660 Hz: 396 periods in 0.6 s, two sign changes each.
    int crossings = 0;
    // Starts at 1441 so that the earlier sample of each pair is already past the fade. Zero counts
    // as positive, so passing through it is counted once.
    for (std::size_t i = 1441; i < 27360; ++i) crossings += (tone[i - 1] < 0) != (tone[i] < 0);
    // Integer arithmetic gives 1320 * 25919 / 48000 = 712; the tolerance of 2 covers the cut-off
    // ends.
    EXPECT_NEAR(crossings, 2 * 660 * (27360 - 1441) / 48000, 2);
}

// The installed set steers the fake spawner; the rest is what the last attempt must look like.
struct SpeechCase {
    const char* name;
    std::set<std::string> installed;
    std::string started;  // empty: none
    std::vector<std::string> arguments;
};

TEST(SpeakTestPhrase, StartsTheFirstSpeechProgramThatIsThere) {
    const SpeechCase cases[] = {
        {"all three", {"spd-say", "espeak-ng", "espeak"}, "spd-say", {"-w", "-i", "-40", "Hey there"}},
        {"no speech dispatcher", {"espeak-ng", "espeak"}, "espeak-ng", {"-a", "60", "Hey there"}},
        {"old espeak only", {"espeak"}, "espeak", {"-a", "60", "Hey there"}},
        {"none", {}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<brund::SpawnOptions> tried;
        const auto env =
            brund::Env::for_test({{"PATH", "/usr/bin"}})
                .with_spawner([&](const brund::SpawnOptions& options)
                                  -> std::expected<brund::Child, brund::SpawnError> {
                    // Recorded before the answer is known, so failed attempts count too.
                    tried.push_back(options);
                    if (!c.installed.contains(options.program)) {
                        return std::unexpected(brund::SpawnError{brund::SpawnError::Step::FindProgram,
                                                                 options.program,
                                                                 {},
                                                                 brund::IoError::from_errno(ENOENT)});
                    }
                    // Sleeps for 30 s, long enough to be still running when speech_process_stop is
                    // called.
                    brund::SpawnOptions stand_in;
                    stand_in.program = "/bin/sleep";
                    stand_in.arguments = {"30"};
                    return brund::spawn(stand_in);
                });
        SpeechProcessSlot slot;
        EXPECT_EQ(speak_test_phrase(env, slot, self_test_phrase), !c.started.empty());
        EXPECT_EQ(slot.has_value(), !c.started.empty());
        // Failed attempts are held to the same rules: found through the search path, with all
        // three streams on null.
        for (const auto& options : tried) {
            EXPECT_EQ(options.lookup, brund::ProgramLookup::SearchPath);
            EXPECT_EQ(options.input.kind, brund::Stdio::Kind::Null);
            EXPECT_EQ(options.output.kind, brund::Stdio::Kind::Null);
            EXPECT_EQ(options.error_output.kind, brund::Stdio::Kind::Null);
        }
        if (!c.started.empty()) {
            // The last attempt is the one that succeeded, so the search must end there.
            EXPECT_EQ(tried.back().program, c.started);
            EXPECT_EQ(tried.back().arguments, c.arguments);
            // A program still speaking is killed.
            speech_process_stop(slot);
            EXPECT_FALSE(slot);
        } else {
            // With nothing installed, all three programs are tried before giving up.
            EXPECT_EQ(tried.size(), 3u);
        }
    }
}

}  // namespace
}  // namespace norv
