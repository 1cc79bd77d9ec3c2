// Recordings the phone companion delivers becoming meetings: the received
// file is checked, copied into a new recording folder and a meeting in
// processing is stored for it. All of it blocks (files, database, decoding).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brund-remote/item_receiver.h"
#include "brund-support/env.h"
#include "brund-support/time.h"
#include "norv-app/shell/run_variant.h"
#include "norv-asr/audio_import.h"
#include "norv-core/records.h"

namespace norv {

// Said to the phone for a recording that does not decode, whatever the
// interface language.
inline constexpr std::string_view damaged_phone_recording_text =
    "Die Aufnahme ist beschädigt und kann nicht gelesen werden.";

// Copies `source` (a regular file, or a link to one) into `folder` as `name`
// through ".{name}.part", flushed before the rename, so `name` only ever
// holds a whole copy. Creates `folder` with its parents. The system's text on
// failure; a part file left behind is the caller's to remove with the folder.
std::expected<std::filesystem::path, std::string> recording_copy_in(const std::filesystem::path& folder,
                                                                    std::string_view name,
                                                                    const std::filesystem::path& source);

// A new meeting in processing for an imported recording stored in `folder`:
// "{label} · {local start}" as its title, the context's template and
// language, and, for a known duration of 0 s or more, its end and whole
// seconds (the length rounded to the millisecond).
Meeting imported_meeting_build(std::string_view label, brund::UtcTime started_at, std::string uuid,
                               const std::filesystem::path& folder, std::optional<double> duration_seconds,
                               const RecordingImportContext& context, brund::UtcTime now);

struct PhoneImported {
    std::int64_t meeting_id = 0;
    std::filesystem::path recording;  // the stored file, to be decoded and processed
};
struct PhoneAlreadyImported {
    std::int64_t meeting_id = 0;
};
using PhoneImportOutcome = std::variant<PhoneImported, PhoneAlreadyImported>;

// One item is one meeting, found again by the item id as its uuid, so a
// second delivery stores nothing. The file is only read. A failure is the
// companion's answer already: Later (not_ready for the database, no_space
// when the copy fails) or Rejected for a recording that does not decode (and
// for an item id that is no UUID).
// The stored name never comes from the phone: "me.m4a" for an M4A (no name
// hint, or one ending in ".m4a"), else "source.audio".
std::expected<PhoneImportOutcome, brund::remote::ReceiveOutcome> phone_recording_import(
    const brund::Env& env, const RecordingImportContext& context, const brund::remote::ItemMeta& item,
    const std::filesystem::path& file, const ShutdownGate& gate);

}  // namespace norv
