// Noise_NNpsk0_25519_ChaChaPoly_SHA256, the two fixed handshake messages on
// OpenSSL's primitives: the desktop answers as responder; the initiator is the
// phone's side, kept for tests that stand in for a phone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace brund::remote::noise {

using Key = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t max_message = 65535;
inline constexpr std::size_t tag_size = 16;

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data);
Key random_key();

// One direction's key and nonce counter. The counter's highest value is
// reserved, so a cipher that reached it refuses.
class CipherState {
public:
    CipherState() = default;
    explicit CipherState(const Key& key) : key_(key), has_key_(true) {}

    bool has_key() const { return has_key_; }
    std::uint64_t nonce() const { return nonce_; }
    void set_nonce(std::uint64_t n) { nonce_ = n; }

    // Ciphertext with its tag; none when the nonce is exhausted.
    std::optional<Bytes> encrypt(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plain);
    // Plaintext; none on a failed tag check, a short input or an exhausted nonce.
    std::optional<Bytes> decrypt(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> cipher);
    // The same into `out`, which holds exactly the result (plain.size() +
    // tag_size bytes, or cipher.size() - tag_size) and may begin where the
    // input begins; false where the others give none.
    bool encrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plain,
                      std::span<std::uint8_t> out);
    bool decrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> cipher,
                      std::span<std::uint8_t> out);

private:
    // The library's cipher context, keyed once and given a new nonce per
    // message. Never shared: a copied state makes its own.
    class Context {
    public:
        Context() = default;
        Context(const Context&) {}
        Context(Context&& other) noexcept
            : ctx_(std::exchange(other.ctx_, nullptr)), direction_(other.direction_) {}
        Context& operator=(const Context& other) {
            if (this != &other) reset();
            return *this;
        }
        Context& operator=(Context&& other) noexcept {
            if (this != &other) {
                reset();
                ctx_ = std::exchange(other.ctx_, nullptr);
                direction_ = other.direction_;
            }
            return *this;
        }
        ~Context() { reset(); }
        void* get() const { return ctx_; }
        void set(void* ctx, int direction) {
            reset();
            ctx_ = ctx;
            direction_ = direction;
        }
        int direction() const { return direction_; }

    private:
        void reset();
        void* ctx_ = nullptr;
        int direction_ = -1;  // 1 encrypting, 0 decrypting
    };
    // The context set up for `direction` with the key and the current nonce.
    void* context_for(int direction);

    Key key_{};
    bool has_key_ = false;
    std::uint64_t nonce_ = 0;
    Context context_;
};

struct Transport {
    CipherState receive;
    CipherState send;
};

// The handshake as either side. Ephemeral keys are fresh random ones unless
// a test fixes them.
class Handshake {
public:
    enum class Role { Initiator, Responder };
    Handshake(Role role, const Key& psk, std::span<const std::uint8_t> prologue);

    void fix_ephemeral(const Key& private_key) { fixed_ephemeral_ = private_key; }

    // Initiator: message 1 (psk, e) with the payload.
    std::optional<Bytes> write_first(std::span<const std::uint8_t> payload);
    // Responder: the payload of message 1; none when it is refused, or its
    // payload is longer than max_payload.
    std::optional<Bytes> read_first(std::span<const std::uint8_t> message, std::size_t max_payload);
    // Responder: message 2 (e, ee) with the payload.
    std::optional<Bytes> write_second(std::span<const std::uint8_t> payload);
    // Initiator: the payload of message 2.
    std::optional<Bytes> read_second(std::span<const std::uint8_t> message);

    // The hash after message 2.
    const std::array<std::uint8_t, 32>& hash() const { return h_; }
    // Both directions' ciphers, from this side's point of view.
    Transport split() const;

private:
    void mix_hash(std::span<const std::uint8_t> data);
    void mix_key(std::span<const std::uint8_t> input);
    void mix_key_and_hash(std::span<const std::uint8_t> input);
    std::optional<Bytes> encrypt_and_hash(std::span<const std::uint8_t> plain);
    std::optional<Bytes> decrypt_and_hash(std::span<const std::uint8_t> cipher);
    bool make_ephemeral();

    Role role_;
    Key psk_;
    std::array<std::uint8_t, 32> h_{};
    std::array<std::uint8_t, 32> ck_{};
    CipherState cipher_;
    Key e_private_{};
    Key e_public_{};
    Key remote_e_{};
    std::optional<Key> fixed_ephemeral_;
};

// X25519; none for an all-zero result or a failure of the library.
std::optional<Key> x25519(const Key& private_key, const Key& public_key);
std::optional<Key> x25519_public(const Key& private_key);

}  // namespace brund::remote::noise
