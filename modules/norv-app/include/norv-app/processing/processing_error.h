// The error of the processing API: what the caller acts on, and the text the
// user sees. Callers decide by the kind, never by the text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace norv {

enum class ProcessingErrorKind {
    Failed,  // the step failed; the message says why
    Quit,    // norv began quitting: record the quit, not the message
};

struct ProcessingError {
    ProcessingErrorKind kind = ProcessingErrorKind::Failed;
    std::string message;

    friend bool operator==(const ProcessingError&, const ProcessingError&) = default;
};

inline std::unexpected<ProcessingError> processing_failure(std::string message) {
    return std::unexpected(ProcessingError{ProcessingErrorKind::Failed, std::move(message)});
}

template <typename T>
using ProcessingResult = std::expected<T, ProcessingError>;

}  // namespace norv
