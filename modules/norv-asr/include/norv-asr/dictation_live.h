// The start of a dictation's live transcript: the shared Parakeet engine, the
// queues the dictation capture feeds, and one segment session on a thread of
// its own whose results come back on a channel.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "brund-support/env.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/engine.h"
#include "norv-asr/live_session.h"
#include "norv-asr/model_store.h"

namespace norv {

// The system-audio queue's cap; a dictation closes that queue at once.
inline constexpr std::size_t dictation_system_max_samples = 16000;

// What a started live dictation gives its controller for the length of the
// dictation. Ending it is stop_live_transcriber(std::move(session)): the
// session decodes what is still queued and its thread is joined on the
// blocking pool. Dropping it unended closes both queues.
struct LiveSessionHandle {
    // The microphone queue (capped at 30 s), the system-audio queue (already
    // closed) and the session's thread.
    std::unique_ptr<LiveTranscriber> session;
    LiveResultReceiver results;
};

// Installs Parakeet and the Silero model when they are missing (downloading
// them unless downloads are off) and loads Parakeet once; an engine or
// model error is returned as it is and nothing is started.
AsrTask<LiveSessionHandle> dictation_live_start(ModelStore& store);

// The part of the start after the engine is there: the queues, the channel
// and the session thread running `decoder` with the dictation options, its
// native calls counted at `shutdown`. The I/O error when no thread can be
// started.
std::expected<LiveSessionHandle, AsrError> dictation_live_session_start(
    SegmentDecoder decoder, std::filesystem::path vad_model, const brund::Env& env,
    std::shared_ptr<SpeechShutdown> shutdown);

}  // namespace norv
