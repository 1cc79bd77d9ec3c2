/*
 * Pins what build_app_context() hands to the rest of the program: its identity and version, the
 * updater settings and the embedded window icon. The updater test follows the public key through
 * two layers, since the setting is Base64 around a small text file whose second line is Base64
 * again, and decode_base64 opens both. The ASSERT lines guard sizes and results that later lines
 * index or dereference, so they have to stay ahead of them.
 */
#include "norv-app/shell/app_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "brund-json/json.h"
#include "norv-app/lifecycle/update_service.h"
#include "norv-app/lifecycle/updater_config.h"

namespace norv {
namespace {

std::string decode_base64(std::string_view text) {
    // Decoding fills three quarters of the text's length at most, so a buffer as long as the text
    // is large enough; the returned length trims it.
    std::string out(text.size(), '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Text that cannot be decoded gives -1. The empty result then fails the caller's newline or
    // size check.
    if (length < 0) return {};
    out.resize(static_cast<std::size_t>(length));
    // EVP_DecodeBlock counts padding as zero bytes, so one byte is dropped for each '='. "TWE="
    // decodes to three bytes and ends as the two of "Ma".
    while (text.ends_with('=')) {
        text.remove_suffix(1);
        out.pop_back();
    }
    return out;
}

TEST(AppContext, names_the_program_and_its_version) {
    const AppContext context = build_app_context();
    EXPECT_EQ(context.config.identifier, "app.norv.desktop");
    EXPECT_EQ(context.config.version, "0.19.5");
    EXPECT_EQ(context.config.development_url, "http://localhost:1420/");
    EXPECT_TRUE(context.config.windows.empty());
    EXPECT_FALSE(context.config.gtk_application_id);
    EXPECT_EQ(context.package.name, "norv");
    EXPECT_EQ(context.package.package_name, "norv-app");
    EXPECT_EQ(context.package.version.major, 0u);
    EXPECT_EQ(context.package.version.minor, 19u);
    EXPECT_EQ(context.package.version.patch, 5u);
    EXPECT_TRUE(context.package.version.pre_release.empty());
    EXPECT_TRUE(context.package.version.build.empty());
    EXPECT_EQ(context.package.description.size(), 105u);
    EXPECT_EQ(context.config.external_programs,
              (std::vector<std::string>{"binaries/brund-mcp", "binaries/norv-brund-ai-runtime",
                                        "binaries/norv-brund-llama-server"}));
}

TEST(AppContext, the_updater_settings_read_as_a_configured_updater_that_needs_signed_versions) {
    const AppContext context = build_app_context();
    ASSERT_EQ(context.config.component_settings.size(), 2u);
    ASSERT_TRUE(context.config.component_settings.contains("deep-link"));
    EXPECT_TRUE(updater_configured(context.config.component_settings));

    const auto& updater = context.config.component_settings.at("updater");
    auto config = updater::read_updater_config(updater);
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->require_signed_version);
    ASSERT_EQ(config->endpoints.size(), 1u);
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
    // Read from the raw JSON, because the placeholders must still be unfilled in the built
    // context.
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/{{target}}-{{arch}}/latest.json"));
    EXPECT_TRUE(updater::check_endpoint_schemes(*config));

    // One line of Base64 holding a minisign key file: a comment naming the
    // key id, then the Ed25519 key line.
    ASSERT_EQ(config->pubkey.size(), 152u);
    const std::string file = decode_base64(config->pubkey);
    const auto newline = file.find('\n');
    // Without this stop, npos + 1 would wrap to 0 and the key would be cut from the comment line.
    ASSERT_NE(newline, std::string::npos);
    const std::string comment = file.substr(0, newline);
    EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key ")) << comment;
    // 56 characters without padding give 56 / 4 * 3 = 42 bytes: two for the algorithm, eight for
    // the key id and 32 for the key.
    const std::string key = decode_base64(std::string_view(file).substr(newline + 1, 56));
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    EXPECT_EQ(file.back(), '\n');
}

// Its pixels are checked where they are decoded (the shell's window tests);
// here, that the build embedded the 32-pixel RGBA file whole.
TEST(AppContext, the_default_window_icon_is_a_whole_32_pixel_png_with_alpha) {
    // The context is a temporary that ends with this statement, so the icon bytes must live
    // outside it for the span to stay valid.
    const std::span<const std::uint8_t> icon = build_app_context().default_window_icon;
    // The signature takes 8 bytes and the IHDR chunk 25, so a PNG with image data is longer than
    // 33. The fixed offsets below rely on this.
    ASSERT_GT(icon.size(), 33u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), icon.begin()));
    const auto big_endian = [&](std::size_t at) {
        // Widening each byte first keeps the shift by 24 out of signed int. The bytes 0, 0, 0, 32
        // give 32.
        return std::uint32_t{icon[at]} << 24 | std::uint32_t{icon[at + 1]} << 16 |
               std::uint32_t{icon[at + 2]} << 8 | icon[at + 3];
    };
    EXPECT_EQ(std::string(icon.begin() + 12, icon.begin() + 16), "IHDR");
    EXPECT_EQ(big_endian(16), 32u);
    EXPECT_EQ(big_endian(20), 32u);
    EXPECT_EQ(icon[24], 8) << "bit depth";
    EXPECT_EQ(icon[25], 6) << "colour type: RGB with alpha";
    const std::uint8_t end[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_TRUE(std::equal(std::begin(end), std::end(end), icon.end() - 8)) << "cut short";
}

}  // namespace
}  // namespace norv
