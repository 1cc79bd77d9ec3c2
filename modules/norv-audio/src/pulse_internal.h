// What the query connection decides by itself, apart from the server.
#pragma once

#include <cstdint>

#include "norv-audio/pulse.h"

namespace norv {

// One source as the list reply gives it: texts may be null, the
// monitor-of-sink index is PA_INVALID_INDEX for a source that monitors no
// sink, `device_bus` is the source's "device.bus" property (null when unset).
SourceEntry source_entry_make(const char* name, const char* description, std::uint32_t monitor_of_sink,
                              const char* device_bus, std::uint32_t rate, std::uint8_t channels);

}  // namespace norv
