// Cutting a segment at flagged words, and the smoothing of the flags that
// keeps lone flags and short gaps from cutting speech into shreds.
#pragma once

#include <vector>

#include "norv-asr/engine.h"

namespace norv {

// A lone flagged word between two unflagged ones is unflagged; then, if any
// flag is left, every run of fewer than three unflagged words is flagged
// (unless it is the whole list). Same length as `flags`.
std::vector<bool> smooth_word_flags(const std::vector<bool>& flags);

// The runs of unflagged words as segments: text from the trimmed word texts
// joined by one space, times from the run's first and last word, speaker and
// confidence copied. A run without a letter or digit gives no piece. A
// segment without a word list, or with no flag set, comes back as the only
// piece. Words and flags are walked as far as both reach.
std::vector<EngineSegment> split_at_dropped_words(const EngineSegment& segment,
                                                  const std::vector<bool>& flags);

}  // namespace norv
