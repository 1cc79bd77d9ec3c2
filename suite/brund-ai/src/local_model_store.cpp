/*
 * Fetches a model file over HTTP, checks it and puts it in its place under the root. Each model
 * has a folder named by its SHA-256, where the finished file, a part file, a lock and set-aside
 * rejects lie side by side. download_local_model takes the lock and runs download_blocking off the
 * coroutine; that fetches into the part file, verifies size and digest, and only then gives it the
 * final name. A shared stop flag carries cancellation into the transfer. install_local_model_task
 * first makes sure that a runtime answers, then downloads.
 */
#include "brund-ai/local_model_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include "brund-ai/error.h"
#include "brund-ai/runtime_install.h"
#include "brund-http/client.h"
#include "brund-http/download.h"
#include "brund-support/io_error.h"
#include "brund-support/lock_file.h"
#include "brund-support/runtime.h"
#include "brund-support/uuid.h"

namespace brund::ai {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Both names lie in the same model folder at every call here, so this changes a name without
// copying the data.
std::expected<void, AiError> rename_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(ai_errno_error(errno));
    return {};
}

// The store's text for a failed transfer; none for a body that ended short,
// which the check of the part file reports.
std::optional<AiError> transfer_error(const http::DownloadFailure& failure) {
    using Kind = http::DownloadFailure::Kind;
    switch (failure.kind) {
        case Kind::Transfer:
            return AiError::io(failure.answered ? "Model download interrupted; retry to resume."
                                                : "Model download could not connect.");
        case Kind::Cancelled:
            return AiError::backend_unavailable("Cancelled.");
        case Kind::Status:
        case Kind::RangeNotSatisfiable:
            return AiError::io("Model download failed (HTTP " + std::to_string(failure.status) + ").");
        case Kind::WrongRange:
            return AiError::io("The model server returned an invalid download range.");
        case Kind::TooLong:
            return AiError::io("Model download exceeds its expected size.");
        case Kind::Io:
            return ai_io_error(failure.io);
        case Kind::Short:
            return std::nullopt;
    }
    // Reached only for a kind that the switch does not name.
    return AiError::io(failure.text);
}

// The transfer and everything after it, under the model's lock.
std::expected<fs::path, AiError> download_blocking(const fs::path& root, const LocalModel& model,
                                                   const ModelDownloadOptions& options,
                                                   const std::shared_ptr<std::atomic<bool>>& stop) {
    const fs::path target = local_model_path(root, model);
    // Another process may have finished the file while this one waited for the lock, so a valid
    // target is looked for before any transfer. A file of the right size is hashed in full each
    // time.
    if (verify_local_model_blocking(target, model)) return target;
    const fs::path part_path = local_model_sibling(root, model, "part");

    http::ClientOptions client_options;
    client_options.connect_timeout = std::chrono::seconds(20);
    client_options.read_timeout = std::chrono::seconds(60);
    client_options.redirects = http::Redirects::Follow;
    // The callback shares ownership of the flag, so the flag can still be read after the awaiting
    // task has been dropped.
    client_options.cancelled = [stop] { return stop->load(); };
    auto client = http::Client::create(std::move(client_options));
    if (!client) return std::unexpected(AiError::io("Cannot configure model download."));
    const std::string url = options.hub + "/" + std::string(model.repository) + "/resolve/" +
                            std::string(model.revision) + "/" + std::string(model.file_name);

    // The fresh UUID keeps a set-aside file from replacing an earlier one. One name is enough, as
    // each path below moves at most one file to it.
    const fs::path rejected = local_model_sibling(root, model, "rejected-" + new_uuid_v4());
    auto fetched = http::download_resumable(*client, url, part_path, model.size_bytes, {},
                                            {.complete_part = http::CompletePart::FetchAgain});
    if (!fetched) {
        if (fetched.error().kind == http::DownloadFailure::Kind::RangeNotSatisfiable) {
            // The server holds nothing past the part file, so it cannot be
            // continued: set aside, the next attempt starts from byte 0.
            if (auto moved = rename_file(part_path, rejected); !moved)
                return std::unexpected(std::move(moved.error()));
        }
        // With a failed fetch, only a body that ended short gets past this line.
        if (auto failed = transfer_error(fetched.error())) return std::unexpected(std::move(*failed));
    }

    if (auto checked = verify_local_model_blocking(part_path, model); !checked) {
        // If the transfer reported success but the check failed, the part is set aside, since
        // resuming would build on wrong bytes. After a short body it stays, so that the next call
        // can continue it.
        if (fetched) {
            if (auto moved = rename_file(part_path, rejected); !moved)
                return std::unexpected(std::move(moved.error()));
        }
        return std::unexpected(std::move(checked.error()));
    }
    // The target failed the check at the top, so whatever stands there is moved away. Any access
    // error other than "not there" is treated as a file being present.
    if (::access(target.c_str(), F_OK) == 0 || errno != ENOENT) {
        if (auto moved = rename_file(target, rejected); !moved)
            return std::unexpected(std::move(moved.error()));
    }
    // The final name is given last, to a file whose size and digest have both passed.
    if (auto moved = rename_file(part_path, target); !moved) return std::unexpected(std::move(moved.error()));
    return target;
}

// Ends a running transfer when the task awaiting it is dropped.
struct StopOnDrop {
    std::shared_ptr<std::atomic<bool>> stop;
    // This also runs on a normal return, so a flag that came in through the options is left true
    // after the call.
    ~StopOnDrop() { stop->store(true); }
};

}  // namespace

fs::path local_model_path(const fs::path& root, const LocalModel& model) {
    return root / "models" / std::string(model.sha256) / std::string(model.file_name);
}

// Replaces the last extension: "tiny.q4.gguf" with "part" gives "tiny.q4.part". A name without a
// dot, or with its only dot in front, is kept whole: ".model" gives ".model.part".
fs::path local_model_sibling(const fs::path& root, const LocalModel& model, std::string_view extension) {
    const std::string name(model.file_name);
    const std::size_t dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return root / "models" / std::string(model.sha256) / (stem + "." + std::string(extension));
}

// A quick test by type and size. The digest is not looked at, so a file of the right length with
// wrong content passes; verify_local_model_blocking does the full check.
bool local_model_file_ok(const fs::path& root, const LocalModel& model) {
    struct stat meta {};
    const fs::path path = local_model_path(root, model);
    return ::stat(path.c_str(), &meta) == 0 && S_ISREG(meta.st_mode) &&
           static_cast<std::uint64_t>(meta.st_size) == model.size_bytes;
}

// For a model of 1000 bytes, a part file of 400 gives 400, one of 1200 is capped at 1000, and a
// missing one gives 0.
std::uint64_t local_model_downloaded_bytes(const fs::path& root, const LocalModel& model) {
    if (local_model_file_ok(root, model)) return model.size_bytes;
    struct stat meta {};
    const fs::path part = local_model_sibling(root, model, "part");
    if (::stat(part.c_str(), &meta) != 0) return 0;
    return std::min(static_cast<std::uint64_t>(meta.st_size), model.size_bytes);
}

// Blocks while it hashes, so it should run off the event loop. The cheap size test comes first and
// spares hashing an incomplete file. A digest that cannot be computed returns its own error, not
// the "download or repair" one.
std::expected<void, AiError> verify_local_model_blocking(const fs::path& path, const LocalModel& model) {
    const auto invalid =
        AiError::model_unavailable(std::string(model.id) + ": download or repair the model in Settings");
    struct stat meta {};
    if (::stat(path.c_str(), &meta) != 0 || !S_ISREG(meta.st_mode) ||
        static_cast<std::uint64_t>(meta.st_size) != model.size_bytes)
        return std::unexpected(invalid);
    auto digest = sha256_file_hex_blocking(path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // Compared as text, so the model's value must use the same letter case as the computed hex
    // digest.
    if (*digest != model.sha256) return std::unexpected(invalid);
    return {};
}

Task<std::expected<fs::path, AiError>> download_local_model(Env env, fs::path root, LocalModel model,
                                                            ModelDownloadOptions options) {
    if (env.variable("BRUND_AI_NO_DOWNLOAD"))
        co_return std::unexpected(
            AiError::backend_unavailable("Model downloads are disabled in this build or session."));
    // The lock file lies in this folder, so the folder has to exist before the lock can be taken.
    const fs::path folder = local_model_path(root, model).parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) co_return std::unexpected(AiError::io(IoError::from_error_code(error).display_text()));
    if (::chmod(folder.c_str(), 0700) != 0) co_return std::unexpected(ai_errno_error(errno));

    const fs::path lock_path = local_model_sibling(root, model, "oslock");
    const auto deadline = Steady::now() + options.lock_limit;
    std::optional<LockFile> lock;
    // With a poll of 200 ms and 50 ms left, the last sleep is 50 ms and one more attempt follows
    // before the timeout is reported.
    for (;;) {
        auto attempt = LockFile::try_acquire(lock_path, LockOptions{FileAccess::OwnerOnly});
        if (!attempt) co_return std::unexpected(ai_io_error(attempt.error()));
        if (*attempt) {
            lock = std::move(**attempt);
            break;
        }
        const auto now = Steady::now();
        if (now >= deadline) co_return std::unexpected(AiError::timed_out());
        co_await brund::sleep_for(std::min<Steady::duration>(options.lock_poll, deadline - now));
    }

    // A caller's flag lets it cancel from outside; without one, a private flag still serves
    // StopOnDrop.
    auto stop = options.stop ? options.stop : std::make_shared<std::atomic<bool>>(false);
    // Declared after `lock` and so destroyed before it: the transfer is told to stop before the
    // lock object goes.
    const StopOnDrop stopper{stop};
    // The job may outlast this coroutine, so it captures by value instead of pointing into this
    // frame. `options` can be moved here because its flag was read out above.
    auto job = [root = std::move(root), model, options = std::move(options), stop] {
        return download_blocking(root, model, options, stop);
    };
    auto result = co_await spawn_blocking(std::move(job));
    // The outer layer tells whether the job ran at all; the inner one is download_blocking's own
    // result.
    if (!result) co_return std::unexpected(AiError::io("background task failed"));
    co_return std::move(*result);
}

Task<std::expected<void, AiError>> install_local_model_task(Env env, LocalRuntimeLocation location,
                                                            LocalModel model, ModelDownloadOptions options,
                                                            LocalRuntimeTimings timings) {
    // The runtime comes first, so a failure there costs no download. `env` and `location` are
    // passed as copies, since both are used again below.
    auto connection = co_await connect_or_start(env, location, timings);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    // Only proof that the runtime answers was needed, so the connection is not held open through a
    // long transfer.
    connection->stream.close();
    auto installed = co_await download_local_model(std::move(env), location.root, model, std::move(options));
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return std::expected<void, AiError>{};
}

}  // namespace brund::ai
