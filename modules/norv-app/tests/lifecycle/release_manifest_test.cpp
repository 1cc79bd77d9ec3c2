// The release manifest's reader, and the choice of this build's entry.
#include "norv-app/lifecycle/release_manifest.h"

#include <gtest/gtest.h>

#include "brund-json/json.h"
#include "norv-app/lifecycle/updater.h"

namespace norv::updater {
namespace {

// A manifest names one download at the top level or a map of platforms. Having the map means the
// top-level url and signature need not be there, but those present are still read: a url of "nope"
// or a signature of 5 is refused all the same. The key "name" counts as "version", and leading "v"
// letters are dropped.
TEST(ReleaseManifest, DecodesOrRefuses) {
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
            // The streamed part is evaluated only when the check fails, so error() is not called
            // on a release that decoded.
            EXPECT_TRUE(release) << c.label << ": " << release.error();
        } else {
            // Ends the whole test and not just this case, because error() below may be read only
            // when there is no value.
            ASSERT_FALSE(release) << c.label;
            // A case with an empty text asks only for a refusal and leaves the wording open; the
            // others pin the exact message.
            if (*c.error) {
                EXPECT_EQ(release.error(), c.error) << c.label;
            }
        }
    }
    EXPECT_TRUE(
        decode_release_manifest_text(
            R"({"version":"1.0.0","pub_date":"2026-06-29T09:00:00Z","url":"https://h/a","signature":"s"})")
            ->pub_date);
    // Only the start of the message is compared, so the rest may change without breaking this
    // check.
    EXPECT_TRUE(
        decode_release_manifest_text(
            R"({"version":"1.0.0","pub_date":"2026-06-29T09:00:00+x","url":"https://h/a","signature":"s"})")
            .error()
            .starts_with("invalid value for `pub_date`: "));
    EXPECT_EQ(decode_release_manifest_text(R"({"version":"vv2.0.0","url":"https://h/a","signature":"s"})")
                  ->version.to_string(),
              "2.0.0");
}

// Builds an updater for choosing entries; the endpoint is there for the builder. Without a target
// the candidates come from the architecture and the package kind, while a given target is looked
// up as it stands.
Updater updater_for(std::optional<std::string> target = std::nullopt, std::string arch = "x86_64") {
    UpdaterBuilder builder{.env = brund::Env::for_test()};
    builder.endpoints = std::vector{*brund::parse_url("https://h/latest.json")};
    builder.target = std::move(target);
    auto built = updater_build(std::move(builder));
    // An ASSERT cannot be used here, since it returns without a value and this function returns an
    // Updater.
    EXPECT_TRUE(built);
    // Set after the build so that the results do not depend on the machine the test runs on.
    built->arch = std::move(arch);
    return std::move(*built);
}

TEST(ReleaseManifest, ChoosesThePlatformEntry) {
    auto both =
        *decode_release_manifest_text(std::string(R"({"version":"1.0.0","platforms":{)") +
                                      R"("linux-x86_64-appimage":{"url":"https://h/app","signature":"a"},)" +
                                      R"("linux-x86_64":{"url":"https://h/plain","signature":"p"}}})");
    // The entry for the package kind wins over the plain one. Without a kind, or with Deb, which
    // has no entry of its own here, the choice falls to "linux-x86_64".
    EXPECT_EQ(updater_select_platform(updater_for(), both, PackageKind::AppImage)->url, "https://h/app");
    EXPECT_EQ(updater_select_platform(updater_for(), both, PackageKind::AppImage)->signature, "a");
    EXPECT_EQ(updater_select_platform(updater_for(), both, std::nullopt)->url, "https://h/plain");
    EXPECT_EQ(updater_select_platform(updater_for(), both, PackageKind::Deb)->url, "https://h/plain");
    // An explicit target overrides both the architecture and the kind: the plain entry is chosen
    // although the arch is aarch64 and an AppImage entry exists.
    EXPECT_EQ(
        updater_select_platform(updater_for("linux-x86_64", "aarch64"), both, PackageKind::AppImage)->url,
        "https://h/plain");
    EXPECT_EQ(updater_select_platform(updater_for("windows-x86_64"), both, std::nullopt).error().message(),
              "the platform `windows-x86_64` was not found in the response `platforms` object");
    // A target text has no fallback.
    EXPECT_EQ(updater_select_platform(updater_for("Linux-x86_64"), both, std::nullopt).error().message(),
              "the platform `Linux-x86_64` was not found in the response `platforms` object");
    // The message lists the candidates in the order they were tried, the one with the package kind
    // first.
    EXPECT_EQ(
        updater_select_platform(updater_for(std::nullopt, "aarch64"), both, PackageKind::AppImage)
            .error()
            .message(),
        "None of the fallback platforms `[\"linux-aarch64-appimage\", \"linux-aarch64\"]` were found in "
        "the response `platforms` object");
    auto single =
        *decode_release_manifest_text(R"({"version":"1.0.0","url":"https://h/one","signature":"s"})");
    // A manifest with a single download names no platform, so its entry is returned for whatever
    // target, architecture and kind is asked for, even a Windows target.
    for (const auto& target : {std::optional<std::string>(), std::optional<std::string>("windows-arm")}) {
        for (const auto kind : {std::optional<PackageKind>(), std::optional(PackageKind::Rpm)}) {
            auto entry = updater_select_platform(updater_for(target, "arm"), single, kind);
            ASSERT_TRUE(entry);
            EXPECT_EQ(*entry, (ReleaseManifestPlatform{"https://h/one", "s"}));
        }
    }
}

// The name with the package suffix comes first and the plain name last; without a kind only the
// plain name is tried. Reversing the order would hide the package entries wherever a plain one
// exists.
TEST(ReleaseManifest, CandidatesFollowThePackageKind) {
    struct Case {
        std::optional<PackageKind> kind;
        const char* list;
    };
    const Case cases[] = {
        {PackageKind::Deb, R"(["linux-x86_64-deb", "linux-x86_64"])"},
        {PackageKind::Rpm, R"(["linux-x86_64-rpm", "linux-x86_64"])"},
        {PackageKind::AppImage, R"(["linux-x86_64-appimage", "linux-x86_64"])"},
        {std::nullopt, R"(["linux-x86_64"])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(candidate_list_text(target_candidates(updater_for(), c.kind)), c.list);
    // Case matters, and an entry lacking either half is no entry.
    auto release = *decode_release_manifest_text(
        R"({"version":"1.0.0","platforms":{"Linux-X86_64-deb":{"url":"https://h/a","signature":"a"}}})");
    // The only key differs from the candidate "linux-x86_64-deb" just in its capitals, and that is
    // enough for it not to be found.
    EXPECT_EQ(updater_select_platform(updater_for(), release, PackageKind::Deb).error().kind,
              UpdaterError::Kind::PlatformsMissing);
}

// The array form holds version, notes, pub_date, platforms, url and signature in that order. It
// needs exactly six elements, with null for what is absent, so five or seven are refused by their
// length.
TEST(ReleaseManifest, FormsAndFieldsAsThePartsSay) {
    // Faults come in two rounds. Wrong types and repeated keys are found while the keys are read,
    // in document order; then come a missing version, the date, the url and the signature. So a
    // "bad" date with no version reports the version, and a date without an offset is reported
    // before a missing url. A repeated key is a fault whatever its value, even null.
    struct Case {
        const char* label;
        std::string body;
        const char* error;  // nullptr: decodes
    } cases[] = {
        {"array of six", R"(["v1.4.0",null,"2026-03-01T10:00:00Z",null,"https://h/a","s"])", nullptr},
        {"array of six, static", R"(["1.4.0","n",null,{},null,null])", nullptr},
        {"array of five", R"(["1.4.0",null,null,null,"https://h/a"])",
         "invalid length 5, expected struct InnerRemoteRelease with 6 elements"},
        {"array of seven", R"(["1.4.0",null,null,null,"https://h/a","s",1])",
         "invalid length 7, expected struct InnerRemoteRelease with 6 elements"},
        {"array of wrong types", R"([140,null,null,null,"https://h/a","s"])",
         "invalid type: integer `140`, expected a string"},
        {"array, platforms a string", R"(["1.4.0",null,null,"linux",null,null])",
         "invalid type: string \"linux\", expected a map"},
        {"string", R"("1.4.0")", "invalid type: string \"1.4.0\", expected struct InnerRemoteRelease"},
        {"version twice", R"({"version":"1.0.0","version":"1.0.1","url":"https://h/a","signature":"s"})",
         "duplicate field `version`"},
        {"notes twice", R"({"version":"1.0.0","notes":"a","notes":null,"url":"https://h/a","signature":"s"})",
         "duplicate field `notes`"},
        {"entry key twice",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/b","url":"https://h/c","signature":"s"}}})",
         "duplicate field `url`"},
        {"first fault in document order wins", R"({"notes":5,"version":"1.0"})",
         "invalid type: integer `5`, expected a string"},
        {"missing version after the keys", R"({"pub_date":"bad","platforms":{}})", "missing field `version`"},
        {"date before url", R"({"version":"1.0.0","pub_date":"2026-03-01T10:00:00"})",
         "invalid value for `pub_date`: `2026-03-01T10:00:00` is not an RFC 3339 date and time with an "
         "offset"},
        {"url before signature", R"({"version":"1.0.0","signature":null})",
         "the `url` field was not set on the updater response"},
        {"top-level url not absolute", R"({"version":"1.0.0","url":"a.AppImage","signature":"s"})", ""},
        {"platforms null needs url", R"({"version":"1.0.0","platforms":null,"signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"platforms ignore a bad top-level signature text",
         R"({"version":"1.0.0","signature":"%%%","platforms":{}})", nullptr},
        {"version 1.4", R"({"version":"1.4","platforms":{}})", ""},
        {"version 01.4.0", R"({"version":"01.4.0","platforms":{}})", ""},
        {"version as a number", R"({"version":140,"platforms":{}})",
         "invalid type: integer `140`, expected a string"},
        {"uppercase V", R"({"version":"V1.4.0","platforms":{}})", ""},
        {"unknown keys at both levels",
         R"({"version":"1.0.0","channel":"beta","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s","size":3}}})",
         nullptr},
        {"lower-case t", R"({"version":"1.0.0","pub_date":"2026-03-01t10:00:00Z","platforms":{}})", ""},
        {"trailing text", R"({"version":"1.0.0","platforms":{}} x)", ""},
    };
    for (const auto& c : cases) {
        auto release = decode_release_manifest_text(c.body);
        if (!c.error) {
            EXPECT_TRUE(release) << c.label << ": " << release.error();
        } else {
            ASSERT_FALSE(release) << c.label;
            if (*c.error) {
                EXPECT_EQ(release.error(), c.error) << c.label;
            }
        }
    }
}

TEST(ReleaseManifest, ValuesAsRead) {
    auto release = decode_release_manifest_text(
        R"({"version":"v2.0.0-beta.1+abc","notes":null,"pub_date":"2026-03-01T12:00:00.5+02:00","platforms":{}})");
    ASSERT_TRUE(release) << release.error();
    // The parts after "-" and "+" are split at the dots and kept as text, so the 1 of "beta.1" is
    // a string.
    EXPECT_EQ(release->version.pre_release, (std::vector<std::string>{"beta", "1"}));
    EXPECT_EQ(release->version.build, (std::vector<std::string>{"abc"}));
    // A null reads as absent, not as an empty text.
    EXPECT_FALSE(release->notes);
    ASSERT_TRUE(release->pub_date);
    // The offset is kept beside the UTC time: +02:00 is 120 minutes, and 12:00:00.5 less two hours
    // gives 10:00:00.500Z. Both are needed to write the original text back.
    EXPECT_EQ(release->pub_date->offset_minutes, 120);
    EXPECT_EQ(brund::format_rfc3339(release->pub_date->utc), "2026-03-01T10:00:00.500Z");
    // This form drops trailing zeros from the fraction, where the UTC form above writes three
    // digits.
    EXPECT_EQ(format_offset_time(*release->pub_date), "2026-03-01T12:00:00.5+02:00");
    // std::get throws if the release holds the single download, so this also checks that an empty
    // map still counts as the platforms form.
    EXPECT_TRUE(std::get<StaticPlatforms>(release->data).empty());

    // The value form reads the same; "name" and "version" both present are one field twice.
    auto value = brund::json::parse(R"({"name":"1.0.0","version":"1.0.0","platforms":{}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(decode_release_manifest(*value).error(), "duplicate field `version`");
}

// Written times are in a normal form: zeros at the end of a fraction go, so ".250000" becomes
// ".25", and an offset of "+00:00" becomes "Z". A space for the "T", a small "z" or a missing
// offset is refused on reading.
TEST(ReleaseManifest, OffsetTimesWrittenBack) {
    struct Case {
        const char* text;
        const char* written;  // nullptr: refused on reading
    };
    const Case cases[] = {
        {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z"},
        {"2026-03-01T10:00:00.250000Z", "2026-03-01T10:00:00.25Z"},
        {"2026-03-01T10:00:00-05:30", "2026-03-01T10:00:00-05:30"},
        {"2026-03-01T10:00:00+00:00", "2026-03-01T10:00:00Z"},
        // A leap second is the second after ":59", so the text written reads as the same time.
        {"2026-06-30T23:59:60Z", "2026-07-01T00:00:00Z"},
        {"2026-06-29T09:00:60.5+02:00", "2026-06-29T09:01:00.5+02:00"},
        {"2026-03-01 10:00:00Z", nullptr},
        {"2026-03-01T10:00:00", nullptr},
        {"2026-03-01T10:00:00z", nullptr},
    };
    for (const Case& c : cases) {
        auto time = parse_offset_time(c.text);
        if (!c.written) {
            EXPECT_FALSE(time) << c.text;
            continue;
        }
        ASSERT_TRUE(time) << c.text;
        EXPECT_EQ(format_offset_time(*time), c.written);
        // Reading the written text has to give the same time and offset as the original did. That
        // is why second 60 moves on to the next minute: 09:00:60.5 is written as 09:01:00.5.
        EXPECT_EQ(parse_offset_time(c.written), time) << c.text;
    }
    // Years beyond four digits have no such form.
    EXPECT_FALSE(format_offset_time({brund::UtcTime{253402300800, 0}, 0}));
}

}  // namespace
}  // namespace norv::updater
