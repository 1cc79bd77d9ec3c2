/*
 * Supplies the built-in meeting templates as plain data, each with its identifier, title,
 * description and list of headed instructions, and picks the general one out as a template of its
 * own.
 */
#include "norv-core/templates.h"

namespace norv {

std::vector<Template> builtin_templates() {
    // The values fill Template by position, so their order must follow its declaration. Each call
    // builds a new list, so a caller may change its own without affecting the next.
    return {
        {
            "general",
            "General",
            "A general meeting without a fixed format.",
            {
                {"Overview", "Summarize the purpose and flow of the meeting in 2\u20134 sentences."},
                {"Topics", "List the topics discussed with 1\u20133 bullet points each."},
                {"Next Steps", "Name any agreed next steps, if present."},
            },
        },
        {
            "one_on_one",
            "1:1",
            "A one-on-one conversation between two people.",
            {
                {"Discussed", "Summarize the main points of the conversation."},
                {"Feedback", "Capture feedback given or received."},
                {"Agreements", "List concrete agreements and commitments."},
            },
        },
        {
            "standup",
            "Standup",
            "A daily team standup with status updates.",
            {
                {"Progress", "What was done since the last standup?"},
                {"Planned", "What is planned next?"},
                {"Blockers", "What obstacles or open questions are there?"},
            },
        },
        {
            "sales",
            "Sales/Client",
            "A sales or client conversation.",
            {
                {"Client Needs", "What needs, problems, or goals did the client express?"},
                {"Objections", "What concerns or objections came up?"},
                {"Agreed Next Steps", "What follow-up actions and dates were agreed?"},
            },
        },
    };
}

Template general_template() {
    // Relies on "general" being the first entry, so reordering the list changes the result.
    // Returning by value matters, since the temporary list is gone once this statement ends.
    return builtin_templates().front();
}

}  // namespace norv
