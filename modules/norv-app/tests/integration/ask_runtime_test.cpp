// A question about a meeting answered by the real local runtime and engine
// with the tiny model, through the command as the page calls it: every
// piece the engine writes reaches the page as its own event, in order,
// before the end event with the whole answer.
#include <gtest/gtest.h>

#include "../commands/dispatch_fixture.h"
#include "../meeting_rows.h"
#include "../tiny_runtime.h"

namespace norv {
namespace {

class AskRuntime : public test::TinyRuntime, public test::Dispatch {
protected:
    AskRuntime() : test::Dispatch(test::through_runtime(*this)) {}
};

TEST_F(AskRuntime, TheEnginesPiecesReachThePageInOrderBeforeTheAnswer) {
    test::MeetingRow row;
    row.with_segment = true;
    const std::int64_t id = test::store_meeting(app.state->db, row);
    auto answered =
        call("ask_streaming",
             test::json(fmt::format(
                            R"({{"requestId":"rt","meetingId":{},"question":"Who spoke?","history":[]}})", id)
                            .c_str()))
            .answer();
    ASSERT_TRUE(answered) << answered.error();
    const std::string answer = (*brund::json::parse(*answered))["answer"].get<std::string>();
    const auto payloads = app.events->payloads("norv://ask-stream");
    ASSERT_GE(payloads.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
        const auto event = *brund::json::parse(payloads[i]);
        EXPECT_EQ(event["requestId"], "rt");
        EXPECT_EQ(event["done"], false);
        joined += event["delta"].get<std::string>();
    }
    EXPECT_EQ(joined, "Hello world.");
    EXPECT_EQ(answer, "Hello world.");
    const auto end = *brund::json::parse(payloads.back());
    EXPECT_EQ(end["done"], true);
    EXPECT_EQ(end["answer"]["answer"], answer);
}

}  // namespace
}  // namespace norv
