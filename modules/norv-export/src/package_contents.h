// What a package folder will hold, gathered before a byte is copied: its
// folders, and its files each with the meeting file it copies (or, for the
// manifest, its text). The same contents are either copied into a folder or
// zipped straight from the meeting's files, so an export never copies the
// audio twice. Paths lie inside the package folder, "/" between parts; the
// empty path is the package folder itself.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/io_error.h"

namespace norv {

class PackageContents {
public:
    struct Item {
        bool folder = false;
        std::filesystem::path source;       // a file copied from the meeting
        std::optional<std::string> text;    // or the bytes written instead
        std::vector<std::string> children;  // a folder's names, as added
    };

    // `shown_root` stands for the package folder in error texts.
    explicit PackageContents(std::filesystem::path shown_root);

    // Every missing folder on the way to `path`; a file in the way fails as
    // creating the folder would.
    std::expected<void, brund::IoError> add_folders(std::string_view path);
    // A new file in an existing folder; "{} exists" when the name is taken.
    std::expected<void, brund::IoError> add_file(std::string_view path, std::filesystem::path source);
    std::expected<void, brund::IoError> add_text(std::string_view path, std::string text);

    bool contains(std::string_view path) const { return items_.contains(path); }
    // By path, so a folder always comes before what lies in it.
    const std::map<std::string, Item, std::less<>>& items() const { return items_; }
    std::filesystem::path shown(std::string_view path) const;

private:
    std::expected<void, brund::IoError> add(std::string_view path, Item item);

    std::filesystem::path shown_root_;
    std::map<std::string, Item, std::less<>> items_;
};

}  // namespace norv
