/*
 * Pins the JSON payloads of the events, and the helpers that derive a sheet name or a dropped
 * file's name and extension. The large recording payload is compared with a golden file, the small
 * ones with literals in tables. Because the comparisons are on text, key order, number format and
 * the choice between null and an omitted key are all part of what is checked.
 */
#include "norv-core/events.h"

#include <gtest/gtest.h>

#include <cmath>

#include "brund-test/golden.h"

namespace {

using namespace norv;

TEST(Events, RecordingLiveGolden) {
    RecordingStatus recording;
    recording.state = RecordingState::Recording;
    recording.started_at = brund::UtcTime{1767261600, 250'000'000};
    recording.app = MeetingAppRef{"us.zoom.Zoom", "Zoom"};
    recording.captured_context_count = 2;
    // The quotes here and the line feed in the transcript below make the golden text depend on
    // JSON escaping.
    recording.last_captured_context_title = "Slides \"Q3\"";
    recording.has_system_audio = true;
    LiveRecap recap;
    recap.expanded = true;
    recap.content = {"Budget", {"Costs up 4%", "Hire in May"}, {}};
    recap.live_transcript = "…so we agreed.\nNext item";
    recap.current_speaker = "Ana";
    recap.updated_seconds_ago = 12;
    norv::test::expect_golden("recording_live.json", write_recording_live(recording, recap));
}

TEST(Events, TypedPayloads) {
    // Absent fields follow two rules: a navigate request leaves them out, while an update of
    // unknown size writes "total":null. NaN becomes null because JSON has no such number. Levels
    // are written in their short float form, so 0.9f gives 0.9 and not the digits of the widened
    // double, and whole values keep ".0".
    struct Case {
        const char* label;
        std::string payload;
        const char* expected;
    } cases[] = {
        {"levels of a recording", write_audio_levels({0.9f, 0.25f, 0, 0}),
         R"({"mic":0.9,"system":0.25,"quickNote":0.0,"dictation":0.0})"},
        {"nan level", write_audio_levels({std::nanf(""), 0, 0, 1}),
         R"({"mic":null,"system":0.0,"quickNote":0.0,"dictation":1.0})"},
        {"empty navigate", write_navigate_request({}), "{}"},
        {"navigate to meeting",
         write_navigate_request({42, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
         R"({"meetingId":42})"},
        {"navigate full", write_navigate_request({1, "ask", "Why?", 5, "d-1"}),
         R"({"meetingId":1,"view":"ask","askQuestion":"Why?","notesScrollTarget":5,"dictationId":"d-1"})"},
        {"meeting changed", meeting_changed_payload(-3), R"({"meetingId":-3})"},
        {"dictation", write_dictation_live_text({"", ""}), R"({"committed":"","volatile":""})"},
        {"permissions", write_permissions_status({}),
         R"({"supported":false,"available":false,"microphone":"notDetermined","camera":"notDetermined","accessibility":false})"},
        {"update unknown size", write_update_progress({1024, std::nullopt, false}),
         R"({"downloaded":1024,"total":null,"installing":false})"},
        {"update", write_update_progress({18446744073709551615ull, 18446744073709551615ull, true}),
         R"({"downloaded":18446744073709551615,"total":18446744073709551615,"installing":true})"},
        {"file drop", write_file_drop_event({"0c6e…", {{"a.WAV", "wav"}}, 10.5, 3}),
         R"({"dropId":"0c6e…","files":[{"name":"a.WAV","ext":"wav"}],"x":10.5,"y":3.0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.payload, c.expected) << c.label;
    EXPECT_EQ(companion_changed_payload, "null");
}

// Here the keys are in alphabetical order, and absent values are written as null rather than left
// out.
TEST(Events, AskStreamKeysComeSorted) {
    EXPECT_EQ(write_ask_stream_event({"r1", "Hel", false, std::nullopt, std::nullopt}),
              R"({"answer":null,"delta":"Hel","done":false,"error":null,"requestId":"r1"})");
    // The keys are inserted in reverse order on purpose; the expected text has "answer" before
    // "sources", so sorting reaches into the nested object too.
    brund::json::Value answer = {{"sources", brund::json::Value::array()}, {"answer", "Hello"}};
    EXPECT_EQ(
        write_ask_stream_event({"r1", "", true, answer, std::nullopt}),
        R"({"answer":{"answer":"Hello","sources":[]},"delta":"","done":true,"error":null,"requestId":"r1"})");
    EXPECT_EQ(
        write_ask_stream_event({"r1", "", true, std::nullopt, "Question failed: offline"}),
        R"({"answer":null,"delta":"","done":true,"error":"Question failed: offline","requestId":"r1"})");
}

// A section with a character such as "/" falls back to plain "settings" and takes its action down
// with it. A bad action drops only itself, so "ai" with "run now" gives "settings:ai". An action
// without a section is ignored.
TEST(Events, SettingsSheetNames) {
    struct Case {
        const char* section;
        const char* action;
        const char* sheet;
    } cases[] = {
        {"", "", "settings"},    {"ai", "", "settings:ai"},  {"ai", "test-key_2", "settings:ai:test-key_2"},
        {"a/b", "", "settings"}, {"a/b", "x", "settings"},   {"ai", "run now", "settings:ai"},
        {"", "x", "settings"},   {"KI", "ü", "settings:KI"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_sheet_name(c.section, c.action), c.sheet) << c.section << "|" << c.action;
    EXPECT_EQ(open_sheet_payload("settings:ai"), R"({"sheet":"settings:ai"})");
}

// The name keeps its case while the extension is lowercased and comes without the dot. Only the
// last extension counts, so "archive.tar.GZ" gives "gz", and a leading dot alone starts none. A
// trailing slash is ignored, and a path ending in ".." has no name. The invalid byte 0xFF becomes
// U+FFFD, three bytes in UTF-8, so that the name can go into JSON.
TEST(Events, DroppedFileNames) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/home/a/Call.M4A", "Call.M4A", "m4a"},
        {"/home/a/README", "README", ""},
        {"/home/a/.bashrc", ".bashrc", ""},
        {"/home/a/archive.tar.GZ", "archive.tar.GZ", "gz"},
        {"/home/a/..", "", ""},
        {"/", "", ""},
        {"/tmp/bad\xff.wav", "bad\xef\xbf\xbd.wav", "wav"},
        {"/tmp/dir/", "dir", ""},
    };
    for (const auto& c : cases) {
        auto file = dropped_file_from_path(c.path);
        EXPECT_EQ(file.name, c.name) << c.path;
        EXPECT_EQ(file.ext, c.ext) << c.path;
    }
}

}  // namespace
