/*
 * Keeps the rolling live transcript as a list of final lines plus at most one partial line, and
 * answers what the live loop asks about it: the text to show, who speaks, the tail for a recap and
 * whether one is due. It takes no locks, so each state needs a single owner.
 */
#include "norv-app/sessions/live_transcript.h"

#include "brund-support/text.h"

namespace norv {

// A partial replaces the one before it; a final result drops the partial, even when its own text
// is blank. After a final "hi" from A, a final "there" from A gives the one line "hi there".
void merge_live_line(LiveTranscriptState& state, const LiveResultLine& result) {
    const std::string_view text = brund::trim(result.text);
    if (!result.is_final) {
        if (text.empty()) {
            state.partial.reset();
        } else {
            state.partial = LiveLine{result.speaker, std::string(text)};
        }
        return;
    }
    state.partial.reset();
    if (text.empty()) return;
    if (!state.lines.empty() && state.lines.back().speaker == result.speaker) {
        state.lines.back().text.append(" ").append(text);
    } else {
        state.lines.push_back(LiveLine{result.speaker, std::string(text)});
    }
    // Only the newest lines are kept, so a long recording does not grow the list without bound.
    if (state.lines.size() > max_live_lines) {
        state.lines.erase(
            state.lines.begin(),
            state.lines.begin() + static_cast<std::ptrdiff_t>(state.lines.size() - max_live_lines));
    }
}

namespace {

void append_line(std::string& out, const LiveLine& line) {
    if (!out.empty()) out.push_back('\n');
    if (line.speaker) out.append(*line.speaker).append(": ");
    out.append(line.text);
}

}  // namespace

std::string render_live_transcript(const LiveTranscriptState& state) {
    std::string out;
    for (const LiveLine& line : state.lines) append_line(out, line);
    if (state.partial) append_line(out, *state.partial);
    return out;
}

std::optional<std::string> live_current_speaker(const LiveTranscriptState& state) {
    // A partial without a speaker falls through to the last final line.
    if (state.partial && state.partial->speaker) return state.partial->speaker;
    if (!state.lines.empty()) return state.lines.back().speaker;
    return std::nullopt;
}

// Steps back by whole characters, so none is cut in half. For "aé" and one character, start goes
// from 3 over 2 to 1 and the result is "é". The view points into the caller's text.
std::string_view last_chars(std::string_view text, std::size_t max_chars) {
    std::size_t start = text.size();
    std::size_t taken = 0;
    while (start > 0 && taken < max_chars) {
        --start;
        while (start > 0 && !brund::is_char_boundary(text, start)) --start;
        ++taken;
    }
    return text.substr(start);
}

void remember_recap_topic(std::vector<std::string>& history, std::string_view topic) {
    if (topic.empty()) return;
    if (!history.empty() && history.back() == topic) return;
    history.emplace_back(topic);
}

bool live_recap_due(bool has_engine, bool expanded, std::chrono::steady_clock::duration since_last,
                    std::size_t transcript_bytes) {
    return has_engine && expanded && since_last > recap_interval &&
           transcript_bytes >= min_recap_transcript_bytes;
}

}  // namespace norv
