// A meeting that came from quav processed again in its own way: imported
// again from its hand-off while quav's folder is there (or its tracks are
// gone), otherwise transcribed again from the tracks in its folder.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "norv-app/processing/call_import_host.h"
#include "norv-app/processing/processing_error.h"
#include "norv-app/processing/reprocess.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"
#include "norv-storage/database.h"

namespace norv {

class AppState;
class CallSuite;

// quav's source, a uuid and an id.
bool is_call_meeting(const Meeting& meeting);

struct CallRetranscribeDeclined {};
struct CallRetranscribeHandled {};
using CallRetranscribeResult =
    std::variant<CallRetranscribeDeclined, CallRetranscribeHandled, ProcessingError>;

// Declined for every meeting that is not a call's (and for a regenerate
// without stored tracks); handled once a job is queued or already there.
CallRetranscribeResult request_call_retranscribe(const std::shared_ptr<AppState>& state,
                                                 const std::shared_ptr<CallSuite>& suite,
                                                 const Meeting& meeting,
                                                 std::optional<TranscriptionEngineSetting> engine,
                                                 RetryMode mode);

// Queues the call's import when its manifest is there; the user's error otherwise.
ProcessingResult<void> reimport_call_handoff(const std::shared_ptr<AppState>& state,
                                             const std::shared_ptr<CallSuite>& suite,
                                             const std::string& call_id);

// The stored tracks transcribed again (a retry reuses a stored transcript
// that reached the summary), the summary redone, the result for quav written
// again. Failures are stored on the meeting as they are.
// A task on the runtime, as call_import_process; `db` and `host` must outlive it.
brund::Task<ProcessingResult<void>> retranscribe_call(const Database& db, CallImportHost& host,
                                                      std::int64_t meeting_id, RetryMode mode);

}  // namespace norv
