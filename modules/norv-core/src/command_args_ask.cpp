// Arguments of the commands on questions with streamed answers.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"ask_across", "question", ArgType::text},     {"ask_across", "history", ArgType::qa_turns},
    {"ask_streaming", "requestId", ArgType::text}, {"ask_streaming", "meetingId", ArgType::integer},
    {"ask_streaming", "question", ArgType::text},  {"ask_streaming", "history", ArgType::qa_turns},
    {"cancel_ask", "requestId", ArgType::text},    {"resolve_sentence", "sentence", ArgType::text},
};

}  // namespace

Family ask() {
    return {rows, {}};
}

}  // namespace norv::command_families
