/*
 * Pins down what callers and users see of an AsrError: the message of each kind, the numeric order
 * of the kinds, the cut of HTTP details and the payload accessors. The errors are built through
 * the factory functions, so trimming and shortening done there show up in the messages, payloads
 * and comparisons.
 */
#include "norv-asr/asr_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace norv {
namespace {

struct TextCase {
    AsrError error;
    std::string text;
};

TEST(AsrErrorTest, EveryKindShowsItsText) {
    // An empty detail leaves the fixed part of the text standing, with its colon and trailing
    // space. The padded OpenAI detail must appear trimmed.
    const TextCase cases[] = {
        {AsrError::unavailable("Whisper needs more memory."), "Whisper needs more memory."},
        {AsrError::unavailable(""), ""},
        {AsrError::model_missing("Parakeet TDT v3"), "The model “Parakeet TDT v3” is not downloaded yet."},
        {AsrError::model_load("Whisper large-v3-turbo"),
         "The model “Whisper large-v3-turbo” could not be loaded. Delete the downloaded models in Settings "
         "and "
         "try again."},
        {AsrError::model_load("speaker diarization"),
         "The model “speaker diarization” could not be loaded. Delete the downloaded models in Settings and "
         "try "
         "again."},
        {AsrError::download("connection refused"), "Model download failed: connection refused"},
        {AsrError::download(""), "Model download failed: "},
        {AsrError::elevenlabs_missing_api_key(),
         "No ElevenLabs API key — add it in Settings → Transcription."},
        {AsrError::elevenlabs_http(503, ""), "ElevenLabs transcription failed (HTTP 503): "},
        {AsrError::elevenlabs_invalid_response(), "ElevenLabs returned an unexpected response."},
        {AsrError::openai_missing_api_key(), "No OpenAI API key — add it in Settings → Transcription."},
        {AsrError::openai_http(401, "  invalid key  "),
         "OpenAI transcription failed (HTTP 401): invalid key"},
        {AsrError::openai_invalid_response(), "OpenAI returned an unexpected transcription response."},
        {AsrError::network("timed out"), "Network error: timed out"},
        {AsrError::audio("not a WAV file"), "Audio could not be read: not a WAV file"},
        {AsrError::io(brund::IoError::from_errno(ENOENT)),
         "I/O error: No such file or directory (os error 2)"},
        {AsrError::cancelled(), "Transcription was cancelled."},
        {AsrError::internal("speaker diarization failed"),
         "Internal transcription error: speaker diarization failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// Compares plain numbers, so inserting or moving a kind ahead of one of these shifts its value and
// fails the test.
TEST(AsrErrorTest, KindsStandInDeclarationOrder) {
    EXPECT_EQ(static_cast<int>(AsrError::unavailable("").kind()), 0);
    EXPECT_EQ(static_cast<int>(AsrError::openai_http(500, "").kind()), 8);
    EXPECT_EQ(static_cast<int>(AsrError::io(brund::IoError::from_errno(EIO)).kind()), 12);
    EXPECT_EQ(static_cast<int>(AsrError::internal("").kind()), 14);
}

TEST(AsrErrorTest, HttpDetailKeepsTheFirstThreeHundredCharacters) {
    const std::string long_body(1000, 'x');
    EXPECT_EQ(AsrError::openai_http(500, long_body).http()->detail, std::string(300, 'x'));

    // Each of these characters takes two bytes in UTF-8, so all 600 bytes must survive: the limit
    // counts characters, not bytes.
    std::string two_byte;
    for (int i = 0; i < 300; ++i) two_byte += "é";
    EXPECT_EQ(AsrError::openai_http(500, two_byte).http()->detail, two_byte);

    // The 301st character is a three-byte one: it goes whole, never in part.
    const std::string cut = std::string(300, 'a') + "€tail";
    EXPECT_EQ(AsrError::elevenlabs_http(500, cut).http()->detail, std::string(300, 'a'));

    // A detail of nothing but whitespace is trimmed to an empty one, and the status is kept beside
    // it.
    EXPECT_EQ(AsrError::elevenlabs_http(503, " \n\t ").http()->detail, "");
    EXPECT_EQ(AsrError::elevenlabs_http(503, "x").http()->status, 503);
}

TEST(AsrErrorTest, PayloadsAreReadBack) {
    EXPECT_EQ(AsrError::model_load("Silero VAD").text(), "Silero VAD");
    EXPECT_EQ(AsrError::cancelled().text(), "");
    EXPECT_EQ(AsrError::cancelled().http(), nullptr);
    // An I/O error carries its code in io_error(), and its text() stays empty.
    EXPECT_EQ(AsrError::io(brund::IoError::from_errno(EACCES)).io_error()->code, EACCES);
    EXPECT_EQ(AsrError::io(brund::IoError::from_errno(EACCES)).text(), "");
    // Equality covers the kind as well as the text. The next line holds because the detail is
    // trimmed when the error is built, not when it is shown.
    EXPECT_NE(AsrError::network("a"), AsrError::audio("a"));
    EXPECT_EQ(AsrError::openai_http(401, " k "), AsrError::openai_http(401, "k"));
}

}  // namespace
}  // namespace norv
