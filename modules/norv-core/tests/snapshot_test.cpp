/*
 * Builds two fixed snapshots, one nearly empty and one with many members filled, and checks the
 * JSON text written from them. Whole texts are compared with golden files, while other tests look
 * at key order, at how missing values are written, and at the processing members over a table of
 * inputs. The builders take no input and use constant times, so two calls give equal snapshots and
 * a test may write the same state twice and compare the texts. Further tests write into a reused
 * buffer and compare the live recording payload with the matching piece of the full snapshot.
 */
#include "norv-core/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "brund-json/json.h"
#include "brund-test/case_name.h"
#include "brund-test/golden.h"
#include "norv-core/events.h"

namespace {

using namespace norv;

// One time has whole seconds and the other a fraction, so the busy golden text covers both forms
// of timestamp.
constexpr brund::UtcTime morning{1767261600, 0};          // 2026-01-01T10:00:00Z
constexpr brund::UtcTime later{1767265200, 123'000'000};  // 11:00:00.123Z

AppSnapshot empty_snapshot() {
    AppSnapshot s;
    s.settings = default_settings();
    // A fixed version keeps the golden texts from depending on the version being built.
    s.app_version = "0.19.5";
    return s;
}

AppSnapshot busy_snapshot() {
    AppSnapshot s = empty_snapshot();
    Meeting standup;
    standup.id = 7;
    standup.uuid = "5f1d2c1e-8a55-4c0e-9d7b-6f1b2f0c9a11";
    // The quotes in the title have to be escaped in JSON. Together with "Bjørn" and "so…" below,
    // the busy state covers both escaping and text outside ASCII.
    standup.title = "Stand-up \"Q3\" / Plan";
    standup.app_source = "us.zoom.Zoom";
    standup.started_at = morning;
    standup.ended_at = later;
    standup.duration_seconds = 3600;
    standup.template_id = "general";
    standup.created_at = morning;
    standup.attendees = {"Ana", "Bjørn"};
    // The note sets no uuid, end time or attendees, so next to the full stand-up it shows how a
    // meeting with unset fields is written.
    Meeting note;
    note.id = 8;
    note.title = "Idee";
    note.kind = MeetingKind::Note;
    note.status = MeetingStatus::Processing;
    note.processing_stage = ProcessingStage::Transcribing;
    note.started_at = later;
    note.created_at = later;
    note.template_id = "general";
    s.meetings = share_list<Meeting>({standup, note});
    s.people = share_list<Person>({Person{3, "Ana", morning, later, true}});
    s.open_task_count = 4;
    ProjectTree tree;
    // The inbox entry points to the note (id 8) and has no uuid, as the note has none. The
    // stand-up (id 7) appears under a project instead.
    tree.inbox = {MeetingRef{8, std::nullopt, "Idee", later}};
    // The two firms cover both shapes: one with two projects, the second of them without meetings,
    // and one with an empty project list and no third value.
    tree.firms = {
        ProjectTreeFirm{
            "org-1",
            "Acme",
            "#ff8800",
            {ProjectTreeProject{"eng-1", "Website", {MeetingRef{7, standup.uuid, standup.title, morning}}},
             ProjectTreeProject{"eng-2", "Empty", {}}}},
        ProjectTreeFirm{"org-2", "Solo", std::nullopt, {}},
    };
    // The tree is held through a pointer to const, so it has to be complete before this line. The
    // local tree is moved from here and must not be read afterwards.
    s.project_tree = std::make_shared<const ProjectTree>(std::move(tree));
    s.custom_templates = share_list<Template>(
        {Template{"retro", "Retro", "A team retrospective", {{"Went well", "List it"}}}});
    s.recording.state = RecordingState::Recording;
    s.recording.started_at = morning;
    s.recording.app = MeetingAppRef{"us.zoom.Zoom", "Zoom"};
    s.recording.captured_context_count = 1;
    s.recap.content = {"Budget", {"Costs up"}, {"Who pays?"}};
    s.recap.live_transcript = "so…";
    s.recap.placeholder = "Listening";
    // This refers to the note above by its id. The stage is given twice, as an enum on the meeting
    // and as plain text on the snapshot, so the two have to be kept in step by hand.
    s.processing_meeting_id = 8;
    s.processing_stage = "transcribing";
    s.processing_progress = 0.25;
    // The largest 64-bit value, 18446744073709551615, is far above 2^53, so a writer that went
    // through a double would lose digits and break the golden text.
    s.graph_revision = std::numeric_limits<std::uint64_t>::max();
    // A negative id is included so that signed values are covered as well.
    s.stale_summary_meeting_ids = {7, -1};
    s.model.is_downloaded = true;
    s.model.focus_download_progress = 0.5;
    s.model.download_error = ModelDownloadError{true, "network unreachable"};
    // These values go by position. Several neighbours are empty optionals, so a field added in the
    // middle of the type could shift them without a compile error.
    s.quick_note.hotkey = {ShortcutState::ActivePortal,
                           ShortcutPath::Portal,
                           "Ctrl+Alt+N",
                           "<Ctrl><Alt>n",
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           true};
    s.dictation.phase = DictationPhase::InsertedRaw;
    s.dictation.message = "AI clean-up unavailable";
    s.dictation.injection = {InjectMethod::RemoteDesktopPortal, false, "portal refused"};
    // The second entry has no time, a whole-number length and empty text, which contrasts with the
    // fractional 4.5 of the first.
    s.dictation.history = {DictationHistoryEntry{"d-1", later, 4.5, "Hallo Welt"},
                           DictationHistoryEntry{"d-2", std::nullopt, 1, ""}};
    s.shortcuts.record_meeting = {
        ShortcutState::Unavailable, ShortcutPath::None,        "Ctrl+Alt+R", std::nullopt, std::nullopt,
        "no global shortcuts",      "norv --toggle-recording", false};
    s.calendar_feeds = {CalendarFeedStatus{"https://example.org/cal.ics", morning, false},
                        CalendarFeedStatus{"https://example.org/b.ics", std::nullopt, true}};
    s.pending_app = MeetingAppRef{"com.microsoft.teams", "Teams"};
    s.status_text = "Recording";
    s.needs_onboarding = true;
    s.capabilities.session = "wayland";
    s.capabilities.system_audio = true;
    s.available_ollama_models = {"qwen3.5:9b"};
    s.secrets.anthropic = true;
    s.last_error = "disk full";
    return s;
}

// A failed write is reported with EXPECT, because the ASSERT macros return without a value and
// cannot be used in a function that returns a string. The caller then goes on with an empty
// string, so its own comparison is likely to fail too.
std::string written(const AppSnapshot& s) {
    auto text = write_app_snapshot(s);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

// The whole text is compared, so a changed key order, number form or null shows up here even when
// the parsed values would be equal.
TEST(Snapshot, BusyStateGolden) {
    norv::test::expect_golden("snapshot_busy.json", written(busy_snapshot()));
}

TEST(Snapshot, EmptyStateGolden) {
    norv::test::expect_golden("snapshot_empty.json", written(empty_snapshot()));
}

// Writing into a caller's buffer must replace what it held, not append to it. The second write
// reuses the grown buffer for the empty state, and the equal capacity shows that the buffer was
// neither shrunk nor swapped for another size.
TEST(Snapshot, AKeptBufferHoldsTheTextAFreshWriteGives) {
    std::string buffer = "stale text from before";
    ASSERT_TRUE(write_app_snapshot(busy_snapshot(), buffer));
    EXPECT_EQ(buffer, written(busy_snapshot()));
    const std::size_t grown = buffer.capacity();
    ASSERT_TRUE(write_app_snapshot(empty_snapshot(), buffer));
    EXPECT_EQ(buffer, written(empty_snapshot()));
    EXPECT_EQ(buffer.capacity(), grown);
}

TEST(Snapshot, EmptyStateWritesEveryKeyInOrder) {
    const std::string text = written(empty_snapshot());
    // The order here is the order expected in the text. A new top-level member has to be added at
    // its place, or the size check below fails.
    const char* keys[] = {"meetings",
                          "people",
                          "openTaskCount",
                          "projectTree",
                          "customTemplates",
                          "settings",
                          "recording",
                          "recap",
                          "processingMeetingId",
                          "processingStage",
                          "processingProgress",
                          "graphRevision",
                          "staleSummaryMeetingIds",
                          "model",
                          "quickNote",
                          "dictation",
                          "shortcuts",
                          "calendarFeeds",
                          "pendingApp",
                          "statusText",
                          "needsOnboarding",
                          "isCaptureBlockedByOnboarding",
                          "capabilities",
                          "availableOllamaModels",
                          "secrets",
                          "lastError",
                          "appVersion",
                          "storeBuild"};
    auto parsed = brund::json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    // An equal count means that no top-level key exists beyond those listed.
    EXPECT_EQ(parsed->size(), std::size(keys));
    std::size_t at = 0;
    for (const char* key : keys) {
        // Each search starts at the previous match, so a key that stands only before its
        // predecessor is not found. The quotes and the colon make the pattern match a key and not
        // a string value of the same spelling.
        auto found = text.find('"' + std::string(key) + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
        at = found;
    }
    // An empty list has to be written as [], not as null.
    for (const char* list : {"meetings", "people", "customTemplates", "staleSummaryMeetingIds",
                             "calendarFeeds", "availableOllamaModels"}) {
        EXPECT_EQ((*parsed)[list], brund::json::Value::array()) << list;
    }
    // The checks above have already found these keys in the text, so null here is a value that was
    // really written.
    for (const char* absent :
         {"processingMeetingId", "processingStage", "processingProgress", "pendingApp", "lastError"}) {
        EXPECT_TRUE((*parsed)[absent].is_null()) << absent;
    }
    EXPECT_EQ((*parsed)["storeBuild"], false);
    EXPECT_TRUE((*parsed)["model"]["downloadError"].is_null());
    // A shortcut without an accelerator gives an empty string, unlike the optional members above,
    // which give null.
    EXPECT_EQ((*parsed)["shortcuts"]["panel"]["accelerator"], "");
}

struct ProcessingCase {
    const char* label;
    std::optional<std::int64_t> id;
    std::optional<std::string> stage;
    std::optional<double> progress;
    // A fragment of the JSON text that spans all three members, so it also fixes their order and
    // that nothing stands between them.
    const char* expected;
};

// GoogleTest finds this through the argument's type, so it has to stay in the same namespace as
// the struct. Failures then show the label instead of raw bytes.
void PrintTo(const ProcessingCase& c, std::ostream* os) {
    *os << c.label;
}

class SnapshotProcessing : public ::testing::TestWithParam<ProcessingCase> {};

TEST_P(SnapshotProcessing, MembersAreNullIndependently) {
    const auto& c = GetParam();
    AppSnapshot s = empty_snapshot();
    s.processing_meeting_id = c.id;
    s.processing_stage = c.stage;
    s.processing_progress = c.progress;
    EXPECT_NE(written(s).find(c.expected), std::string::npos) << written(s);
}

// An unset member is expected as null whatever the other two hold. NaN and infinity have no form
// in JSON and are expected as null too, while a progress of 1.0 keeps its fraction and is not
// shortened to 1. The trailing comma in each fragment marks where the last value ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotProcessing,
    ::testing::Values(
        ProcessingCase{"idle",
                       {},
                       {},
                       {},
                       R"("processingMeetingId":null,"processingStage":null,"processingProgress":null,)"},
        ProcessingCase{
            "unknown progress",
            12,
            "summarizing",
            {},
            R"("processingMeetingId":12,"processingStage":"summarizing","processingProgress":null,)"},
        ProcessingCase{
            "nan progress", 12, "summarizing", std::nan(""),
            R"("processingMeetingId":12,"processingStage":"summarizing","processingProgress":null,)"},
        ProcessingCase{"infinite progress",
                       {},
                       {},
                       std::numeric_limits<double>::infinity(),
                       R"("processingMeetingId":null,"processingStage":null,"processingProgress":null,)"},
        ProcessingCase{
            "whole progress",
            {},
            "transcribing",
            1.0,
            R"("processingMeetingId":null,"processingStage":"transcribing","processingProgress":1.0,)"}),
    brund::test::CaseName());

TEST(Snapshot, RecordingMembersMatchTheLivePayload) {
    const AppSnapshot s = busy_snapshot();
    const std::string live = write_recording_live(s.recording, s.recap);
    // With an empty string, size() - 2 would wrap around and substr(1, ...) would throw, so the
    // test stops here first.
    ASSERT_GE(live.size(), 2u);
    // The live payload is one object holding exactly the two members.
    const std::string members = live.substr(1, live.size() - 2);
    // The match is on bytes, so the snapshot has to write recording directly followed by recap, in
    // the same form as the live payload.
    EXPECT_NE(written(s).find(members), std::string::npos) << members;
}

}  // namespace
