// Strict standard Base64, for the signature texts of updates.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace norv::updater {

// A–Z, a–z, 0–9, '+', '/'; the length a multiple of four, '=' only as the
// one or two last characters, and the bits a short last group leaves over
// all zero. Anything else (white space too) fails with a short reason that
// names the offending offset.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

}  // namespace norv::updater
