/*
 * Offers five actions of norv to AI assistants through the brund action registry and carries them
 * out. start_suite_actions_worker writes the catalog into the registry, then creates a worker
 * whose handler is execute_suite_action and whose confirmation hook asks the user in a dialog.
 * execute_suite_action takes one snapshot of the app's state, picks the action by id, checks the
 * parameters and acts through the callbacks in SuiteActionHost. Those callbacks hold AppState
 * weakly, so a request that outlives the app is refused. handle_suite_action takes the same path
 * but returns just the text for the user.
 */
#include "norv-app/shell/suite_actions_worker.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "brund-graph/actions.h"
#include "brund-graph/declarations.h"
#include "brund-graph/store.h"
#include "brund-json/json.h"
#include "brund-support/text.h"
#include "norv-app/sessions/own_tasks.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/sessions/suite_actions.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/system_effects_guard.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
namespace graph = brund::graph;

// Counts the bytes of the whole JSON text, while the limits below count characters of one value. A
// note of 20,000 three-byte characters takes 60,000 bytes and still fits; the same note in
// four-byte characters takes 80,000 and is turned away before its length in characters is looked
// at.
constexpr std::size_t action_params_max_bytes = 65'536;
// This limit and the two below are repeated as maxLength in the schemas of the catalog, which is
// what a caller gets to see. Change both together.
constexpr std::size_t note_text_max_chars = 20'000;
constexpr std::size_t task_text_max_chars = 500;
constexpr std::size_t assignee_max_chars = 120;
// Spent at most while the app starts its worker: start_suite_actions_worker holds its start mutex
// during the registry write.
constexpr auto registry_lock_wait = 10s;
// The microphone may take a while to open for a dictation.
constexpr auto dictation_toggle_wait = 20s;

// Entries are filled by position, so they depend on the member order of SuiteActionEntry, and
// swapping the two bools at the end would compile unnoticed. Each id must also have a branch in
// execute_suite_action, and the property names in a schema must match the keys that the action's
// function accepts.
constexpr std::array<SuiteActionEntry, 5> catalog = {{
    {
        "norv.startRecording",
        "Start meeting recording",
        "Aufnahme starten",
        "Start recording",
        R"({"type":"object","additionalProperties":false,"properties":{},"description":")"
        R"(START a meeting RECORDING in norv now (microphone plus system audio), exactly like norv's record )"
        R"(button. norv shows its consent reminder ('Do all participants know you are recording?') and records )"
        R"(until it is stopped. Use for 'nimm das Meeting auf', 'starte eine Aufnahme in norv'. If norv still )"
        R"(needs the user (microphone permission, first-run setup) it brings its window forward and the result )"
        R"(has asking=true: tell the user to answer in norv; nothing is recorded until then. Does nothing if a )"
        R"(recording is already running."})",
        "startRecording",
        true,
        true,
    },
    {
        "norv.stopRecording",
        "Stop meeting recording",
        "Aufnahme beenden",
        "Stop recording",
        R"({"type":"object","additionalProperties":false,"properties":{},"description":")"
        R"(STOP the running meeting recording in norv, exactly like norv's stop button. norv saves the audio )"
        R"(first, then creates the meeting and transcribes and summarizes it. Does nothing if no recording is )"
        R"(running."})",
        "stopRecording",
        false,
        true,
    },
    {
        "norv.startDictation",
        "Start dictation",
        "Diktat starten",
        "Start dictation",
        R"({"type":"object","additionalProperties":false,"properties":{},"description":")"
        R"(START a hands-free DICTATION in norv, exactly like norv's dictation shortcut: norv listens and types )"
        R"(the spoken text into the app that has the keyboard focus until the user stops it. Only works when )"
        R"(dictation is turned on in norv's settings and no meeting is being recorded. If norv needs the )"
        R"(microphone permission it brings its window forward and the result has asking=true."})",
        "startDictation",
        true,
        true,
    },
    {
        "norv.createNote",
        "Create note",
        "Notiz anlegen",
        "Create note",
        R"({"type":"object","additionalProperties":false,"description":")"
        R"(CREATE a written NOTE in norv with the given plain text (it appears under Notes, searchable like a )"
        R"(dictated note). The first words become its title. Does not record audio.",)"
        R"("properties":{"text":{"type":"string","maxLength":20000,)"
        R"("description":"The note's text, plain text (line breaks allowed)."}},"required":["text"]})",
        "createNote",
        true,
        false,
    },
    {
        "norv.createTask",
        "Create task",
        "Aufgabe anlegen",
        "Create task",
        R"({"type":"object","additionalProperties":false,"description":")"
        R"(CREATE a TASK (to-do) in norv's task list, like '+ Aufgabe'. Without an assignee the task is the )"
        R"(user's own.",)"
        R"("properties":{"text":{"type":"string","maxLength":500,)"
        R"("description":"What is to be done, one line of plain text."},)"
        R"("assignee":{"type":"string","maxLength":120,)"
        R"("description":"Name of the person who should do it (optional)."}},"required":["text"]})",
        "createTask",
        true,
        false,
    },
}};

// Goes into the declaration of norv.createTask alone, as the other actions have no ask link.
constexpr std::string_view create_task_ask_link = "norv://tasks/new";

// For code that has an Env but may no longer have an AppState, such as the dialog callback and the
// worker's thread.
void log_to(const brund::Env& env, brund::LogLevel level, std::string message) {
    brund::LogEvent event;
    event.level = level;
    event.message = std::move(message);
    env.log(event);
}

// One text for every malformed request: too large, no JSON, not an object, an unknown key or a
// value of the wrong type. A caller cannot tell these apart.
std::string request_unreadable() {
    return localize("norv could not read the request.");
}

// Builds the JSON of a successful outcome; handle_suite_action reads "dialog" back out of it. With
// the id pair "noteId" and 42 the object holds "dialog" and "noteId": 42. The key "asking" is left
// out unless it is true, so readers must take its absence as false.
std::string action_reply(std::string_view message, bool asking = false,
                         std::optional<std::pair<std::string_view, std::int64_t>> id = std::nullopt) {
    brund::json::Value value = brund::json::Value::object();
    value["dialog"] = localize(message);
    if (asking) value["asking"] = true;
    if (id) value[std::string(id->first)] = id->second;
    return value.dump();
}

// Errors are plain localized text, unlike the JSON object that action_reply builds for a success.
std::unexpected<std::string> action_error(std::string_view message) {
    return std::unexpected(localize(message));
}

// Controls and the bidirectional formatting characters, which could make a
// text read differently from what it holds.
bool is_refused_character(char32_t c, LineBreaks line_breaks) {
    // Has to come before the range check, since tab (9) and newline (10) are below 32. A carriage
    // return (13) is not exempt, so a text with Windows line ends is refused even where line
    // breaks are allowed.
    if (line_breaks == LineBreaks::Allowed && (c == U'\t' || c == U'\n')) return false;
    // Covers the ASCII controls, DEL (127) and the C1 controls up to 159.
    if (c < 32 || (c >= 127 && c <= 159)) return true;
    // The first range holds the embeddings and overrides with their terminator, the second the
    // isolates with theirs.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What the prompt may show of a text from a request, on one line: without
// the characters above, nor the marks that turn the reading direction, and
// cut after `max_chars` characters.
std::string displayable(std::string_view text, std::size_t max_chars = std::string_view::npos) {
    std::string out;
    out.reserve(text.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, i);
        // These marks are dropped from the prompt only. validate_request_text accepts them, as
        // they occur in ordinary right-to-left text.
        const bool direction_mark = c.value == 0x200E || c.value == 0x200F || c.value == 0x061C;
        if (!is_refused_character(c.value, LineBreaks::Refused) && !direction_mark) {
            // Tested when one more visible character is at hand, so the ellipsis appears only if
            // something is really cut. With a limit of 3, "abc" stays as it is and "abcd" becomes
            // "abc…". Dropped characters do not count towards the limit.
            if (count == max_chars) {
                out += "\u2026";
                break;
            }
            out.append(text.substr(i, c.size));
            ++count;
        }
        // Dropped characters must be stepped over too, or the loop would stay on them.
        i += c.size;
    }
    return out;
}

// One "name: value" line per parameter (a text without quotes), in name
// order; empty for parameters that are no object.
std::string confirmation_details(std::string_view params_json) {
    // Keeps the dialog small whatever the request holds: at most eight parameters, with names and
    // values cut at 120 characters each.
    constexpr std::size_t max_lines = 8;
    constexpr std::size_t max_value_chars = 120;
    // Works on the raw parameters, without the checks of parse_action_params, so it has to cope
    // with broken JSON and with keys that no action knows.
    auto params = brund::json::parse(params_json);
    if (!params || !params->is_object()) return {};
    std::string out;
    std::size_t lines = 0;
    for (const auto& [key, value] : params->items()) {
        if (lines == max_lines) break;
        // Values other than strings are shown as JSON, so a nested object still fits on one line.
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        // The separator goes before every line but the first, which leaves no newline at the end.
        // Line breaks inside a name or value are removed by displayable, so each parameter keeps
        // to its own line.
        if (lines++ > 0) out += '\n';
        out += displayable(key, max_value_chars);
        out += ": ";
        out += displayable(text, max_value_chars);
    }
    return out;
}

SuiteDictationFlags dictation_flags(const SuiteHostState& state) {
    SuiteDictationFlags flags;
    flags.dictation_enabled = state.dictation_enabled;
    flags.dictation_running = state.dictation_running;
    // Any phase but 0 counts, so a recording that is still being finished is reported as active
    // too.
    flags.recording_active = state.recording_phase != 0;
    flags.self_test_running = state.self_test_running;
    flags.quick_note_running = state.quick_note_running;
    // The desktop asks for no microphone permission: counted as granted.
    flags.microphone_permission = 0;
    return flags;
}

std::expected<std::string, std::string> start_recording(const SuiteActionHost& host,
                                                        const SuiteHostState& state,
                                                        std::string_view params) {
    // No keys are accepted here: blank parameters and {} pass, anything with a key is refused.
    if (auto parsed = parse_action_params(params, {}); !parsed) return std::unexpected(parsed.error());
    // Phase 0 is idle, 1 is recording and any other value means the last recording is still being
    // finished. A running recording is a success, since the caller has what it asked for; an
    // unfinished one is an error, since no new recording starts.
    switch (state.recording_phase) {
        case 0:
            break;
        case 1:
            return action_reply("A recording is already running.");
        default:
            return action_error("norv is still finishing the previous recording.");
    }
    if (state.self_test_running) return action_error("norv is testing the microphone right now.");
    // The start shows the setup window in that case, so the user can answer.
    host.host_start_recording();
    // The callback above returns nothing, so the reply is chosen from the snapshot taken before
    // the start. Here asking=true tells the assistant that the user has to act first.
    if (state.needs_setup)
        return action_reply("norv needs to be set up first. Finish the setup in norv's window.", true);
    return action_reply(state.consent_reminder
                            ? "Recording started. Do all participants know you are recording?"
                            : "Recording started.");
}

std::expected<std::string, std::string> stop_recording(const SuiteActionHost& host,
                                                       const SuiteHostState& state, std::string_view params) {
    if (auto parsed = parse_action_params(params, {}); !parsed) return std::unexpected(parsed.error());
    // Every phase ends in a success, so stopping twice does no harm: the host is called in phase 1
    // alone, and the other phases just report how things stand.
    switch (state.recording_phase) {
        case 0:
            return action_reply("No recording is running.");
        case 1:
            host.host_stop_recording();
            return action_reply("Recording stopped. norv saves the audio, then transcribes it.");
        default:
            // Stopping already: what was asked for is happening.
            return action_reply("norv is still finishing the previous recording.");
    }
}

std::expected<std::string, std::string> start_dictation(const SuiteActionHost& host,
                                                        const SuiteHostState& state,
                                                        std::string_view params) {
    if (auto parsed = parse_action_params(params, {}); !parsed) return std::unexpected(parsed.error());
    // The decision lies with suite_start_dictation, which gets the flags and the two callbacks it
    // may need. Its text is passed on unchanged, as the value or as the error depending on
    // success.
    SuiteReply reply =
        suite_start_dictation(dictation_flags(state), host.host_toggle_dictation, host.bring_window_forward);
    if (!reply.success) return std::unexpected(std::move(reply.text));
    // A member of a local variable is not moved implicitly on return, so without the move the text
    // would be copied.
    return std::move(reply.text);
}

std::expected<std::string, std::string> create_note(const SuiteActionHost& host, std::string_view params) {
    static constexpr std::array<std::string_view, 1> keys = {"text"};
    auto parsed = parse_action_params(params, keys);
    if (!parsed) return std::unexpected(parsed.error());
    // Notes may span several lines, unlike task texts and assignees, which refuse line breaks.
    auto text = validate_request_text(*parsed, "text", note_text_max_chars, LineBreaks::Allowed);
    if (!text) return std::unexpected(text.error());
    // The outer layer of the result says whether the value was valid, the inner one whether it was
    // there at all. A missing key and a null value both end here.
    if (!*text) return action_error("The text is missing.");
    auto created = host.create_note(**text);
    if (!created) return std::unexpected(created.error());
    // The new row's id goes back with the message, so the caller can refer to the note later.
    return action_reply("Note saved.", false, std::pair{std::string_view("noteId"), *created});
}

std::expected<std::string, std::string> create_task(const SuiteActionHost& host, std::string_view params) {
    static constexpr std::array<std::string_view, 2> keys = {"text", "assignee"};
    auto parsed = parse_action_params(params, keys);
    if (!parsed) return std::unexpected(parsed.error());
    auto text = require_text_param(*parsed);
    if (!text) return std::unexpected(text.error());
    // Both values are checked before anything is created, so a bad assignee leaves no task behind.
    auto assignee = validate_request_text(*parsed, "assignee", assignee_max_chars, LineBreaks::Refused);
    if (!assignee) return std::unexpected(assignee.error());
    // A missing assignee is passed on as nullopt; the callback built in suite_action_host then
    // puts in the user's own name.
    auto created = host.create_task(*text, *assignee);
    if (!created) return std::unexpected(created.error());
    return action_reply("Task added.", false, std::pair{std::string_view("taskId"), *created});
}

// Once per state: the worker and whether its stop has come, so that a stop
// arriving before the worker's thread got going keeps it from starting.
struct RunningWorker {
    // Held during the whole of start() and stop(), so the two never overlap. A stop that arrives
    // while the worker is starting waits until start() has returned.
    std::mutex mutex;
    bool stopped = false;  // guarded by mutex
    std::shared_ptr<graph::ActionWorker> worker;

    void run() {
        std::lock_guard lock(mutex);
        if (!stopped) worker->start();
    }
    void stop() {
        std::lock_guard lock(mutex);
        // Set even if run() has not been reached yet; a later run() then sees the flag and leaves
        // the worker alone. In that order worker->stop() is called on a worker that was never
        // started.
        stopped = true;
        worker->stop();
    }
};

}  // namespace

// The span refers to the constant catalog, so it stays valid for the life of the program.
std::span<const SuiteActionEntry> suite_action_catalog() {
    return catalog;
}

// Gives null for an unknown id, and callers rely on that to recognise one. The pointer leads into
// the catalog and must not be freed.
const SuiteActionEntry* suite_action_entry(std::string_view action_id) {
    for (const SuiteActionEntry& entry : catalog) {
        if (entry.action_id == action_id) return &entry;
    }
    return nullptr;
}

std::vector<graph::RegisteredAction> suite_action_registrations(brund::UtcTime updated_at) {
    std::vector<graph::RegisteredAction> rows;
    rows.reserve(catalog.size());
    for (const SuiteActionEntry& entry : catalog) {
        // The declaration starts as a small object such as {"kind":"worker","name":"createNote"}.
        // The calls that follow each take the JSON text and return a new one, so every result must
        // be passed on to the next.
        brund::json::Value dispatch = brund::json::Value::object();
        dispatch["kind"] = "worker";
        dispatch["name"] = std::string(entry.dispatch_name);
        std::string text = dispatch.dump();
        text = graph::declaration_set_title_and_safety(text, std::string(entry.title_de),
                                                       std::string(entry.title_en), entry.safe);
        text = graph::declaration_set_user_only(text, entry.user_only);
        // Set for all actions, whether safe or not: norv asks the user itself, through the
        // confirmation hook that start_suite_actions_worker installs.
        text = graph::declaration_set_confirms_in_app(text, true);
        if (entry.action_id == "norv.createTask") {
            text =
                graph::declaration_set_project_and_ask(text, std::nullopt, std::string(create_task_ask_link));
        }
        // The catalog holds string views while the rows own their strings, hence the copies.
        rows.push_back(graph::RegisteredAction{
            .action_id = std::string(entry.action_id),
            .app = brund::SuiteApp::Norv,
            .title = std::string(entry.registry_title),
            .param_schema_json = std::string(entry.param_schema_json),
            .dispatch_json = std::move(text),
            .updated_at = updated_at,
        });
    }
    return rows;
}

// Failures are logged and not reported to the caller, so the worker is created even when the
// registry could not be written.
void register_suite_actions(const brund::Env& env, const std::filesystem::path& container) {
    auto store = graph::CoreStore::open(env, container);
    if (!store) {
        log_to(env, brund::LogLevel::Warn,
               fmt::format("brund: registering norv actions failed: {}", store.error().message()));
        return;
    }
    // The time is read once, so all rows of one registration carry the same updated_at.
    auto upserted =
        graph::action_registry_upsert(*store, registry_lock_wait, suite_action_registrations(env.now()));
    if (!upserted) {
        log_to(env, brund::LogLevel::Warn,
               fmt::format("brund: registering norv actions failed: {}", upserted.error().message()));
        return;
    }
    log_to(env, brund::LogLevel::Info, "brund: norv actions registered");
}

std::expected<brund::json::Value, std::string> parse_action_params(
    std::string_view text, std::span<const std::string_view> accepted) {
    // Checked first, so that an oversized text is never parsed.
    if (text.size() > action_params_max_bytes) return std::unexpected(request_unreadable());
    // An action without parameters may be sent a blank text instead of {}.
    if (brund::trim(text).empty()) return brund::json::Value::object();
    auto parsed = brund::json::parse(text);
    if (!parsed || !parsed->is_object()) return std::unexpected(request_unreadable());
    // Mirrors "additionalProperties": false in the schemas. With "text" as the one accepted key,
    // {"text":"a","title":"b"} is refused as a whole rather than having "title" ignored.
    for (const auto& [key, value] : parsed->items()) {
        if (std::ranges::find(accepted, std::string_view(key)) == accepted.end())
            return std::unexpected(request_unreadable());
    }
    return std::move(*parsed);
}

// Has three outcomes: nullopt if the key is missing or null, the trimmed text if it is acceptable,
// and otherwise an error ready to be shown. Whether a missing value matters is left to the caller.
std::expected<std::optional<std::string>, std::string> validate_request_text(const brund::json::Value& params,
                                                                             std::string_view key,
                                                                             std::size_t max_chars,
                                                                             LineBreaks line_breaks) {
    const auto found = params.find(key);
    if (found == params.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return std::unexpected(request_unreadable());
    // The view points into the string inside params, which is why get_ref is used: get would
    // return a temporary and leave the view dangling.
    const std::string_view text = brund::trim(found->get_ref<const std::string&>());
    // Measured after trimming and in characters, so spaces around a text cost nothing. For a task,
    // 500 characters pass and 501 do not.
    if (brund::char_count(text) > max_chars) {
        return std::unexpected(
            localize("The text is too long (at most %lld characters).", {std::to_string(max_chars)}));
    }
    // Goes by decoded characters, since the refused ones above 127 take several bytes in UTF-8.
    for (std::size_t i = 0; i < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, i);
        if (is_refused_character(c.value, line_breaks))
            return std::unexpected(localize("The text contains characters norv does not accept."));
        i += c.size;
    }
    return std::string(text);
}

std::expected<std::string, std::string> require_text_param(const brund::json::Value& params) {
    // A task is one line, so a line break inside the text is refused rather than replaced.
    auto text = validate_request_text(params, "text", task_text_max_chars, LineBreaks::Refused);
    if (!text) return std::unexpected(text.error());
    if (!*text) return action_error("The text is missing.");
    return std::move(**text);
}

std::expected<std::string, std::string> execute_suite_action(const SuiteActionHost& host,
                                                             std::string_view action_id,
                                                             std::string_view params_json) {
    // Taken once, so all checks of one request see the same values. The app may move on meanwhile;
    // the snapshot does not follow.
    const SuiteHostState state = host.host_state();
    // Comes before the id is looked at. It also covers an AppState that is already gone, for which
    // the host_state callback reports quitting.
    if (state.quitting) return action_error("norv is quitting.");
    if (action_id == "norv.startRecording") return start_recording(host, state, params_json);
    if (action_id == "norv.stopRecording") return stop_recording(host, state, params_json);
    if (action_id == "norv.startDictation") return start_dictation(host, state, params_json);
    // Notes and tasks do not get the snapshot: they can be created during a recording or a
    // self-test.
    if (action_id == "norv.createNote") return create_note(host, params_json);
    if (action_id == "norv.createTask") return create_task(host, params_json);
    return action_error("norv does not know this action.");
}

SuiteHostState suite_host_state(AppState& state) {
    const AppSettings settings = state.current_settings();
    SuiteHostState host;
    host.quitting = state.quit.quitting();
    host.self_test_running = state.recording_self_test;
    host.quick_note_running = quick_note_is_running(state);
    host.dictation_enabled = settings.enable_dictation;
    host.dictation_running = dictation_is_running(state);
    host.consent_reminder = settings.consent_reminder;
    bool blocked = false;
    {
        // The lock is held just long enough to read both fields from the same moment, and is
        // released at the end of the block.
        auto status = state.lock_status();
        blocked = status->onboarding_blocks_capture;
        // start_recording and stop_recording compare this number with 0 and 1, so the order of the
        // enumerators matters to them.
        host.recording_phase = static_cast<std::uint8_t>(status->recording.state);
    }
    // Either reason is enough: the first-run setup was never completed, or it is blocking the
    // capture at the moment.
    host.needs_setup = !settings.has_completed_onboarding || blocked;
    return host;
}

SuiteActionHost suite_action_host(const SuiteActionsApp& app) {
    // AppState keeps the stop function, which keeps the worker, whose handler keeps a copy of this
    // host. A shared pointer here would close that circle and the state would never be freed.
    const std::weak_ptr<AppState> weak = app.state;
    SuiteActionHost host;
    host.host_state = [weak] {
        auto state = weak.lock();
        // Makes execute_suite_action refuse the request before it calls any other callback.
        if (!state) return SuiteHostState{.quitting = true};
        return suite_host_state(*state);
    };
    host.host_start_recording = [weak] {
        if (auto state = weak.lock()) start_meeting_recording(state);
    };
    host.host_stop_recording = [weak] {
        if (auto state = weak.lock()) stop_meeting_recording(state);
    };
    host.host_toggle_dictation = [weak]() -> DictationToggleResult {
        auto state = weak.lock();
        if (!state) return {DictationToggle::Refused, DictationStart::Failed};
        std::future<DictationToggleResult> outcome = request_dictation_toggle(state);
        // Lets go of the state before the wait, which can last 20 seconds, so that a waiting
        // request does not keep the app's state alive during a quit.
        state.reset();
        // A toggle that has not been answered in time is reported like a refused one, so the
        // request ends in a reply instead of hanging.
        if (outcome.wait_for(dictation_toggle_wait) != std::future_status::ready)
            return {DictationToggle::Refused, DictationStart::Failed};
        return outcome.get();
    };
    // The function is copied out of app, which is a reference and may be gone when the callback
    // runs.
    host.bring_window_forward = [weak, show = app.shell.show_main_window] {
        auto state = weak.lock();
        if (!state) return;
        if (!show) {
            state->log_warn("action: window not shown: the program has no windows");
            return;
        }
        // A window that cannot be shown is logged and nothing more; the action's own reply is not
        // affected.
        if (auto shown = show(); !shown)
            state->log_warn(fmt::format("action: window not shown: {}", shown.error()));
    };
    host.create_note = [weak](const std::string& text) -> std::expected<std::int64_t, std::string> {
        auto state = weak.lock();
        if (!state) return action_error("norv is quitting.");
        const AppSettings settings = state->current_settings();
        // Read once and passed for both times, so they are equal.
        const brund::UtcTime now = state->env.now();
        auto saved =
            suite_save_note(state->db, text, settings.default_template_id, settings.language, now, now);
        if (!saved) return std::unexpected(std::move(saved.error()));
        // Reached after a successful save only. The list is refreshed before the change is
        // announced, so whoever reacts to the event finds the new note in it.
        refresh_meetings(*state);
        emit_meeting_changed(*state, *saved);
        return *saved;
    };
    host.create_task =
        [weak](const std::string& text,
               const std::optional<std::string>& assignee) -> std::expected<std::int64_t, std::string> {
        auto state = weak.lock();
        if (!state) return action_error("norv is quitting.");
        std::optional<std::string> who = assignee;
        // Without an assignee the task belongs to the user: under the name norv knows for them, or
        // "Me" if there is none.
        if (!who) who = own_person_name(*state).value_or("Me");
        return create_own_task(*state, text, who, ActionItemSource::Self, std::nullopt);
    };
    return host;
}

DialogText suite_action_confirmation_text(std::string_view action_id, std::string_view params_json) {
    const SuiteActionEntry* entry = suite_action_entry(action_id);
    // An id outside the catalog has no title, so the id itself is shown, cleaned like any other
    // text from a request.
    const std::string title = entry ? std::string(ui_language_is_german() ? entry->title_de : entry->title_en)
                                    : displayable(action_id);
    // Empty for an action without parameters, such as starting a recording with {}; the line for
    // %2$@ then stays blank.
    const std::string details = confirmation_details(params_json);
    return DialogText{
        .title = localize("AI assistant: allow this action?"),
        .message = localize(
            "An AI assistant wants to do this in norv: %1$@\n%2$@\nOnly allow it if you asked it to.",
            {title, details}),
        .ok_label = localize("Allow"),
        .cancel_label = localize("Decline"),
        .kind = DialogKind::Question,
    };
}

void confirm_suite_action(const SuiteActionsApp& app, graph::ActionConfirmation confirmation) {
    if (!app.state) return;  // released unanswered: refused
    // A copy, because the dialog's callback below may run after the app's state is gone and still
    // has to log and start a thread.
    const brund::Env env = app.state->env;
    // Where system effects are not permitted no dialog may appear, and an action nobody was asked
    // about is refused.
    if (auto allowed = system_effects_guard(env); !allowed) {
        log_to(env, brund::LogLevel::Info,
               fmt::format("action: {} refused without asking: {}", confirmation.action_id(),
                           message(allowed.error())));
        confirmation.answer(false);
        return;
    }
    if (!app.shell.show_dialog) {
        log_to(env, brund::LogLevel::Warn,
               fmt::format("action: {} refused: the program cannot ask", confirmation.action_id()));
        confirmation.answer(false);
        return;
    }
    // Must be built before the confirmation is moved into the shared pointer, since it reads the
    // id and the parameters from it.
    DialogText text = suite_action_confirmation_text(confirmation.action_id(), confirmation.params_json());
    // Shared, since the dialog's callback must be copyable; when the shell
    // drops the callback unanswered, the request is refused.
    auto held = std::make_shared<graph::ActionConfirmation>(std::move(confirmation));
    app.shell.show_dialog(std::move(text), [env, held](bool accepted) {
        // An allowed action runs where it is answered: never on the
        // dialog's thread, which is the window shell's.
        auto started = env.start_thread("norv-confirm", [held, accepted] { held->answer(accepted); });
        if (!started) {
            log_to(env, brund::LogLevel::Warn,
                   fmt::format("action: {} refused: no thread to run it: {}", held->action_id(),
                               started.error().message()));
            // Answers on the dialog's thread, even if the user had accepted: a refusal runs no
            // action, so it may be given here.
            held->answer(false);
            return;
        }
        // Nobody waits for this thread. It shares ownership of the confirmation, which therefore
        // lives until the answer has been given.
        started->detach();
    });
}

std::expected<std::string, std::string> handle_suite_action(const SuiteActionsApp& app,
                                                            std::string_view action_id,
                                                            std::string_view params_json) {
    if (!suite_action_entry(action_id)) return action_error("norv does not know this action.");
    // Runs on the calling thread, so starting a dictation can hold the caller for as long as
    // dictation_toggle_wait.
    auto outcome = execute_suite_action(suite_action_host(app), action_id, params_json);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    auto reply = brund::json::parse(*outcome);
    // The action has already been carried out at this point, so a reply without a usable text
    // gives an empty string and not an error. Other keys, such as noteId or asking, are dropped
    // here.
    if (!reply || !reply->is_object()) return std::string();
    const auto dialog = reply->find("dialog");
    if (dialog == reply->end() || !dialog->is_string()) return std::string();
    return dialog->get<std::string>();
}

void start_suite_actions_worker(const SuiteActionsApp& app) {
    AppState& state = *app.state;
    if (!state.suite_container) {
        state.log_info("brund: no shared container, norv actions are not offered");
        return;
    }
    try {
        // Makes the check for an existing worker and the creation of a new one a single step, so
        // two starts at the same time cannot produce two workers.
        std::lock_guard start_lock(state.suite_actions_start_mutex());
        if (state.has_suite_actions_worker()) return;
        // The quit may have passed its step for the worker already.
        if (state.quit.quitting()) return;
        register_suite_actions(state.env, *state.suite_container);
        const SuiteActionHost host = suite_action_host(app);
        // The handler keeps its own copy of the host, since the local one ends with this function.
        auto worker =
            graph::ActionWorker::create(state.env, *state.suite_container, brund::SuiteApp::Norv,
                                        [host](const std::string& action_id, const std::string& params) {
                                            return execute_suite_action(host, action_id, params);
                                        });
        // The hook holds the state weakly: the worker lives in the state.
        worker->set_confirmation_hook(
            [weak = std::weak_ptr<AppState>(app.state), shell = app.shell](graph::ActionConfirmation c) {
                // If the state is gone, lock() gives null and confirm_suite_action lets the
                // request go unanswered, which refuses it.
                confirm_suite_action(SuiteActionsApp{weak.lock(), shell}, std::move(c));
            });
        auto running = std::make_shared<RunningWorker>();
        running->worker = std::move(worker);
        // Set before the thread is started, so a quit in between already finds something to stop;
        // RunningWorker then keeps the late thread from starting the worker.
        state.set_suite_actions_worker_stop([running] { running->stop(); });
        auto started = state.env.start_thread("norv-actions", [running, env = state.env] {
            // An exception that left the thread's function would end the whole program. The outer
            // catch cannot see it, as it guards a different thread.
            try {
                running->run();
            } catch (const std::exception& e) {
                log_to(env, brund::LogLevel::Warn,
                       fmt::format("brund: action worker not started: {}", e.what()));
            } catch (...) {
                log_to(env, brund::LogLevel::Warn, "brund: action worker not started: unknown error");
            }
        });
        if (!started) {
            state.log_warn(fmt::format("brund: action worker not started: {}", started.error().message()));
            return;
        }
        started->detach();
    } catch (const std::exception& e) {
        // norv goes on without the actions: a failure here must not keep the app from starting.
        state.log_warn(fmt::format("brund: action worker not started: {}", e.what()));
    }
}

}  // namespace norv
