#include "brund-support/io_error.h"

#include <string.h>

namespace brund {

std::string IoError::message() const {
    if (code == 0) {
        return text;
    }
    char buffer[256];
    // The GNU strerror_r, safe from any thread.
    return ::strerror_r(code, buffer, sizeof buffer);
}

}  // namespace brund
