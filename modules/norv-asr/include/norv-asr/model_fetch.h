// The transfer layer of model installation: one catalogue file fetched into
// a partial file that a later call continues, the check of a file against
// the catalogue's size and digest, and moving a finished folder into place.
// All of it blocks: call it on a blocking thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brund-http/client.h"
#include "brund-support/digest.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/model_catalog.h"

namespace norv {

// Why one installation attempt failed; the kind decides whether the
// installer resumes (Network, BadStatus), starts over (Corrupt) or gives up
// (Asr). The texts of Network and BadStatus begin with the file's name.
class DownloadError {
public:
    enum class Kind { Asr, Network, BadStatus, Corrupt };

    static DownloadError asr(AsrError error) { return DownloadError(Kind::Asr, {}, std::move(error)); }
    static DownloadError network(std::string text) { return DownloadError(Kind::Network, std::move(text)); }
    static DownloadError bad_status(std::string text) {
        return DownloadError(Kind::BadStatus, std::move(text));
    }
    // `text` says which check failed.
    static DownloadError corrupt(std::string text) { return DownloadError(Kind::Corrupt, std::move(text)); }

    Kind kind() const { return kind_; }
    // The text of Network, BadStatus and Corrupt; empty for Asr.
    const std::string& text() const { return text_; }
    // The error of Asr; null for the others.
    const AsrError* asr_error() const { return asr_ ? &*asr_ : nullptr; }
    // For logs: the text, or the error's message.
    std::string log_text() const { return asr_ ? asr_->message() : text_; }

private:
    DownloadError(Kind kind, std::string text, std::optional<AsrError> asr = std::nullopt)
        : kind_(kind), text_(std::move(text)), asr_(std::move(asr)) {}

    Kind kind_;
    std::string text_;
    std::optional<AsrError> asr_;
};

// Called with the bytes of the target file present so far, kept bytes of an
// earlier attempt included; at most the download's size.
using ByteProgress = std::function<void(std::uint64_t bytes)>;

// The download form of an archive source: its own address, name, size and digest.
ModelDownload archive_download(const ArchiveSource& archive);

// Brings `target` (a ".part" file) to the download's bytes. A target shorter
// than the size is continued with a Range request; a 200 answer rewrites it,
// a 206 whose Content-Range is not exactly the rest asked for is refused
// (Corrupt) and the file left as it was, 416 takes it as complete
// (verify_download judges). The file never grows
// past the size: a longer body is refused (Corrupt) and the file deleted.
// What arrived before a network failure stays for the next call. The
// client's cancellation ends the fetch with the cancelled error (Asr).
// `digest`, when set, is taken while the bytes arrive (kept bytes of an
// earlier attempt read once first): on success it is the target's.
std::expected<void, DownloadError> fetch_to_file(brund::http::Client& client, const ModelDownload& download,
                                                 const std::filesystem::path& target,
                                                 const ByteProgress& progress = {},
                                                 brund::Sha256* digest = nullptr);

// The file's length (links followed), then, when the catalogue has one, its
// SHA-256 (letter case ignored): `known_sha256` when given, the digest taken
// as the file was written, else read from the file. Failures are the
// download error: "{name} missing", "{name}: size {n} ≠ expected {size}",
// "{name}: checksum mismatch"; a failure to read the file for its digest
// keeps its own error.
std::expected<void, AsrError> verify_download(const std::filesystem::path& path,
                                              const ModelDownload& download,
                                              std::optional<std::string_view> known_sha256 = std::nullopt);

// Puts the folder `staged` at `target` (parents created). An existing target
// is exchanged with the staged folder in one step and then removed, so a
// reader, or a crash, sees the old model or the new one, never none; where
// the file system cannot exchange, the old folder is renamed aside first and
// renamed back when the new one cannot take its place. Both must lie on one
// file system. Failures are the I/O error.
std::expected<void, AsrError> replace_model_folder(const std::filesystem::path& staged,
                                                   const std::filesystem::path& target);

}  // namespace norv
