/*
 * Checks names, versions and media file names as single path segments, and clears a folder of
 * every subfolder and link but one. The three validators share a shape test and an ASCII
 * allow-list, then add their own rules, and none of them touches the disk. Pruning compares entry
 * names exactly and does not validate the name it is given.
 */
#include "brund-support/whats_new.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

namespace brund {

namespace {

constexpr std::size_t segment_limit = 64;

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// Length and first character, as every name checks them.
bool segment_shape(std::string_view text) {
    return !text.empty() && text.size() <= segment_limit && text.front() != '.';
}

bool only(std::string_view text, std::string_view also) {
    return std::ranges::all_of(text, [also](char c) {
        return ascii(c) && (ascii_alnum(c) || also.find(c) != std::string_view::npos);
    });
}

}  // namespace

bool whats_new_name_valid(std::string_view text, std::string_view extra) {
    return segment_shape(text) && only(text, extra);
}

bool whats_new_version_valid(std::string_view text) {
    // One dot is required and two in a row are refused: "1.2" passes, "12" and "1..2" do not.
    return segment_shape(text) && only(text, "-.") && text.find('.') != std::string_view::npos &&
           text.find("..") == std::string_view::npos;
}

bool whats_new_file_valid(std::string_view text) {
    if (!segment_shape(text) || !only(text, "-._")) return false;
    const std::size_t dot = text.rfind('.');
    // A dot at the very end leaves no extension, so "clip." is refused here.
    if (dot == std::string_view::npos || dot + 1 == text.size()) return false;
    std::string extension(text.substr(dot + 1));
    // Lowered so that "Clip.PNG" matches "png" in the list below.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 7> media = {"png",  "jpg",  "jpeg", "gif",
                                                              "webp", "webm", "mp4"};
    return std::ranges::find(media, extension) != media.end();
}

// Best effort: an entry that cannot be removed is skipped, an iteration error ends the loop, and
// plain files stay.
void prune_other_versions(const std::filesystem::path& folder, std::string_view keep) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        if (it->path().filename().native() == keep) continue;
        std::error_code ignored;
        const fs::file_status status = it->symlink_status(ignored);
        if (ignored) continue;
        // A link goes itself; remove_all never follows one, inside a folder either.
        if (fs::is_symlink(status)) {
            fs::remove(it->path(), ignored);
        } else if (fs::is_directory(status)) {
            fs::remove_all(it->path(), ignored);
        }
    }
}

}  // namespace brund
