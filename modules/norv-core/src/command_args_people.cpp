// Arguments of the commands on people and their voiceprints.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"create_person", "name", ArgType::text},           {"delete_person", "personId", ArgType::integer},
    {"infer_names", "meetingId", ArgType::integer},     {"infer_names", "attendees", ArgType::text_list},
    {"load_dossier", "personId", ArgType::integer},     {"rename_person", "personId", ArgType::integer},
    {"rename_person", "name", ArgType::text},           {"reset_voiceprint", "personId", ArgType::integer},
    {"set_me", "personId", ArgType::integer, optional},
};

}  // namespace

Family people() {
    return {rows, {}};
}

}  // namespace norv::command_families
