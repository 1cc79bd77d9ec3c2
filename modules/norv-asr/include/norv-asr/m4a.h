// MP4 (M4A) files before any decoder sees them: the box-structure check that
// refuses what could make a demuxer read or allocate without bound, and the
// quick tests meeting processing and the phone import ask.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "norv-asr/asr_error.h"

namespace norv {

// The last path component is a normal name whose extension (after its last
// '.', a leading '.' does not count) is "m4a" in any letter case.
bool is_m4a_path(const std::filesystem::path& path);

// The last path component as text (invalid UTF-8 replaced), or "the track".
std::string path_display_string(const std::filesystem::path& path);

// Walks the boxes (at most 16 levels deep) and refuses, as "{label} could
// not be decoded as AAC audio ({reason})": a box that overruns its parent, a
// 64-bit size below the top level, fragments (mvex, moof, mfra, traf), an
// mdhd that is short or has timescale 0, and sample tables whose entries
// would lie beyond their box or point beyond the file. Reads only headers,
// the checked fields and the stsz entries.
std::expected<void, AsrError> m4a_check(const std::filesystem::path& path);

// Whether the file starts with "ftyp" and its first "mdat" (within the first
// 64 top-level boxes) holds at least one byte. Any failure gives false.
bool m4a_has_audio_data(const std::filesystem::path& path);

// The first audio track's declared length in seconds, when the file passes
// m4a_check and declares one between 0 and 6 h.
std::optional<double> m4a_duration(const std::filesystem::path& path);

}  // namespace norv
