// norv's suite actions: the registered catalogue, the checks of a request's
// parameters, the replies by recording phase, the prompt, and the worker
// taking real queued requests from a suite store in a temporary folder.
#include "norv-app/shell/suite_actions_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_test_state.h"
#include "brund-graph/actions.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/declarations.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-json/json.h"
#include "brund-test/log_capture.h"
#include "brund-test/wait.h"
#include "norv-app/lifecycle/quit.h"
#include "norv-app/sessions/suite_actions.h"
#include "norv-app/state/localize.h"
#include "norv-core/events.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
namespace graph = brund::graph;
using brund::json::Value;

// ---- the executor over a recording host ---------------------------------

struct HostCalls {
    // Counters and copies of what the host was handed. A case with an error reply can then also
    // check that these stayed at zero or empty, so a refusal that acted first would be noticed.
    int starts = 0;
    int stops = 0;
    int toggles = 0;
    std::vector<std::string> notes;
    // The second part keeps three situations apart: no assignee given (nullopt), a blank one given
    // (empty string) and a name.
    std::vector<std::pair<std::string, std::optional<std::string>>> tasks;
};

// Builds a host whose callbacks write into the caller's HostCalls by reference, so that object
// must outlive the host.
SuiteActionHost recording_host(HostCalls& calls, SuiteHostState state) {
    SuiteActionHost host;
    // The state is captured by copy and stays as the case set it: a start counted below does not
    // move the recording phase.
    host.host_state = [state] { return state; };
    host.host_start_recording = [&calls] { ++calls.starts; };
    host.host_stop_recording = [&calls] { ++calls.stops; };
    host.host_toggle_dictation = [&calls] {
        ++calls.toggles;
        // The result says Started, and the dictation case expects the reply "Dictation started."
        // to go with it.
        return DictationToggleResult{DictationToggle::Started};
    };
    host.bring_window_forward = [] {};
    host.create_note = [&calls](const std::string& text) -> std::expected<std::int64_t, std::string> {
        calls.notes.push_back(text);
        // A fixed id, different from the task's 9, lets the expected replies be written out whole:
        // noteId 7 for notes, taskId 9 for tasks.
        return 7;
    };
    host.create_task =
        [&calls](const std::string& text,
                 const std::optional<std::string>& assignee) -> std::expected<std::int64_t, std::string> {
        calls.tasks.emplace_back(text, assignee);
        return 9;
    };
    return host;
}

// "ok <reply>" or "error <text>".
std::string outcome(const std::expected<std::string, std::string>& result) {
    // Folds both sides of the result into one string, so a table case needs a single expected text
    // and a mismatch prints the actual reply or error.
    return result ? "ok " + *result : "error " + result.error();
}

// Repeats the whole piece of text rather than one char, because the limits are tested with
// characters that take several bytes.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Lets the JSON library write the object, so quotes, line breaks and control characters in the
// value are escaped and the request stays valid JSON. A refusal then concerns the text itself and
// not broken syntax.
std::string text_param(std::string_view key, std::string_view value) {
    Value params = Value::object();
    params[std::string(key)] = std::string(value);
    return params.dump();
}

TEST(SuiteActionParams, TheParameterTextIsReadWithinItsLimits) {
    // The keys the action allows. Only "text" is listed, which is why the case with the extra key
    // "due" below must be refused.
    static constexpr std::array<std::string_view, 1> text_key = {"text"};
    // An object of exactly 65,536 bytes is read; one byte more is refused
    // before it is parsed (a valid object all the same).
    const std::string at_limit = text_param("text", std::string(65'536 - 11, 'a'));
    // The object around the value takes 11 bytes: nine for {"text":" and two for the closing quote
    // and brace. With 65,525 letters that makes 65,536. The assertion keeps the limit test honest
    // should the writer's format change.
    ASSERT_EQ(at_limit.size(), 65'536U);
    EXPECT_TRUE(parse_action_params(at_limit, text_key).has_value());
    const std::string over = text_param("text", std::string(65'537 - 11, 'a'));
    ASSERT_EQ(over.size(), 65'537U);
    // One more letter gives 65,537 bytes and the same general error as malformed JSON.
    EXPECT_EQ(parse_action_params(over, text_key).error(), "norv could not read the request.");

    struct Case {
        const char* params;
        bool read;
    };
    // Blank text, including a no-break space, is read as if no parameters were given. Anything
    // else must be exactly one JSON object with allowed keys: arrays, strings, null, a cut-off
    // object and an object followed by a second one are refused.
    for (const Case& c : std::vector<Case>{
             {"", true},
             {" \n\t \u00a0", true},
             {"{}", true},
             {R"({"text":"x"})", true},
             {R"({"text":"x","due":"today"})", false},
             {"[]", false},
             {"\"text\"", false},
             {"null", false},
             {"{", false},
             {R"({"text":"x"} {})", false},
         }) {
        SCOPED_TRACE(c.params);
        auto parsed = parse_action_params(c.params, text_key);
        EXPECT_EQ(parsed.has_value(), c.read);
        // Reading error() is valid only when the result holds no value, hence the check even
        // though the line above has already compared the outcome.
        if (!parsed) {
            EXPECT_EQ(parsed.error(), "norv could not read the request.");
        }
    }
    // Blank text yields an empty object rather than null, so callers can look up keys without a
    // special case. An empty key list is fine here because no key occurs.
    EXPECT_EQ(*parse_action_params("  ", {}), Value::object());
}

// One row of the table. The last two fields default to empty, so a row that leaves them out
// asserts that the host was handed no note and no task.
struct ActionCase {
    const char* name;
    std::string action;
    std::string params;
    std::string expected;
    // What the host was handed, when anything.
    std::vector<std::string> notes = {};
    std::vector<std::pair<std::string, std::optional<std::string>>> tasks = {};
};

// Runs each row through the executor and compares the reply with what reached the host, which
// shows trimming, limits and refusals together. Line breaks and tabs are allowed in notes but not
// in tasks or assignees.
TEST(SuiteActionParams, NotesAndTasksTakeOnlyTextsNorvAccepts) {
    const std::string note_saved = R"(ok {"dialog":"Note saved.","noteId":7})";
    const std::string task_added = R"(ok {"dialog":"Task added.","taskId":9})";
    const std::string unreadable = "error norv could not read the request.";
    const std::string refused_characters = "error The text contains characters norv does not accept.";
    const std::string missing = "error The text is missing.";
    const std::string note = "norv.createNote";
    const std::string task = "norv.createTask";
    // Scalar values, not bytes: "ä" is two bytes, "€" three.
    const std::string note_at_limit = repeated("\u00e4", 20'000);
    // 500 characters of three bytes each make 1,500 bytes, and the 20,000 two-byte characters of
    // the note make 40,000. A limit counted in bytes would refuse both, while one added "a" must
    // push either over.
    const std::string task_at_limit = repeated("\u20ac", 500);
    const std::vector<ActionCase> cases = {
        {"note with line breaks and a tab",
         note,
         text_param("text", "  First line\n\tSecond line \n"),
         note_saved,
         {"First line\n\tSecond line"}},
        {"note at its limit", note, text_param("text", note_at_limit), note_saved, {note_at_limit}},
        {"note over its limit", note, text_param("text", note_at_limit + "a"),
         "error The text is too long (at most 20000 characters)."},
        {"blank note is handed on empty", note, text_param("text", " \u3000 "), note_saved, {""}},
        {"note without text", note, "{}", missing},
        {"note with a null text", note, R"({"text":null})", missing},
        {"note text that is a number", note, R"({"text":5})", unreadable},
        {"note with another key", note, R"({"text":"x","title":"y"})", unreadable},
        {"carriage return", note, text_param("text", "one\r\ntwo"), refused_characters},
        {"right-to-left override", note, text_param("text", "pay \u202eusd"), refused_characters},
        {"left-to-right embedding", note, text_param("text", "a\u202ab"), refused_characters},
        {"first strong isolate", note, text_param("text", "a\u2068b"), refused_characters},
        {"pop directional isolate", note, text_param("text", "a\u2069b"), refused_characters},
        {"delete character", note, text_param("text", "a\u007fb"), refused_characters},
        {"next line control", note, text_param("text", "a\u0085b"), refused_characters},
        {"escape", note, text_param("text", "a\u001bb"), refused_characters},
        {"no-break space is text", note, text_param("text", "a\u00a0b"), note_saved, {"a\u00a0b"}},
        {"task for nobody named",
         task,
         text_param("text", " Send the slides "),
         task_added,
         {},
         {{"Send the slides", std::nullopt}}},
        {"task at its limit",
         task,
         text_param("text", task_at_limit),
         task_added,
         {},
         {{task_at_limit, std::nullopt}}},
        {"task over its limit", task, text_param("text", task_at_limit + "a"),
         "error The text is too long (at most 500 characters)."},
        {"task with a line break", task, text_param("text", "one\ntwo"), refused_characters},
        {"task with a tab", task, text_param("text", "one\ttwo"), refused_characters},
        {"task without text", task, R"({"assignee":"Anna"})", missing},
        {"task with a blank assignee",
         task,
         R"({"text":"Call","assignee":"  "})",
         task_added,
         {},
         {{"Call", std::string()}}},
        {"task with a null assignee",
         task,
         R"({"text":"Call","assignee":null})",
         task_added,
         {},
         {{"Call", std::nullopt}}},
        {"task with an assignee",
         task,
         R"({"text":"Call","assignee":" Anna "})",
         task_added,
         {},
         {{"Call", std::string("Anna")}}},
        {"assignee over its limit", task, R"({"text":"Call","assignee":")" + std::string(121, 'a') + "\"}",
         "error The text is too long (at most 120 characters)."},
        {"assignee on two lines", task, R"({"text":"Call","assignee":"An\nna"})", refused_characters},
        {"task with another key", task, R"({"text":"Call","due":"today"})", unreadable},
        {"start with a parameter", "norv.startRecording", R"({"now":true})", unreadable},
        {"dictation with a parameter", "norv.startDictation", R"({"x":1})", unreadable},
        {"unknown action", "norv.openMeeting", "{}", "error norv does not know this action."},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh records for each row, so a note or task from an earlier row cannot satisfy a later
        // one.
        HostCalls calls;
        // Dictation is switched on so that the dictation row with a parameter fails because of the
        // parameter and not because the feature is off.
        const SuiteHostState idle{.dictation_enabled = true};
        EXPECT_EQ(outcome(execute_suite_action(recording_host(calls, idle), c.action, c.params)), c.expected);
        EXPECT_EQ(calls.notes, c.notes);
        EXPECT_EQ(calls.tasks, c.tasks);
    }
}

// One row of the phase table. The trailing numbers are starts, stops and toggles in that order, so
// "0, 1" expects one stop and "0, 0, 1" one toggle. Left out, they demand that the host was not
// asked to act.
struct PhaseCase {
    const char* name;
    std::string action;
    SuiteHostState state;
    std::string expected;
    int starts = 0;
    int stops = 0;
    int toggles = 0;
};

// Checks the reply text and the host calls together, because some replies sound like success
// without any action: a start while recording answers "ok" yet must not start anything.
TEST(SuiteActionReplies, RecordingActionsAnswerByTheRecordingPhase) {
    // The base state has the consent reminder on and leaves dictation unset. The "dictation turned
    // off" row relies on the unset value meaning off.
    const SuiteHostState idle{.consent_reminder = true};
    // Returns a changed copy of the idle state, so each row names only what differs and rows
    // cannot influence each other.
    auto with = [idle](auto change) {
        SuiteHostState state = idle;
        change(state);
        return state;
    };
    // Phase 1 stands for a running recording and 2 for one still being finished; idle is 0. The
    // host state test further down ties 1 to RecordingState::Recording.
    const auto recording = with([](auto& s) { s.recording_phase = 1; });
    const auto stopping = with([](auto& s) { s.recording_phase = 2; });
    const std::string start = "norv.startRecording";
    const std::string stop = "norv.stopRecording";
    const std::vector<PhaseCase> cases = {
        {"start with the consent reminder", start, idle,
         R"(ok {"dialog":"Recording started. Do all participants know you are recording?"})", 1},
        {"start without it", start, with([](auto& s) { s.consent_reminder = false; }),
         R"(ok {"dialog":"Recording started."})", 1},
        {"start before the setup", start, with([](auto& s) { s.needs_setup = true; }),
         R"(ok {"asking":true,"dialog":"norv needs to be set up first. Finish the setup in norv's window."})",
         1},
        {"start during the self-test", start, with([](auto& s) { s.self_test_running = true; }),
         "error norv is testing the microphone right now."},
        {"start while recording", start, recording, R"(ok {"dialog":"A recording is already running."})"},
        {"start while stopping", start, stopping, "error norv is still finishing the previous recording."},
        {"stop when idle", stop, idle, R"(ok {"dialog":"No recording is running."})"},
        {"stop while recording", stop, recording,
         R"(ok {"dialog":"Recording stopped. norv saves the audio, then transcribes it."})", 0, 1},
        {"stop while stopping", stop, stopping,
         R"(ok {"dialog":"norv is still finishing the previous recording."})"},
        {"start while quitting", start, with([](auto& s) { s.quitting = true; }), "error norv is quitting."},
        {"unknown while quitting", "norv.nothing", with([](auto& s) { s.quitting = true; }),
         "error norv is quitting."},
        {"dictation turned off", "norv.startDictation", idle,
         "error Dictation is turned off in norv's settings."},
        {"dictation while recording", "norv.startDictation", with([](auto& s) {
             // Dictation is enabled here so that the running recording is the only reason left to
             // refuse.
             s.dictation_enabled = true;
             s.recording_phase = 1;
         }),
         "error norv is recording a meeting right now."},
        {"dictation", "norv.startDictation", with([](auto& s) { s.dictation_enabled = true; }),
         R"(ok {"dialog":"Dictation started. norv types into the active app."})", 0, 0, 1},
    };
    for (const PhaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostCalls calls;
        // A blank parameter text counts as none.
        EXPECT_EQ(outcome(execute_suite_action(recording_host(calls, c.state), c.action, " ")), c.expected);
        // The start before the setup also expects one call: the host is still asked to start,
        // although the reply sends the user to norv's window.
        EXPECT_EQ(calls.starts, c.starts);
        EXPECT_EQ(calls.stops, c.stops);
        EXPECT_EQ(calls.toggles, c.toggles);
    }
}

// ---- the catalogue and the prompt --------------------------------------

TEST(SuiteActionCatalog, RegistrationRowsDeclareTitlesFlagsAndSchemas) {
    // The argument is not compared in this test; the lines below cover only what the rows declare.
    const auto rows = suite_action_registrations({1'700'000'000, 0});
    ASSERT_EQ(rows.size(), 5U);
    std::vector<std::string> lines;
    // Flattens each row into one readable line: id, title, both languages, dispatch with its
    // flags, then properties and required keys. A changed declaration then shows up as a text
    // difference in a single comparison.
    for (const graph::RegisteredAction& row : rows) {
        EXPECT_EQ(row.app, brund::SuiteApp::Norv);
        // Titles and flags are read through the graph library's own readers and not only from raw
        // JSON, so a declaration those readers do not understand would fail here.
        const auto titles = graph::declaration_title_and_safety(row.dispatch_json);
        const auto ask = graph::declaration_project_and_ask(row.dispatch_json);
        const Value dispatch = *brund::json::parse(row.dispatch_json);
        const auto schema = brund::json::parse(row.param_schema_json);
        // Stops the test before the schema is dereferenced below, and prints the text that could
        // not be read as an object.
        ASSERT_TRUE(schema && schema->is_object()) << row.param_schema_json;
        EXPECT_EQ(schema->at("type"), "object");
        // The schema says the same as the executor, which refuses a request that carries a key the
        // action does not know.
        EXPECT_EQ(schema->at("additionalProperties"), false);
        std::string properties;
        // Actions without parameters may leave out "properties"; the empty object then adds
        // nothing to the line. The value is kept in a named variable so that it lives as long as
        // the loop over its items.
        const Value declared = schema->value("properties", Value::object());
        // Adds name and limit, for example " assignee:120 text:500" for a task. These are the
        // limits the executor's error texts name, so catalogue and executor must be changed
        // together. A property without maxLength makes at() throw.
        for (const auto& [name, property] : declared.items())
            properties += " " + name + ":" + std::to_string(property.at("maxLength").get<int>());
        lines.push_back(row.action_id + " | " + row.title + " | " + titles.title_de.value_or("-") + " / " +
                        titles.title_en.value_or("-") + " | " + dispatch.at("kind").get<std::string>() + " " +
                        dispatch.at("name").get<std::string>() + (titles.safe ? " safe" : "") +
                        (graph::declaration_user_only(row.dispatch_json) ? " userOnly" : "") +
                        (graph::declaration_confirms_in_app(row.dispatch_json) ? " confirmsInApp" : "") +
                        (ask.ask_link ? " " + *ask.ask_link : "") + " |" + properties + " required " +
                        schema->value("required", Value::array()).dump());
    }
    // The order of the lines is part of the check. In this list stopping a recording lacks "safe",
    // notes and tasks lack "userOnly", and only the task carries an ask link.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "norv.startRecording | Start meeting recording | Aufnahme starten / Start recording | "
                  "worker startRecording safe userOnly confirmsInApp | required []",
                  "norv.stopRecording | Stop meeting recording | Aufnahme beenden / Stop recording | "
                  "worker stopRecording userOnly confirmsInApp | required []",
                  "norv.startDictation | Start dictation | Diktat starten / Start dictation | "
                  "worker startDictation safe userOnly confirmsInApp | required []",
                  "norv.createNote | Create note | Notiz anlegen / Create note | "
                  "worker createNote safe confirmsInApp | text:20000 required [\"text\"]",
                  "norv.createTask | Create task | Aufgabe anlegen / Create task | "
                  "worker createTask safe confirmsInApp norv://tasks/new | assignee:120 text:500 "
                  "required [\"text\"]",
              }));
    // Index 0 is the start action, which the comparison above has just established.
    const Value start_schema = *brund::json::parse(rows[0].param_schema_json);
    const std::string description = start_schema.at("description");
    // Only the beginning and the end are fixed, so the wording in between may change without
    // touching the test.
    EXPECT_TRUE(description.starts_with("START a meeting RECORDING in norv now"));
    EXPECT_TRUE(description.ends_with(
        "nothing is recorded until then. Does nothing if a recording is already running."));
}

// Sets the interface language for a block. The destructor sets English rather than the previous
// language, and does so on every way out of the block, so later tests that expect English texts
// are not affected.
struct LanguageScope {
    explicit LanguageScope(std::string_view language) { set_ui_language(brund::Env::for_test(), language); }
    ~LanguageScope() { set_ui_language(brund::Env::for_test(), "en"); }
};

TEST(SuiteActionPrompt, NamesTheActionInTheInterfaceLanguageAndShowsPlainParameters) {
    {
        // The inner block ends the German setting before the English expectations that follow.
        LanguageScope german("de");
        // Frame, action title and buttons are translated, while the parameter name "text" and its
        // value appear as the request gave them.
        EXPECT_EQ(suite_action_confirmation_text("norv.createTask", R"({"text":"Folien schicken"})"),
                  (DialogText{"KI-Assistent: diese Aktion erlauben?",
                              "Ein KI-Assistent möchte in norv Folgendes tun: Aufgabe anlegen\ntext: Folien "
                              "schicken\nErlaube es nur, wenn du darum gebeten hast.",
                              "Erlauben", "Ablehnen", DialogKind::Question}));
    }
    EXPECT_EQ(
        suite_action_confirmation_text("norv.createNote", R"({"text":"Agenda"})"),
        (DialogText{"AI assistant: allow this action?",
                    "An AI assistant wants to do this in norv: Create note\ntext: Agenda\nOnly allow it if "
                    "you asked it to.",
                    "Allow", "Decline", DialogKind::Question}));
    // Nothing in a request may turn the reading direction of the prompt or
    // start a line of its own; an unknown id is shown as it is.
    const DialogText spoofed = suite_action_confirmation_text(
        "norv.old\u202e", "{\"assignee\":\"An\u2067na\u200f\",\"te\\nxt\":\"x\\u202ey\\u001b\"}");
    // The marks are dropped and the rest is kept: the id loses its trailing override, "An" and
    // "na" close up to "Anna", the key with a line break inside becomes "text", and "x", "y" and
    // an escape become "xy". Some marks arrive raw and some as JSON escapes, so cleaning must also
    // work on the parsed values.
    EXPECT_EQ(
        spoofed.message,
        "An AI assistant wants to do this in norv: norv.old\nassignee: Anna\ntext: xy\nOnly allow it if you "
        "asked it to.");
}

// ---- the worker over a real state and suite store -----------------------

// The threads the code under test started, by name; each is waited for at
// the end, so nothing it does outlives the test.
class StartedThreads {
public:
    // Returns an environment whose thread starter reports to this object. The starter and the
    // threads hold its address, so it must outlive the environment and the threads that are
    // counted.
    brund::Env env(const brund::Env& base) {
        return base.with_thread_starter([this](std::string_view name, std::function<void()> body)
                                            -> std::expected<std::thread, std::error_code> {
            {
                // The lock covers only the name check and the list, and is released before a
                // thread is created.
                std::lock_guard lock(mutex_);
                if (name == refused_)
                    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
                // Reached only when the name is not refused, so a refused thread does not show up
                // in count().
                names_.emplace_back(name);
            }
            // The quit's watchdog sleeps out its deadline; it is not waited for.
            if (name == "norv-quit-deadline") return std::thread(std::move(body));
            // Counted before the thread exists. Were it counted inside the thread, all_ended()
            // could see zero between creation and the first step of the body.
            ++running_;
            return std::thread([this, body = std::move(body)]() mutable {
                body();
                // Destroys what the body captured before the count drops. Otherwise a waiting test
                // could go on to tear down its state while this thread still held parts of it.
                body = nullptr;
                --running_;
            });
        });
    }
    // Counts the starts under exactly this name since the beginning, including threads that have
    // ended, which is what shows that no second worker was started.
    int count(std::string_view name) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::ranges::count(names_, name));
    }
    // Also true before any counted thread has started, so it says that nothing is running, not
    // that something has run.
    bool all_ended() const { return running_.load() == 0; }
    // No thread of this name starts.
    void refuse(std::string name) {
        // Has an effect on later starts only, so it must be called before the code that starts the
        // thread.
        std::lock_guard lock(mutex_);
        refused_ = std::move(name);
    }

private:
    std::string refused_;
    // Mutable because count() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    // Atomic because the ending threads lower it without taking the mutex.
    std::atomic<int> running_{0};
};

// Keeps the callback beside the text, so a test can play the user and answer whenever it likes.
struct ShownDialog {
    DialogText text;
    std::function<void(bool)> answered;
};

class WorkerFixture {
public:
    // The app's environment is made from log's environment wrapped by threads, so both must be
    // built before app. The order of the member declarations ensures that.
    explicit WorkerFixture(brund::Env::Variables variables = {})
        : log(std::move(variables)), app(options(threads.env(log.env))) {}
    // The order matters. The worker is stopped first, then open questions are dropped so that
    // nothing waits for their answers, and then the threads are awaited. All this happens in the
    // destructor's body, while the members those threads use still exist.
    ~WorkerFixture() {
        stop_suite_actions_worker(*app.state);
        {
            std::lock_guard lock(dialogs_mutex);
            dialogs.clear();  // unanswered: refused
        }
        EXPECT_TRUE(brund::test::wait_until([&] { return threads.all_ended(); }));
    }

    // Static, because it runs in the initializer list before app is built. The suite container
    // option gives the state the folder that container() dereferences.
    static test::AppTestOptions options(brund::Env env) {
        test::AppTestOptions options;
        options.env = std::move(env);
        options.with_suite_container = true;
        return options;
    }

    // The callbacks capture the fixture, so the result must not be used after it is gone.
    SuiteActionsApp actions_app() {
        SuiteActionsShell shell;
        shell.show_main_window = [this]() -> std::expected<void, std::string> {
            ++windows_shown;
            return {};
        };
        shell.show_dialog = [this](DialogText text, std::function<void(bool)> answered) {
            // Dialogs can arrive from a worker thread while the test counts or reads them. The
            // function only stores the question and returns; the answer comes later through the
            // callback.
            std::lock_guard lock(dialogs_mutex);
            dialogs.push_back({std::move(text), std::move(answered)});
        };
        return {app.state, shell};
    }
    void start() { start_suite_actions_worker(actions_app()); }

    const std::filesystem::path& container() const { return *app.state->suite_container; }
    // Opens a new handle at each call, and value() throws if the store cannot be opened, which
    // ends the test at once.
    graph::CoreStore core() { return graph::CoreStore::open(log.env, container()).value(); }

    // Writes the request first and posts the change afterwards, so a worker woken by the post
    // finds the row already there.
    std::string enqueue(const std::string& action, const std::string& params) {
        auto store = core();
        auto id = graph::ActionQueue(store).enqueue(action, params).value();
        graph::ChangeBus(log.env, container()).post();
        return id;
    }
    // The same steps for a request that needs the user's consent before it may run.
    std::string enqueue_confirm(const std::string& action, const std::string& params) {
        auto store = core();
        auto id = graph::ActionQueue(store).enqueue_confirm(action, params).value();
        graph::ChangeBus(log.env, container()).post();
        return id;
    }
    std::optional<graph::ActionRequest> request(const std::string& id) {
        // A new reader for each look, so polling reads the store's present contents.
        auto reader = graph::SuiteReader::open(log.env, container());
        return reader.action_queue_get(id).value();
    }
    // "done <result>", "failed <error>", or "waiting" while it is open.
    std::string row(const std::string& id) {
        auto found = request(id);
        if (!found) return "absent";
        switch (found->state) {
            case graph::ActionState::Done:
                return "done " + found->result_json.value_or("");
            case graph::ActionState::Failed:
                return "failed " + found->error_text.value_or("");
            // A request in any state besides Done and Failed counts as still open, so outcome_of()
            // goes on waiting for it.
            default:
                return "waiting";
        }
    }
    std::string outcome_of(const std::string& id) {
        // A timeout is recorded as a failure but does not stop the test; the caller then gets
        // "waiting" and its own comparison fails as well. A missing row ends the wait at once with
        // "absent".
        EXPECT_TRUE(brund::test::wait_until([&] { return row(id) != "waiting"; })) << id;
        return row(id);
    }
    std::size_t dialog_count() {
        std::lock_guard lock(dialogs_mutex);
        return dialogs.size();
    }
    // Returns a copy, so the lock is released before the test calls the answer. at() throws for an
    // index not yet shown, so tests wait for dialog_count() first.
    ShownDialog dialog(std::size_t index) {
        std::lock_guard lock(dialogs_mutex);
        return dialogs.at(index);
    }

    // The order of these members is needed: app is built from threads and log and is destroyed
    // before them.
    StartedThreads threads;
    brund::test::EnvLog log;
    test::AppTestState app;
    std::atomic<int> windows_shown{0};
    std::mutex dialogs_mutex;
    std::vector<ShownDialog> dialogs;
};

TEST(SuiteActionsWorker, TwoStartsRegisterOnceAndRunOneWorker) {
    WorkerFixture f;
    // A registration of an older version: replaced by this one's.
    {
        auto store = f.core();
        ASSERT_TRUE(graph::action_registry_upsert(
            store, 1s,
            {graph::RegisteredAction{
                "norv.createNote", brund::SuiteApp::Norv, "Old title", "{}", "{}", {1, 0}}}));
    }
    // Both threads wait until the other has arrived and then start together, which makes the two
    // starts overlap as closely as possible.
    std::latch go(2);
    std::thread other([&] {
        go.arrive_and_wait();
        f.start();
    });
    go.arrive_and_wait();
    f.start();
    other.join();
    // A third start after both have returned covers the plain repeated call, next to the
    // simultaneous one.
    f.start();
    EXPECT_EQ(f.log.count("brund: norv actions registered"), 1);
    EXPECT_EQ(f.threads.count("norv-actions"), 1);
    EXPECT_TRUE(f.app.state->has_suite_actions_worker());

    auto reader = graph::SuiteReader::open(f.log.env, f.container());
    const auto rows = reader.action_registry_list(brund::SuiteApp::Norv).value();
    auto expected = suite_action_registrations({0, 0});
    // The registry's list is expected in order of action id, from norv.createNote to
    // norv.stopRecording, while the catalogue begins with startRecording. Sorting makes the rows
    // comparable by index.
    std::ranges::sort(expected, {}, &graph::RegisteredAction::action_id);
    // Must stop the test on a difference, because the loop indexes both lists. The replaced "Old
    // title" row would show up in the title comparison.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].action_id);
        EXPECT_EQ(rows[i].action_id, expected[i].action_id);
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].param_schema_json, expected[i].param_schema_json);
        EXPECT_EQ(rows[i].dispatch_json, expected[i].dispatch_json);
    }
}

TEST(SuiteActionsWorker, WithoutASuiteFolderNothingIsOffered) {
    brund::test::EnvLog log;
    test::AppTestOptions options;
    options.env = log.env;
    test::AppTestState app(options);
    // An empty shell is enough, as the start gives up before any window or dialog is needed.
    start_suite_actions_worker({app.state, {}});
    EXPECT_EQ(log.count("brund: no shared container, norv actions are not offered"), 1);
    EXPECT_FALSE(app.state->has_suite_actions_worker());
}

TEST(SuiteActionsWorker, AnUnopenableStoreIsLoggedAndTheWorkerStillStarts) {
    WorkerFixture f;
    // A folder where the store's file should be.
    std::filesystem::create_directories(f.container() / "core.sqlite");
    f.start();
    // The text stops at the colon, because the reason after it is not fixed by this test. A failed
    // registration must not keep the worker from starting.
    EXPECT_EQ(f.log.count("brund: registering norv actions failed: "), 1);
    EXPECT_TRUE(f.app.state->has_suite_actions_worker());
    EXPECT_EQ(f.threads.count("norv-actions"), 1);
}

TEST(SuiteActionsWorker, AWorkerThreadThatCannotStartIsLogged) {
    WorkerFixture f;
    // Set before the start, as the refusal applies to the moment the thread is requested.
    f.threads.refuse("norv-actions");
    f.start();
    EXPECT_EQ(f.log.count("brund: action worker not started: "), 1);
    // The actions are registered even though the thread that would serve them did not start.
    EXPECT_EQ(f.log.count("brund: norv actions registered"), 1);
}

TEST(SuiteActionsWorker, QueuedRequestsGetTheirRepliesAndErrors) {
    WorkerFixture f;
    auto anna = insert_person(f.app.state->db, "Anna");
    // Marking Anna as the user's own person is what makes the task without an assignee hers
    // further down.
    ASSERT_TRUE(anna && set_me_person(f.app.state->db, *anna));
    {
        auto store = f.core();
        // Puts an action into the registry that norv's catalogue does not contain. A request for
        // it must be answered with an error and not be left waiting.
        ASSERT_TRUE(graph::action_registry_upsert(
            store, 1s,
            {graph::RegisteredAction{"norv.retired", brund::SuiteApp::Norv, "Retired", "{}", "{}", {1, 0}}}));
    }
    // Stopping is chosen because start and stop then both answer without touching a real
    // recording: start fails and stop reports that norv is still finishing.
    f.app.state->lock_status()->recording.state = RecordingState::Stopping;
    f.start();

    const std::string note = f.enqueue("norv.createNote", text_param("text", "Agenda\nBudget"));
    const std::string own_task = f.enqueue("norv.createTask", text_param("text", "Send the slides"));
    const std::string bad_task = f.enqueue("norv.createTask", text_param("text", "one\ntwo"));
    const std::string start = f.enqueue("norv.startRecording", "");
    const std::string stop = f.enqueue("norv.stopRecording", "{}");
    const std::string dictation = f.enqueue("norv.startDictation", "");
    // Sent in the same phase as the plain start above, yet it must get the error about the
    // request: parameters are checked before the recording phase.
    const std::string with_key = f.enqueue("norv.startRecording", R"({"now":true})");
    const std::string retired = f.enqueue("norv.retired", "{}");

    // Waits for the reply before reading the database, since the worker writes the note on its own
    // thread.
    const std::string note_outcome = f.outcome_of(note);
    const auto notes = fetch_meetings(f.app.state->db).value();
    ASSERT_EQ(notes.size(), 1U);
    const std::int64_t note_id = *notes[0].id;
    // The id in the reply is compared with the one found in the database, so the reply must name
    // the note that was really stored.
    EXPECT_EQ(note_outcome, R"(done {"dialog":"Note saved.","noteId":)" + std::to_string(note_id) + "}");
    EXPECT_EQ(notes[0].kind, MeetingKind::Note);
    EXPECT_EQ(fetch_segments(f.app.state->db, note_id).value().at(0).text, "Agenda\nBudget");
    // The list shows it and the windows hear of it.
    EXPECT_EQ(f.app.state->lock_status()->meetings->size(), 1U);
    const auto changed = f.app.events->payloads(event_name::meeting_changed);
    EXPECT_NE(std::ranges::find(changed, meeting_changed_payload(note_id)), changed.end());

    const std::string task_outcome = f.outcome_of(own_task);
    // Skips the five characters of "done " to reach the JSON. If the request had failed, the
    // remaining text would not parse and value() would throw.
    const auto task_id = brund::json::parse(task_outcome.substr(5)).value().at("taskId").get<std::int64_t>();
    EXPECT_EQ(task_outcome, R"(done {"dialog":"Task added.","taskId":)" + std::to_string(task_id) + "}");
    const auto task = fetch_action_item(f.app.state->db, task_id).value();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->text, "Send the slides");
    EXPECT_EQ(task->assignee, "Anna") << "without an assignee, the task is the user's own";
    EXPECT_EQ(task->source, ActionItemSource::Self);

    EXPECT_EQ(f.outcome_of(bad_task), "failed The text contains characters norv does not accept.");
    EXPECT_EQ(f.outcome_of(start), "failed norv is still finishing the previous recording.");
    EXPECT_EQ(f.outcome_of(stop), R"(done {"dialog":"norv is still finishing the previous recording."})");
    EXPECT_EQ(f.outcome_of(dictation), "failed Dictation is turned off in norv's settings.");
    EXPECT_EQ(f.outcome_of(with_key), "failed norv could not read the request.");
    EXPECT_EQ(f.outcome_of(retired), "failed norv does not know this action.");
}

TEST(SuiteActionsWorker, ATaskWithoutAssigneeGoesToMeWhenNobodyIsMarked) {
    WorkerFixture f;
    f.start();
    const std::string outcome = f.outcome_of(f.enqueue("norv.createTask", text_param("text", "Book a room")));
    // Stops here with the row's text if the request failed, before the next line cuts off the
    // prefix and parses the rest.
    ASSERT_TRUE(outcome.starts_with("done ")) << outcome;
    const auto id = brund::json::parse(outcome.substr(5)).value().at("taskId").get<std::int64_t>();
    // With no person marked as the user, the worker falls back to the word "Me", in contrast to
    // "Anna" in the test above.
    EXPECT_EQ(fetch_action_item(f.app.state->db, id).value()->assignee, "Me");
}

TEST(SuiteActionsWorker, TheUsersAnswerDecidesAConfirmedRequest) {
    WorkerFixture f;
    f.start();
    const std::string allowed = f.enqueue_confirm("norv.createNote", text_param("text", "Allowed note"));
    // The worker shows the dialog from another thread, so the test waits for it before reading
    // entry 0.
    ASSERT_TRUE(brund::test::wait_until([&] { return f.dialog_count() == 1; }));
    EXPECT_EQ(f.dialog(0).text.title, "AI assistant: allow this action?");
    EXPECT_EQ(
        f.dialog(0).text.message,
        "An AI assistant wants to do this in norv: Create note\ntext: Allowed note\nOnly allow it if you "
        "asked it to.");
    EXPECT_EQ(f.row(allowed), "waiting") << "nothing runs before the user answers";
    f.dialog(0).answered(true);
    EXPECT_TRUE(f.outcome_of(allowed).starts_with(R"(done {"dialog":"Note saved.")")) << f.row(allowed);
    EXPECT_EQ(f.threads.count("norv-confirm"), 1) << "the action ran on a thread of its own";

    const std::string declined = f.enqueue_confirm("norv.createTask", text_param("text", "Declined task"));
    // Answered dialogs stay in the list, so the second question is entry 1 and the count to wait
    // for is 2.
    ASSERT_TRUE(brund::test::wait_until([&] { return f.dialog_count() == 2; }));
    f.dialog(1).answered(false);
    // A declined request ends as failed with the graph library's fixed refusal text, so whoever
    // asked gets an answer rather than an open row.
    EXPECT_EQ(f.outcome_of(declined), "failed " + std::string(graph::action_refused_text));
    EXPECT_EQ(fetch_meetings(f.app.state->db).value().size(), 1U);
}

TEST(SuiteActionsWorker, HermeticRunsRefuseConfirmationsWithoutAsking) {
    // The variable goes in through the fixture's environment, so the process's real environment
    // stays untouched.
    WorkerFixture f(brund::Env::Variables{{"BRUND_HERMETIC", "1"}});
    f.start();
    const std::string id = f.enqueue_confirm("norv.createNote", text_param("text", "Never asked"));
    EXPECT_EQ(f.outcome_of(id), "failed " + std::string(graph::action_refused_text));
    // Checked after the outcome has arrived, so a count of zero means that no question was asked
    // and not that it is still to come.
    EXPECT_EQ(f.dialog_count(), 0U);
    EXPECT_TRUE(fetch_meetings(f.app.state->db).value().empty());
}

// Calls the handler directly without starting the worker, so no queue is involved. The palette
// gets only the "dialog" text out of the JSON reply, while errors come through unchanged.
TEST(SuiteActionsWorker, ThePaletteGetsTheReplysDialogText) {
    WorkerFixture f;
    const SuiteActionsApp app = f.actions_app();
    EXPECT_EQ(outcome(handle_suite_action(app, "norv.createTask", text_param("text", "From the palette"))),
              "ok Task added.");
    EXPECT_EQ(outcome(handle_suite_action(app, "norv.stopRecording", "")), "ok No recording is running.");
    EXPECT_EQ(outcome(handle_suite_action(app, "norv.createNote", R"({"text":5})")),
              "error norv could not read the request.");
    EXPECT_EQ(outcome(handle_suite_action(app, "wesk.startTimer", "{}")),
              "error norv does not know this action.");
}

TEST(SuiteActionsWorker, TheHostStateFollowsSettingsAndStatus) {
    WorkerFixture f;
    AppState& state = *f.app.state;
    SuiteHostState host = suite_host_state(state);
    EXPECT_FALSE(host.needs_setup);
    EXPECT_FALSE(host.quitting);
    EXPECT_EQ(host.recording_phase, 0);
    // Each statement takes the status lock and releases it at its end, so it is not held when
    // suite_host_state() reads the status.
    state.lock_status()->onboarding_blocks_capture = true;
    state.lock_status()->recording.state = RecordingState::Recording;
    host = suite_host_state(state);
    EXPECT_TRUE(host.needs_setup);
    EXPECT_EQ(host.recording_phase, 1);
    // Cleared again so that needs_setup can next come only from the unfinished onboarding in the
    // settings. Either of the two is enough to ask for the setup.
    state.lock_status()->onboarding_blocks_capture = false;
    AppSettings settings = state.current_settings();
    settings.has_completed_onboarding = false;
    settings.consent_reminder = false;
    settings.enable_dictation = true;
    // The changes are made on a copy and count only once stored, so this must come before the
    // state is read again.
    state.store_settings(settings);
    host = suite_host_state(state);
    EXPECT_TRUE(host.needs_setup);
    EXPECT_FALSE(host.consent_reminder);
    EXPECT_TRUE(host.dictation_enabled);
}

TEST(SuiteActionsWorker, AWindowThatCannotBeBroughtForwardIsLogged) {
    WorkerFixture f;
    SuiteActionsApp app = f.actions_app();
    // Replaced before the host is built from this app, so the host gets the failing version.
    app.shell.show_main_window = []() -> std::expected<void, std::string> {
        return std::unexpected(std::string("the windows are not built"));
    };
    suite_action_host(app).bring_window_forward();
    // bring_window_forward returns nothing, so the log line is the only sign of the failure.
    EXPECT_EQ(f.log.count("action: window not shown: the windows are not built"), 1);
}

TEST(SuiteActionsWorker, TheQuitStopsTheWorker) {
    WorkerFixture f;
    f.start();
    // The worker runs: a request is taken up.
    EXPECT_TRUE(f.outcome_of(f.enqueue("norv.stopRecording", "")).starts_with("done "));

    QuitShell shell;
    // Replaces the real exit, which would otherwise end the test process together with the quit.
    shell.exit_process = [](int) {};
    // The quit must know the state before it is requested below, so that it can stop what belongs
    // to it, the worker included.
    register_quit_state(make_quit_app(f.app.state->env, f.app.state->shared_quit, std::move(shell)),
                        f.app.state);
    request_quit(f.app.state, QuitReason{QuitReasonKind::Menu});
    // The quit finishes on its own time, so the checks below wait for it; if it is not done after
    // 20 seconds the test stops.
    ASSERT_TRUE(f.app.state->quit.wait_done(20s));
    EXPECT_FALSE(f.app.state->has_suite_actions_worker());

    // A subscriber of the test's own, on the same watcher, sees the post; the
    // stopped worker must not have answered the request meanwhile.
    graph::ChangeBus bus(f.app.state->env, f.container());
    std::atomic<int> seen{0};
    // Subscribed before the request is queued, since the post that follows it is what the test
    // waits for. The counter is atomic because the callback may run on another thread.
    auto own = bus.subscribe(std::nullopt, [&] { ++seen; });
    const std::string late = f.enqueue("norv.stopRecording", "");
    ASSERT_TRUE(brund::test::wait_until([&] { return seen.load() >= 1; }));
    // Ends the test's own subscription while the counter it refers to still exists.
    own.stop();
    EXPECT_EQ(f.row(late), "waiting");
    // And no second worker starts once the quit has begun.
    f.start();
    EXPECT_FALSE(f.app.state->has_suite_actions_worker());
    // Still the one thread from the first start, so the late call did not briefly start another.
    EXPECT_EQ(f.threads.count("norv-actions"), 1);
}

}  // namespace
}  // namespace norv
