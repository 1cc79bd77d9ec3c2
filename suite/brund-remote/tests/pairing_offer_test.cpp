/*
 * Follows a pairing offer from its creation to the QR image shown for it. Offers are made with
 * fresh ids and keys, turned into a link that carries the usable addresses, and the link is drawn
 * as an SVG. A fixed offer makes the link predictable, and an external reader, where installed,
 * confirms that the image gives the link back. Two smaller checks cover the file that switches the
 * feature off and the hex encoder used for ids.
 */
#include "brund-remote/pairing_offer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "brund-test/temp_dir.h"

namespace brund::remote {
namespace {

namespace fs = std::filesystem;

// The values are picked to exercise the encoders. Bytes of i * 17 read as 0011..ff in hex, and the
// key starts ff fc f9, which is "__z5" in URL-safe base64 and so shows the underscore. The name
// holds an apostrophe, a space, a colon and a non-ASCII letter.
PendingPairing fixed_offer() {
    PendingPairing offer;
    offer.name = "Anna's Laptop: büro";
    for (std::uint8_t i = 0; i < 16; ++i) offer.id[i] = static_cast<std::uint8_t>(i * 17);
    for (std::uint8_t i = 0; i < 32; ++i) offer.qr_key[i] = static_cast<std::uint8_t>(255 - i * 3);
    offer.expires_at = 1767000600;
    offer.app = RemoteApp::Norv;
    return offer;
}

// What zbarimg reads from the image, or why it could not.
std::string decoded(const std::string& svg) {
    const brund::test::TempDir dir;
    brund::test::write_file(dir / "code.svg", svg);
    // All symbologies are turned off before QR is turned on, so no other kind of code can be read
    // from the image. Errors are discarded; a failed read gives an empty text, which doesn't equal
    // the link.
    const std::string command =
        "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + (dir / "code.svg").string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    // zbarimg ends its output with a line feed that isn't part of the code.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(PairingOffer, IdsAndKeysAreFreshAndTheOfferRunsTenMinutes) {
    std::set<std::string> ids;
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        const auto offer = pending_pairing_new("Desk", RemoteApp::Norv, 1000);
        // 1000 + 600 seconds.
        EXPECT_EQ(offer.expires_at, 1600);
        ids.insert(hex_encode(offer.id));
        keys.insert(hex_encode(offer.qr_key));
    }
    // A set drops duplicates, so a repeated id or key would leave fewer than 20.
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(keys.size(), 20u);
    EXPECT_TRUE(std::regex_match(*ids.begin(), std::regex("[0-9a-f]{32}")));
}

TEST(PairingOffer, TheUrlCarriesTheOfferFormEncodedWithThePrivateAddressesOnly) {
    const SocketAddressV4 addresses[] = {
        {{192, 168, 1, 20}, 47001},  // offered
        {{10, 0, 0, 5}, 47001},      // offered
        {{8, 8, 8, 8}, 47001},       // public: left out
        {{192, 168, 1, 21}, 80},     // a port below 1024: left out
        {{100, 64, 0, 1}, 50000},    // carrier-grade NAT range: offered
        {{100, 128, 0, 1}, 50000},   // just outside it
        {{172, 31, 9, 9}, 2000},     // offered
        {{172, 32, 0, 1}, 2000},     // just outside 172.16/12
    };
    // Addresses keep their order, and each becomes its own addr parameter with the colon written
    // as %3A.
    EXPECT_EQ(pairing_qr_url(fixed_offer(), addresses),
              "brund-remote://pair?v=2&app=norv&name=Anna%27s+Laptop%3A+b%C3%BCro"
              "&id=00112233445566778899aabbccddeeff&key=__z59vPw7ern5OHe29jV0s_MycbDwL26t7SxrquopaI"
              "&exp=1767000600&addr=192.168.1.20%3A47001&addr=10.0.0.5%3A47001&addr=100.64.0.1%3A50000"
              "&addr=172.31.9.9%3A2000");
    // Without addresses the parameter is missing, not empty.
    EXPECT_EQ(pairing_qr_url(fixed_offer(), {}).find("addr="), std::string::npos);
}

TEST(PairingOffer, TheSvgIsAQrCodeThatReadsBackAsTheUrl) {
    if (!fs::exists("/usr/bin/zbarimg")) GTEST_SKIP() << "zbar-tools are not installed";
    const SocketAddressV4 address[] = {{{192, 168, 178, 40}, 47001}};
    const std::string url = pairing_qr_url(fixed_offer(), address);
    auto svg = pairing_qr_svg(url);
    ASSERT_TRUE(svg) << svg.error();
    EXPECT_TRUE(svg->starts_with("<?xml version=\"1.0\" standalone=\"yes\"?><svg ")) << *svg;
    EXPECT_EQ(decoded(*svg), url);
}

TEST(PairingOffer, TheImageIsAtLeast256PixelsWithAFourModuleQuietZone) {
    // Short texts give version 1 (21 modules): 29 modules with the quiet
    // zone, 9 pixels each, 261 pixels.
    auto small = pairing_qr_svg("x");
    ASSERT_TRUE(small);
    EXPECT_NE(small->find("width=\"261\" height=\"261\" viewBox=\"0 0 261 261\""), std::string::npos)
        << *small;
    // The first dark module is the finder pattern's corner at (4, 4).
    EXPECT_NE(small->find("d=\"M36 36h9v9H36V36"), std::string::npos);
    // The pairing link needs a larger symbol; the side stays a multiple of
    // the module size and at least 256.
    auto large = pairing_qr_svg(pairing_qr_url(fixed_offer(), {}));
    ASSERT_TRUE(large);
    std::smatch size;
    ASSERT_TRUE(std::regex_search(*large, size, std::regex("width=\"(\\d+)\"")));
    const int pixels = std::stoi(size[1]);
    EXPECT_GE(pixels, 256);
    // The side is the smallest multiple of the module count that reaches 256, so it exceeds 255 by
    // at most that count. The bound therefore holds for symbols of up to 57 modules with the quiet
    // zone, which is version 8 (49 + 8).
    EXPECT_LT(pixels, 256 + 57);
}

TEST(PairingOffer, ATextTooLongForAnySymbolIsRefused) {
    // The largest QR symbol holds 2953 bytes, and lower-case letters can't use a denser mode.
    EXPECT_EQ(pairing_qr_svg(std::string(4000, 'a')), std::unexpected(std::string("data too long")));
}

// The default is on, even without the folder. A directory of that name changes nothing, while a
// link to a regular file counts as one. Each stage removes the last entry first, because they
// share the name.
TEST(RemoteSwitch, OnlyARegularFileNamedDisabledSwitchesTheCompanionOff) {
    const brund::test::TempDir dir;
    EXPECT_TRUE(remote_enabled(dir.path()));
    EXPECT_TRUE(remote_enabled(dir / "missing-folder"));
    fs::create_directory(dir / "disabled");
    EXPECT_TRUE(remote_enabled(dir.path()));
    fs::remove(dir / "disabled");
    brund::test::write_file(dir / "target", "");
    fs::create_symlink(dir / "target", dir / "disabled");
    EXPECT_FALSE(remote_enabled(dir.path()));
    fs::remove(dir / "disabled");
    brund::test::write_file(dir / "disabled", "");
    EXPECT_FALSE(remote_enabled(dir.path()));
}

TEST(HexEncode, TwoLowerCaseDigitsPerByte) {
    // 0x00 and 0x0f show that leading zeros are kept.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_encode(bytes), "000fa0ff");
    EXPECT_EQ(hex_encode({}), "");
}

}  // namespace
}  // namespace brund::remote
