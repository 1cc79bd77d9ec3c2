// The local model store: catalogue models under <root>/models/<sha256>/,
// downloaded from the model hub with resume, checked by size and digest and
// moved into place. brund-ai-runtime reads the same layout. One lock file
// per model serialises installations across tasks and processes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "brund-ai/local_catalog.h"
#include "brund-ai/local_connection.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"

namespace brund::ai {

struct ModelDownloadOptions {
    std::string hub = "https://huggingface.co";  // tests give a loopback server
    std::chrono::milliseconds lock_limit{180'000};
    std::chrono::milliseconds lock_poll{50};
    // Set by the caller to end the transfer early, keeping what it wrote
    // (the task then fails); none: only dropping the task ends it.
    std::shared_ptr<std::atomic<bool>> stop;
};

// <root>/models/<sha256>/<file name>; no file access.
std::filesystem::path local_model_path(const std::filesystem::path& root, const LocalModel& model);
// The file name with its extension replaced by `extension` ("x.gguf" ->
// "x.part"), or with it appended to a name without one.
std::filesystem::path local_model_sibling(const std::filesystem::path& root, const LocalModel& model,
                                          std::string_view extension);

// A regular file of exactly the model's size (the digest is not read).
bool local_model_file_ok(const std::filesystem::path& root, const LocalModel& model);
// The size when installed, else what the partial download holds (at most the size).
std::uint64_t local_model_downloaded_bytes(const std::filesystem::path& root, const LocalModel& model);

// ModelUnavailable "<id>: download or repair the model in Settings" unless the
// file has the model's size and digest; Io when it cannot be read.
std::expected<void, AiError> verify_local_model_blocking(const std::filesystem::path& path,
                                                         const LocalModel& model);

// Installs one model under `root`: refused when BRUND_AI_NO_DOWNLOAD is set;
// nothing is fetched when a valid file is in place. A partial download is
// resumed with a Range request, kept on failures and continued later; a
// complete file with a wrong digest is set aside as "<stem>.rejected-<uuid>".
// Dropping the task stops the transfer and keeps what was written.
Task<std::expected<std::filesystem::path, AiError>> download_local_model(Env env, std::filesystem::path root,
                                                                         LocalModel model,
                                                                         ModelDownloadOptions options = {});

// Makes sure the runtime is installed and answers (connect_or_start; the
// connection is closed unused), then downloads the model.
Task<std::expected<void, AiError>> install_local_model_task(Env env, LocalRuntimeLocation location,
                                                            LocalModel model,
                                                            ModelDownloadOptions options = {},
                                                            LocalRuntimeTimings timings = {});

}  // namespace brund::ai
