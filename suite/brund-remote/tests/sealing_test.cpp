/*
 * Checks the sealing of a secret key to a recipient's public key, bound to a context and to the
 * app it is meant for. One test opens a sealed message with each input changed in turn, another
 * checks that sealing is randomised and how the bound data is put together. The last runs a
 * separate Python implementation on fixed keys and compares the bytes. Sealing and opening must be
 * given the same context and app, or opening yields nothing.
 */
#include "brund-remote/sealing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "brund-test/program.h"
#include "brund-test/temp_dir.h"

namespace brund::remote {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Counts up from the given byte, so keys with different starts differ in each position and a
// mix-up of arguments shows in the result.
noise::Key key_of(std::uint8_t value) {
    noise::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(value + i);
    return key;
}

// The 32 characters themselves are the context, not the 16 bytes they spell.
const Bytes context = text_bytes("00112233445566778899aabbccddeeff");

TEST(KeySealing, OpensOnlyForItsKeyContextAndRecipient) {
    const AppKeyPair norv = app_keypair_generate();
    const AppKeyPair wesk = app_keypair_generate();
    const noise::Key secret = key_of(7);
    const auto sealed = seal_to_public_key(norv.public_key, secret, context, RemoteApp::Norv);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();

    EXPECT_EQ(seal_open_with_private_key(norv.private_key, *sealed, context, RemoteApp::Norv), secret);
    // A wrong key, app or context gives the same empty result, so the caller isn't told which one
    // failed.
    EXPECT_EQ(seal_open_with_private_key(wesk.private_key, *sealed, context, RemoteApp::Norv), std::nullopt);
    EXPECT_EQ(seal_open_with_private_key(norv.private_key, *sealed, context, RemoteApp::Wesk), std::nullopt);
    EXPECT_EQ(seal_open_with_private_key(norv.private_key, *sealed, text_bytes("other"), RemoteApp::Norv),
              std::nullopt);
    EXPECT_EQ(seal_open_with_private_key(norv.private_key, *sealed, {}, RemoteApp::Norv), std::nullopt);

    Bytes shorter(sealed->begin(), sealed->end() - 1);
    Bytes longer(sealed->begin(), sealed->end());
    longer.push_back(0);
    EXPECT_EQ(seal_open_with_private_key(norv.private_key, shorter, context, RemoteApp::Norv), std::nullopt);
    EXPECT_EQ(seal_open_with_private_key(norv.private_key, longer, context, RemoteApp::Norv), std::nullopt);
    // The message has 80 bytes: the ephemeral public key (0 to 31), the encrypted secret (32 to
    // 63) and the tag (64 to 79). The first and last byte of each part are changed by one bit.
    for (std::size_t at : {0u, 31u, 32u, 63u, 64u, 79u}) {
        Bytes changed(sealed->begin(), sealed->end());
        changed[at] ^= 0x01;
        EXPECT_EQ(seal_open_with_private_key(norv.private_key, changed, context, RemoteApp::Norv),
                  std::nullopt)
            << "byte " << at;
    }
    // A public key and a tag alone take 32 + 16 = 48 bytes, so 47 are too few even for an empty
    // secret.
    EXPECT_EQ(seal_open_with_private_key(norv.private_key, Bytes(47, 0), context, RemoteApp::Norv),
              std::nullopt);
}

TEST(KeySealing, EverySealIsFreshAndAnEmptyContextWorks) {
    const AppKeyPair own = app_keypair_generate();
    const auto a = seal_to_public_key(own.public_key, key_of(1), {}, RemoteApp::Sorle);
    const auto b = seal_to_public_key(own.public_key, key_of(1), {}, RemoteApp::Sorle);
    ASSERT_TRUE(a && b);
    // Each seal uses a new ephemeral key, so equal inputs give different messages, and both still
    // open.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(seal_open_with_private_key(own.private_key, *a, {}, RemoteApp::Sorle), key_of(1));
    EXPECT_EQ(seal_open_with_private_key(own.private_key, *b, {}, RemoteApp::Sorle), key_of(1));

    EXPECT_EQ(app_keypair_from_private(own.private_key).public_key, own.public_key);
    const Bytes prologue = seal_prologue({}, RemoteApp::Sorle);
    // With no context the label and the app name stand directly next to each other.
    EXPECT_EQ(std::string(prologue.begin(), prologue.end()), std::string(seal_label) + "sorle");
    // The label has 20 bytes and "wesk" 4, so with this context the total is 20 + 32 + 4 = 56. No
    // separators or lengths are added.
    EXPECT_EQ(seal_prologue(context, RemoteApp::Wesk).size(), 20u + context.size() + 4u);
}

// A second implementation of the pattern, in Python on the `cryptography`
// package, must give the same message byte for byte.
constexpr std::string_view python_seal = R"(import sys, hashlib, hmac
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization
e, rs, secret, prologue = (bytes.fromhex(a) for a in sys.argv[1:5])
raw = dict(encoding=serialization.Encoding.Raw, format=serialization.PublicFormat.Raw)
def H(d): return hashlib.sha256(d).digest()
def HM(k, d): return hmac.new(k, d, hashlib.sha256).digest()
h = b"Noise_N_25519_ChaChaPoly_SHA256".ljust(32, b"\0"); ck = h
h = H(h + prologue); h = H(h + rs)
ekey = X25519PrivateKey.from_private_bytes(e); epub = ekey.public_key().public_bytes(**raw)
h = H(h + epub)
dh = ekey.exchange(X25519PublicKey.from_public_bytes(rs))
t = HM(ck, dh); ck = HM(t, b"\1"); k = HM(t, ck + b"\2")
c = ChaCha20Poly1305(k).encrypt(b"\0" * 12, secret, h)
open(sys.argv[5], "w").write((epub + c).hex())
)";

std::string hex(std::span<const std::uint8_t> bytes) {
    return hex_encode(bytes);
}

// The script hashes the padded protocol name, the prologue, the recipient's key and the ephemeral
// key in that order. It derives the cipher key from the shared secret, and encrypts with a zero
// nonce and the running hash as associated data. The protocol name has 31 bytes, so it is padded
// to 32 with a zero rather than hashed.
TEST(KeySealing, MatchesAnIndependentImplementation) {
    brund::test::TempDir dir;
    const auto script = dir.path() / "seal.py";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before Python starts.
    std::ofstream(script) << python_seal;
    // A fixed ephemeral key takes out the randomness; otherwise the two messages could not be
    // compared.
    const noise::Key ephemeral = key_of(0x40);
    const AppKeyPair recipient = app_keypair_from_private(key_of(0x90));
    const noise::Key secret = key_of(0xd0);
    const Bytes prologue = seal_prologue(context, RemoteApp::Norv);
    const auto out = dir.path() / "sealed.hex";
    auto ran =
        brund::test::run_program({"python3", script.string(), hex(ephemeral), hex(recipient.public_key),
                                  hex(secret), hex(prologue), out.string()});
    ASSERT_TRUE(ran.has_value()) << ran.error();
    const auto ours = detail::seal_with_ephemeral(ephemeral, recipient.public_key, secret, prologue);
    ASSERT_TRUE(ours.has_value());
    // The script writes bare hex without a line feed, so the texts must match exactly.
    EXPECT_EQ(hex(*ours), brund::test::read_file(out));
    // Opening builds the prologue again from context and app, which ties the inner function used
    // here to the public one.
    EXPECT_EQ(seal_open_with_private_key(recipient.private_key, *ours, context, RemoteApp::Norv), secret);
}

}  // namespace
}  // namespace brund::remote
