// Names and creation of the speech layer's temporary files (converted
// tracks, imported audio, upload bodies), kept in a folder of this user's
// own so that no other user can read them or plant a link in their place.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "brund-support/env.h"
#include "brund-support/unique_fd.h"
#include "norv-asr/asr_error.h"

namespace norv {

// folder / "norv-{tag}-{uuid}.{extension}" with a fresh random version-4 UUID
// (lower case, 36 characters). Nothing is created.
std::filesystem::path temp_file_path(const std::filesystem::path& folder, std::string_view tag,
                                     std::string_view extension);

// A folder only this user may enter: "norv-speech" in $XDG_RUNTIME_DIR when
// that is an absolute path, else "norv-speech-{uid}" in $TMPDIR (else /tmp),
// created 0700 on first use. One that is a link, not a folder, not this
// user's or open to others is never used; a fresh folder made by mkdtemp
// beside it is returned instead.
std::expected<std::filesystem::path, AsrError> private_temp_folder(const brund::Env& env);

// Creates `path` as a new file, 0600, for writing: an existing file or a
// link of that name is refused (O_EXCL, O_NOFOLLOW).
std::expected<brund::UniqueFd, AsrError> create_temp_file(const std::filesystem::path& path);

}  // namespace norv
