/*
 * Decodes update manifests from JSON text and picks the download that fits a platform. The first
 * test runs a table of bodies that must decode or be refused, then looks closer at dates and
 * version text. The second decodes one manifest with a platforms object and one with a single URL,
 * and asks for entries by explicit target or by architecture and bundle type.
 */
#include "norv-core/release_manifest.h"

#include <gtest/gtest.h>

namespace {

using namespace norv;

TEST(ReleaseManifest, DecodesOrRefuses) {
    // "name" is another spelling of "version", so a body with both counts as a duplicate. A body
    // with neither url nor signature reports the url. Once there is a platforms object, its
    // entries need their own url and signature, but a single field of the wrong type beside it is
    // still refused, as the signature 5 shows.
    struct Case {
        const char* label;
        std::string body;
        const char* error;  // nullptr: decodes
    } cases[] = {
        {"name for version", R"({"name":"1.2.0","url":"https://h/a.AppImage","signature":"s"})", nullptr},
        {"double v", R"({"version":"vv2.0.0","url":"https://h/a","signature":"s"})", nullptr},
        {"no version", R"({"url":"https://h/a","signature":"s"})", "missing field `version`"},
        {"version and name", R"({"version":"1.0.0","name":"1.0.0","url":"https://h/a","signature":"s"})",
         "duplicate field `version`"},
        {"bad semver", R"({"version":"1.0","url":"https://h/a","signature":"s"})", ""},
        {"no signature", R"({"version":"1.0.0","url":"https://h/a"})",
         "the `signature` field was not set on the updater response"},
        {"no url", R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
        {"platforms win", R"({"version":"1.0.0","url":"nope","platforms":{}})", ""},
        {"platforms win over single fields",
         R"({"version":"1.0.0","signature":5,"platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"}}})",
         "invalid type: integer `5`, expected a string"},
        {"platforms only",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"}}})",
         nullptr},
        {"entry without signature",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/b"}}})",
         "missing field `signature`"},
        {"entry with bad url",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"b.AppImage","signature":"s"}}})", ""},
        {"pub_date without offset",
         R"({"version":"1.0.0","pub_date":"2026-06-29T09:00:00","url":"https://h/a","signature":"s"})", ""},
        {"pub_date null", R"({"version":"1.0.0","pub_date":null,"url":"https://h/a","signature":"s"})",
         nullptr},
        {"not an object", R"([])", ""},
    };
    for (const auto& c : cases) {
        auto release = decode_release_manifest_text(c.body);
        if (!c.error) {
            EXPECT_TRUE(release) << c.label << ": " << release.error();
        } else {
            ASSERT_FALSE(release) << c.label;
            // The message is compared where the case spells one out; the other refusals just have
            // to fail.
            if (*c.error) {
                EXPECT_EQ(release.error(), c.error) << c.label;
            }
        }
    }
    // The table shows that a date without an offset is refused. With "Z" added, the same date
    // decodes and is kept in the release.
    EXPECT_TRUE(
        decode_release_manifest_text(
            R"({"version":"1.0.0","pub_date":"2026-06-29T09:00:00Z","url":"https://h/a","signature":"s"})")
            ->pub_date);
    // Just the start of the message is checked, so the wording of the date parser's own part may
    // change without breaking the test.
    EXPECT_TRUE(
        decode_release_manifest_text(
            R"({"version":"1.0.0","pub_date":"2026-06-29T09:00:00+x","url":"https://h/a","signature":"s"})")
            .error()
            .starts_with("invalid value for `pub_date`: "));
    // Every leading "v" is dropped before the version is read, so "vv2.0.0" becomes 2.0.0.
    EXPECT_EQ(decode_release_manifest_text(R"({"version":"vv2.0.0","url":"https://h/a","signature":"s"})")
                  ->version.to_string(),
              "2.0.0");
}

TEST(ReleaseManifest, ChoosesThePlatformEntry) {
    auto both =
        *decode_release_manifest_text(std::string(R"({"version":"1.0.0","platforms":{)") +
                                      R"("linux-x86_64-appimage":{"url":"https://h/app","signature":"a"},)" +
                                      R"("linux-x86_64":{"url":"https://h/plain","signature":"p"}}})");
    // With no explicit target the key is built from "linux", the architecture and the bundle type,
    // and linux-x86_64-appimage is tried before the plain linux-x86_64.
    EXPECT_EQ(updater_select_platform(both, std::nullopt, "x86_64", "appimage")->url, "https://h/app");
    EXPECT_EQ(updater_select_platform(both, std::nullopt, "x86_64", std::nullopt)->url, "https://h/plain");
    // There is no linux-x86_64-deb entry, so the choice falls back to the plain one.
    EXPECT_EQ(updater_select_platform(both, std::nullopt, "x86_64", "deb")->url, "https://h/plain");
    // An explicit target is the whole key: the architecture and bundle type passed along with it
    // play no part.
    EXPECT_EQ(updater_select_platform(both, "linux-x86_64", "aarch64", "appimage")->url, "https://h/plain");
    // An explicit target has no fallback either. It fails although linux-x86_64, which the
    // architecture alone would have found, is there.
    EXPECT_EQ(updater_select_platform(both, "windows-x86_64", "x86_64", std::nullopt).error(),
              "the platform `windows-x86_64` was not found in the response `platforms` object");
    // The message lists the keys in the order they were tried, the one with the bundle type first.
    EXPECT_EQ(
        updater_select_platform(both, std::nullopt, "aarch64", "appimage").error(),
        "None of the fallback platforms `[\"linux-aarch64-appimage\", \"linux-aarch64\"]` were found in the "
        "response `platforms` object");
    auto single =
        *decode_release_manifest_text(R"({"version":"1.0.0","url":"https://h/one","signature":"s"})");
    // A manifest without platforms has one download for everybody, so even an architecture it does
    // not mention gets that URL.
    EXPECT_EQ(updater_select_platform(single, std::nullopt, "arm", std::nullopt)->url, "https://h/one");
}

}  // namespace
