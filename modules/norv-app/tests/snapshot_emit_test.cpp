#include <gtest/gtest.h>

#include "app_test_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/events.h"

namespace norv {
namespace {

Meeting shown_meeting(std::int64_t id, std::string title, std::vector<std::string> attendees) {
    Meeting m;
    m.id = id;
    m.uuid = "5f1d2c1e-8a55-4c0e-9d7b-00000000000" + std::to_string(id);
    m.title = std::move(title);
    m.started_at = brund::UtcTime{1767261600 + id * 3600, 0};
    m.created_at = m.started_at;
    m.template_id = "general";
    m.attendees = std::move(attendees);
    m.processing_error = "engine \"gone\"";
    return m;
}

// The emitter writes over what it kept from the last snapshot: every
// snapshot it sends must be the text a fresh snapshot of the state gives,
// whether the state stayed, shrank or grew.
TEST(SnapshotEmit, EverySnapshotFromTheKeptOneIsTheFreshText) {
    test::AppTestState app;
    AppState& state = *app.state;
    auto fresh = [&] { return write_app_snapshot(state_snapshot(state)).value(); };
    auto sent = [&] {
        auto payloads = app.events->payloads(event_name::snapshot);
        return payloads.empty() ? std::string() : payloads.back();
    };

    std::vector<Meeting> meetings;
    for (int i = 1; i <= 40; ++i)
        meetings.push_back(
            shown_meeting(i, "Weekly sync " + std::to_string(i) + " about the long-running roadmap",
                          {"Ana Lima", "Bjørn Olsen", "Chen Wei"}));
    {
        auto status = state.lock_status();
        status->meetings = share_list(meetings);
        status->people = share_list<Person>({Person{}});
    }
    state.lock_status()->last_error = "disk full";
    emit_snapshot(state);
    emit_snapshot(state);
    ASSERT_EQ(app.events->count(event_name::snapshot), 2u);
    const auto first = app.events->payloads(event_name::snapshot);
    EXPECT_EQ(first[0], fresh());
    EXPECT_EQ(first[1], first[0]);
    // The lists it wrote are the state's still.
    EXPECT_EQ(state.lock_status()->meetings->size(), 40u);
    EXPECT_EQ(state.lock_status()->people->size(), 1u);

    // Shorter texts, fewer attendees, fewer meetings, an error cleared.
    meetings.resize(3);
    meetings[0].title = "x";
    meetings[1].attendees = {"Ana"};
    meetings[2].processing_error.reset();
    {
        auto status = state.lock_status();
        status->meetings = share_list(meetings);
        status->people = share_list<Person>({});
    }
    state.lock_status()->last_error.reset();
    emit_snapshot(state);
    EXPECT_EQ(sent(), fresh());
    EXPECT_EQ(sent().find("Weekly sync 4 "), std::string::npos);
    EXPECT_EQ(sent().find("disk full"), std::string::npos);

    // And grown past what was kept.
    for (int i = 4; i <= 80; ++i)
        meetings.push_back(shown_meeting(i, std::string(200, 'm'), {"Dana", "Eli", "Fay", "Gus"}));
    state.lock_status()->meetings = share_list(meetings);
    emit_snapshot(state);
    EXPECT_EQ(sent(), fresh());
    EXPECT_NE(sent(), first[0]);
}

}  // namespace
}  // namespace norv
