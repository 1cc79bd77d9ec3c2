// The result of an audio hand-off given back to quav: "meeting.norv" in the
// call's hand-off folder, a call.processed event, and a marker in the
// meeting's folder once both are done. quav reads the folder from its own
// process, so the package only ever appears whole (written under a part name
// and renamed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norv-app/processing/processing_error.h"
#include "norv-storage/database.h"

namespace norv {

enum class ResultPackageOutcome { Written, AlreadyPresent, AlreadyDelivered };

inline constexpr std::string_view call_result_marker_name = "quav-call-result";
inline constexpr std::string_view call_result_package_name = "meeting.norv";

class CallImportHost;

// The host finds the hand-off folder and records the event.
// `again` is true for a delivery after a re-transcription: the package is
// written anew while the hand-off folder is there, the marker kept.
ProcessingResult<ResultPackageOutcome> write_call_result_package(const Database& db, CallImportHost& host,
                                                                 std::int64_t meeting_id,
                                                                 std::string_view call_id, bool again);

}  // namespace norv
