// The argument readers of the updater's page commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norv-core/command_args.h"

namespace norv {
namespace {

// Makes no check of its own that the text parsed, so pass well-formed JSON here; otherwise a
// refusal would not show that the argument reader did its job.
InvocationPayload payload(std::string_view json) {
    return brund::json::Value::parse(json);
}

// The accepted range ends at 4294967295, which is 2^32 - 1; the refused 4294967296 is one above
// it. Missing, null, negative and quoted ids are refused as well.
TEST(UpdaterArguments, ResourceIdsAreRequiredUnsigned32BitNumbers) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({})", "invalid args `rid` for command `download`: command download missing required key rid"},
        {R"({"rid":null})", "invalid args `rid` for command `download`: "},
        {R"({"rid":-1})", "invalid args `rid` for command `download`: "},
        {R"({"rid":4294967296})", "invalid args `rid` for command `download`: "},
        {R"({"rid":"7"})", "invalid args `rid` for command `download`: "},
    };
    for (const auto& [json, text] : refused) {
        SCOPED_TRACE(json);
        const auto p = payload(json);
        const auto read = arg_u32({"download", "rid", p});
        ASSERT_FALSE(read);
        // Compares the start of the text only. For the missing key that covers the whole known
        // message, while the other rows pin the frame with command and key and leave the reason
        // open.
        EXPECT_TRUE(read.error().text.starts_with(text)) << read.error().text;
    }
    const auto p = payload(R"({"rid":4294967295})");
    EXPECT_EQ(arg_u32({"download", "rid", p}), 4294967295u);
}

// These readers return two layers: the outer one tells whether reading worked, the inner one
// whether a value was given. An absent key and an explicit null both give success with nothing
// inside.
TEST(UpdaterArguments, TimeoutAndHeadersAreOptional) {
    for (const char* json : {R"({})", R"({"timeout":null,"headers":null})"}) {
        const auto p = payload(json);
        EXPECT_EQ(arg_opt_number({"download", "timeout", p}), std::nullopt);
        EXPECT_EQ(arg_value_list({"download", "headers", p}), std::nullopt);
    }
    const auto p = payload(R"({"timeout":300,"headers":[["A","1"],["a","2"]]})");
    EXPECT_EQ(arg_opt_number({"download", "timeout", p}), 300u);
    const auto headers = arg_value_list({"download", "headers", p});
    // Checks both layers in turn, first the successful read and then the present list, so that the
    // double dereference below is valid.
    ASSERT_TRUE(headers && *headers);
    // Order and case are kept: "A" and "a" stay two entries and are not merged as one header name.
    EXPECT_EQ(**headers, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"a", "2"}}));

    for (const char* json : {R"({"timeout":"soon"})", R"({"timeout":-5})", R"({"timeout":1.5})"}) {
        SCOPED_TRACE(json);
        const auto wrong = payload(json);
        // Tests the outer layer. A wrong type has to be a failure and must not pass for an absent
        // timeout, which would be a success with an empty value.
        EXPECT_FALSE(arg_opt_number({"download", "timeout", wrong}));
    }
    // Each header must be an array of exactly two strings. The rows break this with an object, one
    // element, three elements, a number as value and a plain string.
    for (const char* json :
         {R"({"headers":{"A":"1"}})", R"({"headers":[["A"]]})", R"({"headers":[["A","1","2"]]})",
          R"({"headers":[["A",1]]})", R"({"headers":["A: 1"]})"}) {
        SCOPED_TRACE(json);
        const auto wrong = payload(json);
        const auto read = arg_value_list({"download", "headers", wrong});
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().text.starts_with("invalid args `headers` for command `download`: "));
    }
}

}  // namespace
}  // namespace norv
