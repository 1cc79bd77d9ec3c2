/*
 * Starts the application state the way a real launch does, with home, data, config and suite
 * container all inside a temporary folder. The fixture supplies environment, options and a cleared
 * data-folder guard, keeps the state that was built and collects its log lines. Tests that need an
 * earlier run prepare files or a database first and then build. They check what a start creates,
 * repairs, refuses or merely logs, and which runs may download speech models.
 */
#include "norv-app/state/build_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-app/calendar/calendar_feeds.h"
#include "norv-app/state/localize.h"
#include "norv-asr/model_install.h"
#include "norv-asr/model_store.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

// Log lines may arrive from the runtime's threads, so both the sink and the readers take the
// mutex. copy() returns a snapshot that can be searched without the lock.
struct Logged {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class BuildAppState : public ::testing::Test {
protected:
    // Setting the clearance counts as the guard having run, whatever the value; a clearance that
    // was left unset is refused, as a test below shows.
    BuildAppState() { cleared_.set(false); }
    ~BuildAppState() override {
        // The order matters: the state goes while its runtime still runs, then the runtime stops,
        // then database checks get up to 10 seconds to finish before the folder is removed. The
        // language is reset last because it belongs to the process and one test starts in German.
        state_.reset();
        runtime_->shutdown();
        wait_for_integrity_checks(std::chrono::seconds(10));
        set_ui_language(brund::Env::for_test(), std::nullopt);
    }

    brund::Env env(brund::Env::Variables extra = {}) {
        // Secrets stay in memory and both paths lie in the temporary folder, so a test leaves the
        // user's own files alone.
        brund::Env::Variables variables{{"NORV_SECRET_STORE", "memory"},
                                        {"HOME", (dir_.path() / "home").string()},
                                        {"BRUND_CONTAINER_DIR", container().string()}};
        // Applied after the defaults, so a test can replace one of them, as the
        // unavailable-container test does with BRUND_CONTAINER_DIR.
        for (auto& [name, value] : extra) variables[name] = value;
        // The sink holds its own reference to the log, so a late line still has somewhere to go
        // when the fixture is being destroyed.
        return brund::Env::for_test(std::move(variables))
            .with_log_sink([log = log_](const brund::LogEvent& e) {
                std::lock_guard lock(log->mutex);
                log->lines.push_back(e.message);
            });
    }
    std::filesystem::path container() const { return dir_.path() / "container"; }
    AppFolders folders() const { return {dir_.path() / "data", dir_.path() / "config"}; }
    AppStateOptions options(RunVariant variant = RunVariant::Normal) {
        AppStateOptions o;
        o.executor = runtime_->executor();
        o.folders = folders();
        o.run_variant = variant;
        return o;
    }
    // On success the state is kept in state_ as well as in the result, so a caller that stores the
    // result keeps the state open even after state_.reset(). On failure state_ stays as it was.
    std::expected<std::shared_ptr<AppState>, AppStateError> build(RunVariant variant = RunVariant::Normal,
                                                                  brund::Env::Variables extra = {}) {
        auto built = build_app_state(env(std::move(extra)), options(variant), cleared_);
        if (built) state_ = *built;
        return built;
    }
    // A database a killed run left behind, written before this start.
    Database earlier_database() {
        // Has to be the same folder and file name that the build opens, or the start would find an
        // empty database.
        std::filesystem::create_directories(folders().data_dir);
        auto opened = open_database_with_backups((folders().data_dir / "norv.sqlite").string());
        if (!opened) throw std::runtime_error(opened.error().message());
        return std::move(*opened);
    }
    // To be called before build(), which reads the settings at the start. The stream is a
    // temporary, so the text is on disk when the statement ends.
    void write_settings(std::string_view json) {
        std::filesystem::create_directories(folders().config_dir);
        std::ofstream(folders().config_dir / "settings.json") << json;
    }

    // Declared first and so destroyed last, after the members that may still have files open in
    // it.
    brund::test::TempDir dir_;
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
    DataGuardClearance cleared_;
    std::shared_ptr<Logged> log_ = std::make_shared<Logged>();
    std::shared_ptr<AppState> state_;
};

TEST_F(BuildAppState, MakesItsFoldersAndFindsThemAgainOnTheNextStart) {
    ASSERT_TRUE(build().has_value());
    for (const auto& folder :
         {folders().data_dir, folders().config_dir, folders().recordings_dir(), folders().data_dir / "models",
          folders().data_dir / "logs", folders().data_dir / "calendar-cache"})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_TRUE(std::filesystem::exists(folders().data_dir / "norv.sqlite"));
    ASSERT_EQ(state_->suite_container, container());
    struct stat info {};
    ASSERT_EQ(::stat(container().c_str(), &info), 0);
    // The suite container is open to its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(state_->models_dir, folders().data_dir / "models");
    // Releases the first state, and with it the database, so that the second build is a true
    // restart over existing folders.
    state_.reset();
    ASSERT_TRUE(build().has_value());
}

TEST_F(BuildAppState, TheFeedStatusesComeFromTheCalendarCacheFolder) {
    ASSERT_TRUE(build().has_value());
    ASSERT_TRUE(state_->calendar_feeds);
    const std::string cached = "https://example.org/cal.ics";
    // Written after the build, so the status must come from the folder at the time of asking. The
    // file name is derived from the feed's address, and the second address has no file and
    // therefore no time.
    brund::test::write_file(str_hash_name(folders().data_dir / "calendar-cache", cached),
                            "BEGIN:VCALENDAR\r\n");
    const auto statuses = state_->calendar_feeds->feed_statuses({cached, "https://example.org/other.ics"});
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[0].last_updated_at.has_value());
    EXPECT_FALSE(statuses[1].last_updated_at.has_value());
}

TEST_F(BuildAppState, MeetingsLeftInProcessingFailWithTheReasonInTheSettingsLanguage) {
    std::int64_t fresh = 0, explained = 0, ready = 0;
    {
        // The inner block closes this database before the build opens the same file.
        Database earlier = earlier_database();
        fresh = test::store_meeting(earlier, {.title = "fresh", .status = MeetingStatus::Processing});
        explained = test::store_meeting(
            earlier,
            {.title = "explained", .status = MeetingStatus::Processing, .error = "the model was missing"});
        ready = test::store_meeting(earlier, {.title = "ready"});
    }
    // Lets a check of the earlier database finish before the file is opened again.
    wait_for_integrity_checks(std::chrono::seconds(10));
    write_settings(R"({"uiLanguage":"de"})");
    ASSERT_TRUE(build().has_value());
    // Reads the row afresh; a storage error or a missing row throws and fails the test.
    const auto meeting = [&](std::int64_t id) { return fetch_meeting(state_->db, id).value().value(); };
    EXPECT_EQ(meeting(fresh).status, MeetingStatus::Failed);
    // A row without an error gets the general reason in the settings' language, while the row
    // below keeps the more exact error it already had.
    EXPECT_EQ(meeting(fresh).processing_error, german_text(interrupted_processing_reason));
    EXPECT_EQ(meeting(explained).status, MeetingStatus::Failed);
    EXPECT_EQ(meeting(explained).processing_error, "the model was missing");
    EXPECT_EQ(meeting(ready).status, MeetingStatus::Ready);
    const auto lines = log_->copy();
    // Both Processing rows count, with or without an error of their own; the ready one does not.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "2 interrupted meeting(s) marked as failed (retryable)"),
              1);
}

TEST_F(BuildAppState, RefusesToOpenTheDatabaseBeforeTheDataFolderGuardRan) {
    DataGuardClearance unset;
    // Called directly, because build() would pass the fixture's clearance, which is already set.
    auto built = build_app_state(env(), options(), unset);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().text, "the data-folder guard has not cleared this start yet");
    EXPECT_FALSE(built.error().storage.has_value());
    // The refusal comes before the database is created, not after.
    EXPECT_FALSE(std::filesystem::exists(folders().data_dir / "norv.sqlite"));
}

TEST_F(BuildAppState, TellsADatabaseThatWillNotOpenFromOtherFailures) {
    std::filesystem::create_directories(folders().data_dir);
    // 4096 bytes that are no SQLite header: the file exists and can be read, but it is not a
    // database.
    std::ofstream(folders().data_dir / "norv.sqlite") << std::string(4096, 'x');
    auto damaged = build();
    ASSERT_FALSE(damaged.has_value());
    // `storage` is filled when the database itself failed, which lets a caller tell that case from
    // a folder problem like the one below.
    ASSERT_TRUE(damaged.error().storage.has_value());
    EXPECT_EQ(damaged.error().storage->kind(), StorageError::Kind::Sqlite);

    std::filesystem::remove_all(folders().data_dir);
    // A plain file at this path makes it impossible to create the folder, so the start fails
    // before it reaches the database, and the text names the path.
    std::ofstream(folders().data_dir) << "a file where the data folder belongs";
    auto blocked = build();
    ASSERT_FALSE(blocked.has_value());
    EXPECT_FALSE(blocked.error().storage.has_value());
    EXPECT_TRUE(blocked.error().text.contains(folders().data_dir.string())) << blocked.error().text;
}

TEST_F(BuildAppState, AnUnavailableSuiteContainerIsLoggedAndTheStartGoesOn) {
    std::ofstream(dir_.path() / "plain-file") << "x";
    // Nothing can be created below a plain file, so the container fails while the rest of the
    // start is unharmed.
    ASSERT_TRUE(
        build(RunVariant::Normal, {{"BRUND_CONTAINER_DIR", (dir_.path() / "plain-file" / "brund").string()}})
            .has_value());
    EXPECT_FALSE(state_->suite_container.has_value());
    const auto lines = log_->copy();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("brund graph unavailable: "); }));
}

TEST_F(BuildAppState, OnlyANormalRunMayDownloadSpeechModels) {
    for (auto [variant, off] : {std::pair{RunVariant::Normal, false}, std::pair{RunVariant::Ci, true},
                                std::pair{RunVariant::Probe, true}}) {
        ASSERT_TRUE(build(variant).has_value());
        ASSERT_TRUE(state_->model_store && state_->model_store->installer);
        EXPECT_EQ(state_->model_store->installer->downloads_off(), off) << to_text(variant);
        // Closes this state before the next variant is built over the same database.
        state_.reset();
    }
}

// A normal run that must stay inside (hermetic, or started by CTest) never
// downloads either, unless both deliberate switches are on.
TEST_F(BuildAppState, AContainedNormalRunDownloadsNoSpeechModels) {
    // Either containment variable is enough by itself. In the last case the hermetic run has both
    // switches on, and downloads are allowed again.
    const struct {
        brund::Env::Variables variables;
        bool off;
    } cases[] = {
        {{{"BRUND_HERMETIC", "1"}}, true},
        {{{"NORV_CTEST_SOURCE_DIR", "/src"}}, true},
        {{{"BRUND_HERMETIC", "1"}, {"BRUND_ALLOW_HARDWARE", "1"}, {"BRUND_ALLOW_SYSTEM_EFFECTS", "1"}},
         false},
    };
    for (const auto& c : cases) {
        // The variant is Normal throughout, so the variables alone decide the outcome.
        ASSERT_TRUE(build(RunVariant::Normal, c.variables).has_value());
        EXPECT_EQ(state_->model_store->installer->downloads_off(), c.off) << c.variables.begin()->first;
        state_.reset();
    }
}

}  // namespace
}  // namespace norv
