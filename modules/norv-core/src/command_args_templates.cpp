// Arguments of the commands on summary templates.
#include "command_families.h"

namespace norv::command_families {

// save_custom_template and test_template both take a whole TemplateRecord, so a template can be
// tested from the record passed in. delete_custom_template needs just the text id, and
// list_templates takes nothing.
Family templates() {
    static constexpr ArgumentRow rows[] = {
        {"delete_custom_template", "id", ArgType::Text},
        {"save_custom_template", "template", ArgType::TemplateRecord},
        {"test_template", "meetingId", ArgType::Integer},
        {"test_template", "template", ArgType::TemplateRecord},
    };

    static constexpr std::string_view without_arguments[] = {
        "list_templates",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
