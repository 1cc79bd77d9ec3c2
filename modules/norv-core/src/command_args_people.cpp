// Arguments of the commands on people and their voiceprints.
#include "command_families.h"

namespace norv::command_families {

// Each command in this family takes at least one argument, so the second span is returned empty.
// set_me is the only one whose personId may be absent; infer_names takes a meeting and a list of
// attendee texts.
Family people() {
    static constexpr ArgumentRow rows[] = {
        {"create_person", "name", ArgType::Text},
        {"delete_person", "personId", ArgType::Integer},
        {"infer_names", "meetingId", ArgType::Integer},
        {"infer_names", "attendees", ArgType::TextList},
        {"load_dossier", "personId", ArgType::Integer},
        {"rename_person", "personId", ArgType::Integer},
        {"rename_person", "name", ArgType::Text},
        {"reset_voiceprint", "personId", ArgType::Integer},
        {"set_me", "personId", ArgType::Integer, optional},
    };

    return {rows, {}};
}

}  // namespace norv::command_families
