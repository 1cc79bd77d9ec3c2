/*
 * Checks the compiled-in asset tables against the folders they stand for. The fixture table and
 * the embedded page are compared with the files on disk: keys must match the relative paths, and
 * stored streams must decompress to the file's bytes. Two helpers build the expected values, one
 * listing a folder as keys and one hashing a script the way a content security policy names it.
 * Other tests damage a copy of the fixture table, or compare the script and inline hash lists with
 * hashes computed here from the plain text.
 */
#include "norv-web/asset_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace norv::web {
const EmbeddedAssetTable& fixture_asset_table();
}

namespace {

using namespace norv::web;
namespace fs = std::filesystem;

// Every file below `folder` as its asset key.
std::set<std::string> keys_below(const fs::path& folder) {
    // A set, so the order in which the directory is walked does not matter and the size can be
    // compared with the number of table entries.
    std::set<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // generic_string gives forward slashes on every platform. A file assets/app.js below
            // the folder becomes "/assets/app.js".
            keys.insert("/" + fs::relative(entry.path(), folder).generic_string());
        }
    }
    return keys;
}

// Gives the quoted source form of a content security policy: SHA-256 in base64 between 'sha256-
// and a closing quote. The 32 digest bytes encode to 44 characters plus a NUL, which fits the 64
// byte buffer.
std::string script_hash(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char base64[64] = {};
    int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
    // EVP_EncodeBlock returns the length without its terminating NUL, so the string ends at the
    // base64 padding.
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length)) + "'";
}

TEST(EmbeddedAssets, EveryFileOfTheFolderIsFoundAndDecompressesToItsBytes) {
    struct Table {
        const EmbeddedAssetTable& table;
        const char* folder;
    };
    for (const Table& t : {Table{fixture_asset_table(), NORV_FIXTURE_ASSETS},
                           Table{embedded_asset_table(), NORV_PLACEHOLDER_ASSETS}}) {
        SCOPED_TRACE(t.folder);
        std::set<std::string> keys = keys_below(t.folder);
        // Equal counts, together with finding each key below, also prove that the table holds no
        // entry without a file.
        ASSERT_EQ(t.table.entries.size(), keys.size());
        for (const std::string& key : keys) {
            SCOPED_TRACE(key);
            const EmbeddedAsset* asset = t.table.find(key);
            ASSERT_NE(asset, nullptr);
            EXPECT_EQ(asset->key, key);
            std::optional<std::string> plain = t.table.lookup(key);
            ASSERT_TRUE(plain.has_value());
            // HTML is left out of the byte comparison because the table stores it with empty
            // attributes spelled out, so it may differ from the file.
            if (!key.ends_with(".html")) {
                // The leading slash is cut because joining a path with an absolute one would drop
                // the folder.
                EXPECT_EQ(*plain, brund::test::read_file(fs::path(t.folder) / key.substr(1)));
            }
        }
    }
}

// Lookup is by exact key: case, a trailing slash, a missing extension or a doubled slash each make
// a different key, and directories have none. The last check passes the length 12 explicitly, so
// the view holds the 11 characters of "/index.html" and the NUL after them.
TEST(EmbeddedAssets, AbsentKeysAreNotFound) {
    const EmbeddedAssetTable& table = fixture_asset_table();
    for (const char* key :
         {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/assets/app.js ",
          "/assets/app", "/assets", "/assets/", "//index.html", "/assets/fonts/noise.woff", "/docs/index"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(table.find(key), nullptr);
        EXPECT_FALSE(table.lookup(key).has_value());
    }
    // A key with a NUL inside is another key.
    EXPECT_EQ(table.find(std::string_view("/index.html\0", 12)), nullptr);
}

TEST(EmbeddedAssets, AStreamThatDoesNotDecompressToItsSizeGivesNothing) {
    const EmbeddedAssetTable& fixture = fixture_asset_table();
    const EmbeddedAsset* css = fixture.find("/assets/app.css");
    ASSERT_NE(css, nullptr);
    // One byte short of the real stream, so decompression starts well and then runs out of input.
    std::vector<unsigned char> truncated(css->compressed.begin(), css->compressed.end() - 1);
    std::vector<unsigned char> garbage(css->compressed.size(), 0xff);
    struct Case {
        const char* label;
        std::span<const unsigned char> bytes;
        std::size_t plain_size;
    };
    // The first two cases spoil the stream and keep the recorded size. The last two keep the good
    // stream and move the recorded size by one in either direction, so the size has to match
    // exactly.
    for (const Case& c :
         {Case{"truncated", truncated, css->plain_size}, Case{"garbage", garbage, css->plain_size},
          Case{"longer than recorded", css->compressed, css->plain_size - 1},
          Case{"shorter than recorded", css->compressed, css->plain_size + 1}}) {
        SCOPED_TRACE(c.label);
        std::vector<EmbeddedAsset> entries(fixture.entries.begin(), fixture.entries.end());
        for (EmbeddedAsset& entry : entries) {
            if (entry.key == css->key) {
                // The entry views these bytes and does not own them, so truncated and garbage have
                // to outlive the lookups below.
                entry.compressed = c.bytes;
                entry.plain_size = c.plain_size;
            }
        }
        EmbeddedAssetTable table = fixture;
        table.entries = entries;
        EXPECT_FALSE(table.lookup("/assets/app.css").has_value());
        // A damaged entry must not affect the others in the same table.
        EXPECT_TRUE(table.lookup("/assets/app.js").has_value());
    }
}

TEST(EmbeddedAssets, ScriptHashesAreOfThePlainScriptsInStoredOrder) {
    const EmbeddedAssetTable& table = fixture_asset_table();
    std::vector<std::string> expected;
    // Walking the entries in table order makes expected follow the stored order, which the hash
    // list has to keep.
    for (const EmbeddedAsset& entry : table.entries) {
        if (entry.key.ends_with(".js") || entry.key.ends_with(".mjs")) {
            expected.push_back(script_hash(
                brund::test::read_file(fs::path(NORV_FIXTURE_ASSETS) / std::string(entry.key.substr(1)))));
        }
    }
    // Both sizes are asserted before the lists are indexed.
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(table.script_hashes.size(), 2u);
    EXPECT_EQ(table.script_hashes[0], expected[0]);
    EXPECT_EQ(table.script_hashes[1], expected[1]);
    // The embedded page: one hash per script it holds, in the same order.
    const EmbeddedAssetTable& page = embedded_asset_table();
    std::vector<std::string> page_scripts;
    for (const EmbeddedAsset& entry : page.entries) {
        if (entry.key.ends_with(".js") || entry.key.ends_with(".mjs")) {
            const auto text = page.lookup(entry.key);
            ASSERT_TRUE(text) << entry.key;
            page_scripts.push_back(script_hash(*text));
        }
    }
    // Without this, two empty lists would compare equal and the check below would prove nothing.
    ASSERT_FALSE(page_scripts.empty());
    EXPECT_EQ(std::vector<std::string>(page.script_hashes.begin(), page.script_hashes.end()), page_scripts);
}

TEST(EmbeddedAssets, HtmlIsStoredWithEmptyAttributesSpelledOutAndItsInlineScriptsHashed) {
    const EmbeddedAssetTable& table = fixture_asset_table();
    // Bare crossorigin and hidden appear as ="" here, while unquoted values such as rel=stylesheet
    // stay unquoted. A failed lookup is an empty optional, which compares unequal to the text.
    EXPECT_EQ(table.lookup("/index.html"),
              "<!DOCTYPE html><html lang=\"en\"><head>\n"
              "    <meta charset=\"UTF-8\">\n"
              "    <title>fixture</title>\n"
              "    <script type=\"module\" crossorigin=\"\" src=\"/assets/app.js\"></script>\n"
              "    <script>window.fixture = 1;</script>\n"
              "    <link rel=stylesheet crossorigin=\"\" href=\"/assets/app.css\">\n"
              "  </head>\n"
              "  <body><div id=\"app\" hidden=\"\"></div><br><img alt=a/></body>\n"
              "</html>\n");
    // The page has two script elements but one inline hash: the one with a src has no text of its
    // own to hash.
    std::span<const std::string_view> inline_hashes = table.inline_hashes_of("/index.html");
    ASSERT_EQ(inline_hashes.size(), 1u);
    EXPECT_EQ(inline_hashes[0], script_hash("window.fixture = 1;"));
    EXPECT_TRUE(table.inline_hashes_of("/docs/index.html").empty());
    EXPECT_TRUE(table.inline_hashes_of("/assets/app.js").empty());

    // The embedded page: no inline script, one script and one stylesheet,
    // both with the empty crossorigin spelled out.
    const EmbeddedAssetTable& page = embedded_asset_table();
    std::optional<std::string> html = page.lookup("/index.html");
    ASSERT_TRUE(html.has_value());
    EXPECT_TRUE(page.inline_hashes_of("/index.html").empty());
    auto count = [&](std::string_view part) {
        std::size_t n = 0;
        // The search resumes one character after the last hit and ends when find returns npos.
        for (std::size_t at = html->find(part); at != std::string::npos; at = html->find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("<script"), 1u);
    EXPECT_EQ(count("<link rel=\"stylesheet\""), 1u);
    // One on the script and one on the stylesheet link.
    EXPECT_EQ(count("crossorigin=\"\""), 2u);
}

}  // namespace
