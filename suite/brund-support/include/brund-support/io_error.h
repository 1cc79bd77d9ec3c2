// The error of a file or system operation.
#pragma once

#include <string>
#include <system_error>

namespace brund {

struct IoError {
    // The errno value; 0 for failures the system did not report itself
    // (then `text` says what happened).
    int code = 0;
    std::string text;
    // Which step on which file failed, e.g. "replace /x/y.json". Only logs
    // and debug forms show it: message() stays the system's text, and two
    // errors compare equal whatever their context.
    std::string context;

    static IoError from_errno(int code, std::string context = {}) {
        return IoError{code, {}, std::move(context)};
    }
    static IoError other(std::string text, std::string context = {}) {
        return IoError{0, std::move(text), std::move(context)};
    }
    // A std::filesystem (or other std::error_code) failure: codes of the
    // generic and system categories are errno values and keep their number,
    // others keep their text.
    static IoError from_error_code(const std::error_code& code, std::string context = {});

    // The same error with `context`, unless it names its step already (the
    // step nearer to the system call says more).
    IoError with_context(std::string step) && {
        if (context.empty()) context = std::move(step);
        return std::move(*this);
    }

    // The system's text for `code` ("No such file or directory"), or `text`.
    std::string message() const;

    // The text users see: message() and the error number,
    // "Permission denied (os error 13)"; message() alone when the system
    // reported no number.
    std::string display_text() const;

    // For log lines: the context, then message() and the error number, e.g.
    // "replace /x/y.json: Permission denied (os error 13)".
    std::string log_text() const;

    friend bool operator==(const IoError& a, const IoError& b) {
        return a.code == b.code && a.text == b.text;
    }
};

}  // namespace brund
