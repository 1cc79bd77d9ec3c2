// The update service: whether this run replaces itself, the status the
// settings page shows, the record of the last check and the daily schedule,
// on a clock the test moves.
#include "norv-app/lifecycle/update_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "brund-json/json.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

using brund::UtcTime;
using Kind = SelfUpdateSupport::Kind;

// An empty text leaves the updater entry out altogether, which is not the same as an entry with
// unusable content. Other text must be valid JSON, as the parsed value is dereferenced unchecked.
PluginSettings plugins(std::string_view updater) {
    PluginSettings settings;
    if (!updater.empty()) settings.emplace("updater", *brund::json::parse(updater));
    return settings;
}

// Views a whole string literal, so its data() ends in a null and can stand in a table of const
// char*.
constexpr std::string_view complete = R"({"endpoints":["https://u.example/latest.json"],"pubkey":"a2V5"})";

// For valid RFC 3339 text only: the parsed value is dereferenced without a check.
UtcTime at(std::string_view text) {
    return *brund::parse_rfc3339(text);
}

TEST(UpdateServiceTest, ConfiguredOnlyWithAKeyAndAnEndpoint) {
    struct Case {
        const char* updater;  // "" : no such plugin entry
        bool configured;
    };
    // The key must be a string with more than white space in it, and white space includes Unicode
    // kinds such as the no-break space. The endpoints must be an array that is not empty; a lone
    // string does not count.
    const Case cases[] = {
        {"", false},
        {R"([1])", false},
        {R"({"endpoints":["https://u.example/x"]})", false},
        {R"({"endpoints":["https://u.example/x"],"pubkey":" \t\u00a0\u2003 "})", false},
        {R"({"endpoints":["https://u.example/x"],"pubkey":7})", false},
        {R"({"endpoints":[],"pubkey":"k"})", false},
        {R"({"endpoints":"https://u.example/x","pubkey":"k"})", false},
        {R"({"endpoints":[42],"pubkey":"k"})", true},  // elements are not looked at
        {complete.data(), true},
    };
    for (const Case& c : cases) EXPECT_EQ(updater_configured(plugins(c.updater)), c.configured) << c.updater;
}

TEST(UpdateServiceTest, SupportNeedsTheAppImageANormalRunAndTheConfiguration) {
    struct Case {
        const char* name;
        std::string_view updater;
        RunVariant variant;
        // Empty means the variable is not set, while "" sets it to nothing. The two differ: a
        // variable that is set but empty still counts as an AppImage run.
        std::optional<const char*> appimage;
        bool configured;
        Kind kind;
        const char* channel;
    };
    // A missing APPIMAGE is reported ahead of a missing configuration, as the row that lacks both
    // shows. Probe and ci runs count as not configured even though their updater section is
    // complete.
    const Case cases[] = {
        {"all there", complete, RunVariant::Normal, "/a/norv.AppImage", true, Kind::Supported, "inApp"},
        {"empty APPIMAGE", complete, RunVariant::Normal, "", true, Kind::Supported, "inApp"},
        {"no APPIMAGE", complete, RunVariant::Normal, std::nullopt, true, Kind::NotAppImage, "none"},
        {"no updater section", "", RunVariant::Normal, "/a/n.AppImage", false, Kind::NotConfigured,
         "notConfigured"},
        {"no updater, no APPIMAGE", "", RunVariant::Normal, std::nullopt, false, Kind::NotAppImage, "none"},
        {"probe run", complete, RunVariant::Probe, "/a/n.AppImage", false, Kind::NotConfigured,
         "notConfigured"},
        {"ci run", complete, RunVariant::Ci, "/a/n.AppImage", false, Kind::NotConfigured, "notConfigured"},
    };
    for (const Case& c : cases) {
        brund::Env::Variables variables;
        if (c.appimage) variables.emplace("APPIMAGE", *c.appimage);
        const UpdateApp app{
            .env = brund::Env::for_test(variables), .run_variant = c.variant, .plugins = plugins(c.updater)};
        const SelfUpdateSupport support = self_update_supported(app);
        EXPECT_EQ(support.configured, c.configured) << c.name;
        EXPECT_EQ(support.kind, c.kind) << c.name;
        EXPECT_EQ(updater_status(support, std::nullopt).channel, c.channel) << c.name;
    }
}

TEST(UpdateServiceTest, StatusShowsThePendingUpdateOnlyWhenSupported) {
    const std::optional<PendingUpdate> pending = PendingUpdate{"1.5.0", "Faster search"};
    // The JSON is compared as text, so the order of the keys matters, and values that are missing
    // appear as null instead of being left out.
    EXPECT_EQ(updater_status_json(updater_status({true, Kind::Supported}, pending)),
              R"({"channel":"inApp","canCheckForUpdates":true,"updateAvailable":"1.5.0",)"
              R"("updateNotes":"Faster search","notice":null})");
    EXPECT_EQ(
        updater_status_json(updater_status({true, Kind::Supported}, PendingUpdate{"1.5.0", std::nullopt})),
        R"({"channel":"inApp","canCheckForUpdates":true,"updateAvailable":"1.5.0",)"
        R"("updateNotes":null,"notice":null})");
    EXPECT_EQ(
        updater_status_json(updater_status({false, Kind::NotConfigured}, pending)),
        R"({"channel":"notConfigured","canCheckForUpdates":false,"updateAvailable":null,"updateNotes":null,)"
        R"("notice":"norv does not update itself on this system. New versions come as an installer or )"
        R"(through your package manager."})");
    // The kind decides and not the configured flag: with the flag true but no AppImage, the
    // pending update is still held back.
    EXPECT_EQ(updater_status({true, Kind::NotAppImage}, pending).update_available, std::nullopt);
}

TEST(UpdateServiceTest, TheCheckRecordReadsAnyRfc3339AndWritesWholeSecondsInUtc) {
    const brund::test::TempDir folder;
    struct Case {
        const char* content;
        std::optional<const char*> read;
    };
    // Times with an offset are turned into UTC, so 09:15+01:00 reads as 08:15Z, and a fraction of
    // .7 is kept as .700. A space or a small t and z are accepted as well. The last row lacks its
    // closing brace, and broken JSON reads as no record, just like a wrong type or a missing key.
    const Case cases[] = {
        {R"({"lastCheckedAt":"2026-03-04T09:15:00+01:00"})", "2026-03-04T08:15:00Z"},
        {R"({"lastCheckedAt":"2026-03-04 09:15:00.7Z","other":1})", "2026-03-04T09:15:00.700Z"},
        {R"({"lastCheckedAt":"2026-03-04t09:15:00z"})", "2026-03-04T09:15:00Z"},
        {R"({"lastCheckedAt":1772615700})", std::nullopt},
        {R"(["2026-03-04T09:15:00Z"])", std::nullopt},
        {R"({"lastCheckedAt":"yesterday"})", std::nullopt},
        {R"({"checkedAt":"2026-03-04T09:15:00Z"})", std::nullopt},
        {R"({"lastCheckedAt":"2026-03-04T09:15:00Z")", std::nullopt},
    };
    for (const Case& c : cases) {
        brund::test::write_file(folder / "update-check.json", c.content);
        const auto read = load_update_check(folder.path());
        if (c.read) {
            ASSERT_TRUE(read) << c.content;
            EXPECT_EQ(brund::format_rfc3339(*read), *c.read);
        } else {
            EXPECT_FALSE(read) << c.content;
        }
    }
    std::filesystem::remove(folder / "update-check.json");
    EXPECT_FALSE(load_update_check(folder.path()));

    // The 700'000'000 nanoseconds are cut off, not rounded: 09:15:00.7 is written as 09:15:00Z.
    ASSERT_TRUE(save_update_check(folder.path(), UtcTime{at("2026-03-04T09:15:00Z").seconds, 700'000'000}));
    EXPECT_EQ(brund::test::read_file(folder / "update-check.json"),
              R"({"lastCheckedAt":"2026-03-04T09:15:00Z"})");
    // The record is written to a temporary file and renamed into place, so after a success only
    // the final name may be left.
    EXPECT_EQ(brund::test::names_in(folder.path()), std::vector<std::string>{"update-check.json"});

    // A rename that fails leaves the file as it was and the temporary beside it.
    const brund::test::TempDir blocked;
    // A folder that is not empty stands where the record belongs. A file cannot be renamed over
    // it, so the temporary file gets written and only the last step fails.
    std::filesystem::create_directory(blocked / "update-check.json");
    brund::test::write_file(blocked / "update-check.json" / "x", "");
    auto failed = save_update_check(blocked.path(), at("2026-03-04T09:15:00Z"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::filesystem::exists(blocked / "update-check.json.tmp"));
    // A missing folder is an error and is not created.
    EXPECT_FALSE(save_update_check(blocked / "missing", at("2026-03-04T09:15:00Z")));
}

TEST(UpdateServiceTest, TheDueRule) {
    const UtcTime start = at("2026-03-04T09:00:00Z");
    const auto after = [start](std::int64_t seconds) { return *brund::add_seconds(start, seconds); };
    struct Case {
        const char* name;
        bool enabled;
        std::optional<UtcTime> next_due;
        std::optional<UtcTime> last;
        std::int64_t now;  // seconds after the start
        bool due;
    };
    // Once a next due time is set, it alone decides, whatever the last check was. Without one, a
    // check is due at the later of a minute after the start and a day after the last check: for a
    // check at -7200 s that is 86400 - 7200 = 79200 s, or 22 hours. A last check in the future is
    // ignored, as a wrong clock could otherwise put checks off for long. The setting switched off
    // overrides the rest.
    const Case cases[] = {
        {"before the first minute", true, std::nullopt, std::nullopt, 59, false},
        {"at the first minute", true, std::nullopt, std::nullopt, 60, true},
        {"disabled", false, std::nullopt, std::nullopt, 600, false},
        {"disabled though next is due", false, after(10), std::nullopt, 600, false},
        {"last check two hours ago, not yet", true, std::nullopt, after(-7200), 22 * 3600 - 1, false},
        {"last check two hours ago, a day after it", true, std::nullopt, after(-7200), 22 * 3600, true},
        {"last check a week ago", true, std::nullopt, after(-7 * 86400), 60, true},
        {"last check in the future", true, std::nullopt, after(3600), 60, true},
        {"next due set, before", true, after(3600), after(-7 * 86400), 3599, false},
        {"next due set, at", true, after(3600), std::nullopt, 3600, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update_check_due(c.enabled, c.next_due, start, c.last, after(c.now)), c.due) << c.name;
}

// An application on a clock the test moves, whose checks answer what the test says.
struct UpdateScheduleTest : ::testing::Test {
    // The callbacks share ownership of the clock value, the switch and the log lines, so they do
    // not depend on the fixture's address. A test changes the values behind them, and the
    // application sees the change at its next read.
    UpdateScheduleTest() {
        app = std::make_shared<UpdateApp>(
            UpdateApp{.env = brund::Env::for_test({{"APPIMAGE", "/a/norv.AppImage"}})
                                 .with_clock([now = now] {
                                     return UtcTime{now->load(), 0};
                                 })
                                 .with_log_sink([lines = lines](const brund::LogEvent& event) {
                                     std::lock_guard lock(lines->mutex);
                                     lines->messages.push_back(event.message);
                                 }),
                      .run_variant = RunVariant::Normal,
                      .plugins = plugins(complete),
                      .config_dir = folder.path(),
                      .current_version = *brund::SemVer::parse("1.4.0"),
                      .automatic_update_checks = [enabled = enabled] { return enabled->load(); }});
        // The pending update is held outside the application object and would carry over from one
        // test to the next, so it is cleared here and again in the destructor.
        set_pending_update(std::nullopt);
    }
    ~UpdateScheduleTest() override { set_pending_update(std::nullopt); }

    // The check answers with `next` as it stands when the check runs, so a test may set it after
    // making the schedule. The callback refers to the fixture, so the schedule must not outlive
    // it.
    UpdateSchedule schedule() {
        return UpdateSchedule(app, UtcTime{now->load(), 0}, [this](const UpdateApp&) {
            ++checks;
            return next;
        });
    }
    void advance(std::int64_t seconds) { *now += seconds; }
    std::vector<std::string> messages() const {
        std::lock_guard lock(lines->mutex);
        return lines->messages;
    }
    // Turns a minute apart until a check ran; the minutes it took.
    int minutes_to_check(UpdateSchedule& schedule, int limit) {
        for (int minute = 1; minute <= limit; ++minute) {
            // The clock moves before the turn, so the first turn comes 60 s after the call and a
            // result of 1 means the first minute.
            advance(60);
            if (schedule.turn() == UpdateSchedule::Turn::Checked) return minute;
        }
        // No check ran within the limit; turns that were skipped or not yet due do not count as
        // one.
        return -1;
    }

    // The notes travel in the body of the update and may be missing.
    static UpdateCheckResult found(std::string version, std::optional<std::string> notes) {
        updater::Update update{
            .env = brund::Env::for_test(), .current_version = "1.4.0", .version = std::move(version)};
        update.body = std::move(notes);
        return {UpdateCheckResult::Kind::Found, std::move(update), {}};
    }

    struct Lines {
        std::mutex mutex;
        std::vector<std::string> messages;
    };
    brund::test::TempDir folder;
    std::shared_ptr<std::atomic<std::int64_t>> now =
        std::make_shared<std::atomic<std::int64_t>>(at("2026-03-04T09:00:00Z").seconds);
    std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::shared_ptr<UpdateApp> app;
    UpdateCheckResult next{UpdateCheckResult::Kind::UpToDate, std::nullopt, {}};
    int checks = 0;
};

TEST_F(UpdateScheduleTest, FirstCheckWaitsForADayAfterTheRecordedOne) {
    struct Case {
        std::int64_t last_ago;  // seconds before the start; 0: no record
        int minutes;
    };
    // Two hours ago: 22 hours on; a week ago or in the future: the first minute.
    const Case cases[] = {{0, 1}, {7200, 22 * 60}, {7 * 86400, 1}, {-3600, 1}};
    for (const Case& c : cases) {
        // The check of the row before wrote a record of its own, which would delay this one by a
        // day.
        std::filesystem::remove(folder / "update-check.json");
        if (c.last_ago != 0) {
            // The clock runs on from row to row, so the record is placed relative to the present
            // time. A negative value puts it in the future.
            ASSERT_TRUE(save_update_check(folder.path(), UtcTime{*now - c.last_ago, 0}));
        }
        UpdateSchedule turns = schedule();
        EXPECT_EQ(minutes_to_check(turns, 2 * 24 * 60), c.minutes) << c.last_ago;
    }
}

TEST_F(UpdateScheduleTest, AFoundUpdateIsPendingAndTheRecordWritten) {
    UpdateSchedule turns = schedule();
    next = found("1.5.0", "Faster search");
    ASSERT_EQ(minutes_to_check(turns, 2), 1);
    EXPECT_EQ(pending_update(), (PendingUpdate{"1.5.0", "Faster search"}));
    // The clock has moved on since the schedule was made, so *now is the time of the check itself.
    // Both the record and the next due time are counted from there.
    EXPECT_EQ(load_update_check(folder.path()), (UtcTime{*now, 0}));
    EXPECT_EQ(turns.next_due(), (UtcTime{*now + 86400, 0}));
    const auto logged = messages();
    EXPECT_NE(std::ranges::find(logged, "update check: norv 1.5.0 is available (running 1.4.0)"),
              logged.end());

    // A day later nothing newer: the pending update goes.
    next = {UpdateCheckResult::Kind::UpToDate, std::nullopt, {}};
    // The limit is exactly one day of minutes, so a check that came a minute late would give -1.
    EXPECT_EQ(minutes_to_check(turns, 24 * 60), 24 * 60);
    EXPECT_EQ(pending_update(), std::nullopt);
    EXPECT_EQ(checks, 2);
}

TEST_F(UpdateScheduleTest, AFailedCheckIsRetriedAfterAnHourAndRecordsNothing) {
    // A record two days old makes the first check due after a minute, and it gives the failed
    // check something that it must leave alone.
    ASSERT_TRUE(save_update_check(folder.path(), UtcTime{*now - 2 * 86400, 0}));
    set_pending_update(PendingUpdate{"1.4.5", std::nullopt});
    UpdateSchedule turns = schedule();
    next = {UpdateCheckResult::Kind::Failed, std::nullopt,
            "Could not fetch a valid release JSON from the remote"};
    ASSERT_EQ(minutes_to_check(turns, 2), 1);
    // The record is unchanged. The extra 60 is the minute that the clock has moved since it was
    // written.
    EXPECT_EQ(load_update_check(folder.path()), (UtcTime{*now - 2 * 86400 - 60, 0}));
    EXPECT_EQ(pending_update(), (PendingUpdate{"1.4.5", std::nullopt}));
    const auto logged = messages();
    EXPECT_NE(std::ranges::find(logged,
                                "update check failed: Could not fetch a valid release JSON from the remote"),
              logged.end());
    // An hour after the failure, not a day. The limit of 120 leaves room to show a retry that came
    // late.
    EXPECT_EQ(minutes_to_check(turns, 120), 60);
}

TEST_F(UpdateScheduleTest, TheSettingAndTheSupportAreReadAtEveryTurn) {
    UpdateSchedule turns = schedule();
    *enabled = false;
    // Ten minutes pass without a check although one was due after the first. Once the setting is
    // on again, the very next turn makes it.
    EXPECT_EQ(minutes_to_check(turns, 10), -1);
    *enabled = true;
    EXPECT_EQ(minutes_to_check(turns, 1), 1);

    // Not supported at a due time: skipped silently, again a day later.
    std::filesystem::remove(folder / "update-check.json");
    // The record of the check above had to go first, or the turn a minute from now would not be
    // due and nothing would be skipped.
    UpdateSchedule unsupported(app, UtcTime{*now, 0}, [this](const UpdateApp&) {
        ++checks;
        return next;
    });
    // Changed after the schedule was made, and still noticed, since the support is worked out anew
    // when a check is due.
    app->run_variant = RunVariant::Probe;
    const int before = checks;
    advance(60);
    EXPECT_EQ(unsupported.turn(), UpdateSchedule::Turn::Skipped);
    EXPECT_EQ(unsupported.next_due(), (UtcTime{*now + 86400, 0}));
    EXPECT_EQ(checks, before);
}

TEST_F(UpdateScheduleTest, TheScheduleEndsWithTheApplication) {
    UpdateSchedule turns = schedule();
    // Gives up the fixture's reference to the application. The schedule does not keep it alive, so
    // its next turn ends instead of checking, even though a check would be due by then.
    app.reset();
    advance(60);
    EXPECT_EQ(turns.turn(), UpdateSchedule::Turn::Ended);
    EXPECT_EQ(checks, 0);
}

TEST_F(UpdateScheduleTest, ARefusedGuardStartsNoSchedule) {
    // The new environment replaces the one from the constructor along with its log sink, so the
    // sink is attached again. APPIMAGE is set once more to keep the run otherwise able to update
    // itself.
    app->env = brund::Env::for_test({{"BRUND_HERMETIC", "1"}, {"APPIMAGE", "/a/norv.AppImage"}})
                   .with_log_sink([lines = lines](const brund::LogEvent& e) {
                       std::lock_guard lock(lines->mutex);
                       lines->messages.push_back(e.message);
                   });
    asio::io_context context;
    start_update_schedule(app, context.get_executor());
    // poll() returns the number of handlers it ran, so zero shows that no task was put on the
    // context.
    EXPECT_EQ(context.poll(), 0u);  // nothing was spawned
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  "update schedule not started: refused: this is a hermetic run (BRUND_HERMETIC is set); a "
                  "deliberate manual run sets both BRUND_ALLOW_HARDWARE=1 and BRUND_ALLOW_SYSTEM_EFFECTS=1"});
    // The refusal stops the schedule only; the status still reports that this run can update
    // itself.
    EXPECT_EQ(updater_status(*app).channel, "inApp");
}

}  // namespace
}  // namespace norv
