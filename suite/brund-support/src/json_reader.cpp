// Hand-written strict reader: nlohmann's parser accepts what we must refuse
// in places and reports positions and reasons in its own words, while our
// files and peers expect the reasons and line/column rules below.
#include "brund-support/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace brund::json {

std::string ParseError::message() const {
    return fmt::format("{} at line {} column {}", reason, line, column);
}

namespace {

// Recursive descent over a single cursor, pos_. A value's parse method starts with the cursor on
// its first byte and, on success, leaves it just past the last one. Before returning false, a
// method has filled error_ through one of the fail calls, so callers hand the false up untouched
// and run picks the error up at the end. An instance serves one run, as nothing resets the cursor.
class Parser {
public:
    Parser(std::string_view text, ParseOptions options) : text_(text), options_(options) {}

    std::expected<Value, ParseError> run() {
        Value out;
        skip_ws();
        // An array or object takes one off the depth and fails on reaching zero, hence the extra
        // one. With max_depth 1 the count starts at 2: [1] brings it to 1 and passes, while the
        // inner bracket of [[1]] brings it to 0 and is refused.
        if (!parse_value(out, options_.max_depth + 1)) return std::unexpected(error_);
        skip_ws();
        if (pos_ < text_.size()) {
            fail_at_peek("trailing characters");
            return std::unexpected(error_);
        }
        return out;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Needs a cursor inside the text, so at_end is tested first. The cast keeps bytes from 0x80 up
    // positive; as plain char they could be negative and pass for control characters in
    // parse_string.
    unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

    void skip_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            // JSON allows just these four; isspace would also let vertical tab and form feed
            // through.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    // Position after `consumed` bytes: the line of the last consumed byte and
    // its column (0 when nothing of the line was consumed).
    void fail(std::string reason, std::size_t consumed) {
        // Lines are counted from the start of the text and only on failure, so a successful parse
        // pays nothing for positions.
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < consumed && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        // Columns count bytes, not characters. A raw line feed inside a string is itself the last
        // consumed byte, so the error is placed on the next line at column 0.
        error_ = ParseError{std::move(reason), line, consumed - line_start};
    }
    // The offending byte is the one under the cursor.
    void fail_at_peek(std::string reason) { fail(std::move(reason), std::min(pos_ + 1, text_.size())); }
    // The text ended, or the fault lies in what was consumed already.
    void fail_here(std::string reason) { fail(std::move(reason), pos_); }

    // Chooses the parser by the first byte alone. It does not skip whitespace, so callers do that
    // beforehand. Only arrays and objects use remaining_depth, since nothing else recurses.
    bool parse_value(Value& out, int remaining_depth) {
        if (at_end()) {
            fail_here("EOF while parsing a value");
            return false;
        }
        switch (peek()) {
        case 'n': return parse_ident("null", out, Value(nullptr));
        case 't': return parse_ident("true", out, Value(true));
        case 'f': return parse_ident("false", out, Value(false));
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': return parse_array(out, remaining_depth);
        case '{': return parse_object(out, remaining_depth);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
            fail_at_peek("expected value");
            return false;
        }
    }

    bool parse_ident(std::string_view word, Value& out, Value v) {
        // The switch in parse_value has matched the first letter already, so comparison starts at
        // the second. What follows the word is left to the caller: "nullx" fails there as trailing
        // characters.
        ++pos_;
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (at_end()) {
                fail_here("EOF while parsing a value");
                return false;
            }
            if (text_[pos_] != word[i]) {
                fail_at_peek("expected ident");
                return false;
            }
            ++pos_;
        }
        out = std::move(v);
        return true;
    }

    // Works in two steps: the cursor first walks the JSON grammar, which is stricter than
    // from_chars, and then the whole lexeme is converted. Integers stay exact where 64 bits can
    // hold them; everything else becomes a double.
    bool parse_number(Value& out) {
        std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end()) {
            fail_here("EOF while parsing a value");
            return false;
        }
        if (peek() == '0') {
            ++pos_;
            // A leading zero must stand alone in the integer part, so 01 is refused at the 1 while
            // 0.1 and 0 pass.
            if (!at_end() && peek() >= '0' && peek() <= '9') {
                fail_at_peek("invalid number");
                return false;
            }
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        } else {
            fail_at_peek("invalid number");
            return false;
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            // At least one digit has to follow the point, so "1." fails here, and "1.e5" fails at
            // the e just below.
            if (at_end()) {
                fail_here("EOF while parsing a value");
                return false;
            }
            if (!(peek() >= '0' && peek() <= '9')) {
                fail_at_peek("invalid number");
                return false;
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end()) {
                fail_here("EOF while parsing a value");
                return false;
            }
            if (!(peek() >= '0' && peek() <= '9')) {
                fail_at_peek("invalid number");
                return false;
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        std::string_view lexeme = text_.substr(start, pos_ - start);
        if (!is_float) {
            if (negative) {
                // A value below the int64 range leaves ec set and falls through to the double
                // conversion, losing precision but not failing.
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
                if (ec == std::errc() && p == lexeme.data() + lexeme.size()) {
                    out = Value(v);
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
                if (ec == std::errc() && p == lexeme.data() + lexeme.size()) {
                    // Whatever fits is stored as signed, so unsigned values in the tree are those
                    // above INT64_MAX. 9223372036854775807 becomes an int64, 9223372036854775808 a
                    // uint64, and 18446744073709551616 fits neither and goes on as a double.
                    if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
                        out = Value(static_cast<std::int64_t>(v));
                    } else {
                        out = Value(v);
                    }
                    return true;
                }
            }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
        // from_chars reports this for values too large and too small alike and leaves d unset, so
        // strtod is asked which it was: 1e-400 gives 0 and is accepted, 1e400 gives infinity and
        // is refused. The copy supplies the terminating null strtod needs.
        if (ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow has no value.
            std::string copy(lexeme);
            d = std::strtod(copy.c_str(), nullptr);
            if (std::isinf(d)) {
                fail_here("number out of range");
                return false;
            }
        } else if (ec != std::errc() || p != lexeme.data() + lexeme.size() || std::isinf(d)) {
            fail_here("number out of range");
            return false;
        }
        out = Value(d);
        return true;
    }

    // Expects a code point up to 0x10FFFF that is not a surrogate; parse_string pairs or refuses
    // those first. The first byte carries the length and top bits, and each further byte six bits:
    // 0x20AC takes the three-byte branch and gives E2 82 AC.
    static void append_utf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Reads exactly four digits in either case and leaves the cursor after them. Whether the value
    // is a surrogate is for parse_string to judge.
    bool parse_hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) {
                fail_here("EOF while parsing a string");
                return false;
            }
            unsigned char c = peek();
            std::uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                fail_at_peek("invalid escape");
                return false;
            }
            out = out * 16 + digit;
            ++pos_;
        }
        return true;
    }

    // Length of the valid UTF-8 sequence at pos_, or 0.
    std::size_t utf8_length() const {
        auto b = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text_[pos_ + i]); };
        std::size_t left = text_.size() - pos_;
        unsigned c = b(0);
        // Testing i against left first keeps a sequence cut short by the end of the text from
        // being read past it.
        auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
        // C0 and C1 are left out because they could only begin an overlong form of an ASCII
        // character.
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            // Below A0 the value would be under 0x800, which has a two-byte form.
            if (c == 0xE0 && b(1) < 0xA0) return 0;
            // From A0 on, the value would be a surrogate, D800 to DFFF.
            if (c == 0xED && b(1) >= 0xA0) return 0;
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            // Below 90 the value would be under 0x10000, which has a three-byte form.
            if (c == 0xF0 && b(1) < 0x90) return 0;
            // From 90 on, the value would pass 0x10FFFF, the last code point.
            if (c == 0xF4 && b(1) >= 0x90) return 0;
            return 4;
        }
        return 0;
    }

    // Appends the decoded text to s without clearing it, so callers pass an empty string. Also
    // used for object keys, which therefore follow the same escape and UTF-8 rules as values.
    bool parse_string(std::string& s) {
        ++pos_;  // opening quote
        for (;;) {
            if (at_end()) {
                fail_here("EOF while parsing a string");
                return false;
            }
            unsigned char c = peek();
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                fail_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
                return false;
            }
            if (c == '\\') {
                ++pos_;
                if (at_end()) {
                    fail_here("EOF while parsing a string");
                    return false;
                }
                char e = text_[pos_];
                // The cursor moves past the escape letter before it is judged, so the error for an
                // unknown one uses fail_here and still points at that letter.
                ++pos_;
                switch (e) {
                case '"': s.push_back('"'); break;
                case '\\': s.push_back('\\'); break;
                case '/': s.push_back('/'); break;
                case 'b': s.push_back('\b'); break;
                case 'f': s.push_back('\f'); break;
                case 'n': s.push_back('\n'); break;
                case 'r': s.push_back('\r'); break;
                case 't': s.push_back('\t'); break;
                case 'u': {
                    std::uint32_t cp;
                    if (!parse_hex4(cp)) return false;
                    // A low surrogate is valid only as the second half of a pair, and that half is
                    // read further down, so one met here has no partner.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        fail_here("lone leading surrogate in hex escape");
                        return false;
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                            // With fewer than two bytes left there is no room for the second
                            // half's backslash and u, so this counts as the text ending, placed at
                            // its very end.
                            if (pos_ + 1 >= text_.size()) {
                                pos_ = text_.size();
                                fail_here("EOF while parsing a string");
                            } else {
                                fail_at_peek("unexpected end of hex escape");
                            }
                            return false;
                        }
                        pos_ += 2;
                        std::uint32_t low;
                        if (!parse_hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) {
                            fail_here("lone leading surrogate in hex escape");
                            return false;
                        }
                        // Each half gives ten bits: D83D and DE00 leave 0x3D and 0x200, and
                        // 0x10000 + 0xF400 + 0x200 is 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(s, cp);
                    break;
                }
                default:
                    fail_here("invalid escape");
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                s.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            std::size_t n = utf8_length();
            if (n == 0) {
                fail_at_peek("invalid unicode code point");
                return false;
            }
            // The checked sequence is copied byte for byte, with no need to decode it.
            s.append(text_.substr(pos_, n));
            pos_ += n;
        }
    }

    bool parse_array(Value& out, int remaining_depth) {
        // remaining_depth is a copy, so siblings all start from the same count and only nesting
        // uses it up. The cursor is still on the bracket, which is where the error points.
        if (--remaining_depth == 0) {
            fail_at_peek("recursion limit exceeded");
            return false;
        }
        ++pos_;
        // Set before the first element so that an empty list still yields an array and not null.
        out = Value::array();
        skip_ws();
        if (at_end()) {
            fail_here("EOF while parsing a list");
            return false;
        }
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            Value element;
            if (!parse_value(element, remaining_depth)) return false;
            out.push_back(std::move(element));
            skip_ws();
            if (at_end()) {
                fail_here("EOF while parsing a list");
                return false;
            }
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            if (peek() != ',') {
                fail_at_peek("expected `,` or `]`");
                return false;
            }
            ++pos_;
            skip_ws();
            // After a comma another element is due, so the end of the text is reported as a
            // missing value, not as an unfinished list.
            if (at_end()) {
                fail_here("EOF while parsing a value");
                return false;
            }
            // Caught here because parse_value would call the bracket "expected value".
            if (peek() == ']') {
                fail_at_peek("trailing comma");
                return false;
            }
        }
    }

    bool parse_object(Value& out, int remaining_depth) {
        if (--remaining_depth == 0) {
            fail_at_peek("recursion limit exceeded");
            return false;
        }
        ++pos_;
        out = Value::object();
        skip_ws();
        if (at_end()) {
            fail_here("EOF while parsing an object");
            return false;
        }
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            // On each turn the cursor is on a byte that is not whitespace: both the start and the
            // comma branch skip whitespace and test for the end first.
            if (peek() != '"') {
                fail_at_peek("key must be a string");
                return false;
            }
            std::string key;
            if (!parse_string(key)) return false;
            if (options_.duplicates == Duplicates::refuse && out.contains(key)) {
                fail_here(duplicate_field(key));
                return false;
            }
            skip_ws();
            if (at_end()) {
                fail_here("EOF while parsing an object");
                return false;
            }
            if (peek() != ':') {
                fail_at_peek("expected `:`");
                return false;
            }
            ++pos_;
            skip_ws();
            Value member;
            if (!parse_value(member, remaining_depth)) return false;
            // Where duplicates are not refused, assignment lets the last one win: {"a":1,"a":2}
            // keeps 2.
            out[key] = std::move(member);
            skip_ws();
            if (at_end()) {
                fail_here("EOF while parsing an object");
                return false;
            }
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            if (peek() != ',') {
                fail_at_peek("expected `,` or `}`");
                return false;
            }
            ++pos_;
            skip_ws();
            if (at_end()) {
                fail_here("EOF while parsing a value");
                return false;
            }
            if (peek() == '}') {
                fail_at_peek("trailing comma");
                return false;
            }
        }
    }

    // A view on the caller's text, which has to outlive the run; strings put into the result are
    // copies.
    std::string_view text_;
    ParseOptions options_;
    std::size_t pos_ = 0;
    ParseError error_;
};

}  // namespace

// On failure the partly built value is dropped and only the error is returned.
std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
    return Parser(text, options).run();
}

}  // namespace brund::json
