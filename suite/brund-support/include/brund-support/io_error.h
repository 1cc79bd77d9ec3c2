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
    // An error of the kind `code` (an errno value, so callers can act on it)
    // whose text is `text` rather than the system's text for `code`.
    static IoError with_text(int code, std::string text, std::string context = {}) {
        return IoError{code, std::move(text), std::move(context)};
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

    // `text` when it is set, else the system's text for `code` ("No such
    // file or directory").
    std::string message() const;

    // The text users see: the system's text and the error number,
    // "Permission denied (os error 13)"; `text` alone when it is set or the
    // system reported no number.
    std::string display_text() const;

    // For log lines: the context, then display_text(), e.g.
    // "replace /x/y.json: Permission denied (os error 13)".
    std::string log_text() const;

    friend bool operator==(const IoError& a, const IoError& b) {
        return a.code == b.code && a.text == b.text;
    }
};

}  // namespace brund
