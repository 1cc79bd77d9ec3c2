// Storing an API key from the settings sheet. The credential store answers
// over the session bus, and a locked keyring or a prompt nobody answers
// must not freeze the windows: the command waits a short while only, and a
// store that is still busy finishes on its own thread.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "command_call.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"

namespace norv {

namespace settings_commands {

struct SecretName {
    std::string_view kind;
    SecretKind secret;
};

constexpr std::array<SecretName, 4> secret_names = {{
    {"anthropic", SecretKind::AnthropicApiKey},
    {"elevenLabs", SecretKind::ElevenLabsApiKey},
    {"openAI", SecretKind::OpenAiApiKey},
    {"openAICompatible", SecretKind::OpenAiCompatibleApiKey},
}};

// One write's outcome, shared by the command and the thread that writes.
struct PendingWrite {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<void, std::string>> result;  // guarded by mutex
};

}  // namespace settings_commands

namespace commands {

namespace sc = settings_commands;

CommandAnswer set_secret(CommandCall& call) {
    const std::string& kind = call.arg<std::string>("kind");
    const auto name = std::ranges::find(sc::secret_names, kind, &sc::SecretName::kind);
    if (name == sc::secret_names.end()) return std::unexpected(fmt::format("Unknown secret: {}", kind));

    auto pending = std::make_shared<sc::PendingWrite>();
    auto write = [state = call.state, pending, secret = name->secret,
                  value = call.arg<std::string>("value")] {
        auto written = secret_store_write(*state, secret, value);
        // Emitted here too when the command has stopped waiting: the page
        // then learns from the snapshot that the key arrived.
        if (written) emit_snapshot(*state);
        std::lock_guard lock(pending->mutex);
        pending->result = std::move(written);
        pending->done.notify_all();
    };
    auto started = call.state->env.start_thread("norv-set-secret", write);
    if (started) {
        started->detach();
    } else {
        write();
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, set_secret_wait_limit, [&] { return pending->result.has_value(); })) {
        call.state->log_warn(fmt::format("set_secret: the secret store has not answered within {} ms",
                                         set_secret_wait_limit.count()));
        return std::unexpected(localize(secret_still_saving_text));
    }
    if (!*pending->result) return std::unexpected(pending->result->error());
    return null_answer();
}

}  // namespace commands

}  // namespace norv
