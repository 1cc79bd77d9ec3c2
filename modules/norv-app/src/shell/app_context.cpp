/*
 * Builds the fixed description of the program that the shell starts from: names, version, bundle
 * files, component settings and window icon. build_app_context fills it in one pass from constants
 * and from the update key supplied by the build. A constant that does not parse throws
 * std::logic_error, since only a change to the program can cure it.
 */
#include "norv-app/shell/app_context.h"

#include <stdexcept>

#include "brund-json/json.h"
#include "brund-support/url.h"
#include "norv-app/shell/build_info.h"
#include "shell/app_context_icon.h"

#ifndef NORV_UPDATER_PUBKEY
#error "NORV_UPDATER_PUBKEY is set by the build"
#endif

namespace norv {

namespace {

brund::SemVer parse_version(std::string_view text) {
    auto version = brund::SemVer::parse(text);
    if (!version) throw std::logic_error("the program's version does not parse: " + version.error());
    return *version;
}

brund::json::Value updater_settings() {
    brund::json::Value updater = brund::json::Value::object();
    // The doubled braces are placeholders and go into the settings unexpanded; nothing here fills
    // them in.
    updater["endpoints"] =
        brund::json::Value::array({"https://updates.norv.app/desktop/{{target}}-{{arch}}/latest.json"});
    updater["pubkey"] = NORV_UPDATER_PUBKEY;
    updater["requireSignedVersion"] = true;
    return updater;
}

}  // namespace

AppContext build_app_context() {
    // The one source for both the version text in the configuration and the parsed version in the
    // package details, so the two cannot drift apart.
    constexpr std::string_view version = "0.19.5";
    AppContext context;
    ShellConfig& config = context.config;
    config.product_name = "norv";
    config.main_program_name = "norv";
    config.version = std::string(version);
    config.identifier = std::string(app_identifier);
    config.development_url = "http://localhost:1420/";
    // Only checks that the text parses; the parsed URL is dropped and the configuration keeps the
    // string.
    if (!brund::parse_url(config.development_url))
        throw std::logic_error("the development URL does not parse");
    config.front_end_folder = "../dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.external_programs = {"binaries/brund-mcp", "binaries/norv-brund-ai-runtime",
                                "binaries/norv-brund-llama-server"};
    // Gives {"desktop":{"schemes":[…]}}, with the scheme taken from the shared constant.
    brund::json::Value deep_link = brund::json::Value::object();
    deep_link["desktop"] =
        brund::json::Value::object({{"schemes", brund::json::Value::array({deep_link_scheme})}});
    config.component_settings.emplace("deep-link", std::move(deep_link));
    config.component_settings.emplace("updater", updater_settings());

    context.package = {
        .name = "norv",
        .version = parse_version(version),
        .authors = "",
        .description =
            "The desktop shell of norv for Windows and Linux, which was ported from the maker's other "
            "desktop edition.",
        .package_name = "norv-app",
    };
    context.default_window_icon = window_icon_png;
    return context;
}

}  // namespace norv
