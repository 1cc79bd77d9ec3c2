/*
 * Feeds JSON texts to the record readers for meetings, calls, invoices, tasks, app registrations
 * and contacts files. A table row pairs a text with a small function that parses it and prints the
 * outcome as one line, through shown(), so that good records and faults are compared in the same
 * way. The printed line leaves out where a fault was found, which is why positions have a test of
 * their own at the end.
 */
#include "brund-graph/props.h"

#include <gtest/gtest.h>

#include <ostream>

#include "brund-test/case_name.h"

namespace brund::graph {
namespace {

// Records are shown as "key=value" for the fields that hold a value; a
// failure as its reason.
struct Shown {
    std::string text;
    // Puts a space before each pair but the first, so a record without values gives an empty text.
    void add(std::string_view key, const std::string& value) {
        if (!text.empty()) text += ' ';
        text += std::string(key) + "=" + value;
    }
    // A field without a value adds nothing, which keeps it apart from an empty text, shown as
    // "key=".
    void add(std::string_view key, const std::optional<std::string>& v) {
        if (v) add(key, *v);
    }
    void add(std::string_view key, const std::optional<std::int64_t>& v) {
        if (v) add(key, std::to_string(*v));
    }
    // An empty list is shown as "[]" and a missing one not at all, so the cases can tell the two
    // apart.
    void add(std::string_view key, const std::optional<std::vector<std::string>>& v) {
        if (!v) return;
        std::string list = "[";
        // The opening bracket alone has size 1, so no comma precedes the first name: "[Ann", then
        // "[Ann,Bo", and the closing bracket follows after the loop.
        for (const auto& item : *v) list += (list.size() > 1 ? "," : "") + item;
        add(key, list + "]");
    }
    // The conversion to std::string is needed. A plain character pointer converts to bool more
    // readily than to a string, so the call would pick this same overload again and never end.
    void add(std::string_view key, bool v) { add(key, std::string(v ? "true" : "false")); }
};

// Callers name R explicitly, because it could not be deduced from a lambda; with R fixed, a lambda
// without captures converts to the function pointer. On a failure the fields function is not
// called.
template <class R>
std::string shown(const std::expected<R, json::ParseError>& read, void (*fields)(Shown&, const R&)) {
    if (!read) return "error: " + read.error().reason;
    Shown out;
    fields(out, *read);
    return out.text;
}

// This reader function and the ones below share one signature, so a table row can hold a pointer
// to whichever it needs. Fields are printed in the order given here, not in the order of the JSON
// text.
std::string meeting(std::string_view text) {
    return shown<MeetingProps>(meeting_props_from_json(text), [](Shown& s, const MeetingProps& p) {
        s.add("title", p.title), s.add("start", p.start), s.add("end", p.end);
        s.add("durationSeconds", p.duration_seconds), s.add("attendees", p.attendees);
        s.add("engagementId", p.engagement_id);
    });
}

std::string call(std::string_view text) {
    return shown<CallProps>(call_props_from_json(text), [](Shown& s, const CallProps& p) {
        s.add("title", p.title), s.add("start", p.start), s.add("end", p.end);
        s.add("durationSeconds", p.duration_seconds), s.add("roomId", p.room_id);
        s.add("engagementId", p.engagement_id), s.add("participants", p.participants);
    });
}

// Amounts are whole cents and may be negative, as the case with -100 shows.
std::string invoice(std::string_view text) {
    return shown<InvoiceProps>(invoice_props_from_json(text), [](Shown& s, const InvoiceProps& p) {
        s.add("number", p.number), s.add("state", p.state), s.add("netCents", p.net_cents);
        s.add("grossCents", p.gross_cents), s.add("currencyCode", p.currency_code), s.add("orgId", p.org_id);
        s.add("engagementId", p.engagement_id), s.add("issueDate", p.issue_date);
        s.add("deliveryStart", p.delivery_start), s.add("deliveryEnd", p.delivery_end);
    });
}

// The text and the two flags are not optional, so they appear in each task that was read; an
// omitted flag shows as false.
std::string task(std::string_view text) {
    return shown<TaskProps>(task_props_from_json(text), [](Shown& s, const TaskProps& p) {
        s.add("text", p.text), s.add("done", p.done), s.add("archived", p.archived);
        s.add("assignee", p.assignee), s.add("sourceQuote", p.source_quote),
            s.add("meetingURN", p.meeting_urn);
        s.add("transcriptOffsetMs", p.transcript_offset_ms);
    });
}

// The version is printed even when it was not given, and then shows as "version=" with nothing
// behind it.
std::string registration(std::string_view text) {
    return shown<AppRegistration>(app_registration_from_json(text), [](Shown& s, const AppRegistration& p) {
        s.add("executable", p.executable.string()), s.add("version", p.version);
    });
}

// Contact values are kept as raw JSON and printed as "name:value;" without being checked as
// statuses. An empty object gives no contacts and version 0.
std::string contacts(std::string_view text) {
    return shown<FileIn>(contacts_file_from_json(text), [](Shown& s, const FileIn& p) {
        std::string members;
        for (const auto& [name, value] : p.contacts) members += name + ":" + json::dump(value) + ";";
        s.add("contacts", members), s.add("version", std::to_string(p.version));
    });
}

// The expected text is the printed record, or "error: " and the reason. The name becomes part of
// the test's name.
struct Case {
    const char* name;
    std::string (*read)(std::string_view);
    std::string text;
    std::string expected;
};
// GoogleTest finds this function through the type's namespace and prints the case name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PropsRead : public testing::TestWithParam<Case> {};

// The text under test is added to a failure message, since the case name alone does not show it.
TEST_P(PropsRead, GivesTheRecordOrTheFirstFault) {
    const auto& c = GetParam();
    EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

// Two levels give {"k":{"k":1}}, and zero levels give the bare 1.
std::string nested_object(int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += "{\"k\":";
    out += "1";
    for (int i = 0; i < levels; ++i) out += "}";
    return out;
}

// The record's object is level 1 and contacts level 2, so a contact value
// opens its first object at level 3.
std::string contact_nesting(int innermost_level) {
    // An innermost level of 127 needs 125 objects, at levels 3 to 127. That is the deepest value
    // accepted; 128 is refused.
    return "{\"contacts\":{\"a\":" + nested_object(innermost_level - 2) + "},\"version\":1}";
}

// Null is fine for an optional field but a fault for a required text or a flag. A known key may
// appear once, even if its first value was null, while unknown members are skipped whether
// repeated or nested 300 deep. Contact names are the exception, where the later value wins. In the
// array form, values fill the fields in order: in ["x",true,true,null,"q",null,7] the "q" is the
// source quote and 7 the offset. Missing elements at the end take their defaults, but one too many
// is a fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, PropsRead,
    testing::Values(
        Case{"empty_meeting", meeting, "{}", ""}, Case{"empty_call", call, " {} ", ""},
        Case{"empty_invoice", invoice, "{}", ""},
        Case{"empty_contacts_file", contacts, "{}", "contacts= version=0"},
        Case{"empty_task", task, "{}", "error: missing field `text`"},
        Case{"empty_registration", registration, "{}", "error: missing field `executable`"},
        Case{"meeting_in_full", meeting,
             R"({"title":"Plan","start":"2024-05-01T10:00:00.000Z","end":"2024-05-01T11:00:00.000Z",)"
             R"("durationSeconds":3600,"attendees":["Ann","Bo"],"engagementId":"e1"})",
             "title=Plan start=2024-05-01T10:00:00.000Z end=2024-05-01T11:00:00.000Z durationSeconds=3600 "
             "attendees=[Ann,Bo] engagementId=e1"},
        Case{"call_keys", call, R"({"roomId":"r","participants":[],"durationSeconds":null})",
             "roomId=r participants=[]"},
        Case{"invoice_keys", invoice,
             R"({"number":"R-1","netCents":-100,"grossCents":119,"deliveryEnd":"2024-06-30","orgId":null})",
             "number=R-1 netCents=-100 grossCents=119 deliveryEnd=2024-06-30"},
        Case{"task_with_only_text", task, R"({"text":"x"})", "text=x done=false archived=false"},
        Case{"task_in_full", task,
             R"({"text":"t","done":true,"archived":false,"assignee":"Ann","sourceQuote":"q",)"
             R"("meetingURN":"brund:norv/meeting/m1","transcriptOffsetMs":1500})",
             "text=t done=true archived=false assignee=Ann sourceQuote=q meetingURN=brund:norv/meeting/m1 "
             "transcriptOffsetMs=1500"},
        Case{"task_done_null", task, R"({"text":"x","done":null})",
             "error: invalid type: null, expected a boolean"},
        Case{"task_text_null", task, R"({"text":null})", "error: invalid type: null, expected a string"},
        Case{"repeated_key_even_after_null", task, R"({"text":"x","assignee":null,"assignee":"a"})",
             "error: duplicate field `assignee`"},
        Case{"repeated_unknown_members_are_skipped", meeting, R"({"x":1,"x":[2],"title":"t"})", "title=t"},
        Case{"other_letter_case_is_unknown", meeting,
             "{\"Title\":" + nested_object(300) + ",\"title\":\"t\"}", "title=t"},
        Case{"fraction_is_not_an_integer", meeting, R"({"durationSeconds":12.5})",
             "error: invalid type: floating point `12.5`, expected i64"},
        Case{"exponent_is_not_an_integer", meeting, R"({"durationSeconds":1e2})",
             "error: invalid type: floating point `100.0`, expected i64"},
        Case{"integer_beyond_i64", meeting, R"({"durationSeconds":9223372036854775808})",
             "error: invalid value: integer `9223372036854775808`, expected i64"},
        Case{"negative_integer", meeting, R"({"durationSeconds":-5})", "durationSeconds=-5"},
        Case{"list_holding_null", meeting, R"({"attendees":["a",null]})",
             "error: invalid type: null, expected a string"},
        Case{"list_that_is_a_text", meeting, R"({"attendees":"a"})",
             "error: invalid type: string \"a\", expected a sequence"},
        Case{"text_that_is_a_list", meeting, R"({"title":["a"]})",
             "error: invalid type: sequence, expected a string"},
        Case{"task_array_of_one", task, R"(["x"])", "text=x done=false archived=false"},
        Case{"task_array_in_full", task, R"(["x",true,true,null,"q",null,7])",
             "text=x done=true archived=true sourceQuote=q transcriptOffsetMs=7"},
        Case{"task_empty_array", task, "[]",
             "error: invalid length 0, expected struct TaskProps with 7 elements"},
        Case{"task_array_too_long", task, R"(["x",false,false,null,null,null,null,1])",
             "error: trailing characters"},
        Case{"meeting_empty_array", meeting, "[]", ""},
        Case{"meeting_array_with_gaps", meeting, R"(["t",null,"e"])", "title=t end=e"},
        Case{"registration_array_of_one", registration, R"(["/opt/quav/bin/quav"])",
             "executable=/opt/quav/bin/quav version="},
        Case{"registration_empty_array", registration, "[]",
             "error: invalid length 0, expected struct AppRegistration with 2 elements"},
        Case{"registration_in_full", registration, R"({"version":"2.1","executable":"/usr/bin/sorle"})",
             "executable=/usr/bin/sorle version=2.1"},
        Case{"executable_not_a_text", registration, R"({"executable":5})",
             "error: invalid type: integer `5`, expected path string"},
        Case{"text_after_the_record", meeting, R"({"title":"t"} x)", "error: trailing characters"},
        Case{"white_space_after_the_record", meeting, "{\"title\":\"t\"}\r\n \t\n", "title=t"},
        Case{"empty_text", meeting, "", "error: EOF while parsing a value"},
        Case{"null_text", meeting, "null", "error: invalid type: null, expected struct MeetingProps"},
        Case{"text_as_task", task, R"("x")", "error: invalid type: string \"x\", expected struct TaskProps"},
        Case{"version_below_zero", contacts, R"({"version":-1})",
             "error: invalid value: integer `-1`, expected u32"},
        Case{"version_beyond_u32", contacts, R"({"version":4294967296})",
             "error: invalid value: integer `4294967296`, expected u32"},
        Case{"repeated_contact_keeps_the_later", contacts,
             R"({"contacts":{"b":{"s":1},"a":true,"b":{"s":2}},"version":1})",
             R"(contacts=a:true;b:{"s":2}; version=1)"},
        Case{"contacts_not_an_object", contacts, R"({"contacts":[]})",
             "error: invalid type: sequence, expected a map"},
        Case{"contact_innermost_at_level_127", contacts, contact_nesting(127),
             "contacts=a:" + nested_object(125) + "; version=1"},
        Case{"contact_one_level_deeper", contacts, contact_nesting(128), "error: recursion limit exceeded"},
        Case{"missing_colon", meeting, R"({"title" "t"})", "error: expected `:`"},
        Case{"trailing_comma", meeting, R"({"title":"t",})", "error: trailing comma"},
        Case{"key_not_a_text", meeting, R"({1:"t"})", "error: key must be a string"},
        Case{"object_not_closed", meeting, R"({"title":"t")", "error: EOF while parsing an object"}),
    brund::test::CaseName());

TEST(PropsRead, FaultsCarryTheirPosition) {
    // Lines and columns count from 1, and the position is that of the wrong value. In the third
    // line two spaces, the quoted key, the colon and a space fill columns 1 to 10, so the digit
    // stands in column 11.
    auto read = task_props_from_json("{\n  \"text\": \"x\",\n  \"done\": 1\n}");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "invalid type: integer `1`, expected a boolean at line 3 column 11");
}

}  // namespace
}  // namespace brund::graph
