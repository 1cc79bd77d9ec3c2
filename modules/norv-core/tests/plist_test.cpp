/*
 * Checks the property list reader on two levels: plist_has_key on files written to a temporary
 * directory, and norv::plist::read_top_level on byte strings in memory. Input comes from libplist
 * for well-formed binary and XML lists, from text literals for the XML and ASCII cases, and from a
 * hand-made binary builder for shapes libplist would not write. The content cases share one
 * parameterized test, which expects either a dictionary with an exact list of keys or a refusal.
 * The last tests go after deep nesting and damaged bytes, where finishing without a crash matters
 * as much as the answer.
 */
#include "norv-core/plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <filesystem>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"
#include "plist_reader.h"

namespace {

namespace fs = std::filesystem;
using norv::plist_has_key;
using norv::PlistKeyProbe;

// ---- fixtures ----------------------------------------------------------------

// The preference files' top-level dictionary, written by libplist.
struct LibPlist {
    // Owned: the destructor frees the whole tree, so a tree belongs to one LibPlist and the struct
    // must not be copied.
    plist_t node;
    explicit LibPlist(plist_t n) : node(n) {}
    ~LibPlist() { plist_free(node); }

    std::string binary() const {
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(node, &out, &length);
        // The length is passed explicitly because a binary list holds zero bytes, at which a plain
        // C string would end.
        std::string bytes(out, length);
        // libplist allocates the buffer and leaves it to the caller; the string above already
        // holds its own copy.
        free(out);
        return bytes;
    }
    std::string xml() const {
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_xml(node, &out, &length);
        std::string text(out, length);
        free(out);
        return text;
    }
};

// Returns a tree the caller must free, which the tests do by wrapping it in LibPlist. Each value
// passed to a set or append call belongs to its container from then on, so freeing the top node
// frees them all.
plist_t preferences() {
    plist_t dict = plist_new_dict();
    // 19 is the byte length of the JSON text without its terminator; the hex data in the ASCII
    // form below spells the same 19 bytes.
    plist_dict_set_item(dict, "app_settings_v1", plist_new_data("{\"backend\":\"cloud\"}", 19));
    plist_dict_set_item(dict, "brund.lastSeenSeq.norv.callrecap", plist_new_uint(42));
    plist_t nested = plist_new_dict();
    // This key exists only one level down, so a probe for it must come back Absent.
    plist_dict_set_item(nested, "inner", plist_new_bool(1));
    plist_dict_set_item(dict, "nested", nested);
    plist_dict_set_item(dict, "Case", plist_new_string("x"));
    // The key starts with the UTF-8 bytes of U+00FC, so the three forms have to decode a non-ASCII
    // key to the same bytes.
    plist_dict_set_item(dict, "\xC3\xBCmlaut", plist_new_real(1.5));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("a"));
    // libplist counts dates from the start of 2001, so zero is the date the ASCII form writes out.
    plist_array_append_item(list, plist_new_date(0, 0));
    plist_dict_set_item(dict, "list", list);
    return dict;
}

// The same dictionary in the ASCII form, with the form's comments, quoting
// and escapes.
constexpr std::string_view ascii_preferences = R"(// written by hand
{
    app_settings_v1 = <7b226261 636b656e 64223a22 636c6f75 64227d>;
    "brund.lastSeenSeq.norv.callrecap" = 42; /* numbers are strings here */
    nested = { inner = YES; };
    Case = x;
    "\U00fcmlaut" = "1.5";
    list = ( a, "2001-01-01 00:00:00 +0000", );
}
)";

// Binary lists with a shape no writer makes: 4-byte references and offsets.
class BinaryBuilder {
public:
    // Objects are numbered in the order they are added, starting at 0. The callers write these
    // numbers by hand as references, so changing the order of the add calls changes what a
    // reference points to.
    std::uint32_t add(std::string object) {
        objects_.push_back(std::move(object));
        return static_cast<std::uint32_t>(objects_.size() - 1);
    }
    static std::string ascii(std::string_view text) {
        // The low four bits of the marker hold the length, so this works for at most 14
        // characters: 15 is the sign for a separate count, and a longer text would spill into the
        // type bits. "k" gives the bytes 51 6B.
        std::string o(1, static_cast<char>(0x50 | text.size()));
        return o + std::string(text);
    }
    // Writes a container: type in the high four bits, count in the low four, then the references.
    // The count is a separate argument because a dictionary has two references per entry, and
    // because a case can claim more entries than it holds.
    static std::string refs(unsigned char high, const std::vector<std::uint32_t>& refs, std::size_t count) {
        std::string o;
        if (count < 15) {
            o.push_back(static_cast<char>(high | count));
        } else {
            // Low bits of 15 announce that the count follows as an integer object, and 0x12 marks
            // one of four bytes. A count of 20 after 0xA0 becomes AF 12 00 00 00 14.
            o.push_back(static_cast<char>(high | 0x0F));
            o.push_back(0x12);
            be(o, count, 4);
        }
        for (auto r : refs) be(o, r, 4);
        return o;
    }
    static std::string array(const std::vector<std::uint32_t>& items) {
        return refs(0xA0, items, items.size());
    }
    static std::string dict(const std::vector<std::uint32_t>& keys,
                            const std::vector<std::uint32_t>& values) {
        // The format stores all key references first and then all value references, while the
        // count is that of the pairs. Keys {1} and values {2} give D1 00 00 00 01 00 00 00 02.
        std::vector<std::uint32_t> all = keys;
        all.insert(all.end(), values.begin(), values.end());
        return refs(0xD0, all, keys.size());
    }
    // Lays out header, objects, offset table and 32-byte trailer. The header takes 8 bytes, so
    // object 0 starts at offset 8. For {"k": "v"} the objects start at 8, 17 and 19, the table at
    // 21, and the whole list has 65 bytes.
    std::string build(std::uint64_t top) const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            out += o;
        }
        const std::uint64_t table = out.size();
        for (auto offset : offsets) be(out, offset, 4);
        out.append(6, '\0');
        // The next two bytes give the width of an offset and of a reference. Both must stay equal
        // to the width of 4 passed to be() for the table and in refs(), or the reader would split
        // the numbers in the wrong places.
        out.push_back(4);
        out.push_back(4);
        be(out, objects_.size(), 8);
        be(out, top, 8);
        be(out, table, 8);
        return out;
    }
    // Appends v with its high byte first, as the format wants it: 20 with a width of 4 becomes 00
    // 00 00 14. The width may be at most 8, the size of v.
    static void be(std::string& out, std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }

private:
    std::vector<std::string> objects_;
};

// googletest makes a new fixture object for each test, so each test starts with its own temporary
// directory and file names can repeat between tests.
class PlistFile : public testing::Test {
protected:
    fs::path write(std::string_view name, std::string_view bytes) {
        fs::path path = dir_ / name;
        brund::test::write_file(path, bytes);
        return path;
    }
    brund::test::TempDir dir_;
};

// ---- the three forms --------------------------------------------------------

struct FormCase {
    std::string_view name;
    // A function rather than a string, so the list is built when its test runs and not when the
    // test cases are registered.
    std::string (*bytes)();
};
// googletest finds this through the argument's namespace and prints the name in its messages
// instead of the raw members.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

// PlistFile already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PlistFormTest : public PlistFile, public testing::WithParamInterface<FormCase> {};

TEST_P(PlistFormTest, AnswersForTopLevelKeysOnly) {
    const fs::path path = write("prefs.plist", GetParam().bytes());
    // The absent keys each rule out a shortcut: "case" a comparison that ignores case, "inner" a
    // search through nested dictionaries, "app_settings_v" a match on a prefix, and the empty key
    // a match on anything.
    const std::pair<std::string_view, PlistKeyProbe> probes[] = {
        {"app_settings_v1", PlistKeyProbe::Present},
        {"brund.lastSeenSeq.norv.callrecap", PlistKeyProbe::Present},
        {"\xC3\xBCmlaut", PlistKeyProbe::Present},
        {"Case", PlistKeyProbe::Present},
        {"case", PlistKeyProbe::Absent},
        {"inner", PlistKeyProbe::Absent},
        {"app_settings_v", PlistKeyProbe::Absent},
        {"", PlistKeyProbe::Absent},
    };
    for (const auto& [key, answer] : probes) EXPECT_EQ(plist_has_key(path, key), answer) << key;
}

INSTANTIATE_TEST_SUITE_P(Forms, PlistFormTest,
                         testing::Values(FormCase{"binary", [] { return LibPlist(preferences()).binary(); }},
                                         FormCase{"xml", [] { return LibPlist(preferences()).xml(); }},
                                         FormCase{"ascii", [] { return std::string(ascii_preferences); }}),
                         brund::test::CaseName());

// The key "k" does occur inside these arrays, but without a dictionary on top the answer must be
// Unreadable, not Absent: the question has no meaning for such a file.
TEST_F(PlistFile, TopLevelArrayIsUnreadableInEveryForm) {
    plist_t array = plist_new_array();
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "k", plist_new_bool(1));
    // The array takes over the dictionary, so the one LibPlist below frees both.
    plist_array_append_item(array, dict);
    LibPlist list(array);
    EXPECT_EQ(plist_has_key(write("a.bin", list.binary()), "k"), PlistKeyProbe::Unreadable);
    EXPECT_EQ(plist_has_key(write("a.xml", list.xml()), "k"), PlistKeyProbe::Unreadable);
    EXPECT_EQ(plist_has_key(write("a.txt", "( { k = v; } )"), "k"), PlistKeyProbe::Unreadable);
    EXPECT_EQ(plist_has_key(write("s.txt", "\"just a string\""), "k"), PlistKeyProbe::Unreadable);
}

// ---- the file -----------------------------------------------------------------

TEST_F(PlistFile, TellsMissingFromUnreadable) {
    const fs::path good = write("good.plist", LibPlist(preferences()).xml());
    // Missing covers a file that isn't there as well as a parent folder that isn't there.
    EXPECT_EQ(plist_has_key(dir_ / "nothing.plist", "Case"), PlistKeyProbe::Missing);
    EXPECT_EQ(plist_has_key(dir_ / "no-folder" / "x.plist", "Case"), PlistKeyProbe::Missing);
    // A directory exists at this path, so it counts as present but Unreadable. The link to a
    // folder below gets the same answer.
    EXPECT_EQ(plist_has_key(dir_.path(), "Case"), PlistKeyProbe::Unreadable);
    fs::create_symlink(good, dir_ / "link.plist");
    EXPECT_EQ(plist_has_key(dir_ / "link.plist", "Case"), PlistKeyProbe::Present);
    // The link itself exists even though its target doesn't, so the answer is Unreadable and not
    // Missing.
    fs::create_symlink(dir_ / "gone.plist", dir_ / "dangling.plist");
    EXPECT_EQ(plist_has_key(dir_ / "dangling.plist", "Case"), PlistKeyProbe::Unreadable);
    fs::create_symlink(dir_.path(), dir_ / "folder-link");
    EXPECT_EQ(plist_has_key(dir_ / "folder-link", "Case"), PlistKeyProbe::Unreadable);
    EXPECT_EQ(plist_has_key(write("empty.plist", ""), "Case"), PlistKeyProbe::Unreadable);
    // Both texts hold the same dictionary and differ only in white space: 6 bytes are refused, 8
    // are read. The smallest accepted size therefore lies above 6 and no higher than 8.
    EXPECT_EQ(plist_has_key(write("short.plist", "{a=b;}"), "a"), PlistKeyProbe::Unreadable);
    EXPECT_EQ(plist_has_key(write("eight.plist", "{ a=b; }"), "a"), PlistKeyProbe::Present);
}

TEST_F(PlistFile, ReadsUpToSixteenMebibytes) {
    const std::string head = "<plist><dict><key>k</key><string>";
    const std::string tail = "</string></dict></plist>";
    // Pads the string value until the file is exactly as large as the limit: 33 bytes of head and
    // 24 of tail leave 16,777,159 for the padding.
    std::string exact = head + std::string(norv::plist_size_limit - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(exact.size(), 16'777'216u);
    EXPECT_EQ(plist_has_key(write("exact.plist", exact), "k"), PlistKeyProbe::Present);
    // The extra byte goes into the string value, so the XML stays well formed and the size alone
    // can cause the refusal.
    exact.insert(head.size(), 1, 'a');
    EXPECT_EQ(plist_has_key(write("over.plist", exact), "k"), PlistKeyProbe::Unreadable);
}

// ---- contents ---------------------------------------------------------------

struct ContentCase {
    std::string_view name;
    std::string bytes;
    // In the tables a bare {} means no keys at all, so a refusal is expected, while Keys{} means a
    // readable dictionary that is empty.
    std::optional<std::vector<std::string>> keys;  // top-level dictionary keys; none: not a property list
};
void PrintTo(const ContentCase& c, std::ostream* os) {
    *os << c.name;
}

class PlistContentTest : public testing::TestWithParam<ContentCase> {};

TEST_P(PlistContentTest, ReadsOrRefuses) {
    auto top = norv::plist::read_top_level(GetParam().bytes);
    // A refused case ends here, since the checks below look into the result.
    if (!GetParam().keys) {
        EXPECT_FALSE(top.has_value());
        return;
    }
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->kind, norv::plist::Kind::Dictionary);
    // Compares whole vectors, so the order of the keys, their number and an empty key all count.
    EXPECT_EQ(top->keys, *GetParam().keys);
}

using Keys = std::vector<std::string>;
// Leaves the plist element open; a case that starts with this has to close it, unless the missing
// end is what it tests.
const std::string xml_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

// Only top-level keys are returned, yet the refused cases show that values are checked too, also
// nested ones. 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold. The plist
// element may be left out, an empty key counts as a key, and the data case decodes to 00 01 02 03
// despite its line breaks. Text that starts with an XML declaration must not be tried as the ASCII
// form afterwards.
INSTANTIATE_TEST_SUITE_P(
    Xml, PlistContentTest,
    testing::Values(
        ContentCase{"scalars",
                    xml_head + "<dict><key>i</key><integer>-12</integer><key>h</key><integer>0x1F</integer>"
                               "<key>r</key><real>1e-3</real><key>d</key><date>2024-01-02T03:04:05Z</date>"
                               "<key>b</key><data>\n  AAEC\n  Aw==\n</data><key>t</key><true/>"
                               "<key>s</key><string/><key></key><false/></dict></plist>",
                    Keys{"i", "h", "r", "d", "b", "t", "s", ""}},
        ContentCase{"no plist element", "<dict><key>a</key><array/></dict>", Keys{"a"}},
        ContentCase{"comment and entities",
                    "<!-- prefs --><plist><dict><key>a&amp;b</key><string>&lt;</string>"
                    "<key><![CDATA[c]]></key><string/></dict></plist>",
                    Keys{"a&b", "c"}},
        ContentCase{"white space key", "<plist><dict><key> </key><string/></dict></plist>", Keys{" "}},
        ContentCase{"bad integer", xml_head + "<dict><key>a</key><integer>1.5</integer></dict></plist>", {}},
        ContentCase{"integer too big",
                    xml_head + "<dict><key>a</key><integer>18446744073709551616</integer></dict>"
                               "</plist>",
                    {}},
        ContentCase{"bad real", xml_head + "<dict><key>a</key><real>one</real></dict></plist>", {}},
        ContentCase{"bad date", xml_head + "<dict><key>a</key><date>yesterday</date></dict></plist>", {}},
        ContentCase{"bad data", xml_head + "<dict><key>a</key><data>#!</data></dict></plist>", {}},
        ContentCase{"key without value", xml_head + "<dict><key>a</key></dict></plist>", {}},
        ContentCase{"value without key", xml_head + "<dict><string>a</string></dict></plist>", {}},
        ContentCase{"text in dict", xml_head + "<dict>x<key>a</key><true/></dict></plist>", {}},
        ContentCase{
            "element in string", xml_head + "<dict><key>a</key><string><b/></string></dict></plist>", {}},
        ContentCase{"unknown element", xml_head + "<dict><key>a</key><float>1</float></dict></plist>", {}},
        ContentCase{"bad nested value",
                    xml_head + "<dict><key>a</key><array><dict><key>b</key></dict></array></dict>"
                               "</plist>",
                    {}},
        ContentCase{"two values", xml_head + "<dict/><dict/></plist>", {}},
        ContentCase{"two roots", "<dict></dict><dict></dict>", {}},
        ContentCase{"text after root", "<plist><dict/></plist> and more", {}},
        ContentCase{"unclosed", xml_head + "<dict><key>a</key><true/>", {}},
        ContentCase{"declaration then garbage", "<?xml version=\"1.0\"?>{ a = b; }", {}},
        ContentCase{"key as top", "<plist><key>a</key></plist>", {}}),
    brund::test::CaseName());

// In the quoting case \101 is octal for A and \U20AC becomes the UTF-8 bytes E2 82 AC. In the
// surrogate case D83D and DE00 must be joined into the single character U+1F600 before encoding. A
// comma may end an array, as in the preferences above, but two in a row are refused, and data
// needs an even number of hex digits.
INSTANTIATE_TEST_SUITE_P(
    Ascii, PlistContentTest,
    testing::Values(
        ContentCase{"quoting", R"({ "a b" = c; 'd' = "e"; f.g/h:i$-_ = ""; "q\"\\\n\101\U20AC" = (); })",
                    Keys{"a b", "d", "f.g/h:i$-_", "q\"\\\nA\xE2\x82\xAC"}},
        ContentCase{"surrogate pair", R"({ "\UD83D\UDE00" = x; })", Keys{"\xF0\x9F\x98\x80"}},
        ContentCase{"empty dictionary", "  {\n}\n  ", Keys{}},
        ContentCase{"comments everywhere", "/* a */ { // b\n k /* c */ = /* d */ v /* e */ ; } // f",
                    Keys{"k"}},
        ContentCase{"nested keys stay inside", "{ a = { b = { c = d; }; }; e = ( { f = g; } ); }",
                    Keys{"a", "e"}},
        ContentCase{"data", "{ a = < 0f bd\n 77 >; }", Keys{"a"}},
        ContentCase{"missing semicolon", "{ a = b }", {}}, ContentCase{"missing value", "{ a = ; }", {}},
        ContentCase{"missing equals", "{ a b; }", {}}, ContentCase{"unclosed", "{ a = b; ", {}},
        ContentCase{"unclosed string", "{ a = \"b; }", {}},
        ContentCase{"unclosed comment", "{ a = b; } /* ", {}}, ContentCase{"odd data", "{ a = <0fb>; }", {}},
        ContentCase{"bad data", "{ a = <0x>; }", {}}, ContentCase{"trailing value", "{ a = b; } c", {}},
        ContentCase{"dictionary as key", "{ {} = b; }", {}},
        ContentCase{"double comma", "{ a = (b,,c); }", {}}, ContentCase{"stray close", "{ a = b; })", {}},
        ContentCase{"non-ascii bare word", "{ \xC3\xA4 = b; }", {}}),
    brund::test::CaseName());

// Builds {"k": array in array in array ...}. The array made in step i is object i + 2 and refers
// to object i + 3; the last one is empty. A depth of 3 gives the chain 2, 3, 4. The depth must be
// at least 1, or object 2, the value of "k", would not exist.
std::string deep_binary(std::size_t depth) {
    BinaryBuilder b;
    b.add(BinaryBuilder::dict({1}, {2}));
    b.add(BinaryBuilder::ascii("k"));
    for (std::size_t i = 0; i < depth; ++i) {
        const auto next = static_cast<std::uint32_t>(i + 3);
        b.add(i + 1 < depth ? BinaryBuilder::array({next}) : BinaryBuilder::array({}));
    }
    return b.build(0);
}

// Object 0 is {"k": object 2}; the caller fills the rest.
std::string binary_k(const std::vector<std::string>& rest) {
    BinaryBuilder b;
    b.add(BinaryBuilder::dict({1}, {2}));
    b.add(BinaryBuilder::ascii("k"));
    // The first entry of rest becomes object 2, the second object 3, and so on; the cases below
    // rely on these numbers.
    for (const auto& o : rest) b.add(o);
    return b.build(0);
}

// Each array refers four times to the next one, so 64 levels need just 66 objects but hold 4^63
// paths from the first array to the last. A reader that followed each reference anew would not
// finish, and one that took a repeated reference for a cycle would refuse a valid list.
std::string shared_binary(std::size_t levels) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < levels; ++i) {
        const auto next = static_cast<std::uint32_t>(i + 3);
        rest.push_back(i + 1 < levels ? BinaryBuilder::array({next, next, next, next})
                                      : BinaryBuilder::array({}));
    }
    return binary_k(rest);
}

// The refused cases cover references and markers that lead nowhere. In "cycle" object 2 contains
// itself, in "longer cycle" 2 leads to 3 and back, and in the next case the value leads back to
// the top. "long count" has 20 valid references and so takes the separate count, while 1000 claims
// far more than the one reference present. In "integer cut short" 0x13 promises eight bytes, but
// two stand before the offset table.
INSTANTIATE_TEST_SUITE_P(
    Binary, PlistContentTest,
    testing::Values(
        ContentCase{"built", binary_k({BinaryBuilder::ascii("v")}), Keys{"k"}},
        ContentCase{"utf-16 key",
                    [] {
                        BinaryBuilder b;
                        // Object 1 serves as both key and value, which spares the case a third
                        // object.
                        b.add(BinaryBuilder::dict({1}, {1}));
                        // 0x62 marks a UTF-16 string of two units. The length of 5 is needed
                        // because the text ends in a zero byte, which would otherwise be lost.
                        b.add(std::string("\x62\xD8\x3D\xDE\x00", 5));  // U+1F600 as a surrogate pair
                        return b.build(0);
                    }(),
                    Keys{"\xF0\x9F\x98\x80"}},
        ContentCase{"lone surrogate",
                    [] {
                        BinaryBuilder b;
                        b.add(BinaryBuilder::dict({1}, {1}));
                        // One UTF-16 unit, the first half of a pair whose second half is missing,
                        // so it has no UTF-8 form and the list is refused.
                        b.add(std::string("\x61\xD8\x3D", 3));
                        return b.build(0);
                    }(),
                    {}},
        ContentCase{"long count",
                    binary_k({BinaryBuilder::refs(0xA0, std::vector<std::uint32_t>(20, 1), 20)}), Keys{"k"}},
        ContentCase{"count beyond the objects", binary_k({BinaryBuilder::refs(0xA0, {1}, 1000)}), {}},
        ContentCase{"reference beyond the objects", binary_k({BinaryBuilder::array({9})}), {}},
        ContentCase{"number as key",
                    [] {
                        BinaryBuilder b;
                        b.add(BinaryBuilder::dict({1}, {1}));
                        // A one-byte integer with the value 5; a dictionary key has to be a
                        // string.
                        b.add(std::string("\x10\x05", 2));
                        return b.build(0);
                    }(),
                    {}},
        ContentCase{"cycle", binary_k({BinaryBuilder::array({2})}), {}},
        ContentCase{"longer cycle", binary_k({BinaryBuilder::array({3}), BinaryBuilder::array({2})}), {}},
        ContentCase{"top refers to itself", binary_k({BinaryBuilder::array({0})}), {}},
        ContentCase{"unknown marker", binary_k({std::string("\x70", 1)}), {}},
        ContentCase{"null marker", binary_k({std::string("\x00", 1)}), {}},
        ContentCase{"integer cut short", binary_k({std::string("\x13\x00\x00", 3)}), {}},
        ContentCase{"shared objects", shared_binary(64), Keys{"k"}}),
    brund::test::CaseName());

// Built here rather than in the table above: every test of this program
// would build a table entry of this size at start.
TEST(PlistContent, DeepBinaryNestingNeedsNoStack) {
    // A reader that called itself for each level would need a million stack frames here.
    auto top = norv::plist::read_top_level(deep_binary(1'000'000));
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->kind, norv::plist::Kind::Dictionary);
    EXPECT_EQ(top->keys, Keys{"k"});
}

TEST(PlistContent, DeepTextFormsNeedNoStack) {
    constexpr std::size_t depth = 500'000;
    std::string xml = "<plist><dict><key>k</key>";
    for (std::size_t i = 0; i < depth; ++i) xml += "<array>";
    for (std::size_t i = 0; i < depth; ++i) xml += "</array>";
    xml += "</dict></plist>";
    auto top = norv::plist::read_top_level(xml);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->keys, Keys{"k"});

    // Twice the depth of the XML text, so a million parentheses are open at once.
    const std::string ascii = "{ k = " + std::string(2 * depth, '(') + std::string(2 * depth, ')') + "; }";
    top = norv::plist::read_top_level(ascii);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->keys, Keys{"k"});
}

// Cut or damaged lists are refused or read, never read out of bounds (the
// sanitizers watch this test). A binary list cut anywhere has lost its trailer.
TEST(PlistContent, DamagedBytesAreSafe) {
    const std::string binary = LibPlist(preferences()).binary();
    // Stops one byte short of the full list, so each prefix tried here has lost at least the end
    // of the trailer.
    for (std::size_t n = 0; n < binary.size(); ++n) {
        EXPECT_FALSE(norv::plist::read_top_level(binary.substr(0, n)).has_value()) << n;
    }
    for (const std::string& good : {binary, LibPlist(preferences()).xml(), std::string(ascii_preferences)}) {
        // The results are dropped because a cut text can still be a valid list: without its last
        // line break the ASCII form remains a complete dictionary.
        for (std::size_t n = 0; n < good.size(); ++n) (void)norv::plist::read_top_level(good.substr(0, n));
        // A fixed start value, set again for each form, gives the same damage on each run, so a
        // failure can be repeated.
        std::uint64_t state = 12345;
        for (int i = 0; i < 4000; ++i) {
            std::string damaged = good;
            for (int j = 0; j < 2; ++j) {
                // A linear congruential step that relies on unsigned arithmetic wrapping at 2^64.
                // The high bits vary best, so the position is taken from bit 33 upwards and the
                // new byte from the top eight.
                state = state * 6364136223846793005u + 1442695040888963407u;
                damaged[(state >> 33) % damaged.size()] = static_cast<char>(state >> 56);
            }
            (void)norv::plist::read_top_level(damaged);
        }
    }
}

}  // namespace
