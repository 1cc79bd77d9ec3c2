// The one error type of recording: capture, the sound server, track files,
// clips, the self-test, repairs and screenshots. message() is the whole text
// users and logs see.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "brund-support/io_error.h"

namespace norv {

// Why an interrupted WAV track could not be repaired.
class WavRepairError {
public:
    enum class Kind { TooSmall, Malformed, TooLarge, Io };

    static WavRepairError too_small() { return WavRepairError(Kind::TooSmall, {}); }
    static WavRepairError malformed() { return WavRepairError(Kind::Malformed, {}); }
    static WavRepairError too_large() { return WavRepairError(Kind::TooLarge, {}); }
    static WavRepairError io(std::string text) { return WavRepairError(Kind::Io, std::move(text)); }

    Kind kind() const { return kind_; }
    std::string message() const;

    friend bool operator==(const WavRepairError&, const WavRepairError&) = default;

private:
    WavRepairError(Kind kind, std::string text) : kind_(kind), io_text_(std::move(text)) {}

    Kind kind_;
    std::string io_text_;  // Io only
};

// An error of the WAV reader: an I/O error (the file cannot be opened or
// read, or ends before the samples its header promises), or a file the
// reader does not take, with the reader's own text.
class WavReadError {
public:
    static WavReadError io(brund::IoError error) { return WavReadError(std::move(error)); }
    static WavReadError format(std::string text) { return WavReadError(std::move(text)); }

    bool is_io() const { return std::holds_alternative<brund::IoError>(value_); }
    const brund::IoError* io_error() const { return std::get_if<brund::IoError>(&value_); }
    // The format text, or the I/O error's display text.
    std::string message() const;

    friend bool operator==(const WavReadError&, const WavReadError&) = default;

private:
    explicit WavReadError(brund::IoError error) : value_(std::move(error)) {}
    explicit WavReadError(std::string text) : value_(std::move(text)) {}

    std::variant<brund::IoError, std::string> value_;
};

class AudioError {
public:
    enum class Kind {
        Io,
        MicrophoneUnavailable,
        SystemAudioUnavailable,
        Backend,
        Wav,
        Repair,
        NoAudio,
        Screenshot,
        Unsupported
    };

    // The lower layers' errors convert implicitly, so BRUND_TRY passes them on.
    AudioError(brund::IoError error) : value_(std::move(error)) {}
    AudioError(WavRepairError error) : value_(std::move(error)) {}

    static AudioError microphone_unavailable(std::string detail) {
        return AudioError(std::in_place, Detail<Kind::MicrophoneUnavailable>{std::move(detail)});
    }
    static AudioError system_audio_unavailable(std::string detail) {
        return AudioError(std::in_place, Detail<Kind::SystemAudioUnavailable>{std::move(detail)});
    }
    static AudioError backend(std::string detail) {
        return AudioError(std::in_place, Detail<Kind::Backend>{std::move(detail)});
    }
    static AudioError wav(std::string detail) {
        return AudioError(std::in_place, Detail<Kind::Wav>{std::move(detail)});
    }
    static AudioError no_audio() { return AudioError(std::in_place, NoAudioTag{}); }
    static AudioError screenshot(std::string detail) {
        return AudioError(std::in_place, Detail<Kind::Screenshot>{std::move(detail)});
    }
    static AudioError unsupported(std::string feature) {
        return AudioError(std::in_place, Detail<Kind::Unsupported>{std::move(feature)});
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    std::string message() const;

    const brund::IoError* io_error() const { return std::get_if<brund::IoError>(&value_); }
    const WavRepairError* repair_error() const { return std::get_if<WavRepairError>(&value_); }
    // The detail or feature text of the variants that carry one, else empty.
    const std::string& detail() const;

private:
    template <Kind K>
    struct Detail {
        std::string text;
    };
    struct NoAudioTag {};
    // In the order of Kind.
    using Value =
        std::variant<brund::IoError, Detail<Kind::MicrophoneUnavailable>,
                     Detail<Kind::SystemAudioUnavailable>, Detail<Kind::Backend>, Detail<Kind::Wav>,
                     WavRepairError, NoAudioTag, Detail<Kind::Screenshot>, Detail<Kind::Unsupported>>;
    template <typename T>
    AudioError(std::in_place_t, T value) : value_(std::move(value)) {}

    Value value_;
};

inline std::string audio_error_text(const AudioError& error) {
    return error.message();
}

// An I/O error of the reader stays an I/O error; any other becomes Wav with
// the reader's text.
AudioError audio_error_from_wav_reader(WavReadError error);

template <typename T>
using AudioResult = std::expected<T, AudioError>;

}  // namespace norv
