/*
 * Checks which meetings lose their audio when the cleanup runs, by age and by total size. The
 * fixture builds a state whose clock stands still, adds meetings with real files of known sizes,
 * sets the two limits and then calls the cleanup directly. Results are read from three places: the
 * returned count, the files and rows, and, for an unarmed run, the log and the report in the
 * config folder. Whether the cleanup deletes or just counts hangs on a switch outside the state,
 * so the tests set it before the call.
 */
#include "norv-app/processing/audio_retention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app_test_state.h"
#include "brund-support/atomic_file.h"
#include "brund-test/log_capture.h"
#include "norv-app/state/cleanup_mode.h"
#include "norv-core/dry_run_report.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

constexpr std::int64_t day = 86400;
// The frozen time of the tests, 2027-01-15T08:00:00Z, which the report is expected to carry.
const brund::UtcTime now{1'800'000'000, 0};

TEST(AudioRetention, BudgetIsDecimalGigabytesAndNothingForNonsense) {
    struct Case {
        double gigabytes;
        std::int64_t bytes;
    };
    // A gigabyte counts as 10^9 bytes, so 0.5 gives 500,000,000. Zero, negative, NaN and infinite
    // values all give 0, which means no budget, while a finite value too large for 64 bits is
    // capped at the maximum.
    const Case cases[] = {
        {0.5, 500'000'000},
        {2, 2'000'000'000},
        {0, 0},
        {-1, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gigabytes);
        EXPECT_EQ(retention_budget_bytes(c.gigabytes), c.bytes);
    }
}

class AudioRetentionRun : public ::testing::Test {
protected:
    AudioRetentionRun() : app(make_options()) {}
    // The switch takes no state and would outlive this test, so it is put back to unarmed for the
    // next one.
    ~AudioRetentionRun() override { set_cleanups_armed(false); }

    test::AppTestOptions make_options() {
        test::AppTestOptions options;
        // The environment both records the log and fixes the clock, so that ages are exact to the
        // second.
        options.env = log.env.with_clock([] { return now; });
        return options;
    }

    AppState& state() { return *app.state; }

    // A meeting whose folder holds `audio_bytes` of audio and one screenshot.
    std::int64_t add_meeting(const fs::path& folder, std::optional<brund::UtcTime> ended,
                             brund::UtcTime created, std::size_t audio_bytes) {
        fs::create_directories(folder / "screenshots");
        brund::test::write_file(folder / "me.wav", std::string(audio_bytes, 'a'));
        brund::test::write_file(folder / "screenshots" / "shot.png", "png");
        Meeting meeting;
        meeting.title = folder.filename().string();
        meeting.started_at = created;
        meeting.created_at = created;
        meeting.ended_at = ended;
        meeting.recording_path = folder.string();
        auto id = create_meeting(state().db, meeting);
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }

    // Reads the row again from the database, so it shows what the cleanup stored and not what
    // add_meeting wrote.
    std::optional<std::string> path_of(std::int64_t id) {
        return fetch_meeting(state().db, id).value()->recording_path;
    }

    // Starts from the current settings so that just the two limits change. A 0 switches that limit
    // off.
    void set_limits(std::int64_t days, double gigabytes) {
        AppSettings settings = state().current_settings();
        settings.audio_retention_days = days;
        settings.audio_max_gigabytes = gigabytes;
        state().store_settings(settings);
    }

    // Must stay above `app`: members are built in this order and make_options() already uses the
    // log. It is also destroyed after the state, which may still log while it closes.
    brund::test::EnvLog log;
    test::AppTestState app;
};

// With a limit of 5 days, rec-old (ended 10 days ago) and rec-open (created 9 days ago) are due.
// rec-fresh was created 20 days ago but ended 2 days ago, and the end counts.
TEST_F(AudioRetentionRun, RemovesOldAudioKeepsTheRestAndFixesThePaths) {
    const fs::path recordings = state().folders.recordings_dir();
    const auto old_ended = add_meeting(recordings / "rec-old", brund::UtcTime{now.seconds - 10 * day, 0},
                                       {now.seconds - 11 * day, 0}, 100);
    const auto fresh = add_meeting(recordings / "rec-fresh", brund::UtcTime{now.seconds - 2 * day, 0},
                                   {now.seconds - 20 * day, 0}, 100);
    // Never ended: aged by its creation.
    const auto never_ended =
        add_meeting(recordings / "rec-open", std::nullopt, {now.seconds - 9 * day, 0}, 100);
    // Older than everything else here, but outside the recordings folder, so the cleanup must
    // leave it alone.
    const fs::path elsewhere = app.dir / "copied-elsewhere" / "rec-outside";
    const auto outside =
        add_meeting(elsewhere, brund::UtcTime{now.seconds - 30 * day, 0}, {now.seconds - 30 * day, 0}, 100);

    set_limits(5, 0);
    set_cleanups_armed(true);
    // The count is of meetings whose audio was removed: rec-old and rec-open.
    EXPECT_EQ(auto_cleanup_audio(state()), 2);

    for (auto id : {old_ended, never_ended}) {
        const auto folder = path_of(id);
        ASSERT_TRUE(folder);  // kept for its screenshot
        EXPECT_FALSE(fs::exists(fs::path(*folder) / "me.wav"));
        EXPECT_TRUE(fs::exists(fs::path(*folder) / "screenshots" / "shot.png"));
    }
    EXPECT_TRUE(fs::exists(recordings / "rec-fresh" / "me.wav"));
    EXPECT_EQ(path_of(fresh), (recordings / "rec-fresh").string());
    EXPECT_TRUE(fs::exists(elsewhere / "me.wav"));
    EXPECT_EQ(path_of(outside), elsewhere.string());
}

TEST_F(AudioRetentionRun, ABudgetTakesTheOldestAudioUntilTheRestFits) {
    const fs::path recordings = state().folders.recordings_dir();
    std::vector<std::int64_t> ids;
    // Ages of 4 down to 1 days, with the same start and end, so the order by age is the same
    // whichever time is used.
    for (int age = 4; age >= 1; --age) {
        const brund::UtcTime at{now.seconds - age * day, 0};
        ids.push_back(add_meeting(recordings / ("rec-" + std::to_string(age)), at, at, 400));
    }
    // 1600 bytes of audio; 1e-6 GB = 1000 bytes keeps the two newest.
    set_limits(0, 1e-6);
    set_cleanups_armed(true);
    // Oldest first: without rec-4 1200 bytes are left, still above 1000; without rec-3 it is 800,
    // which fits, so the run stops there.
    EXPECT_EQ(auto_cleanup_audio(state()), 2);
    EXPECT_FALSE(fs::exists(recordings / "rec-4" / "me.wav"));
    EXPECT_FALSE(fs::exists(recordings / "rec-3" / "me.wav"));
    EXPECT_TRUE(fs::exists(recordings / "rec-2" / "me.wav"));
    EXPECT_TRUE(fs::exists(recordings / "rec-1" / "me.wav"));
}

// An unarmed run makes the same selection but touches neither files nor rows. It returns 0, as
// nothing was removed, and puts the real numbers into the log and the report.
TEST_F(AudioRetentionRun, UnarmedItOnlyCountsAndRecordsTheNumbers) {
    const fs::path recordings = state().folders.recordings_dir();
    const brund::UtcTime old{now.seconds - 10 * day, 0};
    const auto a = add_meeting(recordings / "rec-a", old, old, 100);
    const auto b = add_meeting(recordings / "rec-b", old, old, 50);

    set_limits(5, 0);
    set_cleanups_armed(false);
    EXPECT_EQ(auto_cleanup_audio(state()), 0);
    EXPECT_TRUE(fs::exists(recordings / "rec-a" / "me.wav"));
    EXPECT_EQ(path_of(a), (recordings / "rec-a").string());
    EXPECT_EQ(path_of(b), (recordings / "rec-b").string());
    // The screenshot is not audio and not counted.
    EXPECT_EQ(log.count("Auto-cleanup would remove audio for 2 meeting(s) (150 bytes); counting only"), 1);

    // The report is read back from disk, which covers the writing as well as the contents: two
    // meetings, 100 + 50 bytes.
    auto bytes = brund::read_file(state().folders.config_dir / dry_run_file_name);
    ASSERT_TRUE(bytes);
    auto report = decode_dry_run_report(*bytes);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->retention_would_delete, 2u);
    EXPECT_EQ(report->retention_bytes, 150u);
    EXPECT_EQ(report->counted_at, "2027-01-15T08:00:00Z");
}

// The audio is 1000 days old and the cleanup is armed, so the missing limits alone keep the file.
TEST_F(AudioRetentionRun, WithoutLimitsNothingIsReadOrLogged) {
    const fs::path recordings = state().folders.recordings_dir();
    const brund::UtcTime old{now.seconds - 1000 * day, 0};
    add_meeting(recordings / "rec-a", old, old, 100);
    set_limits(0, 0);
    set_cleanups_armed(true);
    // Drops what the set-up may have logged, so that the size of 0 below speaks for the cleanup
    // alone.
    log.clear();
    EXPECT_EQ(auto_cleanup_audio(state()), 0);
    EXPECT_TRUE(fs::exists(recordings / "rec-a" / "me.wav"));
    EXPECT_EQ(log.size(), 0u);
    EXPECT_FALSE(fs::exists(state().folders.config_dir / dry_run_file_name));
}

}  // namespace
}  // namespace norv
