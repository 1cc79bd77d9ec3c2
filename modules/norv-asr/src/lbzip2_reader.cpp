#include "lbzip2_reader.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/fd_io.h"

namespace norv {

namespace {

// Large enough that a refill is one block's worth of decoded bytes, not a
// pipe's 64 KiB.
constexpr std::size_t buffer_size = 1 << 20;

}  // namespace

std::optional<Lbzip2Reader> Lbzip2Reader::start(const brund::Env& env, int fd,
                                                std::function<void(std::uint64_t)> progress,
                                                std::function<bool()> cancelled) {
    // Only the PATH: lbzip2 takes extra arguments from LBZIP2, BZIP2 and BZIP.
    std::vector<std::string> environment;
    if (auto path = env.variable("PATH")) environment.push_back("PATH=" + std::string(*path));
    std::vector<std::string> arguments = {"-d", "-c"};
    // As many threads as this process may run on: lbzip2 counts the machine's
    // processors, and more threads than cores decode slower than one.
    if (cpu_set_t allowed; ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        arguments.push_back("-n");
        arguments.push_back(std::to_string(CPU_COUNT(&allowed)));
    }
    auto child = env.spawn({.program = "lbzip2",
                            .lookup = brund::ProgramLookup::SearchPath,
                            .arguments = std::move(arguments),
                            .environment = std::move(environment),
                            .input = brund::Stdio::from_fd(fd),
                            .output = brund::Stdio::pipe(),
                            .error_output = brund::Stdio::null()});
    if (!child) return std::nullopt;
    // Fewer wake-ups; the kernel may refuse the size, which only costs speed.
    (void)::fcntl(child->output().get(), F_SETPIPE_SZ, static_cast<int>(buffer_size));
    return Lbzip2Reader(std::move(*child), fd, std::move(progress), std::move(cancelled));
}

Lbzip2Reader::Lbzip2Reader(brund::Child child, int fd, std::function<void(std::uint64_t)> progress,
                           std::function<bool()> cancelled)
    : child_(std::move(child)),
      fd_(fd),
      progress_(std::move(progress)),
      cancelled_(std::move(cancelled)),
      buffer_(buffer_size) {}

std::expected<bool, brund::IoError> Lbzip2Reader::refill() {
    if (cancelled_ && cancelled_())
        return std::unexpected(brund::IoError::other("model installation cancelled"));
    const ssize_t got = brund::read_some(child_.output().get(), buffer_.data(), buffer_.size());
    if (got < 0) return std::unexpected(brund::IoError::from_errno(errno, "read lbzip2's output"));
    if (progress_) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        const auto consumed = at < 0 ? reported_ : static_cast<std::uint64_t>(at);
        if ((reported_ >> progress_shift) != (consumed >> progress_shift)) progress_(consumed);
        reported_ = std::max(reported_, consumed);
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(got);
    return got > 0;
}

std::expected<std::size_t, brund::IoError> Lbzip2Reader::read(std::span<char> out) {
    if (done_ || out.empty()) return 0;
    if (pos_ == len_) {
        auto more = refill();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) {
            // Its output ended: only a clean exit makes that the end of the data.
            auto status = child_.wait();
            if (!status) return std::unexpected(std::move(status).error());
            if (!status->success()) {
                return std::unexpected(
                    brund::IoError::with_text(EINVAL, "bzip2: damaged data (lbzip2 " + status->text() + ")"));
            }
            done_ = true;
            return 0;
        }
    }
    const std::size_t take = std::min(out.size(), len_ - pos_);
    std::copy_n(buffer_.data() + pos_, take, out.data());
    pos_ += take;
    return take;
}

}  // namespace norv
