/*
 * Seals a 32-byte key to a recipient's X25519 public key with the one-message Noise pattern N, and
 * opens it again with the matching private key. Sealing and opening walk a SymmetricState through
 * the same sequence: prologue, recipient key, ephemeral key, shared secret, then the payload. Any
 * difference in context, recipient app or key makes the tag check fail on opening. The sender is
 * not authenticated, as anyone who knows the public key can seal.
 */
#include "brund-remote/sealing.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace brund::remote {
namespace {

constexpr std::string_view protocol_name = "Noise_N_25519_ChaChaPoly_SHA256";
// The constructor copies the name into a 32-byte hash without checking its length, so a longer
// name must fail to compile rather than overrun h.
static_assert(protocol_name.size() == 31);

using Hash = std::array<std::uint8_t, 32>;

[[noreturn]] void assertion_failed(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The symmetric state of pattern N, which has one message and no split.
struct SymmetricState {
    Hash h{};
    Hash ck{};
    noise::CipherState cipher;

    SymmetricState() {
        // A name shorter than the hash is padded with zero bytes.
        std::memcpy(h.data(), protocol_name.data(), protocol_name.size());
        ck = h;
    }
    // Wipes the chaining key and replaces the keyed cipher on every way out, early error returns
    // included.
    ~SymmetricState() {
        OPENSSL_cleanse(ck.data(), ck.size());
        cipher = {};
    }

    void mix_hash(std::span<const std::uint8_t> data) {
        std::vector<std::uint8_t> joined(h.begin(), h.end());
        joined.insert(joined.end(), data.begin(), data.end());
        h = noise::sha256(joined);
    }
    // The two-output HKDF of Noise: the first output replaces ck, the second, made from the first
    // plus the byte 2, becomes the cipher key. h is left alone, so the associated data stays the
    // hash of the public values.
    void mix_key(std::span<const std::uint8_t> input) {
        const Hash temp = noise::hmac_sha256(ck, input);
        const std::uint8_t one = 1;
        ck = noise::hmac_sha256(temp, {&one, 1});
        std::array<std::uint8_t, 33> next{};
        std::memcpy(next.data(), ck.data(), 32);
        next[32] = 2;
        const Hash key = noise::hmac_sha256(temp, next);
        cipher = noise::CipherState(key);
        OPENSSL_cleanse(next.data(), next.size());
    }
};

// The result is 80 bytes: the 32-byte ephemeral public key, the 32-byte encrypted secret and a
// 16-byte tag. An ephemeral key must serve once only, since reusing it for the same recipient
// repeats both cipher key and nonce.
std::expected<SealedKey, std::string> seal(const noise::Key& ephemeral_private,
                                           const noise::Key& recipient_public, const noise::Key& secret,
                                           std::span<const std::uint8_t> prologue) {
    SymmetricState state;
    state.mix_hash(prologue);
    // Pattern N assumes the sender knows the recipient's key beforehand, so it is hashed here but
    // not sent. The opener derives it from the private key instead.
    state.mix_hash(recipient_public);
    const auto ephemeral_public = noise::x25519_public(ephemeral_private);
    if (!ephemeral_public) return std::unexpected(std::string("ephemeral key could not be made"));
    state.mix_hash(*ephemeral_public);
    const auto shared = noise::x25519(ephemeral_private, recipient_public);
    if (!shared) return std::unexpected(std::string("key agreement failed"));
    state.mix_key(*shared);
    auto cipher = state.cipher.encrypt(state.h, secret);
    // The copy below takes exactly 48 bytes, 32 of secret and 16 of tag, so any other size has to
    // stop here.
    if (!cipher || cipher->size() != 48) return std::unexpected(std::string("encryption failed"));
    SealedKey out{};
    std::memcpy(out.data(), ephemeral_public->data(), 32);
    std::memcpy(out.data() + 32, cipher->data(), 48);
    return out;
}

}  // namespace

AppKeyPair app_keypair_generate() {
    AppKeyPair pair;
    pair.private_key = noise::random_key();
    const auto public_key = noise::x25519_public(pair.private_key);
    if (!public_key) assertion_failed("generate keypair");
    pair.public_key = *public_key;
    return pair;
}

// Rebuilds the pair from a stored private key, so only that half needs keeping. A failed
// derivation ends the process instead of returning a half-filled pair.
AppKeyPair app_keypair_from_private(const noise::Key& private_key) {
    AppKeyPair pair;
    pair.private_key = private_key;
    const auto public_key = noise::x25519_public(private_key);
    if (!public_key) assertion_failed("x25519 public key is 32 bytes");
    pair.public_key = *public_key;
    return pair;
}

// Sealer and opener must produce the same bytes here, so a change to the label, the order or the
// app name makes existing sealed keys unreadable.
std::vector<std::uint8_t> seal_prologue(std::span<const std::uint8_t> context, RemoteApp recipient) {
    const auto name = bytes_of(to_text(recipient));
    // Sized first and filled in place: GCC 12 at -O3 misjudges the bounds of
    // inserts behind a range-constructed start.
    std::vector<std::uint8_t> out(seal_label.size() + context.size() + name.size());
    std::memcpy(out.data(), seal_label.data(), seal_label.size());
    // An empty span may have a null pointer, which memcpy does not allow even for a length of
    // zero.
    if (!context.empty()) std::memcpy(out.data() + seal_label.size(), context.data(), context.size());
    std::memcpy(out.data() + seal_label.size() + context.size(), name.data(), name.size());
    return out;
}

std::expected<SealedKey, std::string> seal_to_public_key(const noise::Key& recipient_public,
                                                         const noise::Key& secret,
                                                         std::span<const std::uint8_t> context,
                                                         RemoteApp recipient) {
    noise::Key ephemeral = noise::random_key();
    auto sealed = seal(ephemeral, recipient_public, secret, seal_prologue(context, recipient));
    // Runs on success and failure alike, because the error is carried in sealed rather than
    // returned early.
    OPENSSL_cleanse(ephemeral.data(), ephemeral.size());
    return sealed;
}

// Returns nothing for every kind of failure, so the caller cannot tell a wrong key from a wrong
// context or damaged bytes. Although longer input passes the first check, only 80 bytes can
// succeed, as the plaintext must be exactly 32.
std::optional<noise::Key> seal_open_with_private_key(const noise::Key& private_key,
                                                     std::span<const std::uint8_t> sealed,
                                                     std::span<const std::uint8_t> context,
                                                     RemoteApp recipient) {
    // The ephemeral key and a tag at the least; no Noise message is longer.
    if (sealed.size() < 48 || sealed.size() > noise::max_message) return std::nullopt;
    const auto own_public = noise::x25519_public(private_key);
    if (!own_public) return std::nullopt;
    SymmetricState state;
    state.mix_hash(seal_prologue(context, recipient));
    state.mix_hash(*own_public);
    noise::Key ephemeral{};
    std::memcpy(ephemeral.data(), sealed.data(), 32);
    state.mix_hash(ephemeral);
    const auto shared = noise::x25519(private_key, ephemeral);
    if (!shared) return std::nullopt;
    state.mix_key(*shared);
    auto plain = state.cipher.decrypt(state.h, sealed.subspan(32));
    if (!plain || plain->size() != 32) return std::nullopt;
    noise::Key secret{};
    std::memcpy(secret.data(), plain->data(), 32);
    // The decrypted copy sits in a heap buffer, which would otherwise be released with the secret
    // still in it.
    OPENSSL_cleanse(plain->data(), plain->size());
    return secret;
}

namespace detail {
// Takes the ephemeral key and a finished prologue from the caller, so the same inputs give the
// same sealed bytes. The caller must therefore supply a fresh key for each secret and wipe it
// afterwards.
std::expected<SealedKey, std::string> seal_with_ephemeral(const noise::Key& ephemeral_private,
                                                          const noise::Key& recipient_public,
                                                          const noise::Key& secret,
                                                          std::span<const std::uint8_t> prologue) {
    return seal(ephemeral_private, recipient_public, secret, prologue);
}
}  // namespace detail

}  // namespace brund::remote
