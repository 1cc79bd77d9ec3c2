#include "norv-detect/known_apps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace norv {
namespace {

std::string bundle_of_process(std::string_view name) {
    const auto row = known_app_by_process_name(name);
    return row ? std::string(row->get().bundle_id) : "-";
}

TEST(KnownMeetingApps, TableHasItsRowsInOrderWithUniqueLowercaseNames) {
    ASSERT_EQ(KNOWN_MEETING_APPS.size(), 22u);
    EXPECT_EQ(KNOWN_MEETING_APPS[0].bundle_id, "us.zoom.xos");
    EXPECT_EQ(KNOWN_MEETING_APPS[13].bundle_id, "com.google.Chrome");
    EXPECT_EQ(KNOWN_MEETING_APPS[21].bundle_id, "com.operasoftware.Opera");
    std::set<std::string_view> ids;
    int browsers = 0;
    for (std::size_t i = 0; i < KNOWN_MEETING_APPS.size(); ++i) {
        const auto& row = KNOWN_MEETING_APPS[i];
        EXPECT_TRUE(ids.insert(row.bundle_id).second) << row.bundle_id;
        EXPECT_EQ(row.is_browser, i >= 13) << row.bundle_id;
        browsers += row.is_browser ? 1 : 0;
        for (const auto list : {row.windows_exes, row.linux_names}) {
            for (const auto name : list) {
                EXPECT_EQ(normalize_process_name(name), name) << row.bundle_id;
            }
        }
    }
    EXPECT_EQ(browsers, 9);
}

TEST(KnownMeetingApps, BundleIdLookupIsExact) {
    const struct {
        std::string_view id;
        const char* expected;
    } cases[] = {
        {"us.zoom.xos", "Zoom"},
        {"US.ZOOM.XOS", nullptr},
        {" us.zoom.xos", nullptr},
        {"us.zoom", nullptr},
        {"com.apple.Safari", "Safari"},
        {"com.google.chrome", nullptr},
        {"com.webex.meetingmanager", "Webex"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto row = known_app_by_bundle_id(c.id);
        if (c.expected == nullptr) {
            EXPECT_FALSE(row) << c.id;
        } else {
            ASSERT_TRUE(row) << c.id;
            EXPECT_EQ(row->get().display_name, c.expected);
            EXPECT_EQ(row->get().bundle_id, c.id);
        }
    }
}

TEST(KnownMeetingApps, ProcessNameLookupReducesPathsAndCase) {
    const struct {
        std::string_view name;
        const char* bundle;
    } cases[] = {
        {"/usr/lib/slack/slack", "com.tinyspeck.slackmacgap"},
        {"C:\\Program Files\\Slack\\slack.exe", "com.tinyspeck.slackmacgap"},
        {"Zoom.exe", "us.zoom.xos"},
        {"   ", "-"},
        {"", "-"},
        {"/usr/bin/", "-"},
        {"teams", "com.microsoft.teams"},
        {"teams-for-linux", "com.microsoft.teams2"},
        {"msteams_24004.1403.2634.2418_x64__8wekyb3d8bbwe", "com.microsoft.teams2"},
        {"msteams_8wekyb3d8bbwe_anything", "com.microsoft.teams2"},
        {"msteams_x", "-"},
        {"zoom voiceengine", "us.zoom.xos"},
        {"\u00a0zoom\u2003", "us.zoom.xos"},
        {"zoom", "us.zoom.xos"},
        {"zoomx", "-"},
        {"com.google.chrome", "com.google.Chrome"},
        {"/opt/google/chrome/Google Chrome", "com.google.Chrome"},
        {"safari", "-"},
        {"FIREFOX-ESR", "org.mozilla.firefox"},
        {"com.github.ismaelmartinez.teams_for_linux", "com.microsoft.teams2"},
        {"com.rtosta.zapzap", "net.whatsapp.WhatsApp"},
        {"zoom.exe ", "us.zoom.xos"},
        {"zoom.EXE", "us.zoom.xos"},
        {"zoom.", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(bundle_of_process(c.name), c.bundle) << c.name;
}

TEST(KnownMeetingApps, NonAsciiLettersAreFoldedByTheFullRule) {
    // The listed names are ASCII, so a folded non-ASCII query still matches
    // nothing, but folding must not leave a capital behind either.
    EXPECT_EQ(normalize_process_name("  /tmp/\u00c4PP.EXE "), "\u00e4pp.exe");
    EXPECT_EQ(normalize_process_name("\u0130"), "i\u0307");
}

TEST(KnownMeetingApps, MatchingRuleAndPackageFamilyName) {
    const struct {
        std::string_view text;
        std::string_view family;
    } families[] = {
        {"msteams_24004.1403.2634.2418_x64__8wekyb3d8bbwe", "msteams_8wekyb3d8bbwe"},
        {"a_b", "a_b"},
        {"a_b_c", "a_c"},
        {"__", "_"},
        {"plain", "plain"},
        {"a__", "a_"},
    };
    for (const auto& f : families) EXPECT_EQ(package_family_name(f.text), f.family) << f.text;

    EXPECT_TRUE(process_name_matches("zoom", "zoom"));
    EXPECT_FALSE(process_name_matches("zoom", "zoom.real2"));
    // Without an underscore a prefix is not enough.
    EXPECT_FALSE(process_name_matches("zoom", "zoomworkplace"));
    EXPECT_TRUE(process_name_matches("msteams_8wekyb3d8bbwe", "msteams_8wekyb3d8bbwe.extra"));
    EXPECT_TRUE(process_name_matches("msteams_8wekyb3d8bbwe", "msteams_1_2_8wekyb3d8bbwe"));
    EXPECT_FALSE(process_name_matches("msteams_8wekyb3d8bbwe", "msteams_8wekyb3d8bbw"));
}

}  // namespace
}  // namespace norv
