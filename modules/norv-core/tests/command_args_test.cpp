/*
 * Tests how the payload of a command call is checked and decoded against the argument list
 * declared for that command. The parameterized suite looks a command up by name, decodes a JSON or
 * raw byte payload, and compares the first failure with its exact text or expects success. Further
 * tests read decoded values back by key and type, map engine texts to their setting, and check the
 * command table itself for duplicate names, malformed keys and its expected size. The helpers
 * outer and missing build the expected error texts, so the common wording is kept in one place.
 */
#include "norv-core/command_args.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "brund-test/case_name.h"

namespace {

using namespace norv;

InvocationPayload json_payload(const char* text) {
    auto value = brund::json::parse(text);
    // EXPECT is used because the ASSERT macros return without a value and can't stand in a
    // function that returns one. After a parse failure the default value keeps the test running,
    // with the failure already recorded.
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(brund::json::Value());
}

// Builds the frame that argument errors share; the reason after the colon varies from case to
// case.
std::string outer(const char* key, const char* command, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

// The reason names the command and key a second time. For rid and download the full text is
// "invalid args `rid` for command `download`: command download missing required key rid".
std::string missing(const char* key, const char* command) {
    return outer(key, command, std::string("command ") + command + " missing required key " + key);
}

// One call and its expected outcome. The label is what PrintTo shows, so it should tell the rows
// apart.
struct Case {
    const char* label;
    const char* command;
    const char* payload;  // JSON text; nullptr for a raw byte body
    // Empty means the payload must be accepted; the rows write this as {}.
    std::optional<std::string> error;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class DecodeCommand : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCommand, AcceptsOrGivesTheFirstFailure) {
    const auto& c = GetParam();
    const CommandSpec* command = find_command(c.command);
    // Stops here when the name isn't in the table, because the pointer is dereferenced for
    // decoding below.
    ASSERT_NE(command, nullptr) << c.command;
    // A null payload pointer selects the raw byte body {1, 2, 3}; other rows are parsed as JSON.
    const InvocationPayload payload =
        c.payload ? json_payload(c.payload) : InvocationPayload(RawBody{{1, 2, 3}});
    auto decoded = decode_arguments(*command, payload);
    if (c.error) {
        // Has to be an ASSERT: reading error() from a result that holds a value would be invalid.
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().text, *c.error);
    } else {
        // The streamed part is evaluated only when the check fails, so error() isn't touched on a
        // successful result.
        EXPECT_TRUE(decoded.has_value()) << decoded.error().text;
    }
}

// Despite its name, a row with this constant does send bytes: the null pointer makes the test
// build the raw body.
const char* const no_bytes = nullptr;

// A payload that isn't an object counts as having no keys, so "[7]" fails on a required key but
// "[]" passes where all arguments are optional. Raw bytes fail even an optional argument, yet pass
// for get_snapshot, which takes none. Arguments are checked in declared order: {"text":"x"} lacks
// both meetingId and kind, and meetingId is reported. Integer arguments refuse 7.0, while number
// arguments take the integer 5. Null passes for optional arguments such as assignee and is a type
// error for required ones. A list fails on its first bad element.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeCommand,
    ::testing::Values(
        Case{"empty object lacks meetingId", "get_meeting_detail", "{}",
             missing("meetingId", "get_meeting_detail")},
        Case{"integer accepted", "get_meeting_detail", R"({"meetingId":7})", {}},
        Case{"null id", "get_meeting_detail", R"({"meetingId":null})",
             outer("meetingId", "get_meeting_detail", "invalid type: null, expected i64")},
        Case{"whole float id", "get_meeting_detail", R"({"meetingId":7.0})",
             outer("meetingId", "get_meeting_detail", "invalid type: floating point `7.0`, expected i64")},
        Case{"string id", "get_meeting_detail", R"({"meetingId":"7"})",
             outer("meetingId", "get_meeting_detail", "invalid type: string \"7\", expected i64")},
        Case{"id above i64", "get_meeting_detail", R"({"meetingId":9223372036854775808})",
             outer("meetingId", "get_meeting_detail",
                   "invalid value: integer `9223372036854775808`, expected i64")},
        Case{"key of another case", "get_meeting_detail", R"({"MeetingId":7})",
             missing("meetingId", "get_meeting_detail")},
        Case{"extra members ignored", "get_meeting_detail", R"({"meetingId":7,"other":[1]})", {}},
        Case{"array payload", "get_meeting_detail", "[7]", missing("meetingId", "get_meeting_detail")},
        Case{"null payload, all optional", "open_main_window", "null", {}},
        Case{"array payload, all optional", "open_main_window", "[]", {}},
        Case{
            "bytes fail an optional argument", "open_main_window", no_bytes,
            outer("meetingId", "open_main_window",
                  "command open_main_window expected a value for key meetingId but the IPC call used a bytes "
                  "payload")},
        Case{"bytes ignored without arguments", "get_snapshot", no_bytes, {}},
        Case{"negative size", "split_segment", R"({"segmentId":1,"beforeToken":-1})",
             outer("beforeToken", "split_segment", "invalid value: integer `-1`, expected usize")},
        Case{"float size", "split_segment", R"({"segmentId":1,"beforeToken":1.5})",
             outer("beforeToken", "split_segment", "invalid type: floating point `1.5`, expected usize")},
        Case{"integer as number",
             "preview_retention",
             R"({"audioRetentionDays":30,"audioMaxGigabytes":5,"dictationRetentionDays":0})",
             {}},
        Case{"string as number", "preview_retention",
             R"({"audioRetentionDays":30,"audioMaxGigabytes":"5","dictationRetentionDays":0})",
             outer("audioMaxGigabytes", "preview_retention", "invalid type: string \"5\", expected f64")},
        Case{"assignee absent", "add_action_item", R"({"meetingId":1,"kind":"task","text":"x"})", {}},
        Case{"assignee null",
             "add_action_item",
             R"({"meetingId":1,"kind":"task","text":"x","assignee":null})",
             {}},
        Case{"assignee number", "add_action_item", R"({"meetingId":1,"kind":"task","text":"x","assignee":5})",
             outer("assignee", "add_action_item", "invalid type: integer `5`, expected a string")},
        Case{"first bad argument wins", "add_action_item", R"({"text":"x"})",
             missing("meetingId", "add_action_item")},
        Case{"unknown kind", "add_action_item", R"({"meetingId":1,"kind":"idea","text":"x"})",
             outer("kind", "add_action_item", "unknown variant `idea`, expected `task` or `decision`")},
        Case{"kind as unit map",
             "add_action_item",
             R"({"meetingId":1,"kind":{"decision":null},"text":"x"})",
             {}},
        Case{"kind as empty map", "add_action_item", R"({"meetingId":1,"kind":{},"text":"x"})",
             outer("kind", "add_action_item", "invalid value: map, expected map with a single key")},
        Case{"kind null", "add_action_item", R"({"meetingId":1,"kind":null,"text":"x"})",
             outer("kind", "add_action_item", "invalid type: null, expected string or map")},
        Case{"empty id list", "delete_meetings", R"({"meetingIds":[]})", {}},
        Case{"one bad element fails the list", "delete_meetings", R"({"meetingIds":[1,"2"]})",
             outer("meetingIds", "delete_meetings", "invalid type: string \"2\", expected i64")},
        Case{"list given as object", "merge_segments", R"({"segmentIds":{}})",
             outer("segmentIds", "merge_segments", "invalid type: map, expected a sequence")},
        Case{"import without drop", "import_audio_file", "{}", {}},
        Case{"context files without drop", "add_finished_meeting_context_files", R"({"meetingId":2})", {}},
        Case{"package needs its drop", "import_meeting_package", "{}",
             missing("dropId", "import_meeting_package")},
        Case{"running context needs its drop", "add_meeting_context_files", "{}",
             missing("dropId", "add_meeting_context_files")},
        Case{"no edited image", "finish_screenshot_edit", "{}", {}},
        Case{"annotation needs its image", "save_screenshot_annotation",
             R"({"meetingId":1,"screenshotId":2})", missing("pngBase64", "save_screenshot_annotation")},
        Case{"assign speaker to nobody",
             "assign_speaker",
             R"({"meetingId":1,"label":"me","personId":null})",
             {}},
        Case{"set me to nobody", "set_me", R"({"personId":null})", {}},
        Case{"unlink needs a person", "unlink_speaker", R"({"meetingId":1,"label":"me","personId":null})",
             outer("personId", "unlink_speaker", "invalid type: null, expected i64")},
        Case{"ask without history", "ask_across", R"({"question":"Why?"})", missing("history", "ask_across")},
        Case{"ask with empty history",
             "ask_streaming",
             R"({"requestId":"r","meetingId":1,"question":"?","history":[]})",
             {}},
        Case{"bad turn", "ask_across", R"({"question":"?","history":[{"question":"a"}]})",
             outer("history", "ask_across", "missing field `answer`")},
        Case{"rate as integer",
             "create_project_and_assign",
             R"({"meetingId":1,"name":"P","hourlyRate":120})",
             {}},
        Case{"rate null", "create_project_and_assign", R"({"meetingId":1,"name":"P","hourlyRate":null})", {}},
        Case{"any engine text", "regenerate_transcript", R"({"meetingId":1,"engine":"Whisper"})", {}},
        Case{"engine number", "regenerate_transcript", R"({"meetingId":1,"engine":3})",
             outer("engine", "regenerate_transcript", "invalid type: integer `3`, expected a string")},
        Case{"engine null", "regenerate_transcript", R"({"meetingId":1,"engine":null})",
             outer("engine", "regenerate_transcript", "invalid type: null, expected a string")},
        Case{"speech model", "delete_speech_model", R"({"id":"whisperTurbo"})", {}},
        Case{"unknown speech model", "delete_speech_model", R"({"id":"tiny"})",
             outer("id", "delete_speech_model",
                   "unknown variant `tiny`, expected one of `parakeetTdtV3`, `whisperTurbo`, `sileroVad`, "
                   "`pyannoteSegmentation`, `speakerEmbedding`, `streamingNemotron`")},
        Case{"client", "install_mcp", R"({"client":"cursor"})", {}},
        Case{
            "client of another case", "uninstall_mcp", R"({"client":"Cursor"})",
            outer(
                "client", "uninstall_mcp",
                "unknown variant `Cursor`, expected one of `claudeDesktop`, `claudeCode`, `cursor`, `codex`, "
                "`vscode`, `windsurf`")},
        Case{"boolean as number", "export_meeting_pdf", R"({"meetingId":1,"withTranscript":1})",
             outer("withTranscript", "export_meeting_pdf", "invalid type: integer `1`, expected a boolean")},
        Case{"settings record", "update_settings", R"({"settings":{"backend":"ollama"}})", {}},
        Case{"settings not an object", "update_settings", R"({"settings":null})",
             outer("settings", "update_settings", "invalid type: null, expected struct AppSettings")},
        Case{"limit absent", "upcoming_events", "{}", {}},
        Case{"segments", "apply_transcript_edit", R"({"meetingId":1,"original":[],"edited":[]})", {}}),
    brund::test::CaseName());

// Decoded values are fetched by key together with their C++ type, and find returns a pointer that
// is null when there is nothing to give.
TEST(CommandArgs, DecodedValuesByKey) {
    const auto payload = json_payload(R"({"meetingId":4,"engine":"whisperKit"})");
    // find_command returns null for an unknown name, so this direct dereference depends on the
    // command staying in the table.
    auto decoded = decode_arguments(*find_command("regenerate_transcript"), payload);
    ASSERT_TRUE(decoded.has_value());
    // The pointer is checked with ASSERT before the next line dereferences it; the same pattern
    // guards the other reads in this test.
    ASSERT_NE(decoded->find<std::int64_t>("meetingId"), nullptr);
    EXPECT_EQ(*decoded->find<std::int64_t>("meetingId"), 4);
    ASSERT_NE(decoded->find<TranscriptionEngineSetting>("engine"), nullptr);
    // The payload says whisperKit, which is a second spelling of the Whisper setting.
    EXPECT_EQ(*decoded->find<TranscriptionEngineSetting>("engine"), TranscriptionEngineSetting::Whisper);

    // The payload is a temporary that is gone after this statement, so the reads below depend on
    // the decoded values not pointing into it.
    auto window = decode_arguments(*find_command("open_main_window"), json_payload(R"({"view":"tasks"})"));
    ASSERT_TRUE(window.has_value());
    // meetingId is optional and was not sent, so decoding succeeds and the lookup gives null.
    EXPECT_EQ(window->find<std::int64_t>("meetingId"), nullptr);
    ASSERT_NE(window->find<std::string>("view"), nullptr);
    EXPECT_EQ(*window->find<std::string>("view"), "tasks");
    // The payload carries one key, yet three values are held: arguments that were not sent still
    // take a place in the list.
    EXPECT_EQ(window->values().size(), 3u);
}

// Engine texts are matched by exact case, and a text that isn't recognized falls back to Parakeet
// with no error. That is why "Whisper" with a capital gives Parakeet, as does the empty string.
// The fallback is for strings; a number or null is refused, as the rows for regenerate_transcript
// show.
TEST(CommandArgs, EngineTexts) {
    struct {
        const char* text;
        TranscriptionEngineSetting engine;
    } cases[] = {
        {"whisper", TranscriptionEngineSetting::Whisper},
        {"whisperKit", TranscriptionEngineSetting::Whisper},
        {"elevenLabs", TranscriptionEngineSetting::ElevenLabs},
        {"openAI", TranscriptionEngineSetting::OpenAi},
        {"Whisper", TranscriptionEngineSetting::Parakeet},
        {"parakeet", TranscriptionEngineSetting::Parakeet},
        {"", TranscriptionEngineSetting::Parakeet},
    };
    for (const auto& c : cases) {
        InvocationPayload payload = brund::json::Value{{"engine", c.text}};
        // Calls the reader for one argument directly, with command name, key and payload, and so
        // bypasses the command table.
        auto engine = arg_engine({"regenerate_transcript", "engine", payload});
        ASSERT_TRUE(engine.has_value()) << c.text;
        EXPECT_EQ(*engine, c.engine) << c.text;
    }
}

// Guards the table as a whole. Adding or removing a command means changing the totals here on
// purpose: 165 commands, of which 93 take arguments, so 72 take none.
TEST(CommandArgs, TableNamesEveryCommandOnce) {
    const auto table = command_table();
    EXPECT_EQ(table.size(), 165u);
    std::set<std::string_view> names;
    std::size_t with_arguments = 0;
    for (const auto& command : table) {
        // insert reports false in second when the name is already in the set, which is how a
        // duplicate is found.
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        if (!command.arguments.empty()) ++with_arguments;
        // Created anew for each command, since a key may recur across commands (meetingId does)
        // but not within one.
        std::set<std::string_view> keys;
        for (const auto& argument : command.arguments) {
            EXPECT_TRUE(keys.insert(argument.key).second) << command.name << " repeats " << argument.key;
            // Must stop the test on an empty key, because the next line reads the first character.
            ASSERT_FALSE(argument.key.empty());
            // The cast matters: std::islower and std::isalnum are undefined for negative values,
            // which a plain char can hold. Together the two checks require a lower-case first
            // letter followed by letters and digits, so a key such as meeting_id would fail.
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(argument.key[0]))) << argument.key;
            for (char ch : argument.key)
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << argument.key;
        }
    }
    EXPECT_EQ(with_arguments, 93u);
    EXPECT_EQ(find_command("no_such_command"), nullptr);
}

}  // namespace
