/*
 * Pins down the exact text, kind and detail of the audio errors, including those converted from
 * I/O, WAV repair and WAV reader errors. Each check compares whole strings, so a change of wording
 * shows up here.
 */
#include "norv-audio/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace norv {
namespace {

// The I/O and repair errors in the table convert implicitly to AudioError.
struct TextCase {
    AudioError error;
    std::string text;
};

TEST(AudioError, EveryVariantShowsItsFixedText) {
    const std::vector<TextCase> cases = {
        {brund::IoError::from_errno(ENOENT), "I/O error: No such file or directory (os error 2)"},
        {AudioError::microphone_unavailable("no input device found"),
         "Microphone input is unavailable: no input device found"},
        {AudioError::system_audio_unavailable("no output device found"),
         "System audio capture is unavailable: no output device found"},
        {AudioError::backend("audio device did not start in time"),
         "Audio backend error: audio device did not start in time"},
        {AudioError::wav("not a RIFF file"), "WAV error: not a RIFF file"},
        {WavRepairError::too_large(), "WAV file is too large to repair (> 4 GiB)"},
        {WavRepairError::too_small(), "WAV file is too small to repair"},
        {WavRepairError::malformed(), "WAV file is malformed"},
        {WavRepairError::io("Permission denied (os error 13)"),
         "I/O error while repairing WAV: Permission denied (os error 13)"},
        {AudioError::no_audio(), "No audio captured"},
        {AudioError::screenshot("portal refused"), "Screenshot failed: portal refused"},
        {AudioError::unsupported("Meeting-app-only capture"),
         "Meeting-app-only capture is not supported on this platform"},
    };
    // The member function and the free function must give the same text.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(audio_error_text(c.error), c.text);
    }
}

TEST(AudioError, KindFollowsTheVariant) {
    EXPECT_EQ(AudioError(brund::IoError::from_errno(EIO)).kind(), AudioError::Kind::Io);
    EXPECT_EQ(AudioError(WavRepairError::malformed()).kind(), AudioError::Kind::Repair);
    EXPECT_EQ(AudioError::no_audio().kind(), AudioError::Kind::NoAudio);
    EXPECT_EQ(AudioError::unsupported("x").kind(), AudioError::Kind::Unsupported);
    // The detail is the bare text without the prefix that message() adds, and it is empty for a
    // kind that carries none.
    EXPECT_EQ(AudioError::backend("gone").detail(), "gone");
    EXPECT_EQ(AudioError::no_audio().detail(), "");
}

TEST(AudioError, ReaderErrorsKeepTheirKind) {
    // The context "read /x/me.wav" is left out of the message below, so the path does not reach
    // the text shown.
    const AudioError io =
        audio_error_from_wav_reader(WavReadError::io(brund::IoError::from_errno(EIO, "read /x/me.wav")));
    EXPECT_EQ(io.kind(), AudioError::Kind::Io);
    EXPECT_EQ(io.message(), "I/O error: Input/output error (os error 5)");
    // A format error from the reader becomes Wav, not Repair, and its text moves into the detail
    // unchanged.
    const AudioError format = audio_error_from_wav_reader(WavReadError::format("not a RIFF/WAVE file"));
    EXPECT_EQ(format.kind(), AudioError::Kind::Wav);
    EXPECT_EQ(format.detail(), "not a RIFF/WAVE file");
    EXPECT_EQ(format.message(), "WAV error: not a RIFF/WAVE file");
}

}  // namespace
}  // namespace norv
