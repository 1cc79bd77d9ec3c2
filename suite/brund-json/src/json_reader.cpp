// Hand-written strict reader: nlohmann's parser accepts what we must refuse
// in places and reports positions and reasons in its own words, while our
// files and peers expect the reasons and line/column rules below. The tree
// reader parse() is the pull reader reading one value whole.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "brund-json/json.h"
#include "brund-support/text.h"

namespace brund::json {

// Walks a JSON text once with a byte cursor and stops at the first violation, which travels up
// through std::expected with its reason, line and column. Nesting lives in levels_: open() pushes
// a level and next_in_level() pops it at the closing bracket, so a caller that opens a container
// asks for the next element or member until it gets false, and reads or skips one value after each
// true. read_value_into() recurses over these calls to build a tree, skip_value() loops over them,
// and parse() adds the check for trailing text.
std::string ParseError::message() const {
    return fmt::format("{} at line {} column {}", reason, line, column);
}

// Position after `consumed` bytes: the line of the last consumed byte and its
// column (0 when nothing of the line was consumed).
ParseError PullReader::error_after(std::string reason, std::size_t consumed) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return ParseError{std::move(reason), line, consumed - line_start};
}

// The offending byte is the one under the cursor.
ParseError PullReader::error_at_byte(std::string reason) const {
    // Counting the offending byte as consumed makes its column 1-based. A raw newline inside a
    // string is therefore reported at column 0 of the following line.
    return error_after(std::move(reason), std::min(pos_ + 1, text_.size()));
}

// For input that ended, or a fault noticed only after its bytes were consumed: the column is that
// of the last consumed byte.
ParseError PullReader::error_here(std::string reason) const {
    return error_after(std::move(reason), pos_);
}

// Points at the closing quote of the latest name although the cursor has passed the colon: the
// second name in {"a":1,"a":2} gives column 10. Use it before reading the member's value, since
// nested members overwrite name_end_.
ParseError PullReader::error_at_name(std::string reason) const {
    return error_after(std::move(reason), name_end_);
}

void PullReader::skip_white_space() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Decides from the first byte alone and consumes only white space, so calling it again is
// harmless. "nul" still peeks as Null and fails later in read_word().
std::expected<Token, ParseError> PullReader::peek() {
    skip_white_space();
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    switch (byte()) {
        case 'n':
            return Token::Null;
        case 't':
        case 'f':
            return Token::Boolean;
        case '"':
            return Token::String;
        case '[':
            return Token::Array;
        case '{':
            return Token::Object;
        default:
            if (byte() == '-' || (byte() >= '0' && byte() <= '9')) return Token::Number;
            return std::unexpected(error_at_byte("expected value"));
    }
}

std::expected<void, ParseError> PullReader::read_word(std::string_view word) {
    // Reads byte() without an end check, so the caller must have peeked successfully. What follows
    // the word is not examined: in "nullx" the word is accepted, and the x is refused by
    // next_in_level() or finish().
    if (byte() != static_cast<unsigned char>(word[0]))
        return std::unexpected(error_at_byte("expected ident"));
    ++pos_;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
        if (text_[pos_] != word[i]) return std::unexpected(error_at_byte("expected ident"));
        ++pos_;
    }
    return {};
}

std::expected<void, ParseError> PullReader::read_null() {
    if (auto t = peek(); !t) return std::unexpected(std::move(t).error());
    return read_word("null");
}

std::expected<bool, ParseError> PullReader::read_bool() {
    if (auto t = peek(); !t) return std::unexpected(std::move(t).error());
    // Anything but 't' is tried as "false", so a value of another type fails on its first byte
    // with "expected ident".
    bool value = byte() == 't';
    if (auto r = read_word(value ? "true" : "false"); !r) return std::unexpected(std::move(r).error());
    return value;
}

// Checks the grammar first and converts afterwards. Whole numbers become int64, or uint64 above
// INT64_MAX; those that fit neither, and everything with a fraction or exponent, become double.
std::expected<Value, ParseError> PullReader::read_number() {
    if (auto t = peek(); !t) return std::unexpected(std::move(t).error());
    auto digit = [this] { return !at_end() && byte() >= '0' && byte() <= '9'; };
    std::size_t start = pos_;
    bool negative = byte() == '-';
    if (negative) ++pos_;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    if (byte() == '0') {
        ++pos_;
        // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at column 2.
        if (digit()) return std::unexpected(error_at_byte("invalid number"));
    } else if (digit()) {
        while (digit()) ++pos_;
    } else {
        return std::unexpected(error_at_byte("invalid number"));
    }
    bool is_float = false;
    // A fraction or exponent needs at least one digit.
    auto digits_after = [&]() -> std::expected<void, ParseError> {
        if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
        if (!digit()) return std::unexpected(error_at_byte("invalid number"));
        while (digit()) ++pos_;
        return {};
    };
    if (!at_end() && byte() == '.') {
        // The spelling decides the type, not the value: 1.0 and 1e2 stay doubles although both are
        // whole.
        is_float = true;
        ++pos_;
        if (auto r = digits_after(); !r) return std::unexpected(std::move(r).error());
    }
    if (!at_end() && (byte() == 'e' || byte() == 'E')) {
        is_float = true;
        ++pos_;
        if (!at_end() && (byte() == '+' || byte() == '-')) ++pos_;
        if (auto r = digits_after(); !r) return std::unexpected(std::move(r).error());
    }
    std::string_view lexeme = text_.substr(start, pos_ - start);
    const char* first = lexeme.data();
    const char* last = lexeme.data() + lexeme.size();
    if (!is_float) {
        if (negative) {
            std::int64_t v = 0;
            auto [p, ec] = std::from_chars(first, last, v);
            // Down to -9223372036854775808 the value fits; one lower makes from_chars fail and
            // falls through to the double conversion. "-0" becomes the integer 0, while "-0.0"
            // goes through the double path and keeps its sign.
            if (ec == std::errc() && p == last) return Value(v);
        } else {
            std::uint64_t v = 0;
            auto [p, ec] = std::from_chars(first, last, v);
            if (ec == std::errc() && p == last) {
                // Signed is preferred whenever it fits, so 9223372036854775807 is stored as int64
                // and 9223372036854775808 as uint64. 18446744073709551616 fits neither and is read
                // as a double.
                if (v <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(v));
                return Value(v);
            }
        }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(first, last, d);
    // from_chars reports the same error for too large and too small, and leaves d unset. strtod
    // tells them apart: 1e400 gives infinity and is refused, 1e-400 gives 0. It needs a terminated
    // string, hence the copy.
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow has no value.
        std::string copy(lexeme);
        d = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(d)) return std::unexpected(error_here("number out of range"));
    } else if (ec != std::errc() || p != last || std::isinf(d)) {
        return std::unexpected(error_here("number out of range"));
    }
    return Value(d);
}

std::expected<void, ParseError> PullReader::read_hex4(std::uint32_t& out) {
    // Collects four digits of either case, most significant first: "00e9" gives 0xE9. After a
    // failure `out` holds only a partial value.
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
        unsigned char c = byte();
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::unexpected(error_at_byte("invalid escape"));
        }
        out = out * 16 + digit;
        ++pos_;
    }
    return {};
}

// Length of the valid UTF-8 sequence at pos_, or 0.
std::size_t PullReader::utf8_length() const {
    auto b = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text_[pos_ + i]); };
    std::size_t left = text_.size() - pos_;
    unsigned c = b(0);
    // The bounds test comes before the read, so a sequence cut off by the end of the text yields 0
    // and nothing beyond it is touched.
    auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to
    // 0, as does a stray continuation byte.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // The second byte rules out what the lead byte alone cannot: here overlong three-byte
        // forms, next the surrogates U+D800 to U+DFFF.
        if (c == 0xE0 && b(1) < 0xA0) return 0;
        if (c == 0xED && b(1) >= 0xA0) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // Likewise for four bytes: overlong forms below U+10000, then values above U+10FFFF.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// Expects the cursor on a byte, not at the end. Decodes into `s`, which is cleared first so that
// one buffer can serve many strings; after an error it holds the part decoded so far.
std::expected<void, ParseError> PullReader::read_string_into(std::string& s) {
    s.clear();
    if (byte() != '"') return std::unexpected(error_at_byte("expected value"));
    ++pos_;
    for (;;) {
        if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
        unsigned char c = byte();
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c < 0x20) {
            return std::unexpected(
                error_at_byte("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (c == '\\') {
            ++pos_;
            if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
            char e = text_[pos_];
            // The cursor passes the escape letter before the switch, so the default case reports
            // with error_here() and still names that letter: "\q" with its opening quote fails at
            // column 3.
            ++pos_;
            switch (e) {
                case '"':
                    s.push_back('"');
                    break;
                case '\\':
                    s.push_back('\\');
                    break;
                case '/':
                    s.push_back('/');
                    break;
                case 'b':
                    s.push_back('\b');
                    break;
                case 'f':
                    s.push_back('\f');
                    break;
                case 'n':
                    s.push_back('\n');
                    break;
                case 'r':
                    s.push_back('\r');
                    break;
                case 't':
                    s.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t cp;
                    if (auto r = read_hex4(cp); !r) return r;
                    // A low surrogate may only follow a high one, and that case is consumed
                    // further down.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return std::unexpected(error_here("lone leading surrogate in hex escape"));
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 1 >= text_.size()) {
                            pos_ = text_.size();
                            return std::unexpected(error_here("EOF while parsing a string"));
                        }
                        if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                            return std::unexpected(error_at_byte("unexpected end of hex escape"));
                        }
                        pos_ += 2;
                        std::uint32_t low;
                        if (auto r = read_hex4(low); !r) return r;
                        if (low < 0xDC00 || low > 0xDFFF) {
                            return std::unexpected(error_here("lone leading surrogate in hex escape"));
                        }
                        // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus
                        // 0x200 and 0x10000 gives 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(s, static_cast<char32_t>(cp));
                    break;
                }
                default:
                    return std::unexpected(error_here("invalid escape"));
            }
            continue;
        }
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
            ++pos_;
            continue;
        }
        std::size_t n = utf8_length();
        // utf8_length() does not tell which byte was wrong, so the lead byte is blamed.
        if (n == 0) return std::unexpected(error_at_byte("invalid unicode code point"));
        s.append(text_.substr(pos_, n));
        pos_ += n;
    }
}

// The view points into scratch_ and holds only until the next read_string() or skipped string
// overwrites it; copy the text to keep it.
std::expected<std::string_view, ParseError> PullReader::read_string() {
    if (auto t = peek(); !t) return std::unexpected(std::move(t).error());
    if (auto r = read_string_into(scratch_); !r) return std::unexpected(std::move(r).error());
    return std::string_view(scratch_);
}

std::expected<void, ParseError> PullReader::open(bool is_array, bool limited) {
    if (auto t = peek(); !t) return std::unexpected(std::move(t).error());
    if (byte() != (is_array ? '[' : '{')) return std::unexpected(error_at_byte("expected value"));
    // Counts the levels already open, so a max_depth of 2 admits [[1]] and refuses the third
    // bracket. Zero or a negative limit refuses every container. A refused bracket is not
    // consumed.
    if (limited && levels_.size() >= static_cast<std::size_t>(std::max(options_.max_depth, 0))) {
        return std::unexpected(error_at_byte("recursion limit exceeded"));
    }
    ++pos_;
    levels_.push_back(Level{is_array});
    return {};
}

std::expected<void, ParseError> PullReader::begin_array() {
    return open(true, true);
}
std::expected<void, ParseError> PullReader::begin_object() {
    return open(false, true);
}

// Closes the innermost level at its bracket, or steps over the comma before
// its next entry.
std::expected<bool, ParseError> PullReader::next_in_level() {
    // A level must be open. The reference dies with pop_back() below, so that branch must not
    // touch `level` afterwards.
    Level& level = levels_.back();
    const auto close = static_cast<unsigned char>(level.is_array ? ']' : '}');
    skip_white_space();
    const char* eof = level.is_array ? "EOF while parsing a list" : "EOF while parsing an object";
    if (at_end()) return std::unexpected(error_here(eof));
    if (byte() == close) {
        ++pos_;
        levels_.pop_back();
        return false;
    }
    // The first entry takes no comma. For "[,1]" this returns true with the cursor on the comma,
    // and reading the element then fails with "expected value".
    if (!level.first) {
        const char* expected = level.is_array ? "expected `,` or `]`" : "expected `,` or `}`";
        if (byte() != ',') return std::unexpected(error_at_byte(expected));
        ++pos_;
        skip_white_space();
        if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
        // Tested here because a bracket after a comma would otherwise surface as a bad value or
        // key: "[1,]" fails at column 4.
        if (byte() == close) return std::unexpected(error_at_byte("trailing comma"));
    }
    level.first = false;
    return true;
}

std::expected<bool, ParseError> PullReader::next_element() {
    return next_in_level();
}

std::expected<bool, ParseError> PullReader::next_member(std::string& name) {
    auto more = next_in_level();
    if (!more || !*more) return more;
    if (byte() != '"') return std::unexpected(error_at_byte("key must be a string"));
    if (auto r = read_string_into(name); !r) return std::unexpected(std::move(r).error());
    // Recorded before white space and the colon are passed, for error_at_name().
    name_end_ = pos_;
    skip_white_space();
    if (at_end()) return std::unexpected(error_here("EOF while parsing an object"));
    if (byte() != ':') return std::unexpected(error_at_byte("expected `:`"));
    ++pos_;
    return true;
}

// Recurses once per nested container, so max_depth in open() also bounds the call stack. On
// failure `out` may be partly filled, and read_value() discards it.
std::expected<void, ParseError> PullReader::read_value_into(Value& out) {
    auto token = peek();
    if (!token) return std::unexpected(std::move(token).error());
    switch (*token) {
        case Token::Null: {
            if (auto r = read_word("null"); !r) return r;
            out = nullptr;
            return {};
        }
        case Token::Boolean: {
            auto b = read_bool();
            if (!b) return std::unexpected(std::move(b).error());
            out = *b;
            return {};
        }
        case Token::Number: {
            const std::size_t start = pos_;
            auto n = read_number();
            if (!n) return std::unexpected(std::move(n).error());
            // Keeps the spelling of a float, so "1.50" does not turn into 1.5 when written back.
            // An integer too large for 64 bits was read as a double, so its digits are kept too.
            // `start` is exact because peek() already passed the white space.
            if (options_.keep_number_text && n->is_number_float()) {
                std::string_view lexeme = text_.substr(start, pos_ - start);
                out = Value::binary(std::vector<std::uint8_t>(lexeme.begin(), lexeme.end()));
            } else {
                out = std::move(*n);
            }
            return {};
        }
        case Token::String: {
            std::string s;
            if (auto r = read_string_into(s); !r) return r;
            out = std::move(s);
            return {};
        }
        case Token::Array: {
            if (auto r = begin_array(); !r) return r;
            out = Value::array();
            for (;;) {
                auto more = next_element();
                if (!more) return std::unexpected(std::move(more).error());
                if (!*more) return {};
                Value element;
                if (auto r = read_value_into(element); !r) return r;
                out.push_back(std::move(element));
            }
        }
        case Token::Object: {
            if (auto r = begin_object(); !r) return r;
            out = Value::object();
            std::string name;
            for (;;) {
                auto more = next_member(name);
                if (!more) return std::unexpected(std::move(more).error());
                if (!*more) return {};
                // Checked before the value is read, so a duplicate is reported even if its value
                // is malformed. Unless duplicates are refused, the assignment below lets the last
                // one win.
                if (options_.duplicates == Duplicates::Refuse && out.contains(name)) {
                    return std::unexpected(error_at_name(duplicate_field(name)));
                }
                Value member;
                if (auto r = read_value_into(member); !r) return r;
                out[name] = std::move(member);
            }
        }
    }
    return {};
}

std::expected<Value, ParseError> PullReader::read_value() {
    Value out;
    if (auto r = read_value_into(out); !r) return std::unexpected(std::move(r).error());
    return out;
}

// Goes through the same readers as real values, so skipped text is held to the same rules: a
// skipped 1e400 still fails as out of range.
std::expected<void, ParseError> PullReader::skip_scalar(Token token) {
    switch (token) {
        case Token::Null:
            return read_word("null");
        case Token::Boolean: {
            auto b = read_bool();
            if (!b) return std::unexpected(std::move(b).error());
            return {};
        }
        case Token::Number: {
            auto n = read_number();
            if (!n) return std::unexpected(std::move(n).error());
            return {};
        }
        case Token::String:
            return read_string_into(scratch_);
        case Token::Array:
        case Token::Object:
            break;
    }
    return {};
}

// Iterative, so that any depth fits unless the options limit it: the levels
// opened here are walked until the reader is back at the level it started on.
std::expected<void, ParseError> PullReader::skip_value() {
    // Levels below `base` belong to the caller and must stay open.
    const std::size_t base = levels_.size();
    std::string name;
    for (;;) {
        auto token = peek();
        if (!token) return std::unexpected(std::move(token).error());
        if (*token == Token::Array || *token == Token::Object) {
            if (auto r = open(*token == Token::Array, options_.limit_skipped_depth); !r) return r;
        } else if (auto r = skip_scalar(*token); !r) {
            return r;
        }
        for (;;) {
            // Tested before asking for more, so the comma or bracket after the skipped value is
            // left for the caller. Skipping [1,[2]] inside a list closes the inner level, then the
            // outer one, and stops there.
            if (levels_.size() == base) return {};
            // A false result has popped a level, so the loop goes round to continue its parent.
            // Names are parsed but not compared, so duplicates inside a skipped object pass.
            auto more = levels_.back().is_array ? next_element() : next_member(name);
            if (!more) return std::unexpected(std::move(more).error());
            if (*more) break;
        }
    }
}

// Call it once the top-level value is read; levels still open are not noticed here. For "1 2" it
// reports column 3.
std::expected<void, ParseError> PullReader::finish() {
    skip_white_space();
    if (!at_end()) return std::unexpected(error_at_byte("trailing characters"));
    return {};
}

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
    PullReader reader(text, options);
    auto value = reader.read_value();
    if (!value) return value;
    if (auto r = reader.finish(); !r) return std::unexpected(std::move(r).error());
    return value;
}

}  // namespace brund::json
