// The AI features on one meeting (speaker names, title, template trial,
// new summary), called as the pages call them, over stand-ins of the AI
// backend and the real meeting database.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../meeting_rows.h"
#include "../processing_fakes.h"
#include "dispatch_fixture.h"
#include "norv-app/state/app_state.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {
namespace {

using brund::ai::AiResult;
using brund::ai::ChatRequest;
using test::error_of;
using test::json;

// Answers every request with one text and keeps the requests.
class RecordingChat final : public brund::ai::ChatProvider {
public:
    // Not covered by the mutex, so a test sets it before making the call that reads it.
    std::string answer;
    std::string display_name() const override { return "recording"; }
    std::size_t context_char_budget() const override { return 100000; }
    // The request is kept before the answer is given, and the inner block releases the lock before
    // co_return. The members are mutable because the provider interface declares this method
    // const.
    brund::Task<AiResult<std::string>> complete(ChatRequest request) const override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        co_return answer;
    }
    // Returns a copy made under the lock, so the caller can go through it while further requests
    // arrive.
    std::vector<ChatRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<ChatRequest> requests_;
};

// The state a test steers the AI backend with. The functions in with_backends read it at the time
// of each call, so a test can change a field after the app has been built and the next command
// sees it.
struct Backends {
    std::shared_ptr<RecordingChat> chat = std::make_shared<RecordingChat>();
    std::shared_ptr<const ai::SummaryBackend> summary;
    // An empty value means the configuration is accepted; a text is the message with which
    // validation refuses it.
    std::optional<std::string> refusal;
    // When set, obtaining the provider fails, so no request ever reaches the chat object.
    std::optional<brund::ai::AiError> chat_failure;
    std::vector<ai::ChatPurpose> purposes;
};

// Each function holds its own shared pointer to the state, so it stays alive for as long as the
// app keeps these options.
test::AppTestOptions with_backends(const std::shared_ptr<Backends>& b) {
    test::AppTestOptions options;
    options.ai.chat_provider =
        [b](const ai::AiBackendConfig&,
            ai::ChatPurpose purpose) -> AiResult<std::shared_ptr<const brund::ai::ChatProvider>> {
        // Noted before the failure check, so an attempt that fails to get a provider is recorded
        // too.
        b->purposes.push_back(purpose);
        if (b->chat_failure) return std::unexpected(*b->chat_failure);
        return b->chat;
    };
    options.ai.summary_backend = [b](const ai::AiBackendConfig&, std::optional<std::string>)
        -> AiResult<std::shared_ptr<const ai::SummaryBackend>> { return b->summary; };
    options.ai.validate = [b](const ai::AiBackendConfig&) { return b->refusal; };
    return options;
}

// A base class and not a member of the fixture, because bases are constructed before members.
// Listed ahead of test::Dispatch, it makes the backends exist by the time they are passed to that
// constructor.
struct BackendsHolder {
    std::shared_ptr<Backends> backends = std::make_shared<Backends>();
};

class AiCommands : public BackendsHolder, public test::Dispatch {
protected:
    AiCommands() : test::Dispatch(with_backends(backends)) {}

    // Segments of the given labels and texts; the speakers get their
    // labels' default names.
    std::int64_t meeting(const std::vector<std::pair<std::string, std::string>>& lines,
                         std::string title = "Meeting") {
        test::MeetingRow row;
        row.title = std::move(title);
        const std::int64_t id = test::store_meeting(app.state->db, row);
        std::vector<TranscriptSegment> segments;
        std::int64_t at = 0;
        for (const auto& [label, text] : lines) {
            TranscriptSegment s;
            s.speaker_label = label;
            s.start_ms = at;
            // The sum is stored in both at and end_ms, after start_ms has taken the old value. The
            // first segment runs from 0 to 1000, the second from 1000 to 2000, without gaps.
            s.end_ms = at += 1000;
            s.text = text;
            segments.push_back(s);
        }
        // An empty list skips the write, which is how tests get a meeting without a transcript.
        if (!segments.empty()) {
            EXPECT_TRUE(replace_transcript(app.state->db, id, segments));
        }
        return id;
    }

    std::map<std::string, std::string> speaker_names(std::int64_t id) {
        std::map<std::string, std::string> names;
        const auto speakers = fetch_speakers(app.state->db, id);
        for (const Speaker& s : *speakers) names[s.label] = s.display_name;
        return names;
    }

    // The reload and the detail views' notice came, in that order.
    void expect_announced(std::int64_t id) {
        const auto events = app.events->events();
        // Guards the size() - 2 below, which would wrap around with fewer than two events. A
        // failure leaves only this helper; the calling test goes on.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2].name, "norv://snapshot");
        EXPECT_EQ(events.back().name, "norv://meeting-changed");
        // Doubled braces are literal braces to fmt, so id 7 gives {"meetingId":7}.
        EXPECT_EQ(events.back().payload, fmt::format(R"({{"meetingId":{}}})", id));
    }

    // Refers to the object that backends->chat held at construction, so a test should change that
    // object and not put another one in its place.
    RecordingChat& chat = *backends->chat;
};

TEST_F(AiCommands, NamesAreStoredOnlyForUnnamedSpeakersTheAnswerIsSureOf) {
    const std::int64_t id = meeting({{"me", "Hi, I am the host."},
                                     {"others", "Thanks, Bob here."},
                                     {"others_2", "And I am someone."},
                                     {"others_3", "Hello from Carla."}});
    // Gives this speaker a name before the call, so it counts as already identified and the
    // answer's "Karl" must not replace it.
    ASSERT_TRUE(set_speaker_name(app.state->db, id, "others_3", "Carla"));
    // Each part of the answer tests one rule. The thinking block and the prose are skipped, and
    // only the first JSON object counts, so "Eve" is ignored. " Bob " is trimmed and stored. "Max"
    // is dropped because "me" is not up for naming, the blank name leaves "Speaker 2" in place,
    // and others_9 does not exist in this meeting.
    chat.answer =
        "<think>the host is Max</think>Sure, here you go: "
        R"({"names": {"others": " Bob ", "me": "Max", "others_2": "  ", "others_3": "Karl",)"
        R"( "others_9": "Zoe"}} and {"names": {"others_2": "Eve"}})";
    // Drops events left over from the setup, so the announcement checked below can come only from
    // the command.
    app.events->clear();
    auto answered =
        call("infer_names", json(fmt::format(R"({{"meetingId":{},"attendees":["Bob","Ann"]}})", id).c_str()));
    EXPECT_EQ(answered.answer(), CommandAnswer("null"));
    EXPECT_EQ(speaker_names(id),
              (std::map<std::string, std::string>{
                  {"me", "Me"}, {"others", "Bob"}, {"others_2", "Speaker 2"}, {"others_3", "Carla"}}));
    expect_announced(id);

    ASSERT_EQ(chat.requests().size(), 1u);
    const ChatRequest request = chat.requests()[0];
    EXPECT_EQ(request.max_tokens, 512u);
    // The labels offered for naming leave out "me" and the already named others_3, which appears
    // further down only as context.
    EXPECT_NE(request.system.find("Name ONLY these labels: others, others_2."), std::string::npos)
        << request.system;
    EXPECT_NE(request.system.find("The meeting invitees (from the calendar) were: Bob, Ann."),
              std::string::npos);
    EXPECT_NE(request.system.find("Already identified (do not rename these, use only as context for who is "
                                  "present): others_3 is Carla."),
              std::string::npos)
        << request.system;
    ASSERT_EQ(request.turns.size(), 1u);
    // rfind with position 0 tests for a prefix. The transcript shows display names and not labels:
    // others_2 reads "Speaker 2" and others_3 reads "Carla".
    EXPECT_EQ(request.turns[0].content.rfind("Transcript:\nMe: Hi, I am the host.\nOthers: Thanks, Bob "
                                             "here.\nSpeaker 2: And I am someone.\nCarla: ",
                                             0),
              0u)
        << request.turns[0].content;
    EXPECT_EQ(backends->purposes, std::vector{ai::ChatPurpose::NamingSpeakers});
}

TEST_F(AiCommands, NamingWithNothingToNameAsksNothingButStillAnnounces) {
    // The label "me" is not open for naming, so this meeting leaves nothing to ask about.
    const std::int64_t id = meeting({{"me", "Only me talking."}});
    app.events->clear();
    EXPECT_EQ(
        call("infer_names", json(fmt::format(R"({{"meetingId":{},"attendees":[]}})", id).c_str())).answer(),
        CommandAnswer("null"));
    EXPECT_TRUE(chat.requests().empty());
    expect_announced(id);
    // The frame refuses a missing list.
    const std::string frame =
        error_of(call("infer_names", json(fmt::format(R"({{"meetingId":{},"attendees":null}})", id).c_str()))
                     .answer());
    EXPECT_EQ(frame.rfind("invalid args `attendees` for command `infer_names`", 0), 0u) << frame;
}

TEST_F(AiCommands, NamingFailuresAreWrappedAndStillAnnounced) {
    const std::int64_t id = meeting({{"others", "Hello."}});
    backends->chat_failure = brund::ai::AiError::missing_api_key();
    app.events->clear();
    const std::string message = error_of(
        call("infer_names", json(fmt::format(R"({{"meetingId":{},"attendees":[]}})", id).c_str())).answer());
    EXPECT_EQ(message.rfind("Name detection failed: ", 0), 0u) << message;
    // Only requires that some reason follows the prefix; its wording belongs to the AI error and
    // is not fixed here.
    EXPECT_GT(message.size(), std::string("Name detection failed: ").size());
    expect_announced(id);
}

TEST_F(AiCommands, ATitleIsCleanedStoredPublishedAndAnnounced) {
    const std::int64_t id = meeting({{"me", "Let us plan the spring budget."}});
    struct Case {
        const char* answer;
        const char* stored;
    };
    // The rows run in order on the same meeting, and the last one depends on the title stored by
    // the row before it. Straight quotes and the final full stop are removed, typographic quotes
    // are kept, and only the first line of an answer is used.
    const Case cases[] = {
        {"\"Spring Budget Planning.\"", "Spring Budget Planning"},
        {"\u201cQuoted typographically\u201d", "\u201cQuoted typographically\u201d"},
        {"First line\nSecond line", "First line"},
        {"", "First line"},  // an empty answer leaves the title
    };
    for (const Case& c : cases) {
        chat.answer = c.answer;
        app.events->clear();
        EXPECT_EQ(call("auto_title", json(fmt::format(R"({{"meetingId":{}}})", id).c_str())).answer(),
                  CommandAnswer("null"));
        EXPECT_EQ(test::stored_meeting(app.state->db, id).title, c.stored) << c.answer;
        expect_announced(id);
    }
    EXPECT_EQ(chat.requests().back().max_tokens, 32u);
    ASSERT_FALSE(app.suite->published().empty());
    EXPECT_EQ(backends->purposes.back(), ai::ChatPurpose::Titling);
}

TEST_F(AiCommands, TitlesWithoutTranscriptOrBackendChangeNothing) {
    const std::int64_t empty = meeting({}, "Kept");
    chat.answer = "Anything";
    // A meeting without a transcript is a quiet success: null is answered, the title stays and the
    // chat is not asked.
    EXPECT_EQ(call("auto_title", json(fmt::format(R"({{"meetingId":{}}})", empty).c_str())).answer(),
              CommandAnswer("null"));
    EXPECT_EQ(test::stored_meeting(app.state->db, empty).title, "Kept");
    EXPECT_TRUE(chat.requests().empty());

    // A refused backend answers its own message and sends nothing at all.
    backends->refusal = "Set up an AI backend first.";
    app.events->clear();
    // The earlier call may already have published something, so the count is compared before and
    // after instead of being expected to be zero.
    const std::size_t published = app.suite->published().size();
    EXPECT_EQ(
        error_of(call("auto_title", json(fmt::format(R"({{"meetingId":{}}})", empty).c_str())).answer()),
        "Set up an AI backend first.");
    EXPECT_TRUE(app.events->events().empty());
    EXPECT_EQ(app.suite->published().size(), published);

    // Validation comes first, so the refusal has to be lifted before the provider failure can
    // show. That failure is reported although the meeting has no transcript, which means the
    // provider is obtained before the transcript is considered. Unlike a refusal, it is also
    // announced.
    backends->refusal.reset();
    backends->chat_failure = brund::ai::AiError::missing_api_key();
    const std::string message =
        error_of(call("auto_title", json(fmt::format(R"({{"meetingId":{}}})", empty).c_str())).answer());
    EXPECT_EQ(message.rfind("Could not generate a title: ", 0), 0u) << message;
    expect_announced(empty);
}

// Inserted into the arguments as a JSON object, not as a quoted string, so it must remain valid
// JSON on its own.
const char* tried_template = R"({"id":"draft","name":"Draft","context":"Be short.","sections":[]})";

TEST_F(AiCommands, ATemplateTrialAnswersItsVariantAndStoresNothing) {
    const std::int64_t bare = meeting({});
    const std::int64_t spoken = meeting({{"me", "We agree to ship on Friday."}});
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Outcome\nShip on Friday.";
    summary.model = "stand-in";
    // One item of each kind, the second without an assignee, which must appear as an explicit null
    // in the answer and not be left out.
    summary.action_items = {{"Ship it", std::string("Me"), std::nullopt, ActionItemKind::Task},
                            {"Friday release", std::nullopt, std::nullopt, ActionItemKind::Decision}};
    backends->summary = std::make_shared<test::ScriptedSummaryBackend>(summary);
    // Both sides are parsed before they are compared, so spacing in the JSON does not matter. If
    // the command itself fails, the answer becomes null and the comparison fails, since a trial
    // reports its problems as a status and not as an error.
    auto trial = [&](std::int64_t id) {
        return test::parsed(
            call("test_template",
                 json(fmt::format(R"({{"meetingId":{},"template":{}}})", id, tried_template).c_str()))
                .answer()
                .value_or("null")
                .c_str());
    };
    // Cleared once for the whole test: the check at the end covers the trials in between,
    // whichever status they gave.
    app.events->clear();
    EXPECT_EQ(trial(bare),
              test::parsed(R"({"status":"noTranscript","message":"This meeting has no transcript yet."})"));
    EXPECT_EQ(trial(spoken),
              test::parsed(R"({"status":"done","markdown":"## Outcome\nShip on Friday.","actionItems":[)"
                           R"({"kind":"task","text":"Ship it","assignee":"Me"},)"
                           R"({"kind":"decision","text":"Friday release","assignee":null}],)"
                           R"("model":"stand-in"})"));
    // The outer result is the database read, the inner one the summary. It is the inner one that
    // must be empty, even after a trial that succeeded.
    EXPECT_FALSE(fetch_latest_summary(app.state->db, spoken)->has_value());
    backends->summary = test::ScriptedSummaryBackend::failing(brund::ai::AiError::missing_api_key());
    const brund::json::Value failed = trial(spoken);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_FALSE(failed["message"].get<std::string>().empty());
    // The failing summary backend is still in place, so this also shows that a refusal is reported
    // before the backend gets to fail.
    backends->refusal = "No backend.";
    EXPECT_EQ(trial(spoken), test::parsed(R"({"status":"aiNotReady","message":"No backend."})"));
    EXPECT_TRUE(app.events->events().empty());
}

TEST_F(AiCommands, ARegeneratedSummaryIsStoredUnderTheTemplateFound) {
    const std::int64_t spoken = meeting({{"me", "We agree to ship on Friday."}});
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## New";
    summary.model = "stand-in";
    backends->summary = std::make_shared<test::ScriptedSummaryBackend>(summary);
    app.events->clear();
    EXPECT_EQ(
        call("regenerate_summary",
             json(fmt::format(R"({{"meetingId":{},"templateId":"no-such","outputLanguage":"auto"}})", spoken)
                      .c_str()))
            .answer(),
        CommandAnswer("null"));
    const auto stored = *fetch_latest_summary(app.state->db, spoken);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->markdown, "## New");
    // The requested id matches no template the test has set up. Comparing with what template_by_id
    // answers checks that the summary is stored under the template actually used, whatever that
    // lookup falls back to.
    EXPECT_EQ(stored->template_id, template_by_id(*app.state, "no-such").id);
    expect_announced(spoken);

    // The same missing transcript that a trial reports as a status is a wrapped error here, and
    // the meeting is still announced so that open views reload.
    const std::int64_t bare = meeting({});
    app.events->clear();
    EXPECT_EQ(error_of(call("regenerate_summary",
                            json(fmt::format(R"({{"meetingId":{},"templateId":"general"}})", bare).c_str()))
                           .answer()),
              "Regeneration failed: This meeting has no transcript yet.");
    expect_announced(bare);
}

}  // namespace
}  // namespace norv
