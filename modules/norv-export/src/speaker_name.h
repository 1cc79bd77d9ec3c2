// The name the documents print for a transcript's speaker label.
#pragma once

#include <string>
#include <string_view>

#include "norv-core/time_text.h"
#include "norv-export/meeting_export.h"

namespace norv {

// The display name of the first speaker with that label, even an empty one;
// without such a speaker the standard name of the label ("Me", "Speaker 2").
inline std::string export_speaker_name(const MeetingExport& meeting, std::string_view label) {
    for (const Speaker& speaker : meeting.speakers)
        if (speaker.label == label) return speaker.display_name;
    return speaker_display_name(label);
}

}  // namespace norv
