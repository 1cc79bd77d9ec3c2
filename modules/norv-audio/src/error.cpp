/*
 * Turns the module's error values into user-readable text and folds WAV reader failures into
 * AudioError. Each message() picks its wording from the kind or variant alternative it holds, and
 * fixed prefixes tell the sources apart. AudioError::detail() gives the bare text without prefix,
 * for callers that wrap it in another error.
 */
#include "norv-audio/error.h"

#include <fmt/format.h>

namespace norv {

std::string WavRepairError::message() const {
    switch (kind_) {
        case Kind::TooSmall:
            return "WAV file is too small to repair";
        case Kind::Malformed:
            return "WAV file is malformed";
        case Kind::TooLarge:
            return "WAV file is too large to repair (> 4 GiB)";
        case Kind::Io:
            return fmt::format("I/O error while repairing WAV: {}", io_text_);
    }
    // Reached only if kind_ holds a value outside the four cases; the result is then an empty
    // text.
    return {};
}

std::string WavReadError::message() const {
    // value_ holds either an I/O error or a plain text. A null io_error() means the text is there;
    // std::get would throw on the wrong alternative.
    if (const brund::IoError* error = io_error()) {
        return error->display_text();
    }
    return std::get<std::string>(value_);
}

// An I/O failure stays an I/O error, so its fields remain available to callers; other reader
// failures keep only their text, which then reads "WAV error: ...".
AudioError audio_error_from_wav_reader(WavReadError error) {
    if (const brund::IoError* io = error.io_error()) {
        return AudioError(*io);
    }
    return AudioError::wav(error.message());
}

std::string AudioError::message() const {
    // One overload per alternative: std::visit does not compile if an alternative of value_ has no
    // matching overload.
    struct Visitor {
        std::string operator()(const brund::IoError& e) const { return "I/O error: " + e.display_text(); }
        std::string operator()(const Detail<Kind::MicrophoneUnavailable>& d) const {
            return "Microphone input is unavailable: " + d.text;
        }
        std::string operator()(const Detail<Kind::SystemAudioUnavailable>& d) const {
            return "System audio capture is unavailable: " + d.text;
        }
        std::string operator()(const Detail<Kind::Backend>& d) const {
            return "Audio backend error: " + d.text;
        }
        std::string operator()(const Detail<Kind::Wav>& d) const { return "WAV error: " + d.text; }
        // No prefix here, since the repair messages name WAV themselves.
        std::string operator()(const WavRepairError& e) const { return e.message(); }
        std::string operator()(const NoAudioTag&) const { return "No audio captured"; }
        std::string operator()(const Detail<Kind::Screenshot>& d) const {
            return "Screenshot failed: " + d.text;
        }
        std::string operator()(const Detail<Kind::Unsupported>& d) const {
            return d.text + " is not supported on this platform";
        }
    };
    return std::visit(Visitor{}, value_);
}

const std::string& AudioError::detail() const {
    // Static because detail() returns a reference: alternatives without a detail text need an
    // object that outlives the call.
    static const std::string none;
    return std::visit(
        [](const auto& v) -> const std::string& {
            if constexpr (requires { v.text; }) {
                // The requires test looks only for a member called text, so an I/O error is ruled
                // out by type and yields the empty string.
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, brund::IoError>) {
                    return none;
                } else {
                    return v.text;
                }
            } else {
                return none;
            }
        },
        value_);
}

}  // namespace norv
