// Quitting: the request that starts the quit sequence once.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace norv {

class AppState;

enum class QuitReasonKind { Menu, ExitRequest, Signal, LoopExit, Restart };

struct QuitReason {
    QuitReasonKind kind = QuitReasonKind::Menu;
    int signal = 0;  // Signal only
};
std::string to_text(const QuitReason& reason);

// The steps of a quit after the speech shutdown; lifecycle code installs them.
using QuitSequence = std::function<void(AppState&)>;
void set_quit_sequence(AppState& state, QuitSequence sequence);

// Starts the quit once: sets the quit state's started flag, begins the speech
// shutdown (so running transcriptions and processing runs stop), then runs the
// quit sequence on a thread of its own and marks the quit finished. A later
// request only logs "quit: {} ignored — already quitting".
void request_quit(const std::shared_ptr<AppState>& state, QuitReason reason);

}  // namespace norv
