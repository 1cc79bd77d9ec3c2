// Building an updater from the component's state, the offer rule of
// allowDowngrades, and the package marker.
#include "norv-app/lifecycle/updater.h"

#include <gtest/gtest.h>

#include "brund-json/json.h"

namespace norv::updater {
namespace {

// Meant for literals that parse: a failed EXPECT_TRUE records the text and goes on, and the next
// statement dereferences the result.
brund::SemVer version(std::string_view text) {
    auto parsed = brund::SemVer::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// Takes the way of a real configuration, from JSON text through updater_setup, so the tests start
// from a state that has passed both the reader and the scheme rule.
UpdaterState state_from(std::string_view text) {
    auto value = brund::json::parse(text);
    EXPECT_TRUE(value);
    auto state = updater_setup(*value);
    EXPECT_TRUE(state) << state.error();
    return std::move(*state);
}

// Notes, date and platforms stay empty because the offer cases differ by version alone.
RemoteRelease release(std::string_view text) {
    return RemoteRelease{.version = version(text), .notes = {}, .pub_date = {}, .data = StaticPlatforms{}};
}

TEST(UpdaterTest, EndpointsComeFromTheBuilderOrTheConfiguration) {
    const UpdaterState bare = state_from(R"({"pubkey":"k"})");
    // A state without endpoints is accepted by updater_setup and by the builder; the missing
    // endpoints come up in updater_build.
    auto none = updater_build(updater_builder(bare, version("1.0.0"), brund::Env::for_test()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Updater does not have any endpoints set.");

    UpdaterBuilder given = updater_builder(bare, version("1.0.0"), brund::Env::for_test());
    // A caller's endpoints are not held to the scheme rule.
    given.endpoints = std::vector{*brund::parse_url("http://mirror.example/latest.json")};
    auto built = updater_build(std::move(given));
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->endpoints.front().text, "http://mirror.example/latest.json");
    EXPECT_EQ(built->arch, "x86_64");

    const UpdaterState configured = state_from(R"({"pubkey":"k","endpoints":["https://a.example/x"]})");
    // The builder's endpoints are left alone here, so the address in the result can come from the
    // configuration only.
    auto from_config = updater_build(updater_builder(configured, version("1.0.0"), brund::Env::for_test()));
    ASSERT_TRUE(from_config);
    EXPECT_EQ(from_config->endpoints.front().text, "https://a.example/x");
}

TEST(UpdaterTest, SetupRefusesWhatTheReaderOrTheSchemeRuleRefuses) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"endpoints":["https://a.example/x"]})", "missing field `pubkey`"},
        {R"({"pubkey":"k","endpoints":["http://a.example/x"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
    };
    for (const Case& c : cases) {
        auto state = updater_setup(*brund::json::parse(c.text));
        ASSERT_FALSE(state) << c.text;
        // Compared by its beginning, so more text after the expected words does not fail the case.
        EXPECT_TRUE(state.error().starts_with(c.error)) << state.error();
    }
    // The endpoint is the one refused in the second row above; the added flag is the single
    // difference and lifts the scheme rule.
    EXPECT_TRUE(updater_setup(*brund::json::parse(
        R"({"pubkey":"k","endpoints":["http://a.example/x"],"dangerousInsecureTransportProtocol":true})")));
}

TEST(UpdaterTest, TheExtractPathIsTheAppImageWhenStartedFromOne) {
    const UpdaterState state = state_from(R"({"pubkey":"k","endpoints":["https://a.example/x"]})");
    auto plain = updater_build(updater_builder(state, version("1.0.0"), brund::Env::for_test()));
    ASSERT_TRUE(plain);
    // Without APPIMAGE in the environment the path is that of the running test binary. canonical()
    // follows the /proc link, so a result that still held the link itself would differ.
    EXPECT_EQ(plain->extract_path, std::filesystem::canonical("/proc/self/exe"));

    // The value is handed through as it stands; the test creates no such file.
    const brund::Env appimage = brund::Env::for_test({{"APPIMAGE", "/home/u/Apps/norv.AppImage"}});
    auto from_image = updater_build(updater_builder(state, version("1.0.0"), appimage));
    ASSERT_TRUE(from_image);
    EXPECT_EQ(from_image->extract_path, "/home/u/Apps/norv.AppImage");
}

TEST(UpdaterTest, AllowDowngradesOffersAnyOtherVersion) {
    const UpdaterState downgrades =
        state_from(R"({"pubkey":"k","endpoints":["https://a.example/x"],"allow-downgrades":true})");
    const UpdaterBuilder builder = updater_builder(downgrades, version("1.3.0"), brund::Env::for_test());
    // Asserted first because the cases below call the rule, and without allow-downgrades the
    // builder holds none.
    ASSERT_TRUE(builder.offer_rule);
    struct Case {
        const char* release;
        bool offered;
    };
    // The single refusal is the very same version. 1.2.0 and 1.3.0-rc.1 are lower than 1.3.0 and
    // still offered, and 1.3.0+build.2 counts as another version although SemVer gives build
    // metadata no weight in precedence.
    const Case cases[] = {
        {"1.2.0", true}, {"1.3.0+build.2", true}, {"1.3.0-rc.1", true}, {"1.4.0", true}, {"1.3.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(builder.offer_rule(builder.current_version, release(c.release)), c.offered) << c.release;

    const UpdaterState plain = state_from(R"({"pubkey":"k","endpoints":["https://a.example/x"]})");
    // Without the setting the rule stays empty, which leaves the choice to the default of the
    // updater.
    EXPECT_FALSE(updater_builder(plain, version("1.3.0"), brund::Env::for_test()).offer_rule);
    // A rule the component was set up with stays.
    UpdaterState own = downgrades;
    // The configuration of this copy still allows downgrades, whose rule would offer 1.2.0 over
    // 1.3.0 as in the first row above. Getting false therefore shows that the given rule was not
    // replaced.
    own.offer_rule = [](const brund::SemVer&, const RemoteRelease&) { return false; };
    EXPECT_FALSE(updater_builder(own, version("1.3.0"), brund::Env::for_test())
                     .offer_rule(version("1.3.0"), release("1.2.0")));
}

TEST(UpdaterTest, PackageMarkers) {
    struct Case {
        const char* marker;
        std::optional<PackageKind> kind;
        const char* word;
    };
    // The marker must match as a whole. A lower-case ending, one letter too many or one too few
    // gives no kind, just like the UNK ending, and nothing is guessed from the part that fits.
    const Case cases[] = {
        {"__VESSA_BUNDLE_TYPE_VAR_DEB", PackageKind::Deb, "deb"},
        {"__VESSA_BUNDLE_TYPE_VAR_RPM", PackageKind::Rpm, "rpm"},
        {"__VESSA_BUNDLE_TYPE_VAR_APP", PackageKind::AppImage, "appimage"},
        {"__VESSA_BUNDLE_TYPE_VAR_MSI", PackageKind::Msi, "msi"},
        {"__VESSA_BUNDLE_TYPE_VAR_NSS", PackageKind::Nsis, "nsis"},
        {"__VESSA_BUNDLE_TYPE_VAR_UNK", std::nullopt, "unknown"},
        {"__VESSA_BUNDLE_TYPE_VAR_deb", std::nullopt, "unknown"},
        {"__VESSA_BUNDLE_TYPE_VAR_DEBX", std::nullopt, "unknown"},
        {"__VESSA_BUNDLE_TYPE_VAR_DE", std::nullopt, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(package_kind_from_marker(c.marker), c.kind) << c.marker;
        // The word is taken from the optional kind, so an absent kind has a word of its own,
        // "unknown".
        EXPECT_EQ(package_kind_word(package_kind_from_marker(c.marker)), c.word) << c.marker;
    }
    // An unpackaged build knows no kind.
    EXPECT_EQ(running_package_kind(), std::nullopt);
}

}  // namespace
}  // namespace norv::updater
