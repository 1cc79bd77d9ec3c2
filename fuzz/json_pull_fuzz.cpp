// The pull reader over any bytes, three ways: walked event by event
// (containers at every third level read whole with read_value), skipped
// with skip_value, and read by parse(). The walk reads what parse() reads
// and fails where it fails; skipping accepts whatever parse() accepts and
// fails where it fails unless parse() stopped at the depth limit, which
// skip_value does not have.
#include <vector>

#include "brund-json/json.h"
#include "fuzz_check.h"

namespace json = brund::json;

namespace {

using Result = std::expected<json::Value, json::ParseError>;

struct Open {
    json::Value value;
    std::string name;  // of the member being read, in an object
};

void add(Open& parent, json::Value child) {
    if (parent.value.is_array()) {
        parent.value.push_back(std::move(child));
    } else {
        parent.value[parent.name] = std::move(child);
    }
}

Result walk(json::PullReader& reader) {
    std::vector<Open> open;
    for (;;) {
        // The reader stands before a value: read it, or open its container.
        const auto token = reader.peek();
        if (!token) return std::unexpected(token.error());
        json::Value read;
        bool opened = false;
        switch (*token) {
            case json::Token::Null: {
                if (auto r = reader.read_null(); !r) return std::unexpected(r.error());
                break;
            }
            case json::Token::Boolean: {
                auto b = reader.read_bool();
                if (!b) return std::unexpected(b.error());
                read = *b;
                break;
            }
            case json::Token::Number: {
                auto n = reader.read_number();
                if (!n) return std::unexpected(n.error());
                read = std::move(*n);
                break;
            }
            case json::Token::String: {
                auto s = reader.read_string();
                if (!s) return std::unexpected(s.error());
                read = std::string(*s);
                break;
            }
            case json::Token::Array:
            case json::Token::Object: {
                const bool is_array = *token == json::Token::Array;
                if (open.size() % 3 == 2) {
                    auto whole = reader.read_value();
                    if (!whole) return std::unexpected(whole.error());
                    read = std::move(*whole);
                    break;
                }
                if (auto r = is_array ? reader.begin_array() : reader.begin_object(); !r)
                    return std::unexpected(r.error());
                open.push_back({is_array ? json::Value::array() : json::Value::object(), {}});
                opened = true;
                break;
            }
        }
        if (!opened) {
            if (open.empty()) return read;
            add(open.back(), std::move(read));
        }
        // Step to the next value, closing the containers that end here.
        for (;;) {
            Open& innermost = open.back();
            auto more =
                innermost.value.is_array() ? reader.next_element() : reader.next_member(innermost.name);
            if (!more) return std::unexpected(more.error());
            if (*more) break;
            json::Value done = std::move(innermost.value);
            open.pop_back();
            if (open.empty()) return done;
            add(open.back(), std::move(done));
        }
    }
}

std::string describe(const Result& r) {
    return r ? json::dump(*r) : "error: " + r.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    const Result parsed = json::parse(text);

    json::PullReader walker(text);
    Result walked = walk(walker);
    if (walked) {
        if (auto r = walker.finish(); !r) walked = std::unexpected(r.error());
    }
    FUZZ_CHECK(walked.has_value() == parsed.has_value(), describe(walked) + " / " + describe(parsed));
    if (parsed) {
        FUZZ_CHECK(*walked == *parsed, describe(walked) + " / " + describe(parsed));
    } else {
        FUZZ_CHECK(walked.error().message() == parsed.error().message(),
                   describe(walked) + " / " + describe(parsed));
    }

    json::PullReader skipper(text);
    auto skipped = skipper.skip_value();
    if (skipped) skipped = skipper.finish();
    if (parsed) {
        FUZZ_CHECK(skipped.has_value(), skipped.error().message());
    } else if (parsed.error().reason != "recursion limit exceeded") {
        FUZZ_CHECK(!skipped && skipped.error().message() == parsed.error().message(),
                   (skipped ? std::string("accepted") : skipped.error().message()) + " / " +
                       parsed.error().message());
    }
    return 0;
}
