// Names of the program's own threads, as tools such as top, gdb and
// /proc/<pid>/task/*/comm show them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brund {

// Linux keeps at most this many bytes of a thread's name.
inline constexpr std::size_t max_thread_name_bytes = 15;

// `name` cut to at most max_thread_name_bytes bytes, never inside a UTF-8
// character: a character that would straddle the limit is dropped whole.
std::string thread_name_for(std::string_view name);

// Names the calling thread (call it first thing inside the thread's body).
// A longer name is cut by thread_name_for; the first cut of each name is
// logged once, at info level. Any thread may call it.
void set_thread_name(std::string_view name);

}  // namespace brund
