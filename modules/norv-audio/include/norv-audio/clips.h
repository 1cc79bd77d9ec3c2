// Speaker clips: one short sample of each speaker label of a meeting, so the
// user can hear who a label is before naming it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "brund-support/env.h"
#include "norv-core/records.h"

namespace norv {

struct ClipOptions {
    double max_seconds = 5.0;          // the longest clip
    double min_segment_seconds = 3.0;  // shorter segments give no clip
    // The others track's start minus the me track's, in milliseconds: a
    // positive value makes the others track read that much earlier, a
    // negative one the me track.
    std::int64_t track_offset_ms = 0;
};

// For each speaker label of `segments` (only speaker_label, start_ms and
// end_ms are used), in byte order: cuts the start of its longest segment
// (the first of equally long ones), at most max_seconds of it, from the me
// track for the label "me" and from the others track for every other label,
// mixes it down to mono and writes it at the track's sample rate as a track
// file named "<label>.wav" directly in `clips_folder` (created with its
// missing parents, 0777 before the umask), replacing any file of that name.
// A label with a "/" is skipped; so are segments shorter than
// min_segment_seconds and segments that start past the end of their track,
// without a log. A track that cannot be opened or read, or a clip that cannot
// be written, logs the warning "speaker clip for {label} failed: {error}" and
// the next label follows; a clip file written partly stays behind.
// Returns the labels whose clip was written with its path; empty when the
// clips folder cannot be created. Runs on the caller's thread.
std::map<std::string, std::filesystem::path> clip_extract(const brund::Env& env,
                                                          std::span<const TranscriptSegment> segments,
                                                          const std::filesystem::path& me_track,
                                                          const std::filesystem::path& others_track,
                                                          const std::filesystem::path& clips_folder,
                                                          const ClipOptions& options);

}  // namespace norv
