// The PNG writer of screenshots: libpng into a temporary sibling, renamed
// over the target once it is complete.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "fmt/format.h"
#include "norv-audio/screenshot.h"
#include "screenshot_internal.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

std::string png_system_text(int code) {
    return std::system_category().message(code);
}

// libpng reports its errors by a long jump; the message waits here.
struct EncoderFailure {
    std::FILE* file;
    char text[256];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<EncoderFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->text, sizeof failure->text, "%s", message != nullptr ? message : "PNG error");
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng's error path must not own memory: the jump would leak it.
[[noreturn]] void fail_with_errno(png_structp png) {
    char buffer[128];
    png_error(png, ::strerror_r(errno != 0 ? errno : EIO, buffer, sizeof buffer));
}

// The system's text for a failed write, rather than libpng's own.
void write_to_file(png_structp png, png_bytep data, png_size_t length) {
    auto* failure = static_cast<EncoderFailure*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, failure->file) != length) fail_with_errno(png);
}

void flush_file(png_structp png) {
    auto* failure = static_cast<EncoderFailure*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(failure->file) != 0) fail_with_errno(png);
}

// Only trivially destructible locals here: a long jump skips destructors.
// True on success; otherwise `failure` holds the encoder's text.
bool encode(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb, EncoderFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(failure.text, sizeof failure.text, "the PNG encoder cannot start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure.text, sizeof failure.text, "the PNG encoder cannot start");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &failure, write_to_file, flush_file);
    png_set_compression_level(png, 9);
    // libpng's adaptive choice: per row the filter with the smallest sum of
    // absolute filtered values.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = std::size_t{width} * 3;
    for (std::uint32_t row = 0; row < height; ++row) {
        png_write_row(png, rgb + row * stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

AudioResult<void> png_write_atomic(const fs::path& target, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> rgb) {
    const fs::path temporary = screenshot_detail::png_temporary_path(target);
    // Only the user may read what was on the screen.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(AudioError::screenshot(png_system_text(errno)));
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(AudioError::screenshot(png_system_text(error)));
    }
    std::setvbuf(file, nullptr, _IOFBF, 8192);

    std::string failed;
    EncoderFailure failure{file, {}};
    const bool fits =
        width == 0 || height == 0 ||
        (rgb.size() % 3 == 0 && rgb.size() / 3 % width == 0 && rgb.size() / 3 / width == height);
    if (!fits) {
        failed =
            fmt::format("the image buffer holds {} bytes, not {} x {} RGB pixels", rgb.size(), width, height);
    } else if (!encode(width, height, rgb.data(), failure)) {
        failed = failure.text;
    }
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno;
    if (failed.empty() && !flushed) failed = png_system_text(write_error != 0 ? write_error : EIO);
    if (failed.empty() && !closed) failed = png_system_text(close_error);
    if (!failed.empty()) {
        ::unlink(temporary.c_str());
        return std::unexpected(AudioError::screenshot(std::move(failed)));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return std::unexpected(AudioError(
            brund::IoError::from_errno(errno, "rename " + temporary.string() + " to " + target.string())));
    }
    return {};
}

}  // namespace norv
