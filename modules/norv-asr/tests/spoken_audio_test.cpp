// The tests' speech is the same in every run, so their word error rates are.
#include "spoken_audio.h"

#include <gtest/gtest.h>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {

TEST(SpokenAudio, TheFirstUtteranceOfAProcessIsTheSameAsEveryLaterOne) {
    // A voice with breath noise, as the tests' main voice has.
    brund::test::TempDir dir;
    const std::vector<float> first =
        test::speak(dir, "the team will share the final report on monday", "en-us-nyc+f5");
    const std::vector<float> again =
        test::speak(dir, "the team will share the final report on monday", "en-us-nyc+f5");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, again);
}

}  // namespace
}  // namespace norv
