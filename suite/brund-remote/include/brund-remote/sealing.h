// One-way sealing of a pairing key to another suite program: the single
// message of Noise_N_25519_ChaChaPoly_SHA256, sent to the recipient's static
// X25519 key and bound by its prologue to a context and to the recipient.
// Plain functions without state; any thread may call them at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-remote/noise.h"
#include "brund-remote/pairing_offer.h"

namespace brund::remote {

// Shared by every suite program that seals or opens; no other label of the
// companion protocol has this text.
inline constexpr std::string_view seal_label = "brund-remote-seal-v1";
static_assert(seal_label.size() == 20);

inline constexpr std::size_t sealed_key_size = 80;
using SealedKey = std::array<std::uint8_t, sealed_key_size>;

struct AppKeyPair {
    noise::Key private_key{};
    noise::Key public_key{};
};

// A fresh pair from the system's secure random source.
AppKeyPair app_keypair_generate();
// The stored private key with its public key.
AppKeyPair app_keypair_from_private(const noise::Key& private_key);

// The label, the context bytes, then the recipient's wire name.
std::vector<std::uint8_t> seal_prologue(std::span<const std::uint8_t> context, RemoteApp recipient);

// Fresh ephemeral key for every call: sealing twice gives two messages.
std::expected<SealedKey, std::string> seal_to_public_key(const noise::Key& recipient_public,
                                                         const noise::Key& secret,
                                                         std::span<const std::uint8_t> context,
                                                         RemoteApp recipient);

// The secret, or none for anything that was not sealed to this key with this
// context for this recipient (`recipient` is the opening program itself).
std::optional<noise::Key> seal_open_with_private_key(const noise::Key& private_key,
                                                     std::span<const std::uint8_t> sealed,
                                                     std::span<const std::uint8_t> context,
                                                     RemoteApp recipient);

namespace detail {
// The seal with a fixed ephemeral private key, for checks against vectors.
std::expected<SealedKey, std::string> seal_with_ephemeral(const noise::Key& ephemeral_private,
                                                          const noise::Key& recipient_public,
                                                          const noise::Key& secret,
                                                          std::span<const std::uint8_t> prologue);
}  // namespace detail

}  // namespace brund::remote
