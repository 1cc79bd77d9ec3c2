#include "norv-asr/model_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {

const std::filesystem::path silero_model = NORV_TEST_SILERO_VAD_MODEL;
const std::string load_failed =
    "The model “Silero VAD” could not be loaded. Delete the downloaded models in Settings and try again.";

std::string random_bytes(std::size_t n) {
    std::mt19937 random(11);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

struct Checker {
    std::atomic<int> spawned{0};
    ModelLoadCheck check{brund::Env::for_test().with_spawner([this](const brund::SpawnOptions& options) {
                             ++spawned;
                             return brund::spawn(options);
                         }),
                         NORV_TEST_MODEL_CHECK_PROGRAM};
};

TEST(ModelLoadCheck, ADamagedModelIsReportedAndThisProcessLivesOn) {
    brund::test::TempDir dir;
    const std::string bytes = random_bytes(8192);
    struct Case {
        const char* what;
        std::string bytes;
    };
    for (const Case& c : {Case{"random bytes", bytes},
                          Case{"truncated", brund::test::read_file(silero_model).substr(0, 50000)}}) {
        SCOPED_TRACE(c.what);
        const auto path = dir / (std::string(c.what) + ".onnx");
        brund::test::write_file(path, c.bytes);
        Checker checker;
        auto result = checker.check.check(ModelKind::SileroVad, path, "Silero VAD");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), load_failed);
    }
}

TEST(ModelLoadCheck, LoadsEachFileOnceUntilItChanges) {
    brund::test::TempDir dir;
    const auto path = dir / "silero_vad.onnx";
    brund::test::write_file(path, brund::test::read_file(silero_model));
    Checker checker;
    EXPECT_TRUE(checker.check.check(ModelKind::SileroVad, path, "Silero VAD").has_value());
    EXPECT_TRUE(checker.check.check(ModelKind::SileroVad, path, "Silero VAD").has_value());
    EXPECT_EQ(checker.spawned, 1);

    // Replaced by a damaged file under the same name: a new identity, checked anew.
    const auto damaged = dir / "damaged.onnx";
    brund::test::write_file(damaged, random_bytes(4096));
    std::filesystem::rename(damaged, path);
    EXPECT_FALSE(checker.check.check(ModelKind::SileroVad, path, "Silero VAD").has_value());
    EXPECT_EQ(checker.spawned, 2);
}

TEST(ModelLoadCheck, AMissingModelIsNotDownloaded) {
    brund::test::TempDir dir;
    Checker checker;
    auto result = checker.check.check(ModelKind::SileroVad, dir / "silero_vad.onnx", "Silero VAD");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AsrError::model_missing("Silero VAD"));
    EXPECT_EQ(checker.spawned, 0);
}

}  // namespace
}  // namespace norv
