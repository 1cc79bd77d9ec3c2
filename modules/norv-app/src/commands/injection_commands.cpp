// The dictation's "Try again": a fresh choice of the typing backend, on a
// thread of its own, since the portal may wait for the user's answer.
#include "command_call.h"
#include "norv-app/injection/text_injector.h"

namespace norv::commands {

CommandAnswer retry_dictation_injection(CommandCall& call) {
    retry_text_injection(call.state);
    return null_answer();
}

}  // namespace norv::commands
