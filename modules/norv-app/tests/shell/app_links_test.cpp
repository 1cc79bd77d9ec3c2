/*
 * Checks how a link or a command-line argument becomes a request to open something, and how a
 * repeat of that request is held back. Table rows go through parse_app_link, and describe_request
 * flattens the result to one line, so a row can state its answer as text. The splitting and
 * percent-decoding steps are also tested alone, where a missing value and an empty one must stay
 * apart. The last tests pass made-up times to remember_open_request, so nothing waits on a real
 * clock.
 */
#include "norv-app/shell/app_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace norv {
namespace {

// A request as one line, so a table row reads like the expected answer.
std::string describe_request(const std::optional<LinkRequest>& request) {
    // Covers the optional first, then the kinds one by one. The final std::get throws for a kind
    // not handled above it, so a new alternative of LinkRequest needs its own branch here.
    if (!request) return "nothing";
    if (const auto* meeting = std::get_if<OpenMeeting>(&*request)) return "meeting " + meeting->uuid;
    if (std::holds_alternative<NewTask>(*request)) return "new task";
    return "package " + std::get<OpenPackage>(*request).path;
}

// An unset base_folder means the parser gets no folder to resolve against, which differs from an
// empty path. The expected text uses the wording of describe_request.
struct LinkCase {
    std::string text;
    std::optional<std::string> base_folder;
    std::string expected;
};
// GoogleTest finds this by argument lookup and shows the link text for a failing row instead of
// the raw bytes of the struct.
void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.text;
}

class AppLinkParse : public testing::TestWithParam<LinkCase> {};

TEST_P(AppLinkParse, GivesTheRequestOrNothing) {
    const LinkCase& c = GetParam();
    // The parser takes a view, so the optional string is converted by hand. The view points into
    // the test parameter, which outlives the call.
    std::optional<std::string_view> base;
    if (c.base_folder) base = *c.base_folder;
    EXPECT_EQ(describe_request(parse_app_link(c.text, base)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Links, AppLinkParse,
    testing::Values(
        // Meeting links.
        LinkCase{"norv://meeting?uuid=5f0c", {}, "meeting 5f0c"},
        LinkCase{"NORV://Meeting/?UUID=abc%20def", {}, "meeting abc def"},
        LinkCase{"norv://meeting//?uuid=x#frag", {}, "meeting x"},
        LinkCase{"norv://meeting?uuid=", {}, "nothing"}, LinkCase{"norv://meeting", {}, "nothing"},
        LinkCase{"norv://meeting?", {}, "nothing"}, LinkCase{"norv://meeting?uuid=%zz", {}, "nothing"},
        LinkCase{"norv://meeting?uuid=%4", {}, "nothing"},
        LinkCase{"norv://meeting?uuid=%C3", {}, "nothing"},  // cut UTF-8
        LinkCase{"norv://meeting?uuid=%C3%A9", {}, "meeting \xc3\xa9"},
        LinkCase{"norv://meeting?x=1&uuid=42&uuid=43", {}, "meeting 42"},
        LinkCase{"norv://meeting?uuid=&uuid=43", {}, "nothing"},  // the first uuid decides
        LinkCase{"norv://meeting?%zz=1&u%75id=7", {}, "meeting 7"},
        LinkCase{"norv://meeting?uuid", {}, "nothing"},
        LinkCase{"norv://meeting?uuid=a+b", {}, "meeting a+b"},
        LinkCase{"norv://meeting?uuid=a=b", {}, "meeting a=b"},
        LinkCase{"norv://meeting#?uuid=1", {}, "nothing"}, LinkCase{"norv://meetings?uuid=1", {}, "nothing"},
        // The new-task view.
        LinkCase{"norv://tasks/new", {}, "new task"}, LinkCase{"norv://tasks/new/", {}, "new task"},
        LinkCase{"norv://TASKS/New#top", {}, "new task"}, LinkCase{"norv://tasks/new?", {}, "nothing"},
        LinkCase{"norv://tasks/new?x=1", {}, "nothing"}, LinkCase{"norv://tasks", {}, "nothing"},
        LinkCase{"norv://", {}, "nothing"},
        // File links.
        LinkCase{"file:///home/ana/recap.norv", {}, "package /home/ana/recap.norv"},
        LinkCase{"FILE://localhost/home/ana/a%20b.NORV.ZIP", {}, "package /home/ana/a b.NORV.ZIP"},
        LinkCase{"file://fileserver/share/x.norv", {}, "package //fileserver/share/x.norv"},
        LinkCase{"file:///C:/Users/ana/x.norv", {}, "package C:/Users/ana/x.norv"},
        LinkCase{"file:///home/ana/x.norv?download=1#part", {}, "package /home/ana/x.norv"},
        LinkCase{"file:///home/ana/notes.txt", {}, "nothing"},
        LinkCase{"file:///home/ana/x%2.norv", {}, "nothing"}, LinkCase{"file://localhost", {}, "nothing"},
        LinkCase{"file:///etc/passwd%00.norv", {}, "nothing"},
        LinkCase{"file:///home/ana/x.norv", "/elsewhere", "package /home/ana/x.norv"},
        // Other schemes, and texts that only look like links.
        LinkCase{"sftp://host/x.norv", {}, "nothing"}, LinkCase{"https://example.org/x.norv", {}, "nothing"},
        LinkCase{"1x://a/b.norv", "/home/ana", "package /home/ana/1x://a/b.norv"},
        LinkCase{"://a/b.norv", {}, "package ://a/b.norv"},
        // Package paths given as arguments.
        LinkCase{"recap.norv", "/home/ana", "package /home/ana/recap.norv"},
        LinkCase{"recap.norv", "/home/ana/", "package /home/ana/recap.norv"},
        LinkCase{"recap.norv", {}, "package recap.norv"},
        LinkCase{"sub/recap.norv.zip", "/home/ana", "package /home/ana/sub/recap.norv.zip"},
        LinkCase{"recap.norv/", "/home/ana", "package /home/ana/recap.norv"},
        LinkCase{"/tmp/recap.norv\\", "/home/ana", "package /tmp/recap.norv"},
        LinkCase{"//server/recap.norv", "/home/ana", "package //server/recap.norv"},
        LinkCase{"\\\\server\\recap.norv", "/home/ana", "package \\\\server\\recap.norv"},
        LinkCase{"C:\\recap.norv", "/home/ana", "package C:\\recap.norv"},
        LinkCase{".norv", "/home/ana", "nothing"}, LinkCase{".norv.zip", "/home/ana", "nothing"},
        LinkCase{"/home/ana/.norv", {}, "nothing"}, LinkCase{"a.norv.zip", {}, "package a.norv.zip"},
        LinkCase{"notes.txt", "/home/ana", "nothing"}, LinkCase{"recap.norv.bak", "/home/ana", "nothing"},
        LinkCase{"--quick-note", "/home/ana", "nothing"}, LinkCase{"", "/home/ana", "nothing"}));

TEST(AppLinkParse, AZeroByteAnywhereGivesNothing) {
    using namespace std::string_literals;
    // The s suffix keeps the length of each literal. Built from a plain pointer, the texts would
    // end at their first zero byte and the case would vanish.
    for (std::string text :
         {"norv://meeting?uuid=a\0b"s, "/home/ana/a\0.norv"s, "\0recap.norv"s, "norv://tasks/new\0"s}) {
        EXPECT_EQ(describe_request(parse_app_link(text, "/home/ana")), "nothing")
            << describe_request(parse_app_link(text));
    }
}

TEST(AppLinkSteps, SplitKeepsNoQueryApartFromAnEmptyOne) {
    EXPECT_EQ(split_link_rest("a/b").query, std::nullopt);
    EXPECT_EQ(split_link_rest("a/b?").query, std::optional<std::string_view>(""));
    // The fragment goes first, then the first '?' splits the rest: "a?b?c#d?e" becomes "a?b?c",
    // then path "a" and query "b?c".
    EXPECT_EQ(split_link_rest("a?b?c#d?e").path, "a");
    EXPECT_EQ(split_link_rest("a?b?c#d?e").query, std::optional<std::string_view>("b?c"));
    // This '?' stands inside the fragment, so there is no query at all.
    EXPECT_EQ(split_link_rest("a#b?c").query, std::nullopt);
}

// Both cases of hex digits work, and '+' stays a plus instead of becoming a space. A bad escape
// fails the whole text rather than passing through unchanged, and so does a correct escape whose
// bytes are not valid UTF-8.
TEST(AppLinkSteps, PercentDecodeFailsOnShortOrNonHexEscapes) {
    EXPECT_EQ(percent_decode("a%2fb%2Fc+d"), std::optional<std::string>("a/b/c+d"));
    EXPECT_EQ(percent_decode("100%"), std::nullopt);
    EXPECT_EQ(percent_decode("%a"), std::nullopt);
    EXPECT_EQ(percent_decode("%g0"), std::nullopt);
    EXPECT_EQ(percent_decode("%ff"), std::nullopt);  // not UTF-8
    EXPECT_EQ(percent_decode(""), std::optional<std::string>(""));
}

using namespace std::chrono_literals;

// By these checks a repeat is refused up to 2999 ms after the first arrival and accepted from 3 s
// on.
TEST(RecentOpenRequestsTest, ARepeatWithinTwoSecondsIsHandledOnce) {
    RecentOpenRequests recent;
    const auto start = std::chrono::steady_clock::time_point{} + 100s;
    const LinkRequest meeting = OpenMeeting{"42"};
    EXPECT_TRUE(remember_open_request(recent, meeting, start));
    EXPECT_FALSE(remember_open_request(recent, meeting, start + 1s));
    EXPECT_FALSE(remember_open_request(recent, meeting, start + 2999ms));
    // The repeat did not renew the first arrival: three seconds after it the
    // link is opened again.
    EXPECT_TRUE(remember_open_request(recent, meeting, start + 3s));
    // The arrival accepted at 3 s starts a new window, so one second later the link counts as a
    // repeat again.
    EXPECT_FALSE(remember_open_request(recent, meeting, start + 4s));
}

TEST(RecentOpenRequestsTest, RequestsCompareByKindAndValue) {
    struct Case {
        LinkRequest first;
        LinkRequest second;
        bool repeat;
    };
    // Paths match despite a doubled or trailing slash, but letter case and a missing leading slash
    // make them differ. Kinds never match each other, even when the values do, as with the meeting
    // and the package that share one text.
    const std::vector<Case> cases = {
        {OpenMeeting{"42"}, OpenMeeting{"42"}, true},
        {OpenMeeting{"42"}, OpenMeeting{"43"}, false},
        {OpenMeeting{"ab"}, OpenMeeting{"AB"}, false},
        {NewTask{}, NewTask{}, true},
        {NewTask{}, OpenMeeting{""}, false},
        {OpenPackage{"/home/ana/recap.norv"}, OpenPackage{"/home/ana//recap.norv"}, true},
        {OpenPackage{"/home/ana/recap.norv"}, OpenPackage{"/home/ana/recap.norv/"}, true},
        {OpenPackage{"/home/ana/recap.norv"}, OpenPackage{"home/ana/recap.norv"}, false},
        {OpenPackage{"/home/ana/recap.norv"}, OpenPackage{"/home/ana/Recap.norv"}, false},
        {OpenPackage{"/home/ana/recap.norv"}, OpenMeeting{"/home/ana/recap.norv"}, false},
    };
    for (const Case& c : cases) {
        // A fresh list for each pair keeps earlier rows from making a later one look like a
        // repeat.
        RecentOpenRequests recent;
        const auto now = std::chrono::steady_clock::time_point{} + 10s;
        EXPECT_TRUE(remember_open_request(recent, c.first, now));
        // remember_open_request returns false for a repeat, hence the negation. The 500 ms gap is
        // well inside the window, so the comparison alone decides.
        EXPECT_EQ(!remember_open_request(recent, c.second, now + 500ms), c.repeat)
            << describe_request(c.first) << " then " << describe_request(c.second);
    }
}

TEST(RecentOpenRequestsTest, OldEntriesGoAndFutureOnesStayInOrder) {
    RecentOpenRequests recent;
    const auto now = std::chrono::steady_clock::time_point{} + 100s;
    // One entry on each side of the limit: exactly 3 s old is dropped, 2999 ms is kept. Entries
    // are pushed directly because the third lies ahead of the clock.
    recent.entries.push_back({OpenMeeting{"old"}, now - 3s});
    recent.entries.push_back({OpenMeeting{"recent"}, now - 2999ms});
    recent.entries.push_back({OpenMeeting{"future"}, now + 60s});
    // This call removes the old entry and then appends its own request at the end, even though the
    // entry before it carries a later time.
    EXPECT_TRUE(remember_open_request(recent, NewTask{}, now));
    std::vector<std::string> kept;
    for (const auto& entry : recent.entries) kept.push_back(describe_request(entry.request));
    EXPECT_EQ(kept, (std::vector<std::string>{"meeting recent", "meeting future", "new task"}));
    // An entry dated after now still blocks its request, as if it had just arrived.
    EXPECT_FALSE(remember_open_request(recent, OpenMeeting{"future"}, now));
}

}  // namespace
}  // namespace norv
