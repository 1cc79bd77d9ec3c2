// What the call import needs of the application, behind one interface so the
// import runs (and is tested) without the window shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/runtime.h"
#include "brund-support/time.h"
#include "norv-app/processing/call_handoff_record.h"
#include "norv-app/processing/call_tracks.h"
#include "norv-app/processing/processing_error.h"
#include "norv-core/records.h"
#include "norv-core/templates.h"

namespace norv {

class CallImportHost {
public:
    virtual ~CallImportHost() = default;

    virtual bool manifest_exists(std::string_view call_id) = 0;
    virtual ProcessingResult<CallHandoff> read_manifest(std::string_view call_id) = 0;
    // The reason when the folder is still there afterwards.
    virtual ProcessingResult<void> remove_handoff(std::string_view call_id) = 0;
    virtual std::filesystem::path recordings_folder() = 0;
    virtual Template default_template() = 0;
    virtual std::optional<std::string> settings_language() = 0;
    // The three that wait for engines are tasks on the runtime (they need its
    // blocking pool); their reference arguments must outlive them. The rest
    // block, and run on the pool. A quit that stops transcribe or summarize
    // is their Quit error.
    virtual brund::Task<ProcessingResult<std::vector<TranscriptSegment>>> transcribe(
        std::int64_t meeting_id, const std::filesystem::path& track,
        std::span<const CallTrackTranscript> references) = 0;
    virtual brund::Task<ProcessingResult<void>> summarize(std::int64_t meeting_id,
                                                          const std::string& context) = 0;
    virtual brund::Task<void> ai_title(std::int64_t meeting_id) = 0;
    // True when the suite store confirmed the publication.
    virtual bool publish_meeting(std::int64_t meeting_id) = 0;
    virtual void assign_project(std::string_view call_id, const std::string& engagement_id) = 0;
    virtual void emit_webhook(std::int64_t meeting_id) = 0;
    virtual void meeting_changed(std::int64_t meeting_id) = 0;
    virtual std::optional<std::filesystem::path> find_handoff_folder(std::string_view call_id) = 0;
    virtual ProcessingResult<void> publish_call_processed(std::string_view call_id) = 0;

    virtual brund::UtcTime now() = 0;
    virtual void log_info(std::string message) = 0;
    virtual void log_warn(std::string message) = 0;
    virtual void log_error(std::string message) = 0;
};

}  // namespace norv
