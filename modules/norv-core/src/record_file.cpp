#include "record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace norv::detail {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error close gives.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

}  // namespace

brund::IoError last_io_error(std::string context) {
    return brund::IoError::from_errno(errno, std::move(context));
}

brund::IoError io_error(const std::error_code& code, std::string context) {
    // std::filesystem reports errno values in the generic or system category.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return brund::IoError::from_errno(code.value(), std::move(context));
    }
    return brund::IoError::other(code.message(), std::move(context));
}

std::expected<void, brund::IoError> write_record_file(const std::filesystem::path& target,
                                                      std::string_view bytes) {
    std::filesystem::path temp = target;
    temp += ".tmp";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return std::unexpected(last_io_error("create " + temp.string()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_io_error("write " + temp.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    if (fd.close() != 0)
        return std::unexpected(last_io_error("close " + temp.string()));
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return std::unexpected(last_io_error("replace " + target.string()));
    return {};
}

std::expected<std::string, brund::IoError> read_whole_file(const std::filesystem::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(last_io_error("open " + file.string()));
    std::string out;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_io_error("read " + file.string()));
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace norv::detail
