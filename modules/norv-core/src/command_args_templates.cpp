// Arguments of the commands on summary templates.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"delete_custom_template", "id", ArgType::text},
    {"save_custom_template", "template", ArgType::template_record},
    {"test_template", "meetingId", ArgType::integer},
    {"test_template", "template", ArgType::template_record},
};

constexpr std::string_view without_arguments[] = {
    "list_templates",
};

}  // namespace

Family templates() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
