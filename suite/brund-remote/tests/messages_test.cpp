/*
 * Checks the wire form of the messages: four bytes of header length, a JSON header whose "t" key
 * names the kind, then a raw body. Messages are encoded and compared as exact text, then decoded
 * and compared as values. Hand-built payloads cover what the encoder never writes, both the
 * malformed headers that must be refused with a set wording and the looser ones that must be
 * accepted. The last tests cover two helpers beside the format, the chunk count of an item and the
 * cleaning of display names.
 */
#include "brund-remote/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brund::remote {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A payload with the given header text and body, built by hand.
std::vector<std::uint8_t> payload(std::string_view header, std::string_view body = {}) {
    // The length is written high byte first and counts the header alone. {"t":"bye"} has 11 bytes
    // and gives 00 00 00 0b. Building it here rather than with msg_encode lets a test send headers
    // that no message would produce.
    const auto n = static_cast<std::uint32_t>(header.size());
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Drops the four length bytes and takes all the rest as header, so it is right only for a message
// encoded with an empty body. The input must hold at least four bytes.
std::string header_of(const std::vector<std::uint8_t>& encoded) {
    return std::string(encoded.begin() + 4, encoded.end());
}

// The error text with the reader's position cut off.
std::string reason_of(std::string_view header) {
    const auto decoded = msg_decode(payload(header));
    // A header that decodes by mistake gives a text that matches no expected reason, so the
    // failure shows which kind it was read as.
    if (decoded) return "decoded as " + std::string(msg_kind_name(decoded->message));
    // Searching from the end finds the reader's own suffix even if the quoted input holds the same
    // words. Without a suffix, rfind gives npos and substr keeps the whole text.
    const auto at = decoded.error().rfind(" at line ");
    return decoded.error().substr(0, at);
}

// Lower case with hyphens is the form that the reader turns other spellings of a UUID into, so the
// tests compare against this one.
const std::string item_id = "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";

TEST(CompanionMessages, EncodesEachKindWithItsKeysInOrderAndNullsForEmptyOptionals) {
    // The missing name hint must appear as null in the offer below, and the negative time must
    // keep its sign.
    ItemMeta item{item_id, ItemKind::TimeEntry, -5, 70000, std::string(64, 'a'), std::nullopt};
    const struct {
        Msg message;
        std::string json;
    } cases[] = {
        {msg::Welcome{RemoteApp::Norv,
                      "Büro \"A\"\n\x01",
                      1767000000,
                      true,
                      std::nullopt,
                      {RemoteApp::Sorle, RemoteApp::Norv},
                      {{RemoteApp::Sorle, 47001}, {RemoteApp::Norv, 65535}}},
         R"({"t":"welcome","app":"norv","desktop_name":"Büro \"A\"\n\u0001","desktop_time":1767000000,)"
         R"("claim_required":true,"refused":null,"apps":["sorle","norv"],"ports":[["sorle",47001],["norv",65535]]})"},
        {msg::Welcome{RemoteApp::Wesk, "d", -1, false, RefuseReason::QrExpired, {}, {}},
         R"({"t":"welcome","app":"wesk","desktop_name":"d","desktop_time":-1,"claim_required":false,)"
         R"("refused":"qr_expired","apps":[],"ports":[]})"},
        {msg::Claim{"Pixel\\7"}, R"({"t":"claim","device_name":"Pixel\\7"})"},
        {msg::NewKey{"abc-_"}, R"({"t":"new_key","key":"abc-_"})"},
        {msg::KeyStored{}, R"({"t":"key_stored"})"},
        {msg::Refused{RefuseReason::AlreadyClaimed}, R"({"t":"refused","reason":"already_claimed"})"},
        {msg::Offer{item}, R"({"t":"offer","item":{"item_id":")" + item_id +
                               R"(","kind":"time_entry","created_at":-5,)"
                               R"("plain_len":70000,"sha256":")" +
                               std::string(64, 'a') + R"(","name_hint":null}})"},
        {msg::Need{item_id, 4294967295u}, R"({"t":"need","item_id":")" + item_id + R"(","from":4294967295})"},
        {msg::Chunk{item_id, 0}, R"({"t":"chunk","item_id":")" + item_id + R"(","index":0})"},
        {msg::Delivered{item_id}, R"({"t":"delivered","item_id":")" + item_id + R"("})"},
        {msg::Rejected{item_id, "rejected.corrupt"},
         R"({"t":"rejected","item_id":")" + item_id + R"(","reason":"rejected.corrupt"})"},
        {msg::Later{item_id, LaterCode::NoSpace},
         R"({"t":"later","item_id":")" + item_id + R"(","code":"no_space"})"},
        {msg::CatalogRequest{}, R"({"t":"catalog_request","have":null})"},
        {msg::CatalogRequest{-9223372036854775807 - 1},
         R"({"t":"catalog_request","have":-9223372036854775808})"},
        {msg::Catalog{17, 3}, R"({"t":"catalog","generated_at":17,"parts":3})"},
        {msg::CatalogPart{2}, R"({"t":"catalog_part","index":2})"},
        {msg::CatalogUnchanged{}, R"({"t":"catalog_unchanged"})"},
        {msg::Bye{}, R"({"t":"bye"})"},
        {msg::Revoke{}, R"({"t":"revoke"})"},
    };
    for (const auto& c : cases) {
        const auto encoded = msg_encode(c.message, {});
        EXPECT_EQ(header_of(encoded), c.json);
        // An ASSERT, because the next lines index the first four bytes.
        ASSERT_GE(encoded.size(), 4u);
        // Widening to 32 unsigned bits comes before the shift, since a plain uint8_t would be
        // promoted to signed int and a high first byte would reach its sign bit.
        const std::uint32_t n = (std::uint32_t{encoded[0]} << 24) | (std::uint32_t{encoded[1]} << 16) |
                                (std::uint32_t{encoded[2]} << 8) | encoded[3];
        EXPECT_EQ(n, c.json.size());
        // And back, with a body behind it.
        const auto with_body = msg_encode(c.message, bytes("\x00\xff body"));
        const auto decoded = msg_decode(with_body);
        ASSERT_TRUE(decoded) << decoded.error();
        // Comparing the whole message, not its JSON, shows that no field is lost or changed on the
        // way through the text.
        EXPECT_EQ(decoded->message, c.message) << c.json;
        EXPECT_EQ(decoded->body, bytes("\x00\xff body"));
    }
}

TEST(CompanionMessages, ShortAndTruncatedPayloadsAreRefused) {
    // Lengths 0 to 3 can't hold the length prefix, and they share one error.
    for (std::size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(msg_decode(std::vector<std::uint8_t>(n, 0)).error(), "short message");
    }
    // The prefix still says 11 but 10 bytes follow. The length is checked before the JSON is read,
    // so the error is about the size and not the syntax.
    auto cut = payload(R"({"t":"bye"})");
    cut.pop_back();
    EXPECT_EQ(msg_decode(cut).error(), "truncated header");
    // The largest length that fits the prefix, with one byte behind it. In 32-bit arithmetic 4 +
    // 4294967295 wraps to 3, which would pass for shorter than these 5 bytes, so the bounds check
    // must not wrap.
    EXPECT_EQ(msg_decode(std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff, '{'}).error(), "truncated header");
    // A length of zero is a complete header as far as sizes go, so the refusal comes from the JSON
    // reader and carries a position.
    const auto empty = msg_decode(payload(""));
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("bad header: ")) << empty.error();
    EXPECT_NE(empty.error().find(" at line 1 column"), std::string::npos) << empty.error();
}

TEST(CompanionMessages, HeaderRulesGiveTheirDescriptions) {
    // The unknown-kind error lists the kinds in this fixed order. A new kind, or a change of
    // order, alters the error text and has to be repeated here.
    const std::string all =
        "one of `welcome`, `claim`, `new_key`, `key_stored`, `refused`, `offer`, `need`, `chunk`, "
        "`delivered`, "
        "`rejected`, `later`, `catalog_request`, `catalog`, `catalog_part`, `catalog_unchanged`, `bye`, "
        "`revoke`";
    // The number rows sit one past the limit: 4294967296 is 2^32 and 65536 is 2^16. 1.0 is refused
    // for its type although its value is whole. The last row nests 128 arrays inside the object,
    // 129 levels in all, and is refused even though "x" is a key the message doesn't know.
    const struct {
        std::string header;
        std::string reason;
    } cases[] = {
        {"{}", "bad header: missing field `t`"},
        {R"({"t":"bye","t":"bye"})", "bad header: duplicate field `t`"},
        {R"({"t":"Bye"})", "bad header: unknown variant `Bye`, expected " + all},
        {R"("bye")", "bad header: invalid type: string \"bye\", expected internally tagged enum Msg"},
        {"7", "bad header: invalid type: integer `7`, expected internally tagged enum Msg"},
        {"null", "bad header: invalid type: null, expected internally tagged enum Msg"},
        {R"({"t":"later","item_id":")" + item_id + R"(","code":"soon"})",
         "bad header: unknown variant `soon`, expected one of `busy`, `not_ready`, `read_only`, `no_space`"},
        {R"({"t":"need","item_id":")" + item_id + R"(","from":4294967296})",
         "bad header: invalid value: integer `4294967296`, expected u32"},
        {R"({"t":"need","item_id":")" + item_id + R"(","from":-1})",
         "bad header: invalid value: integer `-1`, expected u32"},
        {R"({"t":"chunk","item_id":")" + item_id + R"(","index":1.0})",
         "bad header: invalid type: floating point `1.0`, expected u32"},
        {R"({"t":"need","item_id":")" + item_id + R"("})", "bad header: missing field `from`"},
        {R"({"t":"need","item_id":")" + item_id + R"(","from":1,"from":2})",
         "bad header: duplicate field `from`"},
        {R"({"t":"delivered","item_id":"not-a-uuid"})", "bad header: UUID parsing failed"},
        {R"({"t":"welcome","app":"norv","desktop_name":"d","desktop_time":1,"claim_required":1})",
         "bad header: invalid type: integer `1`, expected a boolean"},
        {R"({"t":"welcome","app":"norv","desktop_name":"d","desktop_time":1,"claim_required":true,)"
         R"("ports":[["norv",65536]]})",
         "bad header: invalid value: integer `65536`, expected u16"},
        {R"({"t":"welcome","app":"norv","desktop_name":"d","desktop_time":1,"claim_required":true,)"
         R"("ports":[["norv"]]})",
         "bad header: invalid length 1, expected a tuple of size 2"},
        {R"({"t":"offer","item":{"item_id":")" + item_id +
             R"(","kind":"receipt","created_at":1,"sha256":"x"}})",
         "bad header: missing field `plain_len`"},
        {R"({"t":"bye"} x)", "bad header: trailing characters"},
        {R"({"t":"bye","x":)" + std::string(128, '[') + std::string(128, ']') + "}",
         "bad header: recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        // Only the start is compared, so a reason may go on with detail that the table leaves out,
        // as after "UUID parsing failed".
        EXPECT_TRUE(reason_of(c.header).starts_with(c.reason))
            << c.header << "\n  gave " << reason_of(c.header);
    }
}

TEST(CompanionMessages, ReaderTakesWhatTheWriterNeverProduces) {
    // The kind may come after other keys, unknown keys are skipped at the top level and inside an
    // item, and white space may follow the object. Optional fields and lists may be missing, with
    // the same result as null or empty. UUIDs in upper case, without hyphens, in braces or with a
    // urn:uuid: prefix all become the plain form. The reader doesn't check the form of sha256:
    // "AB" and an empty text come through unchanged.
    const struct {
        std::string header;
        Msg expected;
    } cases[] = {
        {R"({"item_id":")" + item_id + R"(","t":"delivered"})", msg::Delivered{item_id}},
        {R"({"t":"bye","extra":{"deep":[1,{"t":"x"}]},"more":null})", msg::Bye{}},
        {R"({"t":"welcome","app":"norv","desktop_name":"d","desktop_time":1,"claim_required":false})",
         msg::Welcome{RemoteApp::Norv, "d", 1, false, std::nullopt, {}, {}}},
        {R"({"t":"welcome","app":"norv","desktop_name":"d","desktop_time":1,"claim_required":false,"refused":null})",
         msg::Welcome{RemoteApp::Norv, "d", 1, false, std::nullopt, {}, {}}},
        {R"({"t":"catalog_request"})", msg::CatalogRequest{}},
        {R"({"t":"catalog_request","have":null})", msg::CatalogRequest{}},
        {R"({"t":"delivered","item_id":"0F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A"})", msg::Delivered{item_id}},
        {R"({"t":"delivered","item_id":"0f8e7d6c5b4a439281706f5e4d3c2b1a"})", msg::Delivered{item_id}},
        {R"({"t":"delivered","item_id":"{0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a}"})", msg::Delivered{item_id}},
        {R"({"t":"delivered","item_id":"URN:uuid:0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a"})",
         msg::Delivered{item_id}},
        {R"({"t":"offer","item":{"x":[1],"item_id":")" + item_id +
             R"(","kind":"recording","created_at":-3,"plain_len":18446744073709551615,"sha256":"AB"}})",
         msg::Offer{{item_id, ItemKind::Recording, -3, 18446744073709551615u, "AB", std::nullopt}}},
        {R"({"t":"offer","item":{"item_id":")" + item_id +
             R"(","kind":"receipt","created_at":0,"plain_len":0,"sha256":"","name_hint":"n"}})",
         msg::Offer{{item_id, ItemKind::Receipt, 0, 0, "", std::string("n")}}},
        {"{\"t\":\"bye\"} \t\r\n", msg::Bye{}},
        // 128 levels in all, the object counting as the first.
        {R"({"t":"bye","x":)" + std::string(127, '[') + std::string(127, ']') + "}", msg::Bye{}},
    };
    for (const auto& c : cases) {
        // The length prefix ends the header, so "tail" goes to the body and isn't taken for
        // trailing characters after the JSON.
        const auto decoded = msg_decode(payload(c.header, "tail"));
        ASSERT_TRUE(decoded) << c.header << ": " << decoded.error();
        EXPECT_EQ(decoded->message, c.expected) << c.header;
        EXPECT_EQ(decoded->body, bytes("tail"));
    }
    // A request read without `have` is written back with it set to null.
    const auto request = msg_decode(payload(R"({"t":"catalog_request"})"));
    ASSERT_TRUE(request);
    EXPECT_EQ(header_of(msg_encode(request->message, {})), R"({"t":"catalog_request","have":null})");
}

TEST(CompanionMessages, ChunkCountsFollowTheLength) {
    // A chunk holds 32768 bytes and a part chunk counts as a whole one, so 32769 bytes need 2. An
    // empty item still has one chunk. The last row is 4294967295 * 32768, the longest item whose
    // count fits 32 bits.
    const struct {
        std::uint64_t plain_len;
        std::uint32_t chunks;
    } cases[] = {{0, 1},     {1, 1},     {32767, 1}, {32768, 1},
                 {32769, 2}, {65536, 2}, {65537, 3}, {140737488322560u, 4294967295u}};
    for (const auto& c : cases) {
        ItemMeta item;
        item.plain_len = c.plain_len;
        EXPECT_EQ(item_chunk_count(item), c.chunks) << c.plain_len;
    }
    ItemMeta huge;
    // One byte more would need 2^32 chunks. That must be an error, as a count cut to 32 bits would
    // come out as 0.
    huge.plain_len = 140737488322561u;
    EXPECT_EQ(item_chunk_count(huge).error(), "item larger than u32 chunks");
}

TEST(CompanionMessages, DisplayNamesAreCleaned) {
    // Unwanted characters go first, then the text is cut to the limit, then white space is trimmed
    // from the ends. With a limit of 3, "  abcd" is cut to "  a" and trimmed to "a", so leading
    // spaces use up the limit. Zero-width and direction marks are dropped, U+2028 inside a text is
    // kept, and the wide and no-break spaces at the ends are trimmed like ordinary ones.
    const struct {
        std::string text;
        std::size_t max_chars;
        bool keep_line_feeds;
        std::string cleaned;
    } cases[] = {
        {" \t\x01\x7f  ", 64, false, ""},
        {"  abcd", 3, false, "a"},
        {"Anna\nLaptop", 64, false, "AnnaLaptop"},
        {"Anna\nLaptop", 64, true, "Anna\nLaptop"},
        {"a\u200bb\u202ec\u2066d\u061ce\ufeff\u0085f", 64, false, "abcdef"},
        {"a\u200b\u200bbc", 2, false, "ab"},  // dropped characters do not count
        {"x\u2028y", 64, false, "x\u2028y"},
        {"\u3000Büro\u00a0", 64, false, "Büro"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_display_text(c.text, c.max_chars, c.keep_line_feeds), c.cleaned) << c.text;
    }
}

}  // namespace
}  // namespace brund::remote
