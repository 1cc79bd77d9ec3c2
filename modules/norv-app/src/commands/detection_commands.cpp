// The detection prompt's never-for-this-app choice.
#include "command_call.h"
#include "norv-app/shell/app_services.h"
#include "norv-app/shell/meeting_detection.h"

namespace norv::commands {

CommandAnswer never_for_detected_app(CommandCall& call) {
    ignore_detected_app(AppHandle{call.state, call.app.services});
    return null_answer();
}

}  // namespace norv::commands
