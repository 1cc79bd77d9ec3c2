// Installing speech models: each missing model of a list is fetched from
// its maker's mirror or its public source, checked byte for byte against
// the catalogue, unpacked when it is an archive and moved into the models
// folder in one step. Everything here blocks (transfers, digests,
// unpacking): call it on a blocking thread.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "brund-support/env.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/model_catalog.h"
#include "norv-asr/model_fetch.h"

namespace norv {

// The fraction done, 0 to 1. Must be thread-safe and quick.
using InstallProgress = std::function<void(float fraction)>;

struct InstallOptions {
    // Empty: "norv/<version>".
    std::string user_agent{};
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::seconds read_timeout{120};
    // The pause before an interrupted download is resumed.
    std::chrono::milliseconds retry_wait{2000};
    // Asked by every transfer and by the unpacking; yes ends the
    // installation with the cancelled error and keeps what was fetched.
    // Empty: never cancelled.
    std::function<bool()> cancelled{};
};

// The installing side of the speech models: the per-model install locks and
// the switch that refuses downloads (probe and CI runs). One per models
// folder; shared by every caller, from any thread.
class ModelInstaller {
public:
    ModelInstaller(ModelFolders folders, brund::Env env, InstallOptions options = {});
    ModelInstaller(const ModelInstaller&) = delete;
    ModelInstaller& operator=(const ModelInstaller&) = delete;

    const ModelFolders& folders() const { return folders_; }

    // Set once at start by the run variants that refuse downloads.
    void set_downloads_off(bool off) { downloads_off_ = off; }
    bool downloads_off() const { return downloads_off_; }

    // Installs the models of `ids` that are missing, in list order, and
    // reports one fraction for all of them (1.0 at the end). Two callers
    // for one model download it once: the second waits for the first and
    // then finds it installed. An interrupted download is resumed once
    // after the retry pause; data that fails a check is discarded and
    // fetched once more. The first failure ends the call; models before it
    // stay installed.
    std::expected<void, AsrError> ensure_models(std::span<const ModelId> ids,
                                                const InstallProgress& progress);

    // The download error "model downloads are switched off in this build" when they are.
    std::expected<void, AsrError> refuse_if_downloads_off() const;

    // One installation attempt of one model, its progress 0 to 1. Only
    // ensure_models calls it, holding the model's install lock.
    std::expected<void, DownloadError> download_speech_model(const ModelCatalogEntry& entry,
                                                             const InstallProgress& progress);

    // Removes a model's leftovers in the partial folder except mirror parts
    // (a later attempt reuses those); failures are ignored.
    void remove_partial_download(const ModelCatalogEntry& entry) const;

private:
    std::shared_ptr<std::mutex> install_lock(ModelId id);
    bool cancelled() const;
    // Waits the retry pause; false when cancelled meanwhile.
    bool retry_pause() const;
    std::expected<void, DownloadError> install_archive(brund::http::Client& client,
                                                       const ModelCatalogEntry& entry,
                                                       const ArchiveSource& archive, double weight,
                                                       const InstallProgress& progress);
    std::expected<void, DownloadError> install_files(brund::http::Client& client,
                                                     const ModelCatalogEntry& entry, const FilesSource& files,
                                                     double weight, const InstallProgress& progress);
    struct Joined {
        // Taken of the joined archive as it was written; none when none could be.
        std::optional<std::string> sha256;
    };
    // Set when the mirror parts joined into `archive_path` and passed the checks.
    std::optional<Joined> fetch_from_mirror(brund::http::Client& client, const ArchiveSource& archive,
                                            const std::filesystem::path& archive_path, double weight,
                                            const InstallProgress& progress);

    const ModelFolders folders_;
    const brund::Env env_;
    const InstallOptions options_;
    std::atomic<bool> downloads_off_{false};
    std::mutex locks_mutex_;
    // Guarded by locks_mutex_; an entry is made on first use and kept.
    std::map<ModelId, std::shared_ptr<std::mutex>> install_locks_;
};

// A model's download size: its archive's, or the sum of its files'.
std::uint64_t model_weight(const ModelCatalogEntry& entry);

// The Corrupt result for a failed check. A download error contributes its
// text without the "Model download failed: " prefix, which the caller adds
// once when it gives up; other errors contribute their message.
DownloadError corrupt_from_error(const AsrError& error);

}  // namespace norv
