// Finding a meeting's screenshots again by the names screenshot_file_path
// gives them (media_layout.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace norv {

struct ListedScreenshot {
    std::int64_t offset_ms = 0;  // from the start of the recording, read from the name
    std::filesystem::path path;  // meeting folder / "screenshots" / name

    friend bool operator==(const ListedScreenshot&, const ListedScreenshot&) = default;
};

// The entries of the folder's "screenshots" folder named
// "screenshot-<offset>-<uuid>.png" (extension in any case), ascending by
// offset and then by path. Judges names only. Never fails: an unlistable
// folder gives an empty list, and other names are passed over.
std::vector<ListedScreenshot> list_meeting_screenshots(const std::filesystem::path& meeting_dir);

}  // namespace norv
