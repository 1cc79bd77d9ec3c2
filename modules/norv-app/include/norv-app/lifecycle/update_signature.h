// The release signature of an update package: a minisign signature file
// made with the release key, checked over the exact package bytes before
// anything is installed, and the version the signer wrote into its trusted
// comment checked against the version the update endpoint announced.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "norv-app/lifecycle/updater_error.h"

namespace norv::updater {

// Standard Base64 (A–Z, a–z, 0–9, '+', '/'), canonical padding, no
// trailing bits, read as UTF-8. Base64Invalid with the decoder's reason, or
// SignatureText naming `text` when the bytes are not UTF-8.
std::expected<std::string, UpdaterError> decode_base64_text(std::string_view text);

// `signature` and `public_key` are the Base64 forms of a whole minisign
// signature file and public-key file. The key ids must match, the signature
// must hold over `bytes` (Ed25519 over their BLAKE2b-512 digest, or over the
// bytes themselves for the legacy algorithm) and the global signature over
// the signature and the trusted comment; then check_signed_version on the
// trusted comment. Time in proportion to the package's size; no copy of it.
std::expected<void, UpdaterError> verify_update_signature(std::span<const std::uint8_t> bytes,
                                                          std::string_view signature,
                                                          std::string_view public_key,
                                                          std::string_view announced_version,
                                                          bool require_signed_version);

// The first tab-separated field of `trusted_comment` that starts with
// "version:" must name `announced_version`: equal as semantic versions in
// every part, build metadata included, after leading lower-case "v"s are
// dropped from both; compared as written when either does not read as one.
// Without such a field the result depends on `require_signed_version`.
std::expected<void, UpdaterError> check_signed_version(std::string_view trusted_comment,
                                                       std::string_view announced_version,
                                                       bool require_signed_version);

}  // namespace norv::updater
