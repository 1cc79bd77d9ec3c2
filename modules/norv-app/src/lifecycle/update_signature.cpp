#include "norv-app/lifecycle/update_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "brund-support/semver.h"
#include "brund-support/text.h"
#include "lifecycle/base64.h"

namespace norv::updater {

namespace {

using Kind = UpdaterError::Kind;

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";
constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view other_key = "The signature was created with a different key than the one provided";
constexpr std::string_view verification_failed = "The signature verification failed";

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

UpdaterError invalid(std::string_view text) {
    return UpdaterError::of(Kind::SignatureInvalid, std::string(text));
}

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Hashed };

struct SignatureFile {
    Algorithm algorithm = Algorithm::Hashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The file's lines without their line feeds; a carriage return before one
// goes too. A last line without a line feed counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
    auto bytes = decode_base64_strict(line);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>((*bytes)[i]);
    return out;
}

std::expected<PublicKey, UpdaterError> read_public_key(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected(invalid(invalid_encoding));
    const auto raw = decode_exact<42>(lines[1]);
    if (!raw) return std::unexpected(invalid(invalid_encoding));
    // Keys have one algorithm; its signatures may use the hashed variant.
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(invalid(unexpected_algorithm));
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<SignatureFile, UpdaterError> read_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected(invalid(invalid_encoding));
    const auto raw = decode_exact<74>(lines[1]);
    const auto global = decode_exact<64>(lines[3]);
    if (!raw || !global) return std::unexpected(invalid(invalid_encoding));
    SignatureFile file;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        file.algorithm = Algorithm::Legacy;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        file.algorithm = Algorithm::Hashed;
    else
        return std::unexpected(invalid(unsupported_algorithm));
    std::copy_n(raw->begin() + 2, 8, file.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, file.signature.begin());
    file.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    file.global_signature = *global;
    return file;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519_holds(const PublicKey& key, std::span<const std::uint8_t> signature,
                   std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    if (!pkey || !context) return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size())
        return std::nullopt;
    return digest;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view strip_leading_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

}  // namespace

std::expected<std::string, UpdaterError> decode_base64_text(std::string_view text) {
    auto bytes = decode_base64_strict(text);
    if (!bytes) return std::unexpected(UpdaterError::of(Kind::Base64Invalid, std::move(bytes.error())));
    if (!brund::is_utf8(*bytes))
        return std::unexpected(UpdaterError::of(Kind::SignatureText, std::string(text)));
    return std::move(*bytes);
}

std::expected<void, UpdaterError> verify_update_signature(std::span<const std::uint8_t> bytes,
                                                          std::string_view signature,
                                                          std::string_view public_key,
                                                          std::string_view announced_version,
                                                          bool require_signed_version) {
    auto key_text = decode_base64_text(public_key);
    if (!key_text) return std::unexpected(std::move(key_text.error()));
    auto key = read_public_key(*key_text);
    if (!key) return std::unexpected(std::move(key.error()));
    auto signature_text = decode_base64_text(signature);
    if (!signature_text) return std::unexpected(std::move(signature_text.error()));
    auto file = read_signature_file(*signature_text);
    if (!file) return std::unexpected(std::move(file.error()));

    if (file->key_id != key->id) return std::unexpected(invalid(other_key));
    bool holds = false;
    if (file->algorithm == Algorithm::Hashed) {
        const auto digest = blake2b_512(bytes);
        holds = digest && ed25519_holds(*key, file->signature, *digest);
    } else {
        holds = ed25519_holds(*key, file->signature, bytes);
    }
    if (!holds) return std::unexpected(invalid(verification_failed));
    // The trusted comment is signed together with the signature, so neither
    // can be swapped for one of another release.
    std::vector<std::uint8_t> global_message(file->signature.begin(), file->signature.end());
    const auto comment = as_bytes(file->trusted_comment);
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    if (!ed25519_holds(*key, file->global_signature, global_message))
        return std::unexpected(invalid(verification_failed));
    return check_signed_version(file->trusted_comment, announced_version, require_signed_version);
}

std::expected<void, UpdaterError> check_signed_version(std::string_view trusted_comment,
                                                       std::string_view announced_version,
                                                       bool require_signed_version) {
    constexpr std::string_view field_prefix = "version:";
    std::optional<std::string_view> signed_value;
    std::string_view rest = trusted_comment;
    while (true) {
        const std::size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with(field_prefix)) {
            signed_value = field.substr(field_prefix.size());
            break;
        }
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    if (!signed_value) {
        if (require_signed_version) return std::unexpected(UpdaterError::of(Kind::SignedVersionMissing));
        return {};
    }
    const auto signed_version = brund::SemVer::parse(strip_leading_v(*signed_value));
    const auto announced = brund::SemVer::parse(strip_leading_v(announced_version));
    bool same = false;
    if (signed_version && announced)
        same = *signed_version == *announced && signed_version->build == announced->build;
    else
        same = *signed_value == announced_version;
    if (!same)
        return std::unexpected(UpdaterError::of(Kind::SignedVersionDiffers, std::string(*signed_value),
                                                std::string(announced_version)));
    return {};
}

}  // namespace norv::updater
