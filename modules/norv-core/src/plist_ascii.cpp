// The older ASCII ("OpenStep") property-list form:
//   { key = value; "quoted key" = ( item, <0fbd 77>, "text" ); }
// with // and /* */ comments. No library on the system reads it.
#include <cstdint>

#include "brund-support/text.h"
#include "plist_reader.h"

namespace norv::plist {

namespace {

// Written out so that the result doesn't depend on the locale, as isspace would.
bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The slash is allowed, so a bare path needs no quotes. Comments are recognised between tokens,
// which makes the "//" in a//b part of the word.
bool is_unquoted(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Gives 0 to 15, or -1 for any other character, so callers can test and convert with one function.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Checks the whole text but keeps just the kind of the top value and, for a dictionary, its keys.
// Nested containers live on an explicit stack instead of in recursive calls, so depth costs heap
// and not call stack. The position moves forward and isn't reset, so one object serves one read().
// The text is viewed, not copied, and must outlive the object.
class AsciiList {
public:
    explicit AsciiList(std::string_view text) : s_(text) {}

    std::optional<TopLevel> read() {
        // What each open container expects next.
        enum State : unsigned char { KeyOrClose, Equals, DictValue, Semicolon, ItemOrClose, CommaOrClose };
        // One state per open container, innermost last. For { a = ( b ); } the dictionary already
        // waits for its semicolon while the array is being read, so closing the array needs just a
        // pop.
        std::vector<State> stack;
        TopLevel top;
        bool have_top = false;
        std::string key;

        // Called as a value begins: the enclosing container moves past it.
        auto begin_value = [&](Kind kind) {
            // An empty stack means this is the top value, the one whose kind is reported.
            if (stack.empty()) {
                top.kind = kind;
                have_top = true;
            } else {
                // Must happen before a new container is pushed, because back() still has to be the
                // parent.
                stack.back() = stack.back() == DictValue ? Semicolon : CommaOrClose;
            }
        };

        for (;;) {
            if (!skip_space()) return std::nullopt;
            // After the top value only white space and comments may follow; other text makes the
            // whole input invalid.
            if (stack.empty() && have_top) {
                if (pos_ != s_.size()) return std::nullopt;
                return top;
            }
            // The text ended inside an open container, or held no value at all.
            if (pos_ == s_.size()) return std::nullopt;
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            // The top value is treated like a dictionary value: no separator is due, and the code
            // below the switch reads it.
            const State state = stack.empty() ? DictValue : stack.back();
            switch (state) {
                case KeyOrClose:
                    // An empty dictionary closes here, and so does one after its last semicolon.
                    // That semicolon is required: { a = b } fails because Semicolon accepts
                    // nothing else.
                    if (c == '}') {
                        ++pos_;
                        stack.pop_back();
                        continue;
                    }
                    key.clear();
                    // Text is collected for keys of the outermost container alone; deeper keys are
                    // checked for form and dropped.
                    if (!read_string(stack.size() == 1 ? &key : nullptr)) return std::nullopt;
                    if (stack.size() == 1) top.keys.push_back(key);
                    stack.back() = Equals;
                    continue;
                case Equals:
                    if (c != '=') return std::nullopt;
                    ++pos_;
                    stack.back() = DictValue;
                    continue;
                case Semicolon:
                    if (c != ';') return std::nullopt;
                    ++pos_;
                    stack.back() = KeyOrClose;
                    continue;
                case CommaOrClose:
                    ++pos_;
                    if (c == ',') {
                        // Going back to ItemOrClose allows a comma before the closing bracket, so
                        // ( a, ) is accepted.
                        stack.back() = ItemOrClose;
                    } else if (c == ')') {
                        stack.pop_back();
                    } else {
                        return std::nullopt;
                    }
                    continue;
                case ItemOrClose:
                    if (c == ')') {
                        ++pos_;
                        stack.pop_back();
                        continue;
                    }
                    break;
                case DictValue:
                    break;
            }
            // A value.
            if (c == '{') {
                ++pos_;
                begin_value(Kind::Dictionary);
                stack.push_back(KeyOrClose);
            } else if (c == '(') {
                ++pos_;
                begin_value(Kind::Array);
                stack.push_back(ItemOrClose);
            } else if (c == '<') {
                // read_data steps over the opening bracket itself, unlike the container branches,
                // which advance here.
                begin_value(Kind::Data);
                if (!read_data()) return std::nullopt;
            } else {
                // Whatever isn't a bracket is tried as a string; read_string rejects a stray
                // character such as ";" where a value is due.
                begin_value(Kind::String);
                if (!read_string(nullptr)) return std::nullopt;
            }
        }
    }

private:
    // Skips white space and comments; false on an unterminated comment.
    bool skip_space() {
        // Loops because white space and comments may alternate any number of times.
        for (;;) {
            while (pos_ < s_.size() && is_space(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            if (s_.substr(pos_).starts_with("//")) {
                auto end = s_.find('\n', pos_);
                // A line comment may end with the text, whereas a block comment must be closed.
                pos_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else if (s_.substr(pos_).starts_with("/*")) {
                auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return false;
                pos_ = end + 2;
            } else {
                return true;
            }
        }
    }

    // <hex digits in pairs, white space between>
    bool read_data() {
        ++pos_;
        std::size_t digits = 0;
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            // Digits are counted over the whole block, so an odd total such as in "0fb" fails. The
            // bytes themselves aren't kept.
            if (c == '>') return digits % 2 == 0;
            if (hex_value(c) >= 0) {
                ++digits;
            } else if (!is_space(c)) {
                return false;
            }
        }
        return false;
    }

    // A quoted or unquoted string; its text goes to out when asked for.
    bool read_string(std::string* out) {
        // Reading without a bounds check relies on read() having tested that pos_ is before the
        // end.
        const unsigned char first = static_cast<unsigned char>(s_[pos_]);
        if (first == '"' || first == '\'') return read_quoted(first, out);
        const std::size_t start = pos_;
        while (pos_ < s_.size() && is_unquoted(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        // An empty bare word is an error; without this the caller would go on without having
        // consumed anything.
        if (pos_ == start) return false;
        if (out) out->assign(s_.substr(start, pos_ - start));
        return true;
    }

    // Reads up to the matching quote; the other kind of quote is ordinary text. Escapes are
    // checked even when out is null, so a malformed one is refused in values too.
    bool read_quoted(unsigned char quote, std::string* out) {
        ++pos_;
        std::uint32_t pending_high = 0;  // a \U high surrogate waiting for its low half
        // Writes out a high surrogate that found no partner, so that it comes before the text
        // following it. Zero can mean "none" because surrogates start at 0xD800.
        auto flush = [&] {
            if (out && pending_high) brund::append_utf8(*out, pending_high);
            pending_high = 0;
        };
        auto put = [&](std::uint32_t cp) {
            if (!out) return;
            if (pending_high && cp >= 0xDC00 && cp <= 0xDFFF) {
                // Joins the two halves into one character: \UD83D\UDE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600.
                brund::append_utf8(*out, 0x10000 + ((pending_high - 0xD800) << 10) + (cp - 0xDC00));
                pending_high = 0;
                return;
            }
            flush();
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                pending_high = cp;
            } else {
                brund::append_utf8(*out, cp);
            }
        };
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == quote) {
                flush();
                return true;
            }
            if (c != '\\') {
                // A plain character ends any wait for a low half. Its byte is copied unchanged, so
                // multi-byte characters pass through intact.
                flush();
                if (out) out->push_back(static_cast<char>(c));
                continue;
            }
            // A backslash as the very last byte has nothing to escape.
            if (pos_ == s_.size()) return false;
            const unsigned char e = static_cast<unsigned char>(s_[pos_++]);
            switch (e) {
                case 'a':
                    put('\a');
                    break;
                case 'b':
                    put('\b');
                    break;
                case 'f':
                    put('\f');
                    break;
                case 'n':
                    put('\n');
                    break;
                case 'r':
                    put('\r');
                    break;
                case 't':
                    put('\t');
                    break;
                case 'v':
                    put('\v');
                    break;
                case 'U': {
                    std::uint32_t unit = 0;
                    int n = 0;
                    // Takes one to four hex digits and stops at the first other character, so \U41
                    // followed by a space is "A".
                    while (n < 4 && pos_ < s_.size() &&
                           hex_value(static_cast<unsigned char>(s_[pos_])) >= 0) {
                        unit = unit * 16 + hex_value(static_cast<unsigned char>(s_[pos_++]));
                        ++n;
                    }
                    if (n == 0) return false;
                    put(unit);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        // Up to three octal digits form a code point: \101 goes 1, 8, 65 and gives
                        // "A". A fourth digit is ordinary text.
                        std::uint32_t code = e - '0';
                        for (int n = 1; n < 3 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7';
                             ++n) {
                            code = code * 8 + (s_[pos_++] - '0');
                        }
                        put(code);
                    } else {
                        put(e);  // \" \' \\ and any other character stand for themselves
                    }
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

// The result owns its kind and keys apart from the reader, which is gone once this returns.
std::optional<TopLevel> read_ascii(std::string_view bytes) {
    return AsciiList(bytes).read();
}

}  // namespace norv::plist
