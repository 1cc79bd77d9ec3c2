/*
 * Feeds phase and fraction steps into a transcription progress reporter and checks what reaches
 * the status display. A recording status takes the display's place, keeping the reports and
 * counting the snapshots. The table-driven cases send their steps to one reporter in order, so an
 * expected value can depend on the steps before it, and then compare rounded overall percentages.
 * The two plain tests check the texts built from a whole report and from a phase alone.
 */
#include "norv-asr/transcription_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace norv {
namespace {

using Phase = TranscriptionPhase;

class RecordedStatus final : public TranscriptionStatus {
public:
    void set_transcription_progress(const TranscriptionProgressReport& report) override {
        std::lock_guard lock(mutex);
        reports.push_back(report);
    }
    void emit_snapshot() override {
        std::lock_guard lock(mutex);
        ++snapshots;
    }

    std::mutex mutex;
    std::vector<TranscriptionProgressReport> reports;
    int snapshots = 0;
};

struct Step {
    Phase phase;
    float fraction;
};

// Percentages of what was shown: the overall value, or -1 without one.
std::vector<int> shown_percents(const RecordedStatus& status) {
    std::vector<int> out;
    for (const auto& report : status.reports) {
        // Rounding keeps float noise out of the comparison: an overall value of 0.2512 counts as
        // 25.
        out.push_back(report.overall ? static_cast<int>(std::lround(*report.overall * 100.0)) : -1);
    }
    return out;
}

struct ProgressCase {
    const char* label;
    bool two_tracks;
    // Sent in order to a single reporter, which remembers the earlier ones.
    std::vector<Step> steps;
    std::vector<int> shown;  // one entry per status update
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProgressCase. Failures then print the label instead of raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.label;
}

class ProgressReporter : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressReporter, ShowsOverallProgressOncePerChange) {
    const auto& c = GetParam();
    auto status = std::make_shared<RecordedStatus>();
    const auto report = transcription_progress_reporter(status, 42, c.two_tracks);
    for (const auto& step : c.steps) report(step.phase, step.fraction);
    EXPECT_EQ(shown_percents(*status), c.shown);
    // The totals must match: one snapshot for a shown report, none for a dropped step.
    EXPECT_EQ(status->snapshots, static_cast<int>(c.shown.size()));
    for (const auto& r : status->reports) {
        EXPECT_EQ(r.meeting_id, 42);
        EXPECT_EQ(r.two_tracks, c.two_tracks);
    }
}

// Repeats are judged by what would be displayed. Downloads at 0.421 and 0.424 both round to 42, so
// the second is dropped, while 0.43 gets through although a download has no overall value. In
// never_goes_back the microphone's 65 holds when the other track reports later, and it outlasts
// the engine's -1. A new phase is shown even at an unchanged percentage, hence 65 twice. Fractions
// are clamped to 0..1: -3 gives 0, and 7 gives the 5 that ends the preparation. NaN still gives a
// number, 94.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressReporter,
    ::testing::Values(
        // The first report always shows; its repeats never do.
        ProgressCase{
            "engine_ready_once", true, {{Phase::EngineReady, 0.0F}, {Phase::EngineReady, 0.0F}}, {-1}},
        ProgressCase{
            "download_by_percent",
            true,
            {{Phase::ModelDownload, 0.421F}, {Phase::ModelDownload, 0.424F}, {Phase::ModelDownload, 0.43F}},
            {-1, -1}},
        ProgressCase{"two_tracks_others_half", true, {{Phase::OthersTranscription, 0.5F}}, {25}},
        ProgressCase{"two_tracks_microphone_half", true, {{Phase::MicrophoneTranscription, 0.5F}}, {65}},
        ProgressCase{"one_track_half", false, {{Phase::MicrophoneTranscription, 0.5F}}, {49}},
        // The voices (6) come before the clustering (5) on the overall
        // scale; the larger stored value stays.
        ProgressCase{"voices_after_clustering",
                     true,
                     {{Phase::SpeakerSeparation, 0.0F}, {Phase::Done, 1.0F}},
                     {88, 88}},
        ProgressCase{"never_goes_back",
                     true,
                     {{Phase::MicrophoneTranscription, 0.5F},
                      {Phase::OthersTranscription, 1.0F},
                      {Phase::EngineReady, 0.0F},
                      {Phase::AudioPreparation, 0.0F}},
                     {65, 65, -1, 65}},
        ProgressCase{"fractions_clamped",
                     false,
                     {{Phase::AudioPreparation, -3.0F},
                      {Phase::AudioPreparation, 7.0F},
                      {Phase::SpeakerSeparation, NAN}},
                     {0, 5, 94}},
        ProgressCase{"same_percent_dropped",
                     true,
                     {{Phase::OthersTranscription, 0.5F},
                      {Phase::OthersTranscription, 0.501F},
                      {Phase::OthersTranscription, 0.53F}},
                     {25, 26}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ProgressReporterText, DownloadShowsPercentUntilDone) {
    auto status = std::make_shared<RecordedStatus>();
    const auto report = transcription_progress_reporter(status, 1, false);
    report(Phase::ModelDownload, 0.424F);
    report(Phase::ModelDownload, 1.0F);
    report(Phase::MicrophoneTranscription, 0.1F);
    // Fatal on a mismatch, because the checks below index all three reports.
    ASSERT_EQ(status->reports.size(), 3U);

    // The expected value widens the float 0.424F, since the double literal 0.424 is a different
    // number and would not compare equal.
    EXPECT_EQ(transcription_status_text(status->reports[0]),
              (TranscriptionStatusText{true, static_cast<double>(0.424F), "Downloading model… %@", "42%"}));
    // At 1.0 the phase is still ModelDownload, but the text switches to loading, and both the
    // value and the percentage go away.
    EXPECT_EQ(transcription_status_text(status->reports[1]),
              (TranscriptionStatusText{false, std::nullopt, "Loading transcription model…", ""}));
    EXPECT_EQ(transcription_status_text(status->reports[2]).text, "Transcribing…");
}

TEST(ProgressReporterText, PhaseTexts) {
    // The two-track flag chooses between the two microphone texts. Done repeats the text of the
    // speaker separation, so finishing brings no new wording.
    const std::tuple<Phase, bool, const char*> cases[] = {
        {Phase::EngineReady, true, "Loading transcription model…"},
        {Phase::AudioPreparation, false, "Preparing audio…"},
        {Phase::MicrophoneTranscription, true, "Transcribing your microphone…"},
        {Phase::MicrophoneTranscription, false, "Transcribing…"},
        {Phase::OthersTranscription, true, "Transcribing the other participants…"},
        {Phase::SpeakerSeparation, true, "Separating speakers…"},
        {Phase::Done, false, "Separating speakers…"},
    };
    for (const auto& [phase, two, text] : cases) EXPECT_EQ(transcription_phase_text(phase, two), text);
}

}  // namespace
}  // namespace norv
