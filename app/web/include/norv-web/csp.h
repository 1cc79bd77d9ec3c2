// The content security policy of the embedded page.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace norv::web {

inline constexpr std::string_view production_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "asset: http://asset.localhost https://asset.localhost data: blob:; font-src 'self' data:; "
    "media-src 'self' asset: http://asset.localhost https://asset.localhost blob: data:; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost "
    "https://asset.localhost; object-src 'none'; frame-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// The same with the development server's two live-reload sockets.
inline constexpr std::string_view development_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "asset: http://asset.localhost https://asset.localhost data: blob:; font-src 'self' data:; "
    "media-src 'self' asset: http://asset.localhost https://asset.localhost blob: data:; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost "
    "https://asset.localhost ws://localhost:1420 ws://localhost:1421; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'";

enum class PageSource { Embedded, DevelopmentServer };

// The policy of every page: the development policy for pages from the
// development server, the production policy for the embedded ones.
constexpr std::string_view page_policy(PageSource source) {
    return source == PageSource::DevelopmentServer ? development_policy : production_policy;
}

// Written into a page where its build wants a nonce on a script or style
// element; each occurrence becomes a fresh random number.
inline constexpr std::string_view script_nonce_placeholder = "__NORV_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__NORV_STYLE_NONCE__";

struct PreparedPage {
    std::string html;    // with the placeholders replaced
    std::string policy;  // the "Content-Security-Policy" header's value
};

using NonceSource = std::function<std::uint64_t()>;
// Random numbers from the kernel.
std::uint64_t random_nonce();

// The policy for one served HTML file: its directives (split at ";", the
// first word of each its name) with "script-src" extended, when there is a
// nonce or a hash, by 'self' where it lacks it, the nonces, `script_hashes`
// and `inline_hashes` in this order, and "style-src" likewise by the style
// nonces. Directives keep their order and are joined with "; ".
PreparedPage prepare_page(std::string html, std::string_view policy,
                          std::span<const std::string_view> script_hashes,
                          std::span<const std::string_view> inline_hashes,
                          const NonceSource& nonce = random_nonce);

}  // namespace norv::web
