/*
 * Installs missing models: downloads each into the partial folder, checks it and swaps it into its
 * model folder. ensure_models is the way in; it takes one model at a time under that model's lock,
 * makes at most two attempts and spreads the progress over the batch. An attempt goes through
 * download_speech_model to install_archive, which may first try to join mirror parts, or to
 * install_files. Their working paths are fixed per model, so the lock must be held while they run.
 * The model folder is touched only after the checks have passed.
 */
#include "norv-asr/model_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "brund-support/digest.h"
#include "brund-support/fd_io.h"
#include "brund-support/progress_adapters.h"
#include "brund-support/unique_fd.h"
#include "norv-asr/model_archive.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view downloads_off_text = "model downloads are switched off in this build";
// Point on the progress scale where install_archive starts to unpack. With half of the archive
// consumed it reports 0.9 + 0.1 * 0.5 = 0.95.
constexpr double fetch_share = 0.9;

// Appends instead of replacing an extension: model.tar.bz2 with .part gives model.tar.bz2.part.
fs::path with_suffix(const fs::path& folder, std::string_view name, std::string_view suffix) {
    std::string file(name);
    file += suffix;
    return folder / file;
}

bool names_regular_file(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// For cleanup whose failure must not change the result of the installation.
void remove_quietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

AsrError archive_error_to_asr(const ModelArchiveError& error) {
    if (error.kind() == ModelArchiveError::Kind::Io) return AsrError::io(error.io_error());
    return AsrError::download(error.text());
}

// A digest to take while bytes pass by; none where the crypto library has
// no SHA-256, and the check then reads the file.
std::optional<brund::Sha256> new_digest() {
    auto digest = brund::Sha256::start();
    if (!digest) return std::nullopt;
    return std::move(*digest);
}

// The pointer leads into the caller's optional, which has to stay in place until the fetch or join
// is over.
brund::Sha256* digest_to_feed(std::optional<brund::Sha256>& digest) {
    return digest ? &*digest : nullptr;
}

// An empty result is no error: verify_download then computes the digest from the file if it needs
// one.
std::optional<std::string> digest_taken(const std::optional<brund::Sha256>& digest) {
    if (!digest) return std::nullopt;
    auto hex = digest->hex();
    if (!hex) return std::nullopt;
    return std::move(*hex);
}

// Copies the parts into `archive_path` in order, feeding `digest` on the
// way, then syncs it.
std::expected<void, brund::IoError> join_parts(const std::vector<fs::path>& parts,
                                               const fs::path& archive_path, brund::Sha256* digest) {
    // O_TRUNC drops what an earlier run left, as the parts are written from the start. O_CLOEXEC
    // keeps the descriptor out of programs spawned meanwhile.
    brund::UniqueFd out(::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0)
        return std::unexpected(brund::IoError::from_errno(errno, "open " + archive_path.string()));
    std::vector<char> buffer(1 << 20);
    for (const fs::path& part : parts) {
        brund::UniqueFd in(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) return std::unexpected(brund::IoError::from_errno(errno, "open " + part.string()));
        for (;;) {
            // A read may return less than the buffer holds, so only the first got bytes are used
            // below; zero is the end of this part.
            const ssize_t got = brund::read_some(in.get(), buffer.data(), buffer.size());
            if (got < 0) return std::unexpected(brund::IoError::from_errno(errno, "read " + part.string()));
            if (got == 0) break;
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
            if (auto written = brund::write_all(out.get(), bytes); !written)
                return std::unexpected(std::move(written).error());
            if (digest) {
                if (auto fed = digest->update(bytes); !fed) return std::unexpected(std::move(fed).error());
            }
        }
    }
    // Syncing here lets a delayed write error show up while the parts still exist; the caller
    // deletes them after a successful join and check.
    if (auto synced = brund::sync_file(out.get()); !synced) return std::unexpected(std::move(synced).error());
    // release gives up ownership first, otherwise UniqueFd would close the descriptor a second
    // time.
    if (::close(out.release()) != 0) return std::unexpected(brund::IoError::from_errno(errno));
    return {};
}

void log(const brund::Env& env, brund::LogLevel level, std::string message) {
    brund::LogEvent event;
    event.level = level;
    event.message = std::move(message);
    env.log(event);
}

std::string default_user_agent() {
    return std::string("norv/") + NORV_VERSION;
}

// Turns the failure of the second attempt into the caller's error. Bad status and corrupt data
// become one kind here, since no further attempt depends on the difference.
AsrError give_up(const DownloadError& error) {
    switch (error.kind()) {
        case DownloadError::Kind::Network:
            return AsrError::network(error.text());
        case DownloadError::Kind::BadStatus:
        case DownloadError::Kind::Corrupt:
            return AsrError::download(error.text());
        case DownloadError::Kind::Asr:
            break;
    }
    // Only Kind::Asr leaves the switch by its break, and that kind carries the error read here.
    return *error.asr_error();
}

}  // namespace

// Bytes to download, not bytes installed. An archive counts with its own size, whether it comes
// whole or in mirror parts; plain files are summed, so Nemotron weighs 682215356.
std::uint64_t model_weight(const ModelCatalogEntry& entry) {
    if (const auto* archive = std::get_if<ArchiveSource>(&entry.source)) return archive->size;
    std::uint64_t total = 0;
    for (const ModelDownload& file : std::get<FilesSource>(entry.source).files) total += file.size;
    return total;
}

// Whatever made a check fail, the result is of kind Corrupt, so ensure_models discards the partial
// data and starts anew. An I/O error while hashing is treated this way too.
DownloadError corrupt_from_error(const AsrError& error) {
    if (error.kind() == AsrError::Kind::Download) return DownloadError::corrupt(std::string(error.text()));
    return DownloadError::corrupt(error.message());
}

ModelInstaller::ModelInstaller(ModelFolders folders, brund::Env env, InstallOptions options)
    : folders_(std::move(folders)), env_(std::move(env)), options_(std::move(options)) {}

// locks_mutex_ guards only the map and is released on return; the installation itself runs under
// the mutex handed out.
std::shared_ptr<std::mutex> ModelInstaller::install_lock(ModelId id) {
    std::lock_guard lock(locks_mutex_);
    // operator[] creates an empty pointer for a new id, which is filled once. Callers for the same
    // id get the same mutex, and their shared copy does not depend on a reference into the map.
    auto& entry = install_locks_[id];
    if (!entry) entry = std::make_shared<std::mutex>();
    return entry;
}

// Without a callback the installation cannot be cancelled.
bool ModelInstaller::cancelled() const {
    return options_.cancelled && options_.cancelled();
}

// Sleeps in slices of at most 50 ms, so that a cancel is noticed soon: a wait of 120 ms becomes
// about 50, 50 and 20. Returns false when cancelled, also if the cancel comes during the last
// slice.
bool ModelInstaller::retry_pause() const {
    const auto until = std::chrono::steady_clock::now() + options_.retry_wait;
    while (std::chrono::steady_clock::now() < until) {
        if (cancelled()) return false;
        // Time may run out between the loop test and this line; the clamp turns a negative rest
        // into zero.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        std::this_thread::sleep_for(
            std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(50)));
    }
    return !cancelled();
}

// Asked only for a model that is missing, so installed models still pass through ensure_models
// when downloads are off.
std::expected<void, AsrError> ModelInstaller::refuse_if_downloads_off() const {
    if (!downloads_off_) return {};
    log(env_, brund::LogLevel::Warn, fmt::format("model download refused: {}", downloads_off_text));
    return std::unexpected(AsrError::download(std::string(downloads_off_text)));
}

// Stops at the first model that cannot be installed; those finished before it stay, and a later
// call skips them. With nothing missing, an empty list included, it reports 1.0 and succeeds. An
// id given twice is weighed twice, and its second turn finds the model installed.
std::expected<void, AsrError> ModelInstaller::ensure_models(std::span<const ModelId> ids,
                                                            const InstallProgress& progress) {
    const auto report = [&progress](double fraction) {
        if (progress) progress(static_cast<float>(fraction));
    };
    std::vector<ModelId> missing;
    for (ModelId id : ids) {
        if (!folders_.model_is_installed(id)) missing.push_back(id);
    }
    if (missing.empty()) {
        report(1.0);
        return {};
    }
    std::uint64_t total = 0;
    for (ModelId id : missing) total += model_weight(folders_.entry(id));
    // Keeps the total above zero even if the listed sizes are all zero, as progress is a share of
    // it.
    total = std::max<std::uint64_t>(total, 1);
    std::uint64_t done = 0;
    // Captures progress by reference, so nothing may call this function after ensure_models has
    // returned.
    const brund::ProgressFn list =
        std::make_shared<const std::function<void(float)>>([&progress](float fraction) {
            if (progress) progress(fraction);
        });

    for (ModelId id : missing) {
        const ModelCatalogEntry& entry = folders_.entry(id);
        // Silero VAD (643854) followed by speaker embedding (26485264) gives a total of 27129118;
        // the second model then starts with done at 643854, about 0.024 of the whole.
        const std::uint64_t weight = model_weight(entry);
        // Serves every attempt of this model, its unpacking included.
        const brund::ProgressFn shared_progress =
            brund::BatchProgressAdapter::shared(list, done, weight, total);
        const InstallProgress& model_progress = *shared_progress;
        const std::shared_ptr<std::mutex> mutex = install_lock(id);
        // Held for one model and released before the next, so two callers with the same models in
        // a different order cannot deadlock. The shared pointer is declared first and therefore
        // outlives the guard.
        std::lock_guard held(*mutex);
        // Asked again under the lock: another caller may have installed the model while this one
        // waited.
        if (!folders_.model_is_installed(id)) {
            if (auto refused = refuse_if_downloads_off(); !refused)
                return std::unexpected(std::move(refused).error());
            log(env_, brund::LogLevel::Info,
                fmt::format("model download started: {} ({} bytes)", entry.display_name,
                            model_weight(entry)));
            const brund::UtcTime started = env_.now();
            auto attempt = download_speech_model(entry, model_progress);
            if (!attempt) {
                const DownloadError& first = attempt.error();
                // The first failure decides how to go on. After network and status errors the
                // partial files are left alone and the retry waits; corrupt data is removed and
                // fetched again at once; other errors, such as a cancel or a full disk, end the
                // call.
                switch (first.kind()) {
                    case DownloadError::Kind::Network:
                    case DownloadError::Kind::BadStatus:
                        log(env_, brund::LogLevel::Error,
                            fmt::format("model download interrupted ({}), resuming", first.text()));
                        if (!retry_pause()) return std::unexpected(AsrError::cancelled());
                        break;
                    case DownloadError::Kind::Corrupt:
                        log(env_, brund::LogLevel::Error,
                            fmt::format(
                                "model download corrupt ({}), discarding partial data and retrying once",
                                first.text()));
                        remove_partial_download(entry);
                        break;
                    case DownloadError::Kind::Asr:
                        return std::unexpected(*first.asr_error());
                }
                // This attempt is the last, whatever kind of error it returns.
                attempt = download_speech_model(entry, model_progress);
                if (!attempt) return std::unexpected(give_up(attempt.error()));
            }
            const brund::UtcTime ended = env_.now();
            // Nanoseconds are converted before subtracting, as their difference may be negative:
            // from 10 s 900000000 ns to 12 s 100000000 ns is 2 - 0.8 = 1.2 s.
            const double seconds =
                static_cast<double>(ended.seconds - started.seconds) +
                (static_cast<double>(ended.nanos) - static_cast<double>(started.nanos)) / 1e9;
            log(env_, brund::LogLevel::Info,
                fmt::format("model download done: {} in {:.1f}s", entry.display_name, seconds));
        }
        // Sent also when another caller did the work, so this model's share is filled before done
        // moves on.
        model_progress(1.0f);
        done += weight;
    }
    report(1.0);
    return {};
}

// Clears what the next attempt would otherwise reuse: the archive, or the staging folder with any
// files already checked, and the unpacked folder. Mirror parts are not touched here;
// fetch_from_mirror itself deletes a part that fails its check.
void ModelInstaller::remove_partial_download(const ModelCatalogEntry& entry) const {
    const fs::path partial = folders_.partial_dir_path();
    std::error_code error;
    if (const auto* archive = std::get_if<ArchiveSource>(&entry.source)) {
        fs::remove(with_suffix(partial, archive->file_name, ".part"), error);
    } else {
        remove_quietly(partial / entry.folder);
    }
    remove_quietly(with_suffix(partial, entry.folder, ".extract"));
}

// Makes one attempt with a client of its own. A partial folder that cannot be created or a client
// that cannot be set up is wrapped as an Asr error, which ensure_models does not retry.
std::expected<void, DownloadError> ModelInstaller::download_speech_model(const ModelCatalogEntry& entry,
                                                                         const InstallProgress& progress) {
    if (cancelled()) return std::unexpected(DownloadError::asr(AsrError::cancelled()));
    std::error_code error;
    fs::create_directories(folders_.partial_dir_path(), error);
    if (error) {
        return std::unexpected(DownloadError::asr(AsrError::io(
            brund::IoError::from_error_code(error, "create " + folders_.partial_dir_path().string()))));
    }
    // The cancel callback captures this, so the client must not outlive the installer; it is local
    // to this attempt.
    auto client = brund::http::Client::create({
        .user_agent = options_.user_agent.empty() ? default_user_agent() : options_.user_agent,
        .connect_timeout = options_.connect_timeout,
        .read_timeout = options_.read_timeout,
        .redirects = brund::http::Redirects::Follow,
        .max_redirects = 10,
        .cancelled = [this] { return cancelled(); },
    });
    if (!client) return std::unexpected(DownloadError::asr(AsrError::download(client.error().text)));
    // At least 1, because install_archive divides by it.
    const double weight = std::max(1.0, static_cast<double>(model_weight(entry)));
    // Takes care of an empty callback once, so the install methods can report without testing for
    // it.
    const InstallProgress report = [&progress](float fraction) {
        if (progress) progress(fraction);
    };
    if (const auto* archive = std::get_if<ArchiveSource>(&entry.source)) {
        return install_archive(*client, entry, *archive, weight, report);
    }
    return install_files(*client, entry, std::get<FilesSource>(entry.source), weight, report);
}

// A failure at any stage ends in a warning and nullopt, not in an error, and the caller turns to
// the upstream archive. Parts already fetched stay on disk, except one that failed its check. On
// success the archive lies at archive_path.
std::optional<ModelInstaller::Joined> ModelInstaller::fetch_from_mirror(brund::http::Client& client,
                                                                        const ArchiveSource& archive,
                                                                        const fs::path& archive_path,
                                                                        double weight,
                                                                        const InstallProgress& progress) {
    const fs::path partial = folders_.partial_dir_path();
    std::vector<fs::path> parts;
    // The parts count as bytes of the whole archive.
    const brund::ArchiveProgressAdapter adapter(std::make_shared<const std::function<void(float)>>(progress),
                                                static_cast<std::uint64_t>(weight));
    const auto failed_at = [&](std::string_view stage) {
        log(env_, brund::LogLevel::Warn,
            fmt::format("model mirror failed at {}, falling back to the upstream URL", stage));
        std::error_code error;
        // The upstream fetch writes to the same path; with the file gone it starts from nothing
        // instead of continuing behind half-joined bytes.
        fs::remove(archive_path, error);
        return std::nullopt;
    };
    std::uint64_t before = 0;
    for (const ModelDownload& part : archive.mirror_parts) {
        const fs::path path = with_suffix(partial, part.file_name, ".part");
        std::optional<brund::Sha256> digest = new_digest();
        // before moves the part's count into the whole archive: with the first part of 250000000
        // bytes done, byte 1000 of the second counts as 250001000.
        auto fetched = fetch_to_file(
            client, part, path, [&](std::uint64_t bytes) { adapter(before + bytes); },
            digest_to_feed(digest));
        // A cancel also arrives here as a failed download, which is why install_archive asks for
        // it again before the upstream fetch.
        if (!fetched) return failed_at("download");
        if (!verify_download(path, part, digest_taken(digest))) {
            // A part of the right length but the wrong bytes would fail the
            // same way every time: fetch it anew next time.
            std::error_code error;
            fs::remove(path, error);
            return failed_at("verify");
        }
        parts.push_back(path);
        before += part.size;
    }
    std::optional<brund::Sha256> digest = new_digest();
    // Takes a new digest over the joined bytes, as the digests of the single parts cannot be
    // combined into that of the whole.
    if (!join_parts(parts, archive_path, digest_to_feed(digest))) return failed_at("join");
    std::optional<std::string> joined = digest_taken(digest);
    // Parts that each pass their own check can still make a wrong whole, for example when they
    // belong to another archive.
    if (!verify_download(archive_path, archive_download(archive), joined)) return failed_at("whole archive");
    // Until this point the parts are kept, because the joined file could still turn out wrong.
    for (const fs::path& part : parts) {
        std::error_code error;
        fs::remove(part, error);
    }
    return Joined{std::move(joined)};
}

// Runs fetch, check, unpacking, a look for the required files, swap and cleanup in this order;
// each step returns on failure before a later one can use its result.
std::expected<void, DownloadError> ModelInstaller::install_archive(brund::http::Client& client,
                                                                   const ModelCatalogEntry& entry,
                                                                   const ArchiveSource& archive,
                                                                   double weight,
                                                                   const InstallProgress& progress) {
    const fs::path partial = folders_.partial_dir_path();
    const fs::path archive_path = with_suffix(partial, archive.file_name, ".part");
    const ModelDownload whole = archive_download(archive);
    // Absence has two levels: an empty taken means there is no archive yet, while a Joined without
    // sha256 means the archive is there but no digest was computed on the way.
    std::optional<Joined> taken;
    if (!archive.mirror_parts.empty())
        taken = fetch_from_mirror(client, archive, archive_path, weight, progress);
    if (!taken) {
        if (cancelled()) return std::unexpected(DownloadError::asr(AsrError::cancelled()));
        std::optional<brund::Sha256> digest = new_digest();
        const brund::ArchiveProgressAdapter adapter(
            std::make_shared<const std::function<void(float)>>(progress), static_cast<std::uint64_t>(weight));
        auto fetched = fetch_to_file(
            client, whole, archive_path, [&](std::uint64_t bytes) { adapter(bytes); },
            digest_to_feed(digest));
        if (!fetched) return std::unexpected(std::move(fetched).error());
        taken = Joined{digest_taken(digest)};
    }
    // The first check for an upstream archive and a second one for a joined archive, which reuses
    // the digest from the join if there is one.
    if (auto verified = verify_download(archive_path, whole, taken->sha256); !verified) {
        return std::unexpected(corrupt_from_error(verified.error()));
    }

    const fs::path extract = with_suffix(partial, entry.folder, ".extract");
    // An unpacking cut short may have left files here, which would mix with the new ones.
    remove_quietly(extract);
    auto unpacked = extract_model_archive(
        archive_path, extract, archive.top_folder, archive.files,
        [&](std::uint64_t consumed) {
            // consumed is set against the archive's size in bytes; min keeps the result at 1.0 at
            // most.
            progress(static_cast<float>(
                fetch_share + (1.0 - fetch_share) * std::min(1.0, static_cast<double>(consumed) / weight)));
        },
        [this] { return cancelled(); }, &env_);
    if (!unpacked) {
        // Quitting is not bad data: the archive stays for the next start.
        if (cancelled()) return std::unexpected(DownloadError::asr(AsrError::cancelled()));
        // Unpacking errors count as corrupt, I/O errors included, so the archive is discarded
        // before a second attempt.
        return std::unexpected(corrupt_from_error(archive_error_to_asr(unpacked.error())));
    }
    // Has to come before the swap: an archive that lacks a required file must not displace a model
    // that works.
    for (const std::string& name : entry.required_files) {
        if (!names_regular_file(extract / name)) {
            return std::unexpected(DownloadError::corrupt(fmt::format("archive is missing {}", name)));
        }
    }
    if (auto replaced = replace_model_folder(extract, folders_.model_dir_path(entry.id)); !replaced) {
        return std::unexpected(DownloadError::asr(std::move(replaced).error()));
    }
    std::error_code error;
    // Goes last, since the archive is the source for another unpacking until the folder is in
    // place. A failed removal does not undo the installation.
    fs::remove(archive_path, error);
    return {};
}

// Files gather in a staging folder and get their final names only once checked, so a later attempt
// can tell finished files from partial ones. The folder then moves into place as a whole, and no
// model folder with only some of the files appears.
std::expected<void, DownloadError> ModelInstaller::install_files(brund::http::Client& client,
                                                                 const ModelCatalogEntry& entry,
                                                                 const FilesSource& files, double weight,
                                                                 const InstallProgress& progress) {
    const fs::path staging = folders_.partial_dir_path() / entry.folder;
    std::error_code error;
    fs::create_directories(staging, error);
    if (error) {
        return std::unexpected(DownloadError::asr(
            AsrError::io(brund::IoError::from_error_code(error, "create " + staging.string()))));
    }
    const brund::ProgressFn inner = std::make_shared<const std::function<void(float)>>(progress);
    std::uint64_t done = 0;
    for (const ModelDownload& file : files.files) {
        const fs::path final_path = staging / file.file_name;
        // Already finished in an earlier attempt. With the Nemotron encoder in place, done becomes
        // 657601403 and only the other three files are fetched.
        if (verify_download(final_path, file)) {
            done += file.size;
            continue;
        }
        const fs::path part_path = with_suffix(staging, file.file_name, ".part");
        std::optional<brund::Sha256> digest = new_digest();
        // Begins at done, the bytes of the files before this one, skipped ones included.
        const brund::FileProgressAdapter adapter(inner, done, static_cast<std::uint64_t>(weight));
        auto fetched = fetch_to_file(
            client, file, part_path, [&](std::uint64_t bytes) { adapter(bytes); }, digest_to_feed(digest));
        if (!fetched) return std::unexpected(std::move(fetched).error());
        // A mismatch here counts as corrupt, and ensure_models then removes the whole staging
        // folder, finished files included.
        if (auto verified = verify_download(part_path, file, digest_taken(digest)); !verified) {
            return std::unexpected(corrupt_from_error(verified.error()));
        }
        // Within one folder the rename is atomic, so the final name never shows a half-written
        // file.
        if (::rename(part_path.c_str(), final_path.c_str()) != 0) {
            return std::unexpected(DownloadError::asr(
                AsrError::io(brund::IoError::from_errno(errno, "rename " + part_path.string()))));
        }
        done += file.size;
    }
    // By now each listed file has lost its .part suffix, so the folder carries the names that
    // model_is_installed looks for.
    if (auto replaced = replace_model_folder(staging, folders_.model_dir_path(entry.id)); !replaced) {
        return std::unexpected(DownloadError::asr(std::move(replaced).error()));
    }
    return {};
}

}  // namespace norv
