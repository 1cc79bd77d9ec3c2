// Text rules that turn short spoken notes into tasks and titles.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

// The task text of a note that starts with a task word ("aufgabe", "task",
// "todo", "to-do" in any capitalisation) followed by white space, a comma,
// hyphen, full stop, colon or en dash and some content; empty otherwise. The
// result has collapsed white space, no trailing full stops and an
// upper-cased first character. Pure.
std::optional<std::string> quick_note_task_text(std::string_view text);

// A one-line title of at most `max_chars` characters plus an ellipsis, cut
// at a space where the cut part holds one; `fallback` when the text is blank.
// Pure.
std::string quick_note_title(std::string_view text, std::size_t max_chars, std::string_view fallback);

}  // namespace norv
