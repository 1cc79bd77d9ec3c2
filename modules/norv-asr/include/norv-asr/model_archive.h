// The blocking steps of installing a model: the digest of a downloaded file
// and the unpacking of a bzip2-compressed tar archive. Both read hundreds of
// megabytes: call them on a blocking thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/io_error.h"

namespace norv {

// Why a digest or an unpacking failed: the system refused a file operation
// (I/O), or the archive could not be read or copied out (its text starts
// with "archive: ").
class ModelArchiveError {
public:
    enum class Kind { Io, DownloadFailed };

    static ModelArchiveError io(brund::IoError error) { return {Kind::Io, std::move(error), {}}; }
    static ModelArchiveError download_failed(std::string text) {
        return {Kind::DownloadFailed, {}, std::move(text)};
    }

    Kind kind() const { return kind_; }
    const brund::IoError& io_error() const { return io_; }
    // The text after "Model download failed: " (DownloadFailed only).
    const std::string& text() const { return text_; }
    // "I/O error: …" or "Model download failed: archive: …".
    std::string message() const;

private:
    ModelArchiveError(Kind kind, brund::IoError io, std::string text)
        : kind_(kind), io_(std::move(io)), text_(std::move(text)) {}

    Kind kind_;
    brund::IoError io_;  // Io only
    std::string text_;   // DownloadFailed only
};

// The SHA-256 of the file's bytes as 64 lowercase hexadecimal characters.
std::expected<std::string, ModelArchiveError> file_sha256(const std::filesystem::path& path);

// Called with the compressed bytes consumed so far, every 4 MiB of them.
using ArchiveProgress = std::function<void(std::uint64_t compressed_bytes)>;

// Unpacks the regular files of a .tar.bz2 into `destination` (created when
// missing), without the leading `top_folder` component. Only entries made
// of plain name components are written, so nothing lands outside
// `destination`; links, folders and other kinds are skipped, and with a
// non-empty `wanted` list only the names on it. A "\\" in a name separates
// folders as "/" does, in the name matched and in the name written alike.
// Nothing is written through a link already in `destination`: one on an
// entry's way is an I/O error. An entry name holding a NUL byte or a size
// beyond 2^63 - 1 makes the archive damaged. A later entry of the same
// name replaces an earlier one. Files written before a failure stay.
// `cancelled`, when set, is asked before each 8 KiB of compressed input
// (each MiB of decoded bytes from lbzip2); yes ends the unpacking with
// "archive: model installation cancelled".
//
// With `lbzip2_env` the bzip2 is decoded by the lbzip2 program, looked up in
// that environment's PATH and started through it, which decodes the blocks
// on every core; where it is not installed, or without an environment, this
// process decodes one block after another. The files written are the same;
// of a damaged archive, lbzip2 may hand over fewer of the blocks before the
// damage. Its environment is the PATH alone (it reads extra arguments from
// the environment).
std::expected<void, ModelArchiveError> extract_model_archive(
    const std::filesystem::path& archive, const std::filesystem::path& destination,
    std::string_view top_folder, const std::vector<std::string>& wanted, const ArchiveProgress& progress = {},
    const std::function<bool()>& cancelled = {}, const brund::Env* lbzip2_env = nullptr);

}  // namespace norv
