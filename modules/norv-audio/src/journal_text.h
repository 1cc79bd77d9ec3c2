// The text form of the recording record, apart from its file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "brund-json/parse_error.h"
#include "norv-audio/journal.h"

namespace norv {

// One compact JSON object, keys in the order of JournalEntry, no newline at
// the end: the start time in RFC 3339 UTC (a fraction of 3, 6 or 9 digits
// only when it is not whole seconds), absent texts as null, the offset as
// the shortest text that reads back (a whole number keeps ".0"; a value
// that is not finite is written as 0.0, so the record stays readable).
// Texts that are not UTF-8 are written with U+FFFD in place of their
// ill-formed bytes.
std::string journal_entry_encode(const JournalEntry& entry);

// Reads the text as journal_entry_read does, with the reason of a refusal.
std::expected<JournalEntry, brund::json::ParseError> journal_entry_parse(std::string_view text);

}  // namespace norv
