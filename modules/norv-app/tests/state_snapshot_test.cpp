/*
 * Checks how state_snapshot turns the status, settings, secrets and services of an app state into
 * what the interface shows, and which events and tray updates a change sends. A test sets the
 * status through its lock or through the status functions, then takes a snapshot and compares its
 * fields or its written JSON. Snapshots are computed when they are asked for, so a language or
 * status change shows in the next one. The event tests count what the recording event sink
 * received.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-json/json.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/events.h"

namespace norv {
namespace {

// Goes through the written text so that the tests see the JSON keys a reader gets. A failed write
// or parse is reported, and the empty object lets the test go on to its other checks.
brund::json::Value parsed_snapshot(AppState& state) {
    auto text = write_app_snapshot(state_snapshot(state));
    EXPECT_TRUE(text.has_value());
    auto parsed = brund::json::parse(text.value_or("{}"));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(brund::json::Value::object());
}

struct StatusTextCase {
    const char* name;
    bool preparing;
    // A fraction from 0 to 1, shown as a whole percentage; none when the size of the progress is
    // unknown.
    std::optional<double> download;
    RecordingState recording;
    std::optional<MeetingAppRef> pending;
    const char* text;
    // None when the model is expected to keep its stored text.
    std::optional<std::string> model_text;
};

TEST(StateSnapshot, StatusTextFollowsTheModelThenTheRecordingThenTheDetection) {
    const MeetingAppRef zoom{"us.zoom.Zoom", "Zoom"};
    // The first case has a download, a recording and a detected app at once, and the download
    // wins. A fraction of 0.005 is half a percent and rounds up to 1%, while 1.0 drops the
    // percentage because nothing is left to load. In the "recording" case a leftover fraction of
    // 0.3 is ignored, since the model is not preparing.
    const StatusTextCase cases[] = {
        {"download", true, 0.42, RecordingState::Recording, zoom, "Downloading model… 42%",
         "Downloading model… 42%"},
        {"download rounds",
         true,
         0.005,
         RecordingState::Idle,
         {},
         "Downloading model… 1%",
         "Downloading model… 1%"},
        {"no fraction", true, {}, RecordingState::Idle, {}, "Preparing model…", "Preparing model…"},
        {"download done", true, 1.0, RecordingState::Idle, {}, "Preparing model…", "Preparing model…"},
        {"recording", false, 0.3, RecordingState::Recording, zoom, "Recording…", {}},
        {"stopping before detection", false, {}, RecordingState::Stopping, zoom, "Finishing…", {}},
        {"detected", false, {}, RecordingState::Idle, zoom, "Zoom detected", {}},
        {"ready", false, {}, RecordingState::Idle, {}, "Ready", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case keeps the status of one from reaching the next.
        test::AppTestState app;
        {
            // The inner block gives the lock back before state_snapshot reads the same status.
            auto status = app.state->lock_status();
            status->model.is_preparing = c.preparing;
            status->model.download_progress = c.download;
            // No computed text reads "stored", so finding it in the snapshot proves that the
            // model's own text was passed through.
            status->model.status_text = "stored";
            status->recording.state = c.recording;
            status->pending_app = c.pending;
        }
        const AppSnapshot snapshot = state_snapshot(*app.state);
        EXPECT_EQ(snapshot.status_text, c.text);
        // The model's own text is the computed one, else what was stored.
        EXPECT_EQ(snapshot.model.status_text, c.model_text.value_or("stored"));
    }
}

TEST(StateSnapshot, DetectedTextIsTranslated) {
    test::AppTestState app;
    set_detection_prompt(*app.state, "us.zoom.Zoom", "Zoom");
    set_ui_language(app.state->env, "de");
    // The text has to be taken while German is set. The language goes back to English before the
    // check, so a wrong text does not leave German behind.
    const std::string text = state_snapshot(*app.state).status_text;
    set_ui_language(app.state->env, "en");
    EXPECT_EQ(text, "Zoom erkannt");
}

TEST(StateSnapshot, FirstValuePreviewNeedsExactlyOne) {
    struct Case {
        std::optional<std::string> preview;
        bool onboarded;
        bool blocks;
        bool needs;
        bool blocked;
    };
    // The columns are the variable, onboarded, blocks, then the expected needs and blocked. The
    // value "1" asks for onboarding again even when it is done, but does not block capture by
    // itself: the first row needs onboarding and is not blocked. Capture is blocked when
    // onboarding is unfinished or the status flag is set, as the last two rows show. "true" and
    // "11" count as not set.
    const Case cases[] = {
        {"1", true, false, true, false},     {"1", true, true, true, true},
        {"true", true, false, false, false}, {"11", true, false, false, false},
        {{}, false, false, true, true},      {{}, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preview.value_or("unset") + (c.onboarded ? " onboarded" : "") +
                     (c.blocks ? " blocks" : ""));
        test::AppTestOptions options;
        // The unset rows keep the default environment, which differs from giving the variable an
        // empty value.
        if (c.preview) options.env = brund::Env::for_test({{"NORV_FIRST_VALUE_PREVIEW", *c.preview}});
        options.settings.has_completed_onboarding = c.onboarded;
        test::AppTestState app(options);
        // The lock is a temporary that ends with this statement, before the snapshot is taken.
        app.state->lock_status()->onboarding_blocks_capture = c.blocks;
        const AppSnapshot snapshot = state_snapshot(*app.state);
        EXPECT_EQ(snapshot.needs_onboarding, c.needs);
        EXPECT_EQ(snapshot.is_capture_blocked_by_onboarding, c.blocked);
    }
}

// Answers with one status per address, in the order asked. An address ending in "bad" counts as
// failed, so one service can show both outcomes.
class FixedFeeds : public CalendarFeedStatuses {
public:
    std::vector<CalendarFeedStatus> feed_statuses(const std::vector<std::string>& urls) override {
        std::vector<CalendarFeedStatus> out;
        for (const auto& url : urls)
            out.push_back({url, brund::UtcTime{1767261600, 0}, url.ends_with("bad")});
        return out;
    }
};

TEST(StateSnapshot, ServicesShowThroughTheirOwnKeys) {
    test::AppTestOptions options;
    options.settings.calendar_ics_urls = {"https://cal.example/ok", "https://cal.example/bad"};
    options.calendar_feeds = std::make_shared<FixedFeeds>();
    test::AppTestState app(options);
    // Two of the four keys are stored, which gives the JSON both true and false to show.
    ASSERT_TRUE(app.secrets->write(SecretKind::ElevenLabsApiKey, "el-key").has_value());
    ASSERT_TRUE(app.secrets->write(SecretKind::OpenAiCompatibleApiKey, "local-key").has_value());
    Capabilities probed;
    probed.platform = "linux";
    probed.session = "wayland";
    probed.codex_cli = true;
    app.state->set_capabilities(probed);
    ShortcutStatus panel;
    panel.status = ShortcutState::Active;
    panel.path = ShortcutPath::Portal;
    panel.accelerator = "<Super>n";
    store_shortcut_status(*app.state, ShortcutKind::Panel, panel);
    ShortcutStatus dictation;
    // A rejected shortcut has to appear twice: as the hotkey's details and as hotkeyFailed. The
    // quick note shortcut is not stored at all, and its hotkeyFailed stays false.
    dictation.status = ShortcutState::Rejected;
    dictation.accelerator = "<Ctrl>d";
    store_shortcut_status(*app.state, ShortcutKind::Dictation, dictation);
    set_ollama_models(*app.state, {"llama3.2", "qwen3"});
    app.state->lock_status()->graph_revision = 9;

    brund::json::Value s = parsed_snapshot(*app.state);
    // Comparing the whole object proves that it holds booleans telling whether a key is stored,
    // and not the key texts.
    EXPECT_EQ(s["secrets"], brund::json::parse(R"({"anthropic":false,"elevenLabs":true,"openAI":false,)"
                                               R"("openAICompatible":true})")
                                .value());
    EXPECT_EQ(s["capabilities"]["session"], "wayland");
    EXPECT_EQ(s["capabilities"]["codexCLI"], true);
    ASSERT_EQ(s["calendarFeeds"].size(), 2u);
    EXPECT_EQ(s["calendarFeeds"][0]["url"], "https://cal.example/ok");
    EXPECT_EQ(s["calendarFeeds"][0]["lastFailed"], false);
    EXPECT_EQ(s["calendarFeeds"][1]["lastFailed"], true);
    EXPECT_EQ(s["shortcuts"]["panel"]["accelerator"], "<Super>n");
    EXPECT_EQ(s["dictation"]["hotkey"]["accelerator"], "<Ctrl>d");
    EXPECT_EQ(s["dictation"]["hotkeyFailed"], true);
    EXPECT_EQ(s["quickNote"]["hotkeyFailed"], false);
    EXPECT_EQ(s["availableOllamaModels"], brund::json::parse(R"(["llama3.2","qwen3"])").value());
    EXPECT_EQ(s["graphRevision"], 9);
    EXPECT_EQ(s["appVersion"], "0.19.5");
    EXPECT_EQ(s["storeBuild"], false);
}

// Empty values differ by field: the platform is an empty string and the session is null. A
// calendar address is set, but without a feed service the list is an empty array and not null.
TEST(StateSnapshot, FreshStateShowsEmptyCapabilitiesAndNoFeeds) {
    test::AppTestOptions options;
    options.settings.calendar_ics_urls = {"https://cal.example/ok"};
    test::AppTestState app(options);
    brund::json::Value s = parsed_snapshot(*app.state);
    EXPECT_EQ(s["capabilities"]["platform"], "");
    EXPECT_TRUE(s["capabilities"]["session"].is_null());
    EXPECT_EQ(s["calendarFeeds"], brund::json::Value::array());
    EXPECT_EQ(s["secrets"]["anthropic"], false);
}

TEST(StateSnapshot, AppliedSettingsAreShownAndALanguageChangeReachesTheTray) {
    test::AppTestState app;
    std::vector<bool> tray;
    // Records one entry per tray update, so the size of the list is the number of updates so far.
    app.state->set_tray_update([&](bool recording) { tray.push_back(recording); });
    AppSettings settings = app.state->current_settings();
    settings.ignored_app_ids = {"us.zoom.Zoom"};
    ASSERT_TRUE(apply_settings(*app.state, settings).has_value());
    EXPECT_EQ(app.events->count(event_name::snapshot), 1u);
    EXPECT_EQ(tray.size(), 1u);  // after the snapshot only
    settings.ui_language = "de";
    ASSERT_TRUE(apply_settings(*app.state, settings).has_value());
    // Taken before English is applied again, because the snapshot text follows the language of the
    // moment.
    const std::string shown = state_snapshot(*app.state).status_text;
    settings.ui_language = "en";
    ASSERT_TRUE(apply_settings(*app.state, settings).has_value());
    EXPECT_EQ(shown, "Bereit");
    // Each language change refreshes the tray once more than its snapshot does.
    EXPECT_EQ(tray.size(), 5u);
    // Three settings changes send three snapshots. The tray count is 1 for the ignored apps, then
    // 2 for each of the two language changes, which makes 5.
    EXPECT_EQ(app.events->count(event_name::snapshot), 3u);
    EXPECT_EQ(state_snapshot(*app.state).settings.ignored_app_ids, settings.ignored_app_ids);
}

// The payload is compared as exact text, so an added field would fail here.
TEST(StateSnapshot, MeetingChangedCarriesOnlyTheId) {
    test::AppTestState app;
    emit_meeting_changed(*app.state, 7);
    EXPECT_EQ(app.events->payloads(event_name::meeting_changed),
              std::vector<std::string>{R"({"meetingId":7})"});
}

TEST(StateSnapshot, RecordingLiveCarriesTheRecordingAndTheRecap) {
    test::AppTestState app;
    {
        auto status = app.state->lock_status();
        status->recording.state = RecordingState::Recording;
        status->recording.health_warning = "Microphone is silent";
    }
    set_live_transcript(*app.state, "hello there", "Ana");
    emit_recording_live(*app.state);
    const auto payloads = app.events->payloads(event_name::recording_live);
    ASSERT_EQ(payloads.size(), 1u);
    auto live = brund::json::parse(payloads[0]).value();
    // Two keys and no more: the live event is a small part of the snapshot. Its parts must equal
    // the snapshot's own, so a reader can put them in place of the old ones.
    ASSERT_EQ(live.size(), 2u);
    brund::json::Value s = parsed_snapshot(*app.state);
    EXPECT_EQ(live["recording"], s["recording"]);
    EXPECT_EQ(live["recap"], s["recap"]);
    EXPECT_EQ(live["recap"]["currentSpeaker"], "Ana");
    // Neither the live event nor taking a snapshot by hand sends a full snapshot event.
    EXPECT_EQ(app.events->count(event_name::snapshot), 0u);
}

}  // namespace
}  // namespace norv
