#include "norv-asr/asr_error.h"

#include <fmt/format.h>

namespace norv {

std::string AsrError::message() const {
    switch (kind_) {
        case Kind::ModelNotDownloaded:
            return fmt::format("The model “{}” is not downloaded yet.", model_);
        case Kind::ModelLoadFailed:
            return fmt::format(
                "The model “{}” could not be loaded. Delete the downloaded models in Settings and try again.",
                model_);
        case Kind::Cancelled:
            return "Transcription was cancelled.";
    }
    return {};
}

}  // namespace norv
