// Summary templates: the kind of meeting and the sections a summary has.
#pragma once

#include <string>
#include <vector>

namespace norv {

struct TemplateSection {
    std::string title;        // the heading of the section in the summary
    std::string instruction;  // what the section should contain

    friend bool operator==(const TemplateSection&, const TemplateSection&) = default;
};

struct Template {
    std::string id;  // stored by meetings, summaries and settings
    std::string name;
    std::string context;  // one sentence on the kind of meeting
    std::vector<TemplateSection> sections;

    friend bool operator==(const Template&, const Template&) = default;
};

// The four built-in templates, in the order "general", "one_on_one",
// "standup", "sales". Every call builds new records.
std::vector<Template> builtin_templates();

// The "general" template alone: the fallback when no template matches.
Template general_template();

}  // namespace norv
