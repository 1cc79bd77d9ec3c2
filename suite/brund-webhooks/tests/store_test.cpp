/*
 * Tests how an event is matched against a webhook's comma-separated event list, and how a concrete
 * error survives being boxed as a store error.
 */
#include "brund-webhooks/store.h"

#include <gtest/gtest.h>

#include <string>

namespace brund {
namespace {

TEST(WebhookSubscription, MatchesWholeItemsOfTheEventList) {
    struct Case {
        std::string events;
        std::string event;
        bool subscribed;
    };
    // Items are trimmed of spaces, tabs and newlines, then compared whole and case-sensitively. An
    // empty event matches nothing, not even the empty items of ",,".
    const Case cases[] = {
        {"meeting_completed", "meeting_completed", true},
        {" task_created , meeting_completed ", "meeting_completed", true},
        {"meeting_completed,\ttask_created\n", "task_created", true},
        {"meeting_completed_late", "meeting_completed", false},
        {"Meeting_Completed", "meeting_completed", false},
        {"meeting", "meeting_completed", false},
        {"", "", false},
        {",,", "", false},
        {" , ,meeting_deleted", "meeting_deleted", true},
    };
    for (const auto& c : cases) {
        WebhookConfig config;
        config.events = c.events;
        EXPECT_EQ(webhook_subscribes_to(config, c.event), c.subscribed)
            << '"' << c.events << "\" / " << c.event;
    }
}

struct CodedError {
    int code = 0;
    std::string message() const { return "code " + std::to_string(code); }
};

TEST(WebhookStoreError, KeepsTheOriginalErrorAndItsText) {
    StoreResult<void> failed = store_failure(CodedError{7});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error()->message(), "code 7");
    // The cast succeeds only for the box of this exact error type. Reading code 7 back shows that
    // the object was kept, not just its text.
    const auto* boxed = dynamic_cast<const BoxedStoreError<CodedError>*>(failed.error().get());
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->error().code, 7);
}

}  // namespace
}  // namespace brund
