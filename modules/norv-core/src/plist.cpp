#include "norv-core/plist.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plist_reader.h"

namespace norv {

namespace plist {

std::optional<TopLevel> read_top_level(std::string_view bytes) {
    if (bytes.size() < 8) return std::nullopt;
    if (bytes.starts_with("bplist00")) return read_binary(bytes);
    XmlResult xml = read_xml(bytes);
    if (xml.top) return xml.top;
    if (xml.failure == XmlFailure::before_start) return read_ascii(bytes);
    return std::nullopt;
}

}  // namespace plist

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

PlistKeyProbe plist_has_key(const std::filesystem::path& path, std::string_view key) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PlistKeyProbe::missing : PlistKeyProbe::unreadable;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return PlistKeyProbe::unreadable;
    if (!S_ISREG(st.st_mode)) return PlistKeyProbe::unreadable;

    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? PlistKeyProbe::missing : PlistKeyProbe::unreadable;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > plist_size_limit) {
        return PlistKeyProbe::unreadable;
    }

    // Read to the end rather than trusting the size: the file may grow.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > plist_size_limit) return PlistKeyProbe::unreadable;
            bytes.resize(std::min(bytes.size() * 2, plist_size_limit + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PlistKeyProbe::unreadable;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > plist_size_limit) return PlistKeyProbe::unreadable;
    bytes.resize(filled);

    auto top = plist::read_top_level(bytes);
    if (!top || top->kind != plist::Kind::dictionary) return PlistKeyProbe::unreadable;
    const bool found = std::find(top->keys.begin(), top->keys.end(), key) != top->keys.end();
    return found ? PlistKeyProbe::present : PlistKeyProbe::absent;
}

}  // namespace norv
