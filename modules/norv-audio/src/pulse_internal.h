// What the query connection decides by itself, apart from the server.
#pragma once

#include <chrono>
#include <cstdint>

struct pa_mainloop;

#include "norv-audio/pulse.h"

namespace norv {

// One source as the list reply gives it: texts may be null, the
// monitor-of-sink index is PA_INVALID_INDEX for a source that monitors no
// sink, `device_bus` is the source's "device.bus" property (null when unset).
SourceEntry source_entry_make(const char* name, const char* description, std::uint32_t monitor_of_sink,
                              const char* device_bus, std::uint32_t rate, std::uint8_t channels);

// One pass of a main loop that blocks in poll until the server sends
// something or the deadline comes (at most a second): no wake-ups while
// nothing happens, and an answer is dispatched in the pass it arrives in.
bool pulse_iterate_once(pa_mainloop* mainloop, std::chrono::steady_clock::time_point deadline);

}  // namespace norv
