// Recordings interrupted by a crash, a power loss or a killed process: found
// at the next start by the record ("recording.json") their folder still
// holds, their tracks' headers repaired to the tracks' length, and handed
// back for the caller to turn into meetings. Nothing here deletes, moves or
// renames a folder, nor changes or deletes its record; registering the
// meetings is the caller's. Everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/time.h"
#include "norv-audio/error.h"
#include "norv-audio/journal.h"

namespace norv {

inline constexpr std::string_view me_track_file_name = "me.wav";
inline constexpr std::string_view others_track_file_name = "others.wav";

struct RecoveredRecording {
    std::filesystem::path folder;
    // folder / "me.wav", whether or not it exists.
    std::filesystem::path me_path;
    // "{file name}: {error text}" per track whose repair failed, me.wav first.
    std::vector<std::string> notes;
    // folder / "others.wav" when its metadata could be read after the repair.
    std::optional<std::filesystem::path> others_path;
    std::optional<std::string> app_bundle_id;
    std::optional<std::string> title;
    // The record's offset in milliseconds, rounded half away from zero and
    // saturated; 0 when the stored offset is not finite.
    std::int64_t inter_track_offset_ms = 0;
    brund::UtcTime started_at;
    brund::UtcTime ended_at;  // estimate_recording_end

    friend bool operator==(const RecoveredRecording&, const RecoveredRecording&) = default;
};

// Makes the header of an interrupted track describe the whole file: walks
// the chunks after the 12-byte RIFF header to the data chunk, writes the
// file's length from the data chunk's payload on as the data size and the
// file's length - 8 as the RIFF size, and syncs the file. Nothing else is
// looked at or changed (not the fmt chunk, not a data size that is no whole
// number of frames); the file is never created. Errors: TooSmall (under 12
// bytes), Malformed (not RIFF/WAVE, under 20 bytes, a chunk header cut
// short, a chunk of length 0, or no data chunk before the end), TooLarge
// (the RIFF size would not fit 32 bits) and Io (opening, reading, writing or
// syncing, with the system's text). A failure before the first write leaves
// the file as it was.
std::expected<void, WavRepairError> repair_wav_track(const std::filesystem::path& track);

// When the recording that started at `started` ended. Both tracks are laid on
// one time line from the earlier track's start: `offset_seconds` (others'
// start minus me's; 0 when not finite) delays the others track when positive
// and the me track when negative, and a track without a readable duration
// counts as 0 s. Their later end after `started` is the estimate when it is
// positive and ends before the year 10000. Otherwise `fallback` when given
// and not before `started`; otherwise the newest modification time of the two
// tracks that is not before `started`; otherwise `started`. Never logs.
brund::UtcTime estimate_recording_end(brund::UtcTime started, const std::filesystem::path& me,
                                      const std::filesystem::path& others, double offset_seconds,
                                      std::optional<brund::UtcTime> fallback);

struct RecordedFolder {
    std::filesystem::path folder;
    JournalEntry record;

    friend bool operator==(const RecordedFolder&, const RecordedFolder&) = default;
};

// The direct sub-folders of `folder` that hold a readable record, oldest
// start first, equal starts in path order. A sub-folder counts by its entry
// type, links never taken (by its metadata when the listing does not tell);
// names are not looked at. An unlistable folder or unreadable entries give
// fewer results, never an error.
std::vector<RecordedFolder> list_recorded_folders(const std::filesystem::path& folder);

// Recovers one interrupted recording: estimates its end from the tracks as
// the crash left them, repairs me.wav and then others.wav when they are
// there (a failure is logged as an error and becomes a note; the recovery
// goes on), estimates the end again with the first estimate as fallback and
// logs the recovery at info. It holds the folder's RecordingLock throughout,
// so no recording starts in it meanwhile. Nothing when the folder is still
// being recorded (its lock is held elsewhere; logged at info) or cannot be
// locked (logged as a warning): then nothing in it is touched.
std::optional<RecoveredRecording> recover_recording(const brund::Env& env,
                                                    const std::filesystem::path& folder,
                                                    const JournalEntry& record);

// Recovers every interrupted recording in `recordings` (list_recorded_folders),
// in that order, logging their number first. A folder whose record is gone
// once its lock is taken (its recording was saved meanwhile) is left alone,
// and so are those recover_recording leaves.
std::vector<RecoveredRecording> recover_orphans(const brund::Env& env,
                                                const std::filesystem::path& recordings);

}  // namespace norv
