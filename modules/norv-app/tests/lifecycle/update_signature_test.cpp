/*
 * Checks how a downloaded package is accepted against its minisign signature and against the
 * version announced for it. The fixture signs one random package with a throwaway key, and the
 * cases alter the package, the key, the signature text or the announced version, then compare the
 * error kind or message. Signature files are edited in their plain text form and wrapped in Base64
 * again before verification, because the verifier takes both signature and key as Base64 text. The
 * last two tests call the version comparison and the Base64 decoder directly with tables of input
 * and expected result.
 */
#include "norv-app/lifecycle/update_signature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "minisign_fixture.h"

namespace norv::updater {
namespace {

using Kind = UpdaterError::Kind;
using test::base64;
using test::MinisignKey;
using test::SignatureForm;

// Returns a view and copies nothing, so the text behind it must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Folds success and failure into one string, so a single EXPECT_EQ covers both and a mismatch
// prints the real message.
std::string outcome(const std::expected<void, UpdaterError>& result) {
    return result ? std::string("ok") : result.error().message();
}

// One package signed the way releases are; each case changes one thing.
class SignatureTest : public testing::Test {
protected:
    // The same bytes go to disk and stay in memory: signing takes the file path, verification
    // takes the bytes.
    void SetUp() override {
        package_ = brund::test::random_bytes(70'000, 7);
        brund::test::write_file(package_file_, package_);
    }

    std::string sign(const std::string& comment, SignatureForm form = SignatureForm::Hashed) {
        return key_.sign(package_file_, comment, form);
    }
    // The defaults announce 1.4.0 and require a signed version, so a case that leaves them out
    // needs version:1.4.0 in its trusted comment to pass.
    std::expected<void, UpdaterError> verify(std::string_view package, const std::string& signature,
                                             std::string_view announced = "1.4.0", bool require = true) {
        return verify_update_signature(bytes_of(package), signature, key_.public_key(), announced, require);
    }

    // Declaration order matters: key_ and package_file_ are initialised from folder_, and the
    // folder is destroyed after them.
    brund::test::TempDir folder_;
    MinisignKey key_{folder_.path(), "release"};
    std::filesystem::path package_file_ = folder_ / "norv.AppImage";
    std::string package_;
};

TEST_F(SignatureTest, BothSignatureFormsHoldOverTheExactBytesOnly) {
    for (const auto form : {SignatureForm::Hashed, SignatureForm::Legacy}) {
        // The trace shows the two-letter algorithm id that starts the signature bytes: ED for the
        // prehashed form, Ed for the legacy one.
        SCOPED_TRACE(form == SignatureForm::Hashed ? "ED" : "Ed");
        const std::string signature = sign("timestamp:1767000000\tfile:norv.AppImage\tversion:1.4.0", form);
        EXPECT_EQ(outcome(verify(package_, signature)), "ok");

        // Flips one bit in the middle, at index 35,000 of 70,000, and leaves the length alone; the
        // next two checks drop the last byte and append one.
        std::string changed = package_;
        changed[changed.size() / 2] ^= 0x01;
        EXPECT_EQ(outcome(verify(changed, signature)), "The signature verification failed");
        EXPECT_EQ(outcome(verify(std::string_view(package_).substr(0, package_.size() - 1), signature)),
                  "The signature verification failed");
        EXPECT_EQ(outcome(verify(package_ + "x", signature)), "The signature verification failed");
    }
}

TEST_F(SignatureTest, AnotherKeysSignatureIsRefusedByItsKeyId) {
    // The comment carries the announced version and the package is untouched, so the key is the
    // only thing that differs. The mismatch gets its own message rather than the general
    // verification failure.
    const MinisignKey other(folder_.path(), "other");
    const std::string signature = other.sign(package_file_, "version:1.4.0");
    const auto result = verify(package_, signature);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::SignatureInvalid);
    EXPECT_EQ(result.error().message(),
              "The signature was created with a different key than the one provided");
}

// The trusted comment is covered by the global signature: a version edited
// into it, or the signature line of another release under this comment,
// fails; so does a signature whose key id was edited to the trusted key's.
TEST_F(SignatureTest, EditedSignatureFilesFail) {
    std::string file = key_.sign_file(package_file_, "timestamp:1\tversion:1.3.0");
    const std::size_t comment = file.find("version:1.3.0");
    std::string edited = file;
    // 13 is the length of "version:1.3.0", so just one digit changes. The edited version equals
    // the announced 1.4.0, which means the version comparison would accept it and the refusal has
    // to come from the signature.
    edited.replace(comment, 13, "version:1.4.0");
    EXPECT_EQ(outcome(verify(package_, base64(edited), "1.4.0")), "The signature verification failed");

    brund::test::write_file(folder_ / "other.bin", "another release");
    const std::string other = key_.sign_file(folder_ / "other.bin", "timestamp:1\tversion:1.3.0");
    // Lines count from zero: 0 is the untrusted comment, 1 the signature, 2 the trusted comment, 3
    // the global signature. The swapped line is a valid signature of "another release" and both
    // comments are identical, so only the global signature, which also covers the signature bytes,
    // can expose the swap.
    const std::string swapped = test::with_line(file, 1, test::line_of(other, 1));
    EXPECT_EQ(outcome(verify("another release", base64(swapped), "1.3.0")),
              "The signature verification failed");

    // Another key's signature carrying the trusted key's id (bytes 2 to 9 of both lines).
    const MinisignKey stranger(folder_.path(), "stranger");
    const std::string foreign = stranger.sign_file(package_file_, "version:1.4.0");
    const std::string key_raw = test::unbase64(test::line_of(brund::test::read_file(key_.public_file()), 1));
    std::string sig_raw = test::unbase64(test::line_of(foreign, 1));
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the check keeps the
    // replacement below on the id.
    ASSERT_EQ(sig_raw.size(), 74u);
    // With the trusted id in place the key id comparison passes, so the refusal must come from
    // checking the signature itself against the trusted key.
    sig_raw.replace(2, 8, key_raw.substr(2, 8));
    const std::string forged = test::with_line(foreign, 1, base64(sig_raw));
    EXPECT_EQ(outcome(verify(package_, base64(forged))), "The signature verification failed");
}

TEST_F(SignatureTest, MalformedKeysAndSignaturesHaveTheirTexts) {
    const std::string file = key_.sign_file(package_file_, "version:1.4.0");
    const std::string good_key = key_.public_key();
    std::string algorithm_raw = test::unbase64(test::line_of(file, 1));
    // The first two decoded bytes are the algorithm id; the rest of the signature stays as signed.
    algorithm_raw[0] = 'X';
    algorithm_raw[1] = 'X';
    const std::string unknown_algorithm = test::with_line(file, 1, base64(algorithm_raw));
    // An empty text means that only the error kind is compared.
    struct Case {
        std::string name;
        std::string signature;
        std::string key;
        Kind kind;
        std::string text;
    };
    // For the signature of three lines, rfind starts at size - 2 to skip the final line feed,
    // finds the one ending the third line, and the + 1 keeps it, so just the global signature is
    // cut off. The key of another algorithm has 2 + 40 = 42 bytes, the proper length of a public
    // key, so its algorithm id is the fault that gets reported.
    const std::vector<Case> cases = {
        {"signature not base64", "not base64!", good_key, Kind::Base64Invalid, ""},
        {"signature with a line feed", base64(file) + "\n", good_key, Kind::Base64Invalid, ""},
        {"signature not UTF-8", base64("\xff\xfe"), good_key, Kind::SignatureText, ""},
        {"signature not minisign", base64("hello"), good_key, Kind::SignatureInvalid,
         "Invalid encoding in minisign data"},
        {"signature of three lines", base64(file.substr(0, file.rfind('\n', file.size() - 2) + 1)), good_key,
         Kind::SignatureInvalid, "Invalid encoding in minisign data"},
        {"unknown algorithm", base64(unknown_algorithm), good_key, Kind::SignatureInvalid,
         "This signature algorithm is not supported by this implementation"},
        {"key not minisign", base64(file), base64("untrusted comment: x\nAAAA\n"), Kind::SignatureInvalid,
         "Invalid encoding in minisign data"},
        {"key not base64", base64(file), "%%%%", Kind::Base64Invalid, ""},
        {"key of another algorithm", base64(file),
         base64("untrusted comment: x\n" + base64("EX" + std::string(40, 'k')) + "\n"),
         Kind::SignatureInvalid, "Unexpected signature algorithm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the function directly because the fixture's verify always passes the fixture's own
        // key.
        const auto result = verify_update_signature(bytes_of(package_), c.signature, c.key, "1.4.0", true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(result.error().message(), c.text);
        }
    }
    // The text of an undecodable signature names it as given.
    const auto result =
        verify_update_signature(bytes_of(package_), base64("\xff\xfe"), good_key, "1.4.0", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error().message(),
        "The signature " + base64("\xff\xfe") +
            " could not be decoded, please check if it is a valid base64 string. The signature must be the "
            "contents of the `.sig` file generated by the Vessa bundler, as a string.");
}

TEST_F(SignatureTest, TheSignedVersionMustBeTheAnnouncedOne) {
    const std::string signature = sign("timestamp:1\tfile:norv.AppImage\tversion:1.4.0");
    EXPECT_EQ(outcome(verify(package_, signature, "1.4.0")), "ok");
    // The signature itself is valid here; the refusal comes from comparing the signed version with
    // the announced one.
    EXPECT_EQ(outcome(verify(package_, signature, "1.4.1")),
              "The update was signed for version 1.4.0 but the update endpoint announced version 1.4.1. The "
              "endpoint response may have been tampered with to force installing a different release.");

    // A comment without a version passes only while none is required; with the requirement it
    // fails with a kind of its own, distinct from a differing version.
    const std::string unversioned = sign("timestamp:1\tfile:norv.AppImage");
    EXPECT_EQ(outcome(verify(package_, unversioned, "1.4.0", false)), "ok");
    const auto required = verify(package_, unversioned, "1.4.0", true);
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().kind, Kind::SignedVersionMissing);
}

TEST(CheckSignedVersion, ComparesAsVersionsOrAsWritten) {
    struct Case {
        std::string comment;
        std::string announced;
        bool require;
        std::optional<Kind> failure;  // none: accepted
    };
    // A leading v is forgiven before a version but not before other text: v1.4.0 matches 1.4.0,
    // vnightly does not match nightly. Build metadata counts, so +b1 and +b2 differ. Fields are
    // separated by tabs, so a version after a space belongs to the file field; the name is
    // case-sensitive and the first version field wins. An empty version field still counts as
    // present and differs even when none is required.
    const std::vector<Case> cases = {
        {"timestamp:1\tfile:a.AppImage\tversion:1.4.0", "1.4.0", true, std::nullopt},
        {"version:v1.4.0", "1.4.0", true, std::nullopt},
        {"version:vv1.4.0", "v1.4.0", true, std::nullopt},
        {"version:1.4.0", "1.4.1", true, Kind::SignedVersionDiffers},
        {"version:nightly-7", "1.4.0", true, Kind::SignedVersionDiffers},
        {"version:nightly-7", "nightly-7", true, std::nullopt},
        {"version:vnightly", "nightly", true, Kind::SignedVersionDiffers},
        {"version:1.4.0+b1", "1.4.0+b2", true, Kind::SignedVersionDiffers},
        {"version:1.4.0+b1", "1.4.0+b1", true, std::nullopt},
        {"version:1.4.0-rc.1", "1.4.0", true, Kind::SignedVersionDiffers},
        {"version:", "1.4.0", false, Kind::SignedVersionDiffers},
        {"version:1.4.0\tversion:2.0.0", "1.4.0", true, std::nullopt},
        {"file:a version:1.4.0", "1.4.0", true, Kind::SignedVersionMissing},
        {"Version:1.4.0", "1.4.0", false, std::nullopt},
        {"", "1.4.0", true, Kind::SignedVersionMissing},
        {"timestamp:1", "1.4.0", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment + " / " + c.announced);
        const auto result = check_signed_version(c.comment, c.announced, c.require);
        if (!c.failure) {
            // The streamed message is evaluated only if the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(result) << result.error().message();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *c.failure);
        }
    }
    // The message quotes the signed version as written, with its leading v.
    const auto differs = check_signed_version("version:v1.4.0", "1.4.1", true);
    ASSERT_FALSE(differs);
    EXPECT_EQ(differs.error().message(),
              "The update was signed for version v1.4.0 but the update endpoint announced version 1.4.1. The "
              "endpoint response may have been tampered with to force installing a different release.");
}

TEST(DecodeBase64Text, AcceptsOnlyCanonicalStandardBase64) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;  // none: Base64Invalid
    };
    // Leftover bits must be zero: Q is 16 (010000) and R is 17 (010001), so QQ== gives the byte
    // 01000001, "A", with 0000 left, while QR== gives the same byte with 0001 left and is refused.
    // Each text thus has one accepted spelling. Whitespace and padding before the end are refused
    // as well.
    const std::vector<Case> cases = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"Pz8/", "???"},
        {"Pj4+", ">>>"},
        {"QR==", std::nullopt},  // bits left over
        {"QUJ=", std::nullopt},  // bits left over
        {"QQ", std::nullopt},    // no padding
        {"QQ=", std::nullopt},   // short padding
        {"Q===", std::nullopt},  // too much padding
        {"QQ==QQ==", std::nullopt},
        {"=QUJ", std::nullopt},
        {"Pz8_", std::nullopt},  // URL-safe alphabet
        {"Pj4-", std::nullopt},
        {"QUJD\n", std::nullopt},
        {" QUJD", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = decode_base64_text(c.text);
        if (c.decoded) {
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(*result, *c.decoded);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, Kind::Base64Invalid);
            EXPECT_FALSE(result.error().message().empty());
        }
    }
}

}  // namespace
}  // namespace norv::updater
