// brund-ai-runtime as a whole: the instance folder with its lock and
// runtime.json, the loopback listener, the job queue, the inference worker
// and the accept loop; and the program's entry with its three modes.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/engine.h"
#include "brund-ai/protocol.h"
#include "brund-ai/runtime_connection.h"
#include "brund-ai/runtime_worker.h"
#include "brund-support/env.h"
#include "brund-support/lock_file.h"
#include "brund-support/runtime.h"

namespace brund::ai {

inline constexpr std::size_t job_queue_capacity = 8;

struct RuntimeConfig {
    std::filesystem::path root;
    std::filesystem::path engine;
    WorkerTimings worker;
    ConnectionTimings connection;
    ConnectionLimits connection_limits;
    // The models requests may name; tests give a tiny one.
    EngineCatalog catalog{};
    // Passed to the engine after its own options ("--threads" "2" on a busy
    // test machine); empty for the program.
    std::vector<std::string> extra_engine_arguments{};
    EngineTimings engine_timings{};
    // Tests put a stand-in engine here; empty runs the real one.
    std::function<std::unique_ptr<InferenceEngine>(const Env&, const RuntimeConfig&)> make_engine;
};

// Creates the folder and its missing parents, then sets the folder's own
// mode to 0700; Io with the system's text, also for a link or a folder of
// another user.
std::expected<void, AiError> private_dir_create(const std::filesystem::path& folder);
// runtime.oslock in the instance folder, mode 0600, locked without waiting:
// BackendUnavailable "A compatible runtime is already running." while
// another process holds it; Io when it cannot be opened.
std::expected<LockFile, AiError> runtime_lock_take(const std::filesystem::path& instance_dir);
// 64 lower-case hexadecimal characters from two random UUIDs.
std::string new_runtime_token();
// runtime.json through "<uuid>.json" (new, 0600, synced) renamed over it;
// a temporary file left by a failure stays.
std::expected<void, AiError> registration_write_blocking(const std::filesystem::path& instance_dir,
                                                         const Registration& registration);

// Serves until the inference worker ends or SIGTERM or SIGINT comes
// (success; runtime.json and the lock file are removed while they are still
// this start's), or the service fails.
Task<std::expected<void, AiError>> runtime_serve(Env env, RuntimeConfig config);

// The real engine of the program, over brund-llama-server.
std::unique_ptr<InferenceEngine> make_llama_engine(const Env& env, const RuntimeConfig& config);

inline constexpr std::string_view runtime_usage_text =
    "Usage: brund-ai-runtime --root ROOT --engine ENGINE\n"
    "       brund-ai-runtime --version\n"
    "       brund-ai-runtime --help\n"
    "Serves norv's local text generation and embeddings on a loopback port, with\n"
    "the engine program ENGINE and the models and runtime files under the folder\n"
    "ROOT (both absolute paths). Ends after five idle minutes or on SIGTERM.\n";

// "brund-ai/1.3.0 llama.cpp <engine commit>\n".
std::string runtime_version_line();

// The whole program; `arguments` without the program path. The exit status.
// `adjust` may change the service's configuration (test programs do).
int runtime_main(const Env& env, const std::vector<std::string>& arguments,
                 const std::function<void(RuntimeConfig&)>& adjust = {});

}  // namespace brund::ai
