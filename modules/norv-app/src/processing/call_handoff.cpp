#include "norv-app/processing/call_handoff.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <system_error>

#include "brund-support/text.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && brund::equals_ignore_ascii_case(a, b);
}

bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || ::stat(path.c_str(), &st) == 0;
}

std::optional<fs::path> matching_entry(const fs::path& base, std::string_view call_id) {
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().string();
        if (brund::is_utf8(name) && same_ignoring_ascii_case(name, call_id)) return it->path();
    }
    return std::nullopt;
}

}  // namespace

bool call_id_valid(std::string_view call_id) {
    if (call_id.empty() || call_id == "." || call_id == "..") return false;
    return call_id.find_first_of("/\\:") == std::string_view::npos &&
           call_id.find('\0') == std::string_view::npos;
}

fs::path call_handoff_root(const fs::path& container) {
    return container / "handoff" / "call";
}

std::optional<fs::path> call_handoff_dir(const fs::path& container, std::string_view call_id) {
    if (!call_id_valid(call_id)) return std::nullopt;
    const fs::path base = call_handoff_root(container);
    const fs::path exact = base / std::string(call_id);
    if (entry_exists(exact)) return exact;
    if (auto found = matching_entry(base, call_id)) return found;
    return exact;
}

std::optional<fs::path> call_handoff_find(const fs::path& container, std::string_view call_id) {
    auto dir = call_handoff_dir(container, call_id);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec)) return std::nullopt;
    return dir;
}

bool handoff_manifest_exists(const fs::path& container, std::string_view call_id) {
    auto dir = call_handoff_dir(container, call_id);
    std::error_code ec;
    return dir && fs::is_regular_file(*dir / "manifest.json", ec);
}

std::expected<void, std::string> call_handoff_remove(const fs::path& container, std::string_view call_id) {
    auto dir = call_handoff_dir(container, call_id);
    if (!dir) return std::unexpected("not a call id: " + std::string(call_id));
    if (!entry_exists(*dir)) return {};
    const std::string name = dir->filename().string();
    if (!call_id_valid(name) || !same_ignoring_ascii_case(name, call_id)) {
        return std::unexpected("not a hand-off folder name: " + name);
    }
    // The entry's own parent, with links resolved, must be handoff/call
    // itself: nothing else in the container is ever removed.
    std::error_code ec;
    const fs::path root = fs::canonical(call_handoff_root(container), ec);
    if (ec) return std::unexpected("the hand-off folder is not available: " + ec.message());
    const fs::path parent = fs::canonical(dir->parent_path(), ec);
    if (ec || parent != root)
        return std::unexpected("the hand-off lies outside the hand-off folder: " + dir->string());
    const fs::path target = root / name;
    if (fs::is_symlink(target, ec)) {
        fs::remove(target, ec);
    } else {
        fs::remove_all(target, ec);
    }
    if (ec) return std::unexpected("the hand-off could not be removed: " + ec.message());
    return {};
}

fs::path call_media_folder(const fs::path& recordings, std::string_view call_uuid) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(call_uuid.data(), call_uuid.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "quav-";
    for (unsigned int i = 0; i < length; ++i) {
        name += hex[digest[i] >> 4];
        name += hex[digest[i] & 0x0f];
    }
    return recordings / name;
}

}  // namespace norv
