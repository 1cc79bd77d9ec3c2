// The connection to brund-ai-runtime: find a registered, compatible runtime
// in the runtime folder, or install the delivered programs and start one.
// Every request opens its own connection; nothing is pooled.
//
// runtime.json is trusted only while a living runtime holds runtime.oslock
// and that holder is the process the registration names, runs as this user
// and was started before the file was written; a file left by an ended
// runtime (whose port another program may have taken since) is never sent a
// token. The folder, the registration and the lock file count only when
// they are this user's own and not reached through a symbolic link:
// another local user could otherwise plant a registration and read the
// prompts sent to it.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brund-ai/local_catalog.h"
#include "brund-ai/protocol.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"

namespace brund::ai {

// An open stream to a runtime that answered a ping (on another connection)
// and on which nothing has been sent, with the token of its registration.
struct RuntimeConnection {
    asio::ip::tcp::socket stream;
    std::string token;
};

// The waits of the client; tests shorten them.
struct LocalRuntimeTimings {
    std::chrono::milliseconds probe{2'000};           // one ping exchange
    std::chrono::milliseconds start_wait{20'000};     // from the start to a registration that answers
    std::chrono::milliseconds startup_lock{180'000};  // waiting for startup.oslock
    std::chrono::milliseconds poll{50};               // between attempts of those waits
    std::chrono::milliseconds request{900'000};       // one generation or embedding, from its write
};

// "runtime-brund-ai-1.3.0-<engine build id>" inside the local AI folder.
std::filesystem::path runtime_dir(const std::filesystem::path& root);

// A registration read from runtime.json: a regular file of this user's own
// (not a link, writable by nobody else), at most 4096 bytes, one
// Registration; none for anything else.
std::optional<Registration> read_runtime_registration(const std::filesystem::path& file);

// The pid of the process holding the flock of `lock_file`, from /proc/locks;
// none when nobody holds it, or when the file is not this user's own.
std::optional<std::uint32_t> lock_holder_pid(const std::filesystem::path& lock_file);

// Opens a connection to the registered runtime and pings it: BackendUnavailable
// "Incompatible local AI runtime." for a registration or reply of another
// version or engine (or a port of 0), Io for socket failures, TimedOut after
// `limit`. The ping's connection is closed after the returned one is open.
Task<std::expected<asio::ip::tcp::socket, AiError>> probe_runtime(Registration registration,
                                                                  std::chrono::milliseconds limit);

// Serialized across this and other processes by startup.oslock in the runtime
// folder (also on the fast path). Starts the installed runtime with --root
// and --engine, null stdio and the Env's environment; a started runtime is
// never stopped, also when the call is abandoned or times out. Any number of
// calls may run at once.
Task<std::expected<RuntimeConnection, AiError>> connect_or_start(Env env, LocalRuntimeLocation location,
                                                                 LocalRuntimeTimings timings = {});

}  // namespace brund::ai
