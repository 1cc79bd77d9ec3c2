/*
 * Counts the meetings whose recap can't be found and records whether two other suite apps are
 * available. One query lists the meetings and a further one per counted meeting gets its uuid, so
 * the time taken grows with the database.
 */
#include "norv-app/shell/blocking_bodies.h"

#include <functional>

#include "brund-graph/app_registry.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/suite_store.h"
#include "norv-storage/repo_read.h"

namespace norv {

SuiteStatus suite_status_blocking(const AppHandle& app) {
    SuiteStatus status;
    const AppState& state = *app.state;
    // Without a suite folder the status goes back as constructed, and the database isn't read.
    if (!state.suite_container) return status;
    // The host's look-up when it has one, else the suite folder's own files.
    std::function<bool(const AppState&, std::string_view)> recap_exists = suite_recap_exists;
    if (app.services && app.services->host.recap_exists) recap_exists = app.services->host.recap_exists;
    auto meetings = fetch_meetings(state.db);
    for (const Meeting& meeting : meetings ? *meetings : std::vector<Meeting>{}) {
        if (!meeting.id || meeting.kind == MeetingKind::Note) continue;
        auto uuid = fetch_meeting_uuid(state.db, *meeting.id);
        // A failed uuid query and an absent uuid both count as missing, and the look-up isn't
        // called for them.
        const bool missing = !uuid || !*uuid || !recap_exists(state, **uuid);
        if (missing) ++status.missing_recaps;
    }
    status.wesk_installed =
        brund::graph::app_available(state.env, *state.suite_container, brund::SuiteApp::Wesk);
    status.sorle_installed =
        brund::graph::app_available(state.env, *state.suite_container, brund::SuiteApp::Sorle);
    return status;
}

}  // namespace norv
