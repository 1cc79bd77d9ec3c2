/*
 * Checks which speech models a run needs, whether they count as installed, and what happens when
 * they are missing. Models are faked by writing small files at the paths the catalog gives, so the
 * tests work on real folders under a test state and need no network. The gate cases build a second
 * state with a chosen run variant and look at both the refusal and the options the gate edits in
 * place. The remaining tests cover the model lists for each engine, the shared readiness status,
 * the refusal to download in a hermetic run, and how speaker clip paths are stored.
 */
#include "norv-app/processing/model_readiness.h"

#include <gtest/gtest.h>

#include "app_test_state.h"
#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "norv-app/processing/speaker_clips.h"
#include "norv-asr/model_catalog.h"

namespace norv {
namespace {

// Puts the model's required files in place, as an install leaves them.
void install(const std::filesystem::path& models_dir, ModelId id) {
    const ModelFolders folders(models_dir);
    for (const auto& name : folders.entry(id).required_files) {
        const auto path = folders.model_file_path(id, name);
        // A required file's path may lie in a folder that does not exist yet, so its parent is
        // created before the write.
        std::filesystem::create_directories(path.parent_path());
        // The bytes are no real model; these tests rely on a file being present at its path, not
        // on its content.
        brund::test::write_file(path, "model bytes");
    }
}

// One row of the gate table: the setup first, then the expected outcome. Both switches start on in
// the test, so a false in diarization_after or vad_after means the gate turned that switch off.
struct GateCase {
    const char* name;
    RunVariant variant;
    std::vector<ModelId> installed;
    TranscriptionEngineSetting engine;
    bool refused;
    bool diarization_after;
    bool vad_after;
};

class ModelGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ModelGate, ATestBuildNeverWaitsForADownload) {
    const GateCase& c = GetParam();
    test::AppTestState app;
    // A second state over the same folders with the case's run variant.
    AppStateOptions options;
    options.executor = app.runtime->executor();
    options.folders = app.state->folders;
    options.run_variant = c.variant;
    // The second state gets a database file of its own, while its folders are the ones of the
    // first state.
    auto opened = open_database_with_backups((app.dir / "gate.sqlite").string());
    ASSERT_TRUE(opened);
    AppState state(brund::Env::for_test(), std::move(*opened), std::move(options));
    // Models go in before the gate is called, under the models folder of the state that the gate
    // will look at.
    for (ModelId id : c.installed) install(state.models_dir, id);

    MeetingTranscriptionOptions transcription;
    transcription.engine = c.engine;
    transcription.diarization = true;
    transcription.voice_activity_filter = true;
    // The gate answers in two ways: the returned optional holds a reason when the run is refused,
    // and the options passed in are changed where a run can go on without a model.
    const auto refused = test_build_model_gates(state, transcription);
    EXPECT_EQ(refused.has_value(), c.refused) << refused.value_or("");
    if (refused) {
        EXPECT_NE(refused->find("this test build never downloads models"), std::string::npos);
    }
    // Checked for refused runs too: a refusal leaves both switches as they were.
    EXPECT_EQ(transcription.diarization, c.diarization_after);
    EXPECT_EQ(transcription.voice_activity_filter, c.vad_after);
}

// A missing engine model refuses the run, while missing helper models only switch their feature
// off. In the third case Parakeet and the voice filter are installed but the two separation models
// are not, so the run goes on with diarization false and the filter still true. The cloud case has
// nothing installed and loses both switches without a refusal. A Normal run keeps both switches
// although nothing is installed. The index and name of a case together form its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelGate,
    ::testing::Values(GateCase{"a user's run changes nothing",
                               RunVariant::Normal,
                               {},
                               TranscriptionEngineSetting::Parakeet,
                               false,
                               true,
                               true},
                      GateCase{"the engine's model missing",
                               RunVariant::Ci,
                               {ModelId::SileroVad},
                               TranscriptionEngineSetting::Parakeet,
                               true,
                               true,
                               true},
                      GateCase{"separation and filter models missing",
                               RunVariant::Ci,
                               {ModelId::ParakeetTdtV3, ModelId::SileroVad},
                               TranscriptionEngineSetting::Parakeet,
                               false,
                               false,
                               true},
                      GateCase{"a cloud engine needs no model",
                               RunVariant::Probe,
                               {},
                               TranscriptionEngineSetting::OpenAi,
                               false,
                               false,
                               false},
                      GateCase{"everything present",
                               RunVariant::Ci,
                               {ModelId::WhisperTurbo, ModelId::SileroVad, ModelId::PyannoteSegmentation,
                                ModelId::SpeakerEmbedding},
                               TranscriptionEngineSetting::Whisper,
                               false,
                               true,
                               true}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.name); });

TEST(ModelReadiness, ListsFollowTheEngineAndTheSeparationSwitch) {
    // Vectors are compared element by element, so the order of the list is checked as well:
    // engine, voice filter, then the two separation models.
    EXPECT_EQ(transcription_models(TranscriptionEngineSetting::Parakeet, true),
              (std::vector<ModelId>{ModelId::ParakeetTdtV3, ModelId::SileroVad, ModelId::PyannoteSegmentation,
                                    ModelId::SpeakerEmbedding}));
    EXPECT_EQ(transcription_models(TranscriptionEngineSetting::Whisper, false),
              (std::vector<ModelId>{ModelId::WhisperTurbo, ModelId::SileroVad}));
    // A cloud engine yields an empty list even with separation switched on.
    EXPECT_TRUE(transcription_models(TranscriptionEngineSetting::ElevenLabs, true).empty());
    EXPECT_EQ(focus_models(FocusEngineSetting::StreamingEnglish),
              (std::vector<ModelId>{ModelId::StreamingNemotron}));
}

TEST(ModelReadiness, ReadinessFollowsTheInstalledModelsAndClearsAnOldDownloadError) {
    test::AppTestState app;
    // The lock is held by a temporary that ends with the statement, so this thread does not hold
    // it when refresh_model_readiness runs. The same goes for the expectations below.
    app.state->lock_status()->model.download_error = ModelDownloadError{true, "offline"};
    refresh_model_readiness(*app.state);
    EXPECT_FALSE(app.state->lock_status()->model.is_downloaded);
    // With models still missing, a refresh keeps the error; it is dropped only once the models are
    // found.
    EXPECT_TRUE(app.state->lock_status()->model.download_error.has_value());
    // These two files are enough under the test's settings: the separation models stay absent and
    // both readiness flags still turn true.
    install(app.state->models_dir, ModelId::ParakeetTdtV3);
    install(app.state->models_dir, ModelId::SileroVad);
    refresh_model_readiness(*app.state);
    EXPECT_TRUE(app.state->lock_status()->model.is_downloaded);
    EXPECT_TRUE(app.state->lock_status()->model.is_focus_model_downloaded);
    EXPECT_FALSE(app.state->lock_status()->model.download_error.has_value());
}

TEST(ModelReadiness, AHermeticRunNeverStartsADownload) {
    // The capture is created before the state, so it is already in place when the preparation logs
    // its refusal.
    brund::test::LogCapture log;
    test::AppTestOptions options;
    options.env = brund::Env::for_test({{"BRUND_HERMETIC", "1"}});
    test::AppTestState app(options);
    start_model_preparation(app.state);
    // The preparing flag must not stay set after a refusal.
    EXPECT_FALSE(app.state->transcription_preparing.load());
    EXPECT_NE(log.text().find("model download refused"), std::string::npos) << log.text();
}

// A path inside the meeting folder loses that prefix, with or without a trailing slash on the
// folder, and any other path is kept whole. The last case guards against comparing plain text:
// "/data/rec-10" begins with "/data/rec-1" but is a different folder.
TEST(SpeakerClips, StoredPathsAreRelativeToTheMeetingFolderWhenInsideIt) {
    EXPECT_EQ(stored_clip_path("/data/rec-1", "/data/rec-1/clips/others_1.wav"), "clips/others_1.wav");
    EXPECT_EQ(stored_clip_path("/data/rec-1/", "/data/rec-1/clips/me.wav"), "clips/me.wav");
    EXPECT_EQ(stored_clip_path("/data/rec-1", "/tmp/clips/me.wav"), "/tmp/clips/me.wav");
    EXPECT_EQ(stored_clip_path("/data/rec-1", "/data/rec-10/clips/me.wav"), "/data/rec-10/clips/me.wav");
}

}  // namespace
}  // namespace norv
