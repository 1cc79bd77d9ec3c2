// How both cloud engines send audio: a multipart/form-data body written once
// to a private temporary file (text fields, then the audio as a 16-bit WAV
// part), streamed from that file as a POST of fixed length, and sent again
// from its first byte when the service asks for a new attempt. The body is
// never held in memory whole, whatever the length of the track.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brund-http/client.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-support/unique_fd.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/engine.h"

namespace norv {

using FormField = std::pair<std::string, std::string>;

// The upload bodies one owner (an application state's model store) holds
// open, which its sweep must leave alone: flock does not keep a process's
// own second descriptor out, so the sweep asks here first. The owner's
// first upload sweeps the folder once. Any thread.
class UploadBodies {
public:
    void hold(const std::filesystem::path& path);
    void release(const std::filesystem::path& path);
    bool held(const std::filesystem::path& path) const;
    // sweep_stale_upload_files on `folder` the first time; later calls do nothing.
    void sweep_once(const std::filesystem::path& folder);

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> paths_;  // guarded by mutex_
    std::once_flag swept_;
};

// Where the cloud services are and how long their answers may take: the one
// place to change an address or a model without touching the engines.
struct CloudServices {
    std::string openai_url = "https://api.openai.com/v1/audio/transcriptions";
    std::string openai_model = "gpt-transcribe";
    std::string elevenlabs_url = "https://api.elevenlabs.io/v1/speech-to-text";
    std::string elevenlabs_model = "scribe_v2";
    std::chrono::milliseconds connect_timeout{30'000};
    // The longest silence of a connection, sending or receiving; a large
    // upload as a whole takes as long as it needs.
    std::chrono::seconds read_timeout{900};
    // Waits before a new attempt; none sleeps on a timer of the runtime.
    std::function<brund::Task<void>(std::chrono::duration<double>)> wait{};
    // The bodies of the engines' owner; empty: the model store's (an engine
    // made alone keeps a set of its own).
    std::shared_ptr<UploadBodies> bodies{};
};

// A file of the speech layer's that goes when its owner does: dropping it
// removes the file, ignoring every failure. Upload bodies also keep a shared
// lock on their file for as long as they live, which tells a sweep of a
// later run that the file is still in use.
class ScratchFile {
public:
    ScratchFile() = default;  // owns no file
    // `live`, when given, holds the path until the file goes.
    explicit ScratchFile(std::filesystem::path path, brund::UniqueFd lock = {},
                         std::shared_ptr<UploadBodies> live = {})
        : path_(std::move(path)), lock_(std::move(lock)), live_(std::move(live)) {}
    ScratchFile(ScratchFile&& other) noexcept
        : path_(std::exchange(other.path_, {})),
          lock_(std::move(other.lock_)),
          live_(std::move(other.live_)) {}
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { remove(); }

    const std::filesystem::path& path() const { return path_; }

private:
    void remove() noexcept;
    std::filesystem::path path_{};
    brund::UniqueFd lock_{};
    std::shared_ptr<UploadBodies> live_{};
};

// Removes the upload bodies ("norv-upload-*.tmp") that a run which ended
// without cleaning up left in `folder`; a body `live` holds or some other
// live upload still locks is left alone. Gives how many went. Failures are
// skipped.
std::size_t sweep_stale_upload_files(const std::filesystem::path& folder, const UploadBodies& live);

// The field parts and the file part's head of a body, each line ending in
// CR LF. Names and values go in as they are.
std::string multipart_part_header(std::string_view boundary, std::string_view file_name,
                                  std::span<const FormField> fields);

// Writes a whole body into a new file "norv-upload-{uuid}.tmp" of `folder`
// (0600, never an existing file or link): the head, a 44-byte WAV header,
// the samples as 16-bit PCM (clamped, x 32767, halves away from zero, NaN 0)
// and the closing delimiter; `live` holds the file while it lives. Every
// failure is the I/O error and leaves no file behind. Blocking.
std::expected<ScratchFile, AsrError> multipart_body_write(
    const std::filesystem::path& folder, std::string_view boundary, std::string_view file_name,
    std::span<const float> samples, std::uint32_t sample_rate, std::span<const FormField> fields,
    std::shared_ptr<UploadBodies> live);

// The same as a job on the blocking pool, for samples [first, end) of the
// shared track ("track.wav", 16 kHz). The job owns its inputs and lets them
// go as soon as the writer returns; a body finished after its caller gave
// up is removed with the unread result. The first job of `live`'s owner
// sweeps the folder first.
AsrTask<ScratchFile> prepare_upload_body(brund::Env env, std::shared_ptr<UploadBodies> live,
                                         std::string boundary, std::vector<FormField> fields, Samples samples,
                                         std::size_t first, std::size_t end);

// "norv-{uuid}", a fresh boundary.
std::string new_multipart_boundary();

// The client of one transcription: the services' time limits, no redirects
// (a streamed body is sent once, and the key must not travel elsewhere).
std::expected<std::shared_ptr<brund::http::Client>, AsrError> cloud_http_client(
    const CloudServices& services);

// A Retry-After value in seconds: visible ASCII and tabs only, a decimal
// number once trimmed (sign, fraction, exponent, "inf" and "infinity" in
// any case), not NaN; none otherwise (an HTTP date among them).
std::optional<double> retry_after_seconds(std::string_view value);

struct UploadAccepted {
    std::string body;
    friend bool operator==(const UploadAccepted&, const UploadAccepted&) = default;
};
struct UploadRefused {
    std::uint16_t status = 0;
    // The body as UTF-8 (bad sequences as U+FFFD), trimmed, first 300 characters.
    std::string excerpt;
    friend bool operator==(const UploadRefused&, const UploadRefused&) = default;
};
using UploadOutcome = std::variant<UploadAccepted, UploadRefused>;

// Posts the body file at `body` (which the caller's ScratchFile keeps) to `url` with "Content-Type:
// multipart/form-data; boundary=…", its exact "Content-Length" and then `headers`, at most three times: 429
// and 5xx are tried again after 2^(attempt-1) s or the server's Retry-After, clamped to 0..60 s, each wait
// logged. Connecting, sending and reading failures are the network error and are not tried again; the size or
// opening of the file the I/O error. An abandoned upload stops its transfer within a second and sends nothing
// more.
AsrTask<UploadOutcome> multipart_upload(std::shared_ptr<brund::http::Client> client, brund::Env env,
                                        CloudServices services, std::string url,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::filesystem::path body, std::string boundary);

}  // namespace norv
