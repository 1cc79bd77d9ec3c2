/*
 * Runs ModelLoadCheck on sound, damaged, replaced and missing model files, and expects an error
 * value where a bad model could otherwise take the process down. A Checker gives the check a
 * spawner that counts child processes before starting them, so the count tells a fresh load from
 * an answer kept from an earlier one. Damaged inputs are random bytes, real models cut short or a
 * model of another kind, written to a temporary directory first.
 */
#include "norv-asr/model_check.h"

#include <gtest/gtest.h>

#include <atomic>

#include "brund-test/temp_dir.h"
#include "test_models.h"

namespace norv {
namespace {

using test::embedding_model;
using test::segmentation_model;
using test::silero_model;
const std::string load_failed =
    "The model “Silero VAD” could not be loaded. Delete the downloaded models in Settings and try again.";

// The spawner captures this, so a Checker has to stay where it was built; the atomic member
// already rules out copying and moving. spawned is declared before check, so it exists before the
// spawner that counts on it and outlives it.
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
    const std::string bytes = brund::test::random_bytes(8192, 11);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The cut at 50000 bytes damages the file only while the real model is longer than that;
    // substr would copy a shorter one whole, and it would load.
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

TEST(ModelLoadCheck, TheSpeakerModelsLoadAndRun) {
    Checker checker;
    auto embedding = checker.check.check(ModelKind::SpeakerEmbedding, embedding_model, "3D-Speaker ERes2Net");
    // The streamed text is evaluated only when the expectation fails, so error() is not read on a
    // result that holds a value.
    EXPECT_TRUE(embedding.has_value()) << embedding.error().message();
    auto segmentation = checker.check.check(ModelKind::PyannoteSegmentation, segmentation_model,
                                            "pyannote segmentation 3.0", embedding_model);
    EXPECT_TRUE(segmentation.has_value()) << segmentation.error().message();
}

TEST(ModelLoadCheck, ADamagedSpeakerModelIsReportedAndThisProcessLivesOn) {
    brund::test::TempDir dir;
    struct Case {
        const char* what;
        ModelKind kind;
        const char* name;
        std::string bytes;
        std::filesystem::path companion;
    };
    const std::string embedding_bytes = brund::test::read_file(embedding_model);
    const std::string segmentation_bytes = brund::test::read_file(segmentation_model);
    const Case cases[] = {
        {"random embedding",
         ModelKind::SpeakerEmbedding,
         "3D-Speaker ERes2Net",
         brund::test::random_bytes(8192, 11),
         {}},
        {"truncated embedding",
         ModelKind::SpeakerEmbedding,
         "3D-Speaker ERes2Net",
         embedding_bytes.substr(0, embedding_bytes.size() / 2),
         {}},
        // A sound model without the embedding metadata: the library crashes on it.
        {"another kind of model as embedding",
         ModelKind::SpeakerEmbedding,
         "3D-Speaker ERes2Net",
         segmentation_bytes,
         {}},
        {"random segmentation", ModelKind::PyannoteSegmentation, "pyannote segmentation 3.0",
         brund::test::random_bytes(8192, 11), embedding_model},
        {"truncated segmentation", ModelKind::PyannoteSegmentation, "pyannote segmentation 3.0",
         segmentation_bytes.substr(0, segmentation_bytes.size() / 2), embedding_model},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / (std::string(c.what) + ".onnx");
        brund::test::write_file(path, c.bytes);
        Checker checker;
        // The companion is empty for the embedding cases. The segmentation cases pass the real
        // embedding model, which leaves the damaged file as the only reason to fail.
        auto result = checker.check.check(c.kind, path, c.name, c.companion);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), AsrError::model_load(c.name));
    }
}

TEST(ModelLoadCheck, ASegmentationModelIsCheckedAgainWithAnotherEmbeddingModel) {
    brund::test::TempDir dir;
    // Same bytes as the embedding model under another path, so the test shows that equal content
    // does not make it the same companion.
    const auto other = dir / "other.onnx";
    brund::test::write_file(other, brund::test::read_file(embedding_model));
    Checker checker;
    for (const auto& companion : {embedding_model, embedding_model, other}) {
        EXPECT_TRUE(checker.check
                        .check(ModelKind::PyannoteSegmentation, segmentation_model,
                               "pyannote segmentation 3.0", companion)
                        .has_value());
    }
    // The first pair starts a child, its repetition is answered without one, and the new companion
    // starts another: 1 + 0 + 1 = 2.
    EXPECT_EQ(checker.spawned, 2);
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
    brund::test::write_file(damaged, brund::test::random_bytes(4096, 11));
    // The rename swaps the file in one step, so the path still exists and only the file behind it
    // differs from the one checked before.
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
    // The absence is noticed before a child is started, and the error carries the display name,
    // not the path.
    EXPECT_EQ(checker.spawned, 0);
}

}  // namespace
}  // namespace norv
