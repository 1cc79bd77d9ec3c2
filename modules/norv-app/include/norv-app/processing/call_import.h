// A call hand-off from quav turned into a finished meeting. The hand-off
// folder stays until everything the meeting needs is done, so a later scan
// imports it again after any failure; the meeting of a call is found again
// by the call id, which becomes its uuid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norv-app/processing/call_handoff_record.h"
#include "norv-app/processing/call_import_host.h"
#include "norv-storage/database.h"

namespace norv {

// The application identifier written as a call meeting's source.
inline constexpr std::string_view quav_app_source = "com.brund.quav";

struct CallImportOutcome {
    enum class Kind {
        AlreadyImported,
        TailRan,
        ManifestUnavailable,
        StoreUnavailable,
        NotCreated,
        Imported,
        Failed,
        Stopped,  // norv began quitting: the meeting is left to resume at the next start
    };
    Kind kind = Kind::Failed;
    std::int64_t meeting_id = 0;
    bool confirmed = false;

    friend bool operator==(const CallImportOutcome&, const CallImportOutcome&) = default;
};

// "Imported { meeting_id: 3, confirmed: true }", for the log.
std::string describe(const CallImportOutcome& outcome);

// A task on the runtime: its file and database steps run on the blocking
// pool, the engines' work as tasks of their own. `db` and `host` must outlive it.
brund::Task<CallImportOutcome> call_import_process(const Database& db, CallImportHost& host,
                                                   std::string call_id);

// The result package (audio hand-offs), the confirmed suite publication, the
// project, then the hand-off's removal; the meeting_completed webhook only
// once the removal succeeded, and a publication already confirmed is not
// repeated by the next attempt. True when the hand-off is gone.
bool finish_call_handoff(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                         std::string_view call_id, const CallHandoff& handoff);

}  // namespace norv
