/*
 * Runs a two-message Noise handshake on OpenSSL, with X25519, ChaCha20-Poly1305 and SHA-256, and
 * derives two transport ciphers from it. Both sides build a Handshake from the same pre-shared key
 * and prologue; then write_first, read_first, write_second and read_second follow in that order,
 * and each side ends with split. Every step folds its input into the running hash h_, the chaining
 * key ck_ or both, so the two sides stay in step only while they process identical bytes. Refused
 * input gives an empty result or false, while a failing digest or random source ends the process.
 */
#include "brund-remote/noise.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace brund::remote::noise {
namespace {

// These 36 bytes seed both h_ and ck_, so changing a single letter changes every derived key and
// breaks peers that still use the old name.
constexpr std::string_view protocol_name = "Noise_NNpsk0_25519_ChaChaPoly_SHA256";

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Fetched once: the implicit fetch behind EVP_chacha20_poly1305() takes
// the provider store's lock on every message, both ways.
const EVP_CIPHER* chacha20_poly1305() {
    static const EVP_CIPHER* const fetched = [] {
        const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        // Whichever cipher is found first is kept for the life of the process, fallback included.
        // It is not freed, because contexts may use it at any time.
        return cipher ? cipher : EVP_chacha20_poly1305();
    }();
    return fetched;
}

// Four zero bytes, then the counter in little-endian order, as Noise lays it out for ChaChaPoly.
// For n = 258 (0x0102), out[4] is 2, out[5] is 1 and the rest stay zero.
std::array<std::uint8_t, 12> nonce_bytes(std::uint64_t n) {
    std::array<std::uint8_t, 12> out{};
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return out;
}

// HKDF of the framework: two or three 32-byte outputs chained by HMAC.
std::array<std::array<std::uint8_t, 32>, 3> hkdf(const std::array<std::uint8_t, 32>& chaining,
                                                 std::span<const std::uint8_t> input) {
    const auto temp = hmac_sha256(chaining, input);
    std::array<std::array<std::uint8_t, 32>, 3> out;
    const std::uint8_t one = 1;
    out[0] = hmac_sha256(temp, {&one, 1});
    std::array<std::uint8_t, 33> next;
    // Each further output is the HMAC of the one before it plus a counter byte: out[1] covers
    // out[0] and 2, out[2] covers out[1] and 3. Callers that need two outputs can ignore the
    // third, as computing it does not alter the others.
    for (std::size_t i = 1; i < 3; ++i) {
        std::memcpy(next.data(), out[i - 1].data(), 32);
        next[32] = static_cast<std::uint8_t>(i + 1);
        out[i] = hmac_sha256(temp, next);
    }
    // The buffer still holds a copy of out[1], which callers use as key material.
    OPENSSL_cleanse(next.data(), next.size());
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    // The return type has no room for an error, and a hash left at zero would flow into the keys
    // unnoticed, so failure ends the process.
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) std::abort();
    return out;
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
              &length)) {
        std::abort();
    }
    return out;
}

Key random_key() {
    Key key{};
    // Without a working random source no key may be made at all.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) std::abort();
    return key;
}

std::optional<Key> x25519_public(const Key& private_key) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
    if (!pkey) return std::nullopt;
    Key out{};
    // OpenSSL reads the buffer size from length and writes back the bytes produced, hence the
    // second check after the call.
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length) != 1 || length != out.size()) {
        return std::nullopt;
    }
    return out;
}

std::optional<Key> x25519(const Key& private_key, const Key& public_key) {
    std::unique_ptr<EVP_PKEY, PkeyFree> mine(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
    std::unique_ptr<EVP_PKEY, PkeyFree> theirs(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), public_key.size()));
    // Both keys are tested together, since either import can fail on its own. From here on each
    // early return frees them through their unique_ptr.
    if (!mine || !theirs) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1) {
        return std::nullopt;
    }
    Key out{};
    std::size_t length = out.size();
    if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size()) return std::nullopt;
    // A low-order point gives zeros; no key may rest on that.
    const Key zero{};
    if (CRYPTO_memcmp(out.data(), zero.data(), out.size()) == 0) return std::nullopt;
    return out;
}

// The direction -1 matches neither 1 (encrypt) nor 0 (decrypt), so an emptied context cannot pass
// for a keyed one.
void CipherState::Context::reset() {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
    ctx_ = nullptr;
    direction_ = -1;
}

// Returns a context ready for the current nonce_, or null on failure. A context serves one
// direction; asking for the other, or failing to set the nonce, builds a new one from key_. The
// pointer stays owned by context_, so callers must not free it.
void* CipherState::context_for(int direction) {
    const auto nonce = nonce_bytes(nonce_);
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(context_.get());
    if (ctx != nullptr && context_.direction() == direction) {
        // Keyed already: only the nonce changes, which also starts a new tag.
        if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), direction) == 1) return ctx;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> made(EVP_CIPHER_CTX_new());
    if (!made || EVP_CipherInit_ex(made.get(), chacha20_poly1305(), nullptr, key_.data(), nonce.data(),
                                   direction) != 1) {
        context_.set(nullptr, -1);
        return nullptr;
    }
    context_.set(made.release(), direction);
    return context_.get();
}

// Writes ciphertext and then the tag, so with a key out must be exactly tag_size longer than
// plain; without one the bytes are copied unchanged. out may start at the same address as plain.
// After false, out may be partly written and must not be sent.
bool CipherState::encrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plain,
                               std::span<std::uint8_t> out) {
    // Noise reserves the highest counter value, so it is refused before use. This also keeps
    // ++nonce_ from wrapping to 0 and repeating a nonce under the same key.
    if (nonce_ == std::numeric_limits<std::uint64_t>::max()) return false;
    if (out.size() != plain.size() + (has_key_ ? tag_size : 0)) return false;
    if (!has_key_) {
        if (!plain.empty() && out.data() != plain.data())
            std::memmove(out.data(), plain.data(), plain.size());
        return true;
    }
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(context_for(1));
    int length = 0;
    int final_length = 0;
    // The order is fixed: associated data first, which a null output pointer marks as such, then
    // the text, then the final call, and only after that can the tag be read.
    if (!ctx ||
        (!ad.empty() &&
         EVP_EncryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) != 1) ||
        EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, out.data() + length, &final_length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, tag_size, out.data() + plain.size()) != 1) {
        context_.set(nullptr, -1);
        return false;
    }
    ++nonce_;
    return true;
}

// The inverse of encrypt_into, with the tag expected in the last tag_size bytes. Plaintext reaches
// out before the tag has been checked, so after false the caller must discard whatever out holds.
bool CipherState::decrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> cipher,
                               std::span<std::uint8_t> out) {
    if (nonce_ == std::numeric_limits<std::uint64_t>::max()) return false;
    if (!has_key_) {
        if (out.size() != cipher.size()) return false;
        if (!cipher.empty() && out.data() != cipher.data())
            std::memmove(out.data(), cipher.data(), cipher.size());
        return true;
    }
    if (cipher.size() < tag_size || out.size() != cipher.size() - tag_size) return false;
    const std::size_t plain_size = cipher.size() - tag_size;
    // Taken first: a decryption in place writes over the ciphertext.
    std::array<std::uint8_t, tag_size> tag;
    std::memcpy(tag.data(), cipher.data() + plain_size, tag_size);
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(context_for(0));
    int length = 0;
    int final_length = 0;
    // The expected tag has to be set before the final call, because that is where OpenSSL compares
    // it and reports a mismatch.
    if (!ctx ||
        (!ad.empty() &&
         EVP_DecryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) != 1) ||
        EVP_DecryptUpdate(ctx, out.data(), &length, cipher.data(), static_cast<int>(plain_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, tag_size, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx, out.data() + length, &final_length) != 1) {
        // A refused message leaves the context in no known state.
        context_.set(nullptr, -1);
        return false;
    }
    // Counted only on success: a forged or damaged message leaves the nonce alone, and the genuine
    // one that follows can still be opened.
    ++nonce_;
    return true;
}

std::optional<Bytes> CipherState::encrypt(std::span<const std::uint8_t> ad,
                                          std::span<const std::uint8_t> plain) {
    Bytes out(plain.size() + (has_key_ ? tag_size : 0));
    if (!encrypt_into(ad, plain, out)) return std::nullopt;
    return out;
}

std::optional<Bytes> CipherState::decrypt(std::span<const std::uint8_t> ad,
                                          std::span<const std::uint8_t> cipher) {
    // Without this check the subtraction below would wrap: 10 bytes less a 16-byte tag would ask
    // for an enormous buffer.
    if (has_key_ && cipher.size() < tag_size) return std::nullopt;
    Bytes out(cipher.size() - (has_key_ ? tag_size : 0));
    if (!decrypt_into(ad, cipher, out)) return std::nullopt;
    return out;
}

Handshake::Handshake(Role role, const Key& psk, std::span<const std::uint8_t> prologue)
    : role_(role), psk_(psk) {
    // The name is longer than a hash, so it is hashed rather than padded.
    h_ = sha256({reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size()});
    ck_ = h_;
    // The prologue enters h_ but not ck_. Differing prologues therefore leave the keys equal and
    // show up as a tag failure on the first message.
    mix_hash(prologue);
}

void Handshake::mix_hash(std::span<const std::uint8_t> data) {
    Bytes joined(h_.begin(), h_.end());
    joined.insert(joined.end(), data.begin(), data.end());
    h_ = sha256(joined);
}

void Handshake::mix_key(std::span<const std::uint8_t> input) {
    const auto out = hkdf(ck_, input);
    ck_ = out[0];
    cipher_ = CipherState(out[1]);
}

// Spends all three outputs: the next chaining key, a value for the hash, and the cipher key.
// Hashing out[1] ties the transcript to the pre-shared key without putting the key itself into h_.
void Handshake::mix_key_and_hash(std::span<const std::uint8_t> input) {
    const auto out = hkdf(ck_, input);
    ck_ = out[0];
    mix_hash(out[1]);
    cipher_ = CipherState(out[2]);
}

std::optional<Bytes> Handshake::encrypt_and_hash(std::span<const std::uint8_t> plain) {
    auto cipher = cipher_.encrypt(h_, plain);
    // The current h_ is the associated data, so it may change only after encryption. The
    // ciphertext is mixed in rather than the plaintext, matching decrypt_and_hash on the other
    // side.
    if (cipher) mix_hash(*cipher);
    return cipher;
}

std::optional<Bytes> Handshake::decrypt_and_hash(std::span<const std::uint8_t> cipher) {
    auto plain = cipher_.decrypt(h_, cipher);
    if (plain) mix_hash(cipher);
    return plain;
}

// The reading side repeats the same two mixes, hash then key, with remote_e_. Changing the order
// or dropping one here must be mirrored in read_first and read_second.
bool Handshake::make_ephemeral() {
    e_private_ = fixed_ephemeral_ ? *fixed_ephemeral_ : random_key();
    const auto pub = x25519_public(e_private_);
    if (!pub) return false;
    e_public_ = *pub;
    mix_hash(e_public_);
    mix_key(e_public_);  // the extra step of a handshake with a pre-shared key
    return true;
}

// The message is the 32-byte ephemeral public key, the encrypted payload and the tag. The
// pre-shared key goes in before anything else, so even this first payload is encrypted. The state
// has moved on even when the result is empty, so a retry needs a new Handshake.
std::optional<Bytes> Handshake::write_first(std::span<const std::uint8_t> payload) {
    if (role_ != Role::Initiator) return std::nullopt;
    mix_key_and_hash(psk_);
    if (!make_ephemeral()) return std::nullopt;
    auto cipher = encrypt_and_hash(payload);
    if (!cipher) return std::nullopt;
    Bytes out(e_public_.begin(), e_public_.end());
    out.insert(out.end(), cipher->begin(), cipher->end());
    if (out.size() > max_message) return std::nullopt;
    return out;
}

// The size checks come before any mixing, so a message refused for its length leaves the state
// untouched. The lower bound also keeps the payload subtraction from wrapping. A wrong pre-shared
// key surfaces as a tag failure in the last call.
std::optional<Bytes> Handshake::read_first(std::span<const std::uint8_t> message, std::size_t max_payload) {
    if (role_ != Role::Responder || message.size() > max_message || message.size() < 32 + tag_size) {
        return std::nullopt;
    }
    if (message.size() - 32 - tag_size > max_payload) return std::nullopt;
    mix_key_and_hash(psk_);
    std::memcpy(remote_e_.data(), message.data(), 32);
    mix_hash(remote_e_);
    mix_key(remote_e_);
    return decrypt_and_hash(message.subspan(32));
}

// Needs remote_e_ from read_first. The reply's payload key also depends on the secret shared by
// both ephemeral keys, not on the pre-shared key alone.
std::optional<Bytes> Handshake::write_second(std::span<const std::uint8_t> payload) {
    if (role_ != Role::Responder) return std::nullopt;
    if (!make_ephemeral()) return std::nullopt;
    const auto shared = x25519(e_private_, remote_e_);
    if (!shared) return std::nullopt;
    mix_key(*shared);
    auto cipher = encrypt_and_hash(payload);
    if (!cipher) return std::nullopt;
    Bytes out(e_public_.begin(), e_public_.end());
    out.insert(out.end(), cipher->begin(), cipher->end());
    if (out.size() > max_message) return std::nullopt;
    return out;
}

// Needs the e_private_ that write_first left behind. Both sides reach the same shared secret, each
// from its own private key and the other's public key.
std::optional<Bytes> Handshake::read_second(std::span<const std::uint8_t> message) {
    if (role_ != Role::Initiator || message.size() > max_message || message.size() < 32 + tag_size) {
        return std::nullopt;
    }
    std::memcpy(remote_e_.data(), message.data(), 32);
    mix_hash(remote_e_);
    mix_key(remote_e_);
    const auto shared = x25519(e_private_, remote_e_);
    if (!shared) return std::nullopt;
    mix_key(*shared);
    return decrypt_and_hash(message.subspan(32));
}

// Call it once, after the second message: earlier, ck_ lacks the shared secret, and a second call
// returns the same keys, which would repeat nonces. The pair is swapped by role, so one side's
// first cipher matches the other's second.
Transport Handshake::split() const {
    const auto out = hkdf(ck_, {});
    const CipherState first(out[0]);   // initiator to responder
    const CipherState second(out[1]);  // responder to initiator
    if (role_ == Role::Initiator) return {second, first};
    return {first, second};
}

}  // namespace brund::remote::noise
