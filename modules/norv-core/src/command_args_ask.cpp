// Arguments of the commands on questions with streamed answers.
#include "command_families.h"

namespace norv::command_families {

// The four ask_streaming rows must stay adjacent, because join_families builds one command from
// each unbroken run.
Family ask() {
    static constexpr ArgumentRow rows[] = {
        {"ask_across", "question", ArgType::Text},     {"ask_across", "history", ArgType::QaTurns},
        {"ask_streaming", "requestId", ArgType::Text}, {"ask_streaming", "meetingId", ArgType::Integer},
        {"ask_streaming", "question", ArgType::Text},  {"ask_streaming", "history", ArgType::QaTurns},
        {"cancel_ask", "requestId", ArgType::Text},    {"resolve_sentence", "sentence", ArgType::Text},
    };

    // The second list is empty because each command here has at least one argument row.
    return {rows, {}};
}

}  // namespace norv::command_families
