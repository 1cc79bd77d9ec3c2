// The signature check of an update over any texts and bytes: the first line
// is the public key text, the second the signature text, the rest the
// package. Whatever Base64 text the decoder takes encodes back to itself
// (only the canonical form is accepted).
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "norv-app/lifecycle/update_signature.h"

namespace {

std::string encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = norv::fuzz::as_text(data, size);
    const std::size_t first = input.find('\n');
    const std::string_view key = input.substr(0, first);
    const std::string_view rest =
        first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    const std::size_t second = rest.find('\n');
    const std::string_view signature = rest.substr(0, second);
    const std::string_view package =
        second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    for (const std::string_view text : {key, signature}) {
        if (const auto decoded = norv::updater::decode_base64_text(text))
            FUZZ_CHECK(encode(*decoded) == text, std::string(text));
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()),
                                              package.size());
    (void)norv::updater::verify_update_signature(bytes, signature, key, "1.4.0", true);
    (void)norv::updater::verify_update_signature(bytes, signature, key, "1.4.0", false);
    (void)norv::updater::check_signed_version(package, signature, true);
    return 0;
}
