/*
 * Checks the UTF-8 text helpers: character classes, case mapping, decoding, repair, trimming,
 * truncation and quoting. Nearly every test walks a table of inputs and expected results, and
 * prints the input when a row fails. Ill-formed bytes run through many of the tables, because the
 * helpers must accept arbitrary bytes: case mapping and trimming keep them, and only the lossy
 * conversion replaces them.
 */
#include "brund-support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The false rows sit close to true ones. 0x08 and 0x0E enclose the range from tab to carriage
// return, and 0x84 comes just before 0x85. The zero width space 0x200B and the separators 0x1C and
// 0x1F lack the property, although some libraries count the latter as space.
TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
    struct Case {
        char32_t c;
        bool white;
    } cases[] = {
        {U' ', true},    {U'\t', true},   {U'\n', true},   {U'\r', true},  {0x0B, true},
        {0x0C, true},    {0x85, true},    {0xA0, true},    {0x1680, true}, {0x2003, true},
        {0x2028, true},  {0x2029, true},  {0x202F, true},  {0x3000, true}, {U'a', false},
        {0x200B, false}, {0xFEFF, false}, {0x180E, false}, {0x1C, false},  {U'_', false},
        {0x08, false},   {0x0E, false},   {0x1F, false},   {0x7F, false},  {0x84, false},
    };
    for (const auto& c : cases) {
        // Streams the code point in hexadecimal, the form used in the table.
        EXPECT_EQ(brund::is_white_space(c.c), c.white) << std::hex << static_cast<unsigned>(c.c);
    }
}

TEST(Text, LettersAndDigitsAreAlphabeticOrNumeric) {
    struct Case {
        char32_t c;
        bool word;
    } cases[] = {
        {U'a', true},     {U'Z', true},  {U'7', true},  {0xE9, true},  // é
        {0x0663, true},                                                // Arabic-Indic three (Nd)
        {0x2163, true},                                                // Roman numeral four (Nl)
        {0x00BD, true},                                                // one half (No)
        {0x00B2, true},                                                // superscript two (No)
        {0x0345, true},   // combining ypogegrammeni: a mark with Alphabetic
        {0x0301, false},  // combining acute: a mark without it
        {0x4E2D, true},   {U'-', false}, {U'_', false}, {U' ', false}, {0x20AC, false},  // euro sign
        {0x1F600, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brund::is_letter_or_digit(c.c), c.word) << std::hex << static_cast<unsigned>(c.c);
    }
}

// Full mappings may change the length: "ß" becomes "SS" and "ŉ" becomes two characters. Lowering a
// sigma depends on its neighbours, so "ΑΣ Β" ends its first word with "ς" while a lone "Σ" gives
// "σ".
TEST(Text, CaseMappingsAreFullAndRootLocale) {
    struct Case {
        std::string_view in, lower, upper;
    } cases[] = {
        {"Hello World", "hello world", "HELLO WORLD"},
        {"straße", "straße", "STRASSE"},
        {"İstanbul", "i\xcc\x87stanbul", "İSTANBUL"},  // no Turkish rules
        {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},                      // final sigma in a word
        {"Σ", "σ", "Σ"},                               // alone: not final
        {"ΑΣ Β", "ας β", "ΑΣ Β"},
        {"ŉ", "ŉ", "ʼN"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brund::to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(brund::to_upper(c.in), c.upper) << c.in;
    }
}

// With one character there is no word to look at, so capital sigma gives the plain "σ" and never
// the final form. One character can still append several. The functions append, hence the clear
// between the checks.
TEST(Text, SingleCharacterMappingsIgnoreContext) {
    std::string out;
    brund::append_char_lower(out, 0x03A3);  // capital sigma
    EXPECT_EQ(out, "σ");
    out.clear();
    brund::append_char_lower(out, 0x0130);
    EXPECT_EQ(out, "i\xcc\x87");
    out.clear();
    brund::append_char_upper(out, 0xDF);
    EXPECT_EQ(out, "SS");
    out.clear();
    brund::append_char_upper(out, 0xFB03);  // ffi ligature
    EXPECT_EQ(out, "FFI");
}

// The first character gets its full upper case mapping, so "ßtraße" starts with "SS" and not "Ss",
// and the second "ß" stays. A digit, an ill-formed first byte or an empty text comes back
// unchanged. The literal is split after \xff because the letters a, b and c would otherwise be
// read as more hex digits.
TEST(Text, UpperFirstChangesOnlyTheFirstCharacter) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"buy Milk", "Buy Milk"},
        {"ßtraße", "SStraße"},
        {"émile", "Émile"},
        {"1st", "1st"},
        {"", ""},
        {"\xff"
         "abc",
         "\xff"
         "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(brund::upper_first(c.in), c.out) << c.in;
}

// Covers a byte that can start no sequence, a lead byte cut off by the end of the text and a stray
// continuation byte. Each is copied as it is while the letters around it are still mapped.
TEST(Text, IllFormedBytesPassThroughCaseMapping) {
    const std::string in =
        "A\xff"
        "B\xc3";
    EXPECT_EQ(brund::to_lower(in),
              "a\xff"
              "b\xc3");
    EXPECT_EQ(brund::to_upper("a\x80"
                              "b"),
              "A\x80"
              "B");
}

// Only A to Z fold, so "À" and "Ü" keep their case and "Ünion" differs from "ünion". Texts of
// different length are unequal even when one begins with the other.
TEST(Text, AsciiFoldingLeavesOtherLettersAlone) {
    EXPECT_EQ(brund::ascii_lower("ÀbC-Ü"), "Àbc-Ü");
    EXPECT_TRUE(brund::equals_ignore_ascii_case("Hello", "hELLO"));
    EXPECT_FALSE(brund::equals_ignore_ascii_case("Ünion", "ünion"));
    EXPECT_FALSE(brund::equals_ignore_ascii_case("abc", "abcd"));
    EXPECT_FALSE(brund::equals_ignore_ascii_case("[", "{"));  // '[' + 32 is '{'
}

// Counts code points and not what a reader sees as one character: "e" with a combining accent is
// 2. The two bytes of a truncated sequence count as 1, but \xff and \xfe count separately as
// neither can begin a sequence.
TEST(Text, CountsScalarValues) {
    struct Case {
        std::string_view text;
        std::size_t count;
    } cases[] = {
        {"", 0},         {"abc", 3},      {"Zoë", 3}, {"e\xcc\x81", 2},  // e + combining acute
        {"😀x", 2},       {"\xe2\x82", 1},  // truncated three-byte sequence counts once
        {"\xff\xfe", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(brund::char_count(c.text), c.count) << c.text;
}

TEST(Text, DecodesAndEncodes) {
    const auto ch = brund::decode_utf8("€x", 0);
    EXPECT_EQ(ch.value, U'€');
    EXPECT_EQ(ch.size, 3u);
    EXPECT_TRUE(ch.well_formed);
    const auto bad = brund::decode_utf8("\xed\xa0\x80", 0);  // encoded surrogate
    EXPECT_FALSE(bad.well_formed);
    EXPECT_EQ(bad.value, 0xFFFDu);
    // The exact size is left open, but it must be at least 1, or a loop that advances by it would
    // never end.
    EXPECT_GE(bad.size, 1u);

    std::string out;
    // The last two values, a surrogate and one past U+10FFFF, have no UTF-8 form, so each is
    // written as the replacement character U+FFFD.
    for (char32_t c : {U'a', U'é', U'€', U'😀', char32_t{0xD800}, char32_t{0x110000}}) {
        brund::append_utf8(out, c);
    }
    EXPECT_EQ(out, "aé€😀\xef\xbf\xbd\xef\xbf\xbd");
}

// One replacement stands for the longest prefix that could still have become a valid sequence.
// \xe2\x82 is such a prefix and gives one. In \xed\xa0\x80 the second byte is already not allowed
// after the first, so all three bytes are replaced one by one.
TEST(Text, WellFormedUtf8AndItsLossyForm) {
    struct Case {
        std::string_view in;
        bool well_formed;
        std::string_view lossy;
    } cases[] = {
        {"", true, ""},
        {"a\u00e9\u20ac\U0001F600", true, "a\u00e9\u20ac\U0001F600"},
        {"\xef\xbf\xbd", true, "\xef\xbf\xbd"},
        {"a\xff-", false, "a\ufffd-"},
        {"\xc0\x80", false, "\ufffd\ufffd"},                      // overlong NUL
        {"\xed\xa0\x80", false, "\ufffd\ufffd\ufffd"},            // encoded surrogate
        {"\xf4\x90\x80\x80", false, "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
        {"\xf5\x80", false, "\ufffd\ufffd"},
        {"x\xe2\x82", false, "x\ufffd"},  // cut short: one replacement
        {"\xe2\x82x", false, "\ufffdx"},
        {"\xf0\x9f\x98", false, "\ufffd"},
        {"\x80\x80", false, "\ufffd\ufffd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brund::is_utf8(c.in), c.well_formed) << c.in;
        EXPECT_EQ(brund::to_valid_utf8(c.in), c.lossy) << c.in;
        // The repaired text must itself be well formed, whatever went in.
        EXPECT_TRUE(brund::is_utf8(brund::to_valid_utf8(c.in))) << c.in;
    }
}

// The zero width space is not white space, so it stays at both ends, and an ill-formed byte stops
// the trimming like a letter does.
TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string_view in, both, start, end;
    } cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\u3000\u00a0x\u2029\n", "x", "x\u2029\n", "\u3000\u00a0x"},
        {" \t\n ", "", "", ""},
        {"", "", "", ""},
        {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},
        {" \xff ", "\xff", "\xff ", " \xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brund::trim(c.in), c.both) << c.in;
        EXPECT_EQ(brund::trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(brund::trim_end(c.in), c.end) << c.in;
    }
}

// Runs inside the text become one plain space, even when made of other white space, and runs at
// the ends vanish.
TEST(Text, CollapsesWhiteSpaceRuns) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"  Acme \t Corp\n", "Acme Corp"},
        {"one", "one"},
        {"\u00a0a\u2003\u2003b\u3000", "a b"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(brund::collapse_white_space(c.in), c.out) << c.in;
    EXPECT_EQ(brund::split_white_space(" a  bc\td "), (std::vector<std::string_view>{"a", "bc", "d"}));
}

// The same max counts bytes for one function and characters for the other. "€€" is 6 bytes, so a
// limit of 5 bytes falls inside the second sign and backs up to 3, while 5 characters keep both.
// An ill-formed byte counts as one character.
TEST(Text, TruncationNeverSplitsACharacter) {
    struct Case {
        std::string_view text;
        std::size_t max;
        std::string_view bytes, chars;
    } cases[] = {
        {"abc", 2, "ab", "ab"},
        {"abc", 10, "abc", "abc"},
        {"aé", 2, "a", "aé"},
        {"€€", 5, "€", "€€"},
        {"😀", 3, "", "😀"},
        {"😀ab", 1, "", "😀"},
        {"abc", 0, "", ""},
        {"a\xff"
         "b",
         2, "a\xff", "a\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brund::truncate_bytes(c.text, c.max), c.bytes) << c.text << " " << c.max;
        EXPECT_EQ(brund::truncate_chars(c.text, c.max), c.chars) << c.text << " " << c.max;
    }
}

// The characters take 1, 2 and 3 bytes, so the boundaries are at 0, 1, 3 and 6. The end of the
// text counts as one, but a position past it does not.
TEST(Text, CharBoundaries) {
    const std::string_view text = "aé€";
    const std::vector<bool> expected = {true, true, false, true, false, false, true};
    for (std::size_t i = 0; i <= text.size(); ++i) {
        EXPECT_EQ(brund::is_char_boundary(text, i), expected[i]) << i;
    }
    EXPECT_FALSE(brund::is_char_boundary(text, text.size() + 1));
}

// Quotes, backslashes and control characters are escaped, while printable text outside ASCII stays
// readable. The row with the NUL gives its length, since a view built from the bare literal would
// end before it.
TEST(Text, DebugQuotedKeepsALogLineOnOneLine) {
    const struct {
        std::string_view text;
        std::string_view quoted;
    } cases[] = {
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\tmp)", R"("C:\\tmp")"},
        {"one\ntwo\r\tthree", R"("one\ntwo\r\tthree")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {std::string_view("\x00\x05", 2), R"("\u{0}\u{5}")"},
        {"\x7f", R"("\u{7f}")"},
        {"Grüße — 日本", "\"Grüße — 日本\""},
    };
    for (const auto& c : cases) EXPECT_EQ(brund::debug_quoted(c.text), c.quoted) << c.quoted;
}

}  // namespace
