/*
 * Checks the follow-up draft made from a meeting and its action items: subject, plain body, Slack
 * text and mailto link. Two tests compare whole drafts in English and German. The others take the
 * parts one at a time: language choice, date text, task order and percent encoding.
 */
#include "norv-export/followup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norv-export/markdown.h"

namespace norv {
namespace {

// The defaults give an open item without an assignee, so a test names only what matters to it.
ActionItem action(ActionItemKind kind, std::string text, std::optional<std::string> assignee = std::nullopt,
                  bool done = false) {
    ActionItem item;
    item.kind = kind;
    item.text = std::move(text);
    item.assignee = std::move(assignee);
    item.done = done;
    return item;
}

constexpr auto Task = ActionItemKind::Task;
constexpr auto Decision = ActionItemKind::Decision;

// 2026-03-05 09:00 UTC.
Meeting weekly(std::optional<std::string> language) {
    Meeting m;
    m.title = "Weekly sync";
    m.started_at = {1772701200, 0};
    m.language = std::move(language);
    return m;
}

TEST(FollowUp, TheWholeDraftInEnglish) {
    Meeting m = weekly("en");
    // The entries cover the recipient rules: a display name stays with its address, "Bob" has no @
    // and is left out of the link, and outer blanks are trimmed. The comma inside the last entry
    // must become %2C, since a bare comma separates recipients.
    m.attendees = {"Ana <ana@example.org>", "Bob", " kim@example.org ", "a,b@example.org"};
    // The decision is trimmed. The done task and the blank decision must appear nowhere in the
    // draft.
    const std::vector<ActionItem> items{action(Decision, " Ship the beta "),
                                        action(Task, "Send the notes", "Ana"), action(Task, "Book a room"),
                                        action(Task, "Done already", "Kim", true), action(Decision, "   ")};
    const FollowUpDraft draft = followup_draft(m, items, 0);
    EXPECT_EQ(draft.language, FollowUpLanguage::English);
    EXPECT_EQ(draft.subject, "Follow-up: Weekly sync");
    EXPECT_EQ(draft.body,
              "Quick follow-up on \u201cWeekly sync\u201d (Mar 5, 2026).\n\nDecisions\n- Ship the beta\n\n"
              "Action items\n- @Ana: Send the notes\n- Book a room\n");
    // The Slack text has its own form: single asterisks for bold, bullet characters, no opening
    // sentence and no line break at the end.
    EXPECT_EQ(draft.slack_text,
              "*Follow-up: Weekly sync*\n\n*Decisions*\n\u2022 Ship the beta\n\n*Action items*\n"
              "\u2022 @Ana: Send the notes\n\u2022 Book a room");
    EXPECT_TRUE(
        draft.mailto.starts_with("mailto:Ana%20%3Cana@example.org%3E,kim@example.org,a%2Cb@example.org"
                                 "?subject=Follow-up%3A%20Weekly%20sync&body=Quick%20follow-up%20on%20"
                                 "%E2%80%9CWeekly%20sync%E2%80%9D%20%28Mar%205%2C%202026%29.%0A%0ADecisions"))
        << draft.mailto;
    // Unlike the Slack text, the body ends with a line break, seen here as %0A.
    EXPECT_TRUE(draft.mailto.ends_with("-%20Book%20a%20room%0A")) << draft.mailto;
}

TEST(FollowUp, GermanWithNothingOpenAndOnlyDecisions) {
    Meeting m = weekly("de-AT");
    // The blanks around the title are kept in the subject and the quotation, although item texts
    // are trimmed.
    m.title = " Planung ";
    // One task is done and the other is blank, so nothing is left to list and the draft says so in
    // one sentence.
    const std::vector<ActionItem> nothing{action(Task, "erledigt", std::nullopt, true), action(Task, "  ")};
    const FollowUpDraft draft = followup_draft(m, nothing, 3600);
    EXPECT_EQ(draft.language, FollowUpLanguage::German);
    EXPECT_EQ(draft.subject, "Follow-up:  Planung ");
    EXPECT_EQ(draft.body,
              "Kurzes Follow-up zu \u201e Planung \u201c (5. M\u00e4rz 2026).\n\nKeine offenen Punkte.\n");
    EXPECT_EQ(draft.slack_text, "*Follow-up:  Planung *\n\nKeine offenen Punkte.");
    // Without attendees the link is still made, with an empty recipient part.
    EXPECT_TRUE(draft.mailto.starts_with("mailto:?subject=")) << draft.mailto;

    // A decision is listed even when it is done, and its assignee is not printed. With a decision
    // present, neither the task heading nor the sentence about nothing open appears.
    const auto [subject, body] = followup_body_plain(
        "T", "1. Jan. 2026", std::vector{action(Decision, "Ja", "x", true)}, FollowUpLanguage::German);
    EXPECT_EQ(body, "Kurzes Follow-up zu \u201eT\u201c (1. Jan. 2026).\n\nEntscheidungen\n- Ja\n");
}

TEST(FollowUp, LanguagesAndDates) {
    // Tags and written names both count, in any case, and "Swiss German" shows that the word may
    // stand inside a longer name.
    for (const char* german : {"DE", "de-AT", "Deutsch", "GERMAN", "Swiss German"})
        EXPECT_EQ(followup_language(std::string(german)), FollowUpLanguage::German) << german;
    // Other languages, "auto" and an empty string fall back to English, as does a missing language
    // below.
    for (const char* english : {"en", "en-US", "fr", "auto", ""})
        EXPECT_EQ(followup_language(std::string(english)), FollowUpLanguage::English) << english;
    EXPECT_EQ(followup_language(std::nullopt), FollowUpLanguage::English);

    // 2025-12-31 23:30 UTC is already the new year an hour east.
    const brund::UtcTime late{1767223800, 0};
    EXPECT_EQ(followup_date_text(late, FollowUpLanguage::English, 0), "Dec 31, 2025");
    EXPECT_EQ(followup_date_text(late, FollowUpLanguage::German, 3600), "1. Jan. 2026");
    // German month names are mixed: short ones stand in full, while "Sept." and "Dez." are cut and
    // carry their own dot.
    const std::pair<int, std::string_view> months[] = {{3, "M\u00e4rz"}, {5, "Mai"},   {6, "Juni"},
                                                       {7, "Juli"},      {9, "Sept."}, {12, "Dez."}};
    for (const auto& [month, name] : months) {
        // Noon in the middle of the month with offset 0 keeps the date away from any day or month
        // boundary.
        const auto at = brund::to_utc({2026, month, 15, 12, 0, 0, 0});
        ASSERT_TRUE(at);
        EXPECT_EQ(followup_date_text(*at, FollowUpLanguage::German, 0), fmt::format("15. {} 2026", name));
    }
}

TEST(FollowUp, OpenTasksPutNamedAssigneesFirstInCaseFreeOrder) {
    const std::vector<ActionItem> items{action(Task, "1", "bob"), action(Task, "2", "Anna"),
                                        action(Task, "3"),        action(Task, "4", "anna"),
                                        action(Task, "5", " "),   action(Task, "6", "Ärger")};
    std::vector<std::string> lines;
    for (const ActionItem& task : followup_open_tasks(items)) lines.push_back(followup_task_line(task));
    // A blank assignee counts as present for the order, so "5" comes first, but it prints without
    // an @. "Anna" and "anna" compare equal and keep their input order. "Ärger" follows "bob", so
    // the order is not that of a German dictionary. The task without an assignee comes last.
    EXPECT_EQ(lines, (std::vector<std::string>{"5", "@Anna: 2", "@anna: 4", "@bob: 1", "@Ärger: 6", "3"}));
}

TEST(PercentEncoding, BytesOutsideTheUnreservedSetAreEncodedOneByOne) {
    struct Case {
        std::string_view text;
        std::string_view component;
        std::string_view address;
    };
    // The two encodings differ in these cases only at @, which the address form keeps. Encoding
    // works on bytes: "ä" becomes two escapes, the emoji four, and bytes that are not valid UTF-8
    // are encoded too.
    const Case cases[] = {
        {"", "", ""},
        {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
        {"a+b@x.org", "a%2Bb%40x.org", "a%2Bb@x.org"},
        {" /&=?#%", "%20%2F%26%3D%3F%23%25", "%20%2F%26%3D%3F%23%25"},
        {"\t\r\n", "%09%0D%0A", "%09%0D%0A"},
        {"ä", "%C3%A4", "%C3%A4"},
        {"\xf0\x9f\x98\x80", "%F0%9F%98%80", "%F0%9F%98%80"},
        {"\x80\xff", "%80%FF", "%80%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode_component(c.text), c.component) << c.text;
        EXPECT_EQ(percent_encode_address(c.text), c.address) << c.text;
    }
}

}  // namespace
}  // namespace norv
