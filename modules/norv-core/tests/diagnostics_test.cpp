/*
 * Pins the JSON produced for the system report, the settings, a shortcut status and the feedback
 * report. The first three become a JSON value that is then printed with write_pretty_json, while
 * write_feedback_report returns compact text in one step. Several expected texts are compared
 * whole, so key order, nulls and spacing count as part of the format.
 */
#include "norv-core/diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "brund-json/json.h"
#include "brund-test/golden.h"

namespace {

using namespace norv;

TEST(Diagnostics, SystemReportGolden) {
    SystemReport r;
    r.capabilities.session = "x11";
    r.capabilities.global_shortcuts = true;
    // A fixed time, 2026-01-01T10:00:00 UTC plus 5 milliseconds, keeps the golden text the same on
    // each run.
    r.created_at = brund::UtcTime{1767261600, 5'000'000};
    r.dictation_typing = {InjectMethod::Wtype, true, std::nullopt};
    r.meeting_count = 12;
    r.speech_ready = true;
    r.os_version = "Debian GNU/Linux 12 (bookworm)";
    r.shortcuts.quick_note = {ShortcutState::Active, ShortcutPath::Plugin, "Ctrl+Alt+N", "Ctrl+Alt+N",
                              std::nullopt,          std::nullopt,         std::nullopt, false};
    r.shortcuts.record_meeting.accelerator = "Ctrl+Alt+R";
    r.version = "0.19.5";
    auto text = write_pretty_json(system_report_to_value(r));
    ASSERT_TRUE(text.has_value());
    norv::test::expect_golden("system_report.json", *text);
}

TEST(Diagnostics, CreatedAtUsesTheNumericOffset) {
    // The second member counts nanoseconds. A zero fraction is left out, 120'000 gives six digits
    // and 1 needs all nine, so digits come in groups of three.
    struct {
        brund::UtcTime time;
        const char* text;
    } cases[] = {
        {{1767261600, 0}, "2026-01-01T10:00:00+00:00"},
        {{1767261600, 120'000}, "2026-01-01T10:00:00.000120+00:00"},
        {{1767261600, 1}, "2026-01-01T10:00:00.000000001+00:00"},
    };
    for (const auto& c : cases) {
        SystemReport r;
        r.created_at = c.time;
        EXPECT_EQ(system_report_to_value(r)["createdAt"], c.text);
    }
}

TEST(Diagnostics, SettingsValueSortsKeysAndKeepsTexts) {
    AppSettings settings = default_settings();
    // JSON has no NaN, so the value is expected to turn into null.
    settings.audio_max_gigabytes = std::nan("");
    settings.appearance = Appearance::Dark;
    auto value = settings_to_value(settings);
    // Changes whenever a setting is added to or dropped from the output, so this number has to be
    // kept in step.
    EXPECT_EQ(value.size(), 57u);
    EXPECT_TRUE(value["audioMaxGigabytes"].is_null());
    EXPECT_EQ(value["appearance"], "dark");
    EXPECT_EQ(value["systemAudioSource"], "defaultOutput");
    auto text = write_pretty_json(value);
    ASSERT_TRUE(text.has_value());
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // check.
    EXPECT_EQ(
        text->rfind(
            "{\n  \"appearance\": \"dark\",\n  \"audioMaxGigabytes\": null,\n  \"audioRetentionDays\": 0,\n"
            "  \"automaticUpdateChecks\": true,\n  \"backend\": \"integrated\",",
            0),
        0u)
        << *text;
    // Keys sort by byte: after the shared "claude", C comes before M.
    EXPECT_LT(text->find("\"claudeCodeModel\""), text->find("\"claudeModel\""));
    EXPECT_NE(text->back(), '\n');
}

TEST(Diagnostics, ShortcutWithoutTriggersWritesNulls) {
    // A default status still writes all its keys, with null for the absent texts.
    auto text = write_pretty_json(status_records_to_values(ShortcutStatus{}));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "{\n  \"accelerator\": \"\",\n  \"command\": null,\n  \"configurable\": false,\n  \"message\": "
              "null,\n"
              "  \"path\": \"none\",\n  \"status\": \"disabled\",\n  \"toggleTrigger\": null,\n  "
              "\"trigger\": null\n}");
}

TEST(Diagnostics, FeedbackLeavesOutAbsentMembers) {
    // An absent member drops its key, but an empty one stays, as "logs":"" in the last case shows.
    // The expected texts are raw strings, so their \n is a backslash and an n, the escaped form of
    // the real line break in the input.
    struct {
        const char* label;
        FeedbackReport report;
        const char* expected;
    } cases[] = {
        {"bare",
         {"0.19.5", FeedbackKind::Bug, "It \"crashed\"", {}, {}, {}},
         R"({"app":"norv","version":"0.19.5","kind":"bug","message":"It \"crashed\""})"},
        {"with logs only",
         {"0.19.5", FeedbackKind::Other, "x", {}, {}, "line 1\nline 2"},
         R"({"app":"norv","version":"0.19.5","kind":"other","message":"x","logs":"line 1\nline 2"})"},
        {"everything",
         {"1", FeedbackKind::Idea, "m", "a@b.c", "Debian", ""},
         R"({"app":"norv","version":"1","kind":"idea","message":"m","email":"a@b.c","system":"Debian","logs":""})"},
    };
    for (const auto& c : cases) {
        auto text = write_feedback_report(c.report);
        ASSERT_TRUE(text.has_value()) << c.label;
        EXPECT_EQ(*text, c.expected) << c.label;
    }
}

}  // namespace
