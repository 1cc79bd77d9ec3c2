// The call import inside the application: the host over the state, one
// processing job per call, and the scan at start. The suite side of calls
// (the container, manifests, events, projects) comes in through `CallSuite`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/runtime.h"
#include "norv-app/processing/call_handoff_record.h"
#include "norv-app/processing/call_import_host.h"
#include "norv-app/processing/processing_error.h"
#include "norv-app/state/scoped_claim.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

class CallSuite {
public:
    virtual ~CallSuite() = default;
    // The suite container holding handoff/call/.
    virtual std::filesystem::path container() const = 0;
    // The hand-off described by the folder's manifest.json.
    virtual ProcessingResult<CallHandoff> read_manifest(const std::filesystem::path& handoff_dir) = 0;
    // Records call.processed for the call and signals the change bus.
    virtual ProcessingResult<void> publish_call_processed(std::string_view call_id) = 0;
    virtual ProcessingResult<void> assign_meeting_engagement(std::string_view meeting_uuid,
                                                             const std::string& engagement_id) = 0;
    // Call ids of the call events since the last poll.
    virtual std::vector<std::string> poll_call_events() = 0;
};

// A call id is imported by one job at a time within a state: the claim is
// held by that job and given back when it ends.
struct CallClaimRelease {
    std::shared_ptr<AppState> state;
    std::string call_id;
    void operator()() const;
};
using CallClaim = ScopedClaim<CallClaimRelease>;

// None when the id is already claimed or not a valid call id.
std::optional<CallClaim> claim_call(const std::shared_ptr<AppState>& state, std::string_view call_id);

// The host over the state; `suite` may be empty (no container known).
std::unique_ptr<CallImportHost> make_call_import_host(std::shared_ptr<AppState> state,
                                                      std::shared_ptr<CallSuite> suite,
                                                      std::optional<TranscriptionEngineSetting> engine);

// Queues the import of the claimed call; the job releases the claim.
void spawn_call_import_job(const std::shared_ptr<AppState>& state, std::shared_ptr<CallSuite> suite,
                           CallClaim claim);

// The call events since the last poll, each claimed and queued once;
// blocking (the suite's files). Folders are left to the scan at the next
// start, so a damaged hand-off is not retried (and reported) on every change
// of the suite store.
void drain_call_recaps(const std::shared_ptr<AppState>& state, const std::shared_ptr<CallSuite>& suite);

// At start: every call event since the last run and every hand-off folder
// still present is claimed and queued once. Nothing without a suite, in a
// ci or probe run, or with NORV_DEMO=1. Returns once the scan is queued.
void start_call_import(const std::shared_ptr<AppState>& state, std::shared_ptr<CallSuite> suite);

}  // namespace norv
