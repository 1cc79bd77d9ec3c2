// Saving a stopped recording as a meeting and handing it to processing: the
// body of the job a stopped (or recovered) recording becomes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brund-support/runtime.h"
#include "brund-support/time.h"
#include "norv-audio/meeting_recorder.h"
#include "norv-brund/suite_publish.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

// "<app or Meeting> · <local start>", the date as "%d.%m.%Y, %H:%M" in a
// German interface and "%b %-d, %Y at %-I:%M %p" otherwise. The " · " marks
// the title as automatic.
std::string meeting_date_title(const std::optional<MeetingAppRef>& app, brund::UtcTime started_at);

// True when a calendar feed URL is set (not blank after trimming).
bool calendar_sources_configured(const AppSettings& settings);

// The link a time tracker takes a meeting by: time_tracking_meeting_link
// (norv-brund/suite_publish.h).

// Opens the meeting in wesk unless a test build refuses it. Blocking.
void send_meeting_to_wesk(AppState& state, std::int64_t meeting_id, const std::optional<std::string>& uuid);

// The new meeting of a stopped recording, as stored before processing.
Meeting meeting_from_recording(const AppState& state, const FinishedRecording& recording,
                               const std::optional<MeetingAppRef>& app, const AppSettings& settings);

enum class DedupeByFolder { Off, On };

// Stores the meeting (nothing when the quit has begun), moves the recording's
// screenshots and context onto it, publishes it as unfinished, removes the
// recording's journal and runs the processing. Completes when the
// processing has; failures are reported through the state.
brund::Task<void> save_recorded_meeting(std::shared_ptr<AppState> state, FinishedRecording recording,
                                        std::optional<MeetingAppRef> app, AppSettings settings,
                                        DedupeByFolder dedupe);

// Queues save_recorded_meeting as a processing job (dedupe off) and returns
// at once.
void spawn_finish_recording_job(std::shared_ptr<AppState> state, FinishedRecording recording,
                                std::optional<MeetingAppRef> app, AppSettings settings);

}  // namespace norv
