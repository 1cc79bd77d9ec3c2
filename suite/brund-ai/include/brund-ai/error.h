// What a user is told about an AiError, the error's JSON as brund-ai-runtime
// writes it, and the error of a failed file, socket or process operation.
#pragma once

#include <string>
#include <system_error>

#include "brund-ai/protocol.h"
#include "brund-json/forward.h"
#include "brund-support/io_error.h"

namespace brund::ai {

// The sentence users see: its own wording for a rejected API key (HTTP 401
// and 403), a rate limit (429), a fault on the provider's side (5xx), a
// missing API key and a network time-out; the display text otherwise.
std::string ai_error_message(const AiError& error);

// Externally tagged, compact: "EmptyResponse", {"Api":"text"},
// {"Http":{"status":500,"body":"x"}}. read_ai_error reads it back.
void write_ai_error(json::Writer& writer, const AiError& error);
std::string write_ai_error(const AiError& error);

// Io holding the error's display text ("Permission denied (os error 13)").
AiError ai_io_error(const IoError& error);
AiError ai_io_error(const std::error_code& error);
// Io holding an errno value's text.
AiError ai_errno_error(int code);

}  // namespace brund::ai
