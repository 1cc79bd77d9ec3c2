#include "norv-detect/known_apps.h"

#include <array>

#include "brund-support/text.h"

namespace norv {

namespace {

using Names = std::string_view;

constexpr Names zoom_windows[] = {"zoom.exe", "zoomworkplace.exe"};
constexpr Names zoom_linux[] = {"zoom", "zoom.real", "zoomwebviewhost", "us.zoom.zoom", "zoom voiceengine"};
constexpr Names teams2_windows[] = {"ms-teams.exe", "ms-teams_modulehost.exe", "msteams.exe",
                                    "msteams_8wekyb3d8bbwe"};
constexpr Names teams2_linux[] = {"teams-for-linux", "com.github.ismaelmartinez.teams_for_linux",
                                  "teams-insiders"};
constexpr Names teams_windows[] = {"teams.exe"};
constexpr Names teams_linux[] = {"teams", "com.microsoft.teams"};
constexpr Names webex_windows[] = {"ciscocollabhost.exe", "webex.exe", "webexhost.exe"};
constexpr Names webex_linux[] = {"webex", "ciscocollabhost", "com.cisco.webex"};
constexpr Names webex_manager_windows[] = {"atmgr.exe", "webexmta.exe"};
constexpr Names slack_windows[] = {"slack.exe", "91750d7e.slack_8she8kybcnzg4"};
constexpr Names slack_linux[] = {"slack", "com.slack.slack"};
constexpr Names discord_windows[] = {"discord.exe", "discordptb.exe", "discordcanary.exe"};
constexpr Names discord_linux[] = {"discord", "discordptb",         "discordcanary", "com.discordapp.discord",
                                   "vesktop", "dev.vencord.vesktop"};
constexpr Names goto_windows[] = {"goto.exe", "gotomeeting.exe", "g2mcomm.exe", "g2mlauncher.exe"};
constexpr Names goto_linux[] = {"goto", "gotomeeting"};
constexpr Names skype_windows[] = {"skype.exe", "skypeapp.exe", "microsoft.skypeapp_kzf8qxf38zg5c"};
constexpr Names skype_linux[] = {"skypeforlinux", "skype", "com.skype.client"};
constexpr Names whatsapp_windows[] = {"whatsapp.exe", "whatsapp.root.exe",
                                      "5319275a.whatsappdesktop_cv1g1gvanyjgm"};
constexpr Names whatsapp_linux[] = {"whatsapp-for-linux", "whatsapp", "zapzap", "com.rtosta.zapzap"};
constexpr Names signal_windows[] = {"signal.exe"};
constexpr Names signal_linux[] = {"signal-desktop", "signal", "org.signal.signal"};
constexpr Names element_windows[] = {"element.exe"};
constexpr Names element_linux[] = {"element-desktop", "element", "im.riot.riot"};
constexpr Names telegram_windows[] = {"telegram.exe", "telegrammessengerllp.telegramdesktop_t4vj0pshhgkwm"};
constexpr Names telegram_linux[] = {"telegram-desktop", "telegram", "org.telegram.desktop"};
constexpr Names chrome_windows[] = {"chrome.exe"};
constexpr Names chrome_linux[] = {
    "chrome",       "google-chrome", "google-chrome-stable", "google-chrome-beta", "com.google.chrome",
    "google chrome"};
constexpr Names edge_windows[] = {"msedge.exe"};
constexpr Names edge_linux[] = {"msedge", "microsoft-edge", "microsoft-edge-stable", "com.microsoft.edge",
                                "microsoft edge"};
constexpr Names brave_windows[] = {"brave.exe"};
constexpr Names brave_linux[] = {"brave", "brave-browser", "com.brave.browser"};
constexpr Names arc_windows[] = {"arc.exe"};
constexpr Names firefox_windows[] = {"firefox.exe"};
constexpr Names firefox_linux[] = {"firefox",   "firefox-bin", "firefox-esr", "org.mozilla.firefox",
                                   "librewolf", "floorp"};
constexpr Names chromium_windows[] = {"chromium.exe"};
constexpr Names chromium_linux[] = {"chromium", "chromium-browser", "org.chromium.chromium"};
constexpr Names vivaldi_windows[] = {"vivaldi.exe"};
constexpr Names vivaldi_linux[] = {"vivaldi", "vivaldi-bin", "vivaldi-stable", "com.vivaldi.vivaldi"};
constexpr Names opera_windows[] = {"opera.exe"};
constexpr Names opera_linux[] = {"opera", "com.opera.opera"};

constexpr std::span<const Names> none{};

constexpr std::array<KnownMeetingApp, 22> rows{{
    {"us.zoom.xos", "Zoom", zoom_windows, zoom_linux, false},
    {"com.microsoft.teams2", "Microsoft Teams", teams2_windows, teams2_linux, false},
    {"com.microsoft.teams", "Microsoft Teams", teams_windows, teams_linux, false},
    {"Cisco-Systems.Spark", "Webex", webex_windows, webex_linux, false},
    {"com.webex.meetingmanager", "Webex", webex_manager_windows, none, false},
    {"com.tinyspeck.slackmacgap", "Slack", slack_windows, slack_linux, false},
    {"com.hnc.Discord", "Discord", discord_windows, discord_linux, false},
    {"com.logmein.GoToMeeting", "GoTo Meeting", goto_windows, goto_linux, false},
    {"com.skype.skype", "Skype", skype_windows, skype_linux, false},
    {"net.whatsapp.WhatsApp", "WhatsApp", whatsapp_windows, whatsapp_linux, false},
    {"org.whispersystems.signal-desktop", "Signal", signal_windows, signal_linux, false},
    {"im.riot.app", "Element", element_windows, element_linux, false},
    {"ru.keepcoder.Telegram", "Telegram", telegram_windows, telegram_linux, false},
    {"com.google.Chrome", "Google Chrome", chrome_windows, chrome_linux, true},
    {"com.apple.Safari", "Safari", none, none, true},
    {"com.microsoft.edgemac", "Microsoft Edge", edge_windows, edge_linux, true},
    {"com.brave.Browser", "Brave", brave_windows, brave_linux, true},
    {"company.thebrowser.Browser", "Arc", arc_windows, none, true},
    {"org.mozilla.firefox", "Firefox", firefox_windows, firefox_linux, true},
    {"org.chromium.Chromium", "Chromium", chromium_windows, chromium_linux, true},
    {"com.vivaldi.Vivaldi", "Vivaldi", vivaldi_windows, vivaldi_linux, true},
    {"com.operasoftware.Opera", "Opera", opera_windows, opera_linux, true},
}};

bool row_matches(const KnownMeetingApp& row, std::string_view query) {
    for (const auto list : {row.windows_exes, row.linux_names}) {
        for (const auto listed : list) {
            if (process_name_matches(listed, query)) return true;
        }
    }
    return false;
}

}  // namespace

const std::span<const KnownMeetingApp> KNOWN_MEETING_APPS{rows};

std::optional<std::reference_wrapper<const KnownMeetingApp>> known_app_by_bundle_id(std::string_view id) {
    for (const auto& row : rows) {
        if (row.bundle_id == id) return std::cref(row);
    }
    return std::nullopt;
}

std::string normalize_process_name(std::string_view name) {
    auto trimmed = brund::trim(name);
    if (const auto separator = trimmed.find_last_of("/\\"); separator != std::string_view::npos)
        trimmed.remove_prefix(separator + 1);
    return brund::to_lower(trimmed);
}

std::string package_family_name(std::string_view text) {
    const auto first = text.find('_');
    if (first == std::string_view::npos) return std::string(text);
    const auto last = text.rfind('_');
    // Three parts or more: at least two separators.
    if (last == first) return std::string(text);
    std::string family(text.substr(0, first));
    family += '_';
    family += text.substr(last + 1);
    return family;
}

bool process_name_matches(std::string_view listed, std::string_view query) {
    if (query == listed) return true;
    if (listed.find('_') == std::string_view::npos) return false;
    return query.starts_with(listed) || package_family_name(query) == listed;
}

const KnownMeetingApp* known_app_matching(std::string_view normalized) {
    if (normalized.empty()) return nullptr;
    for (const auto& row : rows) {
        if (row_matches(row, normalized)) return &row;
    }
    return nullptr;
}

std::optional<std::reference_wrapper<const KnownMeetingApp>> known_app_by_process_name(
    std::string_view name) {
    if (const auto* row = known_app_matching(normalize_process_name(name))) return std::cref(*row);
    return std::nullopt;
}

}  // namespace norv
