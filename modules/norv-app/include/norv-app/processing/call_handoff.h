// The call hand-off folders as the call import reaches them: the lookups and
// the removal live with the suite bridge; the media folder of a call is
// norv's own.
#pragma once

#include <filesystem>
#include <string_view>

#include "norv-brund/handoff_folders.h"

namespace norv {

// recordings / "quav-" + the SHA-256 of the call UUID's bytes in lowercase
// hex: the same call always gets the same folder, and no outside text
// reaches the path.
std::filesystem::path call_media_folder(const std::filesystem::path& recordings, std::string_view call_uuid);

}  // namespace norv
