// The error of a file or system operation.
#pragma once

#include <string>

namespace brund {

struct IoError {
    // The errno value; 0 for failures the system did not report itself
    // (then `text` says what happened).
    int code = 0;
    std::string text;

    static IoError from_errno(int code) { return IoError{code, {}}; }
    static IoError other(std::string text) { return IoError{0, std::move(text)}; }

    // The system's text for `code` ("No such file or directory"), or `text`.
    std::string message() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace brund
