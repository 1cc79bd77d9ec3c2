// The live transcript of a meeting recording as the recorder window shows
// it: committed lines per speaker, the newest partial result beneath them,
// and the recap's topic history. Pure functions; the live session keeps the
// state and calls them from its one task.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

inline constexpr std::size_t max_live_lines = 60;
// Fewer bytes than this are too little to recap.
inline constexpr std::size_t min_recap_transcript_bytes = 201;
inline constexpr std::size_t recap_excerpt_chars = 6000;
inline constexpr std::chrono::milliseconds live_emit_interval{400};
inline constexpr std::chrono::seconds recap_interval{30};

struct LiveLine {
    std::optional<std::string> speaker;
    std::string text;
    friend bool operator==(const LiveLine&, const LiveLine&) = default;
};

// One result of a live worker: a partial result may still change, a final
// one is an utterance's last word.
struct LiveResultLine {
    std::string text;
    std::optional<std::string> speaker;
    bool is_final = false;
};

struct LiveTranscriptState {
    std::vector<LiveLine> lines;  // oldest first, at most max_live_lines
    std::optional<LiveLine> partial;
};

// A partial result replaces the partial line (a blank one clears it); a
// final one clears it and extends the last line of the same speaker or
// starts a new line, dropping the oldest past max_live_lines.
void merge_live_line(LiveTranscriptState& state, const LiveResultLine& result);

// Every line, then the partial line, as "speaker: text" (or the bare text),
// joined by "\n".
std::string render_live_transcript(const LiveTranscriptState& state);

// The partial line's speaker when it has one, else the last line's.
std::optional<std::string> live_current_speaker(const LiveTranscriptState& state);

// The last `max_chars` characters of the text.
std::string_view last_chars(std::string_view text, std::size_t max_chars);

// Adds a non-empty topic unless it repeats the newest one.
void remember_recap_topic(std::vector<std::string>& history, std::string_view topic);

// Whether a recap is due: an engine, the panel open, more than the interval
// since the last one, and enough transcript.
bool live_recap_due(bool has_engine, bool expanded, std::chrono::steady_clock::duration since_last,
                    std::size_t transcript_bytes);

}  // namespace norv
