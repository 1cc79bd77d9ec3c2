// Copies of the delivered runtime programs in the runtime folder: the
// programs are never run from where they were delivered. A copy is replaced
// in one rename, so the target holds either the old or the new whole file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "brund-ai/protocol.h"
#include "brund-support/runtime.h"

namespace brund::ai {

// SHA-256 of the whole file, 64 lower-case hexadecimal characters; Io with
// the system's text when it cannot be opened or read.
std::expected<std::string, AiError> sha256_file_hex_blocking(const std::filesystem::path& path);

// Makes `target` a copy of `source` with mode 0700, unless its digest is
// `expected_digest` already (then nothing is touched). The copy is written to
// "<target>.<uuid>-part" beside it, synced, checked against
// `expected_digest` (BackendUnavailable "The bundled runtime changed during
// installation. Try again." when the source changed since the caller took
// it) and renamed over the target. A failed attempt removes its part file.
std::expected<void, AiError> install_runtime_program_blocking(const std::filesystem::path& source,
                                                              const std::filesystem::path& target,
                                                              const std::string& expected_digest);

// The same on the runtime's blocking pool; a job that ends abnormally is Io
// "background task failed".
Task<std::expected<std::string, AiError>> sha256_file_hex(std::filesystem::path path);
Task<std::expected<void, AiError>> install_runtime_program(std::filesystem::path source,
                                                           std::filesystem::path target,
                                                           std::string expected_digest);

// "<name>.<uuid>-part" for a name without extension; the extension (after
// a last dot that does not start the name) is replaced otherwise.
std::filesystem::path runtime_part_path(const std::filesystem::path& target, std::string_view uuid);

}  // namespace brund::ai
