/*
 * Turns error codes into IoError and renders them as text, with an explicit text taking precedence
 * over the system's wording for the code.
 */
#include "brund-support/io_error.h"

#include <fmt/format.h>
#include <string.h>

namespace brund {

IoError IoError::from_error_code(const std::error_code& code, std::string context) {
    // Values in these two categories are errno numbers here, so the number can be kept; for other
    // categories only the message has meaning.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return from_errno(code.value(), std::move(context));
    }
    return other(code.message(), std::move(context));
}

std::string IoError::message() const {
    if (code == 0 || !text.empty()) {
        return text;
    }
    char buffer[256];
    // The GNU strerror_r, safe from any thread.
    return ::strerror_r(code, buffer, sizeof buffer);
}

std::string IoError::display_text() const {
    if (code == 0 || !text.empty()) return text;
    // Code 2 reads "No such file or directory (os error 2)".
    return fmt::format("{} (os error {})", message(), code);
}

std::string IoError::log_text() const {
    std::string out = context.empty() ? std::string() : context + ": ";
    out += display_text();
    return out;
}

}  // namespace brund
