#include "norv-app/processing/call_handoff.h"

#include <stdexcept>

#include "brund-support/digest.h"

namespace norv {

std::filesystem::path call_media_folder(const std::filesystem::path& recordings, std::string_view call_uuid) {
    auto digest = brund::sha256_hex(call_uuid);
    // Only a crypto library that cannot start fails here; a name without the
    // digest would be one folder shared by every call.
    if (!digest) throw std::runtime_error("call media folder: " + digest.error().display_text());
    return recordings / ("quav-" + *digest);
}

}  // namespace norv
