// The updater configuration: its reader and the component setup's scheme check.
#include "norv-app/lifecycle/updater_config.h"

#include <gtest/gtest.h>

#include "brund-json/json.h"

namespace norv::updater {
namespace {

TEST(UpdaterConfigTest, ShippedConfigurationReads) {
    // Adjacent raw literals join into one JSON object on a single line.
    auto config = read_updater_config_text(
        R"({"endpoints":["https://updates.example/vessa/{{target}}-{{arch}}/latest.json"],)"
        R"("pubkey":"a2V5","requireSignedVersion":true})");
    ASSERT_TRUE(config) << config.error();
    // Stops the test before the index below could run past an empty list.
    ASSERT_EQ(config->endpoints.size(), 1u);
    // The parser encodes the braces of a path; the check replaces both spellings.
    EXPECT_EQ(config->endpoints[0].text,
              "https://updates.example/vessa/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/latest.json");
    // The key stays the text given; reading the configuration does not decode it.
    EXPECT_EQ(config->pubkey, "a2V5");
    EXPECT_TRUE(config->require_signed_version);
    // Flags missing from the text read as false.
    EXPECT_FALSE(config->allow_downgrades);
    EXPECT_FALSE(config->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(check_endpoint_schemes(*config));
}

TEST(UpdaterConfigTest, EitherSpellingOfEveryFlagIsRead) {
    // The channel key appears in this text alone, so the equality below also shows that an unknown
    // key is ignored and leaves no trace in the result.
    auto camel = read_updater_config_text(
        R"({"pubkey":"k","dangerousInsecureTransportProtocol":true,"dangerousAcceptInvalidCerts":true,)"
        R"("dangerousAcceptInvalidHostnames":true,"requireSignedVersion":true,"allowDowngrades":true,)"
        R"("windows":{"installMode":"passive"},"channel":"beta"})");
    auto hyphen = read_updater_config_text(
        R"({"pubkey":"k","dangerous-insecure-transport-protocol":true,"dangerous-accept-invalid-certs":true,)"
        R"("dangerous-accept-invalid-hostnames":true,"require-signed-version":true,"allow-downgrades":true,)"
        R"("windows":{"installMode":"passive"}})");
    ASSERT_TRUE(camel) << camel.error();
    ASSERT_TRUE(hyphen) << hyphen.error();
    // Together with the flag checks on camel, equality proves that every hyphenated flag was read
    // too: one that was skipped would stay false and differ.
    EXPECT_EQ(*camel, *hyphen);
    EXPECT_TRUE(camel->dangerous_insecure_transport_protocol && camel->dangerous_accept_invalid_certs &&
                camel->dangerous_accept_invalid_hostnames && camel->require_signed_version &&
                camel->allow_downgrades);
    ASSERT_TRUE(camel->windows);
    // The windows object is kept as JSON text, not as separate fields.
    EXPECT_EQ(camel->windows->json, R"({"installMode":"passive"})");
}

TEST(UpdaterConfigTest, FaultsNameTheField) {
    // Only the start of each message is compared; the position that follows is checked separately.
    struct Case {
        const char* text;
        const char* starts_with;
    };
    // Both spellings of a flag fill the same field, so using the two together is a duplicate. The
    // message gives the camel case name even when the hyphenated key was written twice.
    const Case cases[] = {
        {R"({"allow-downgrades":true,"allowDowngrades":true,"pubkey":"k"})",
         "duplicate field `allowDowngrades`"},
        {R"({"pubkey":"k","pubkey":"l"})", "duplicate field `pubkey`"},
        {R"({"require-signed-version":true,"require-signed-version":false,"pubkey":"k"})",
         "duplicate field `requireSignedVersion`"},
        {R"({"endpoints":[]})", "missing field `pubkey`"},
        {R"({"pubkey":7})", "invalid type: integer `7`, expected a string"},
        {R"({"pubkey":"k","endpoints":["not a url"]})",
         "invalid value: string \"not a url\", expected a URL"},
        {R"({"pubkey":"k","endpoints":"https://a.example/"})", "invalid type: string"},
        {R"({"pubkey":"k","allowDowngrades":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"pubkey":"k","windows":[1]})", "invalid type: sequence, expected struct WindowsConfig"},
        {R"(["k"])", "invalid type: sequence, expected struct Config"},
        {R"({"pubkey":"k"} x)", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto config = read_updater_config_text(c.text);
        ASSERT_FALSE(config) << c.text;
        EXPECT_TRUE(config.error().starts_with(c.starts_with)) << c.text << ": " << config.error();
        EXPECT_NE(config.error().find(" at line 1 column "), std::string::npos) << config.error();
    }
}

// Two spellings are two different keys to the JSON parser, so both reach the reader and the
// duplicate has to be caught there, as in the text form.
TEST(UpdaterConfigTest, ValueFormRefusesBothSpellings) {
    auto value = brund::json::parse(R"({"pubkey":"k","allowDowngrades":true,"allow-downgrades":false})");
    ASSERT_TRUE(value);
    auto config = read_updater_config(*value);
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().starts_with("duplicate field `allowDowngrades`")) << config.error();
}

TEST(UpdaterConfigTest, WithoutEndpointsTheConfigurationReads) {
    // A null windows value reads the same as an absent one, and missing endpoints give an empty
    // list rather than an error.
    auto config = read_updater_config_text(R"({"pubkey":"k","windows":null})");
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->endpoints.empty());
    EXPECT_FALSE(config->windows);
}

TEST(UpdaterConfigTest, OnlyHttpsEndpointsUnlessTheDangerousKeySaysSo) {
    // One message serves every refused scheme and does not name the endpoint.
    const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
    struct Case {
        const char* text;
        bool accepted;
    };
    // One http endpoint is enough to refuse the whole list, and a loopback address gets no
    // exception. The scheme's letter case does not matter, and either spelling of the insecure
    // transport flag lifts the rule.
    const Case cases[] = {
        {R"({"pubkey":"k","endpoints":["https://a.example/x","http://b.example/x"]})", false},
        {R"({"pubkey":"k","endpoints":["http://127.0.0.1:8080/x"]})", false},
        {R"({"pubkey":"k","endpoints":["ftp://a.example/x"]})", false},
        {R"({"pubkey":"k","endpoints":["HTTPS://a.example/x"]})", true},
        {R"({"pubkey":"k","endpoints":["http://b.example/x"],"dangerousInsecureTransportProtocol":true})",
         true},
        {R"({"pubkey":"k","endpoints":["http://b.example/x"],"dangerous-insecure-transport-protocol":true})",
         true},
        // Accepting invalid certificates does not open the scheme rule.
        {R"({"pubkey":"k","endpoints":["http://b.example/x"],"dangerousAcceptInvalidCerts":true})", false},
    };
    for (const Case& c : cases) {
        auto config = read_updater_config_text(c.text);
        // Reading succeeds even for the refused endpoints: the scheme rule lives in
        // check_endpoint_schemes alone, so a caller that only reads the configuration has not
        // applied it.
        ASSERT_TRUE(config) << config.error();
        auto checked = check_endpoint_schemes(*config);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.text;
        if (!checked) {
            EXPECT_EQ(checked.error().message(), insecure);
        }
    }
}

}  // namespace
}  // namespace norv::updater
