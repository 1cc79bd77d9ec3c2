// The compact JSON text of props and payloads: no blanks, keys in byte
// order, "/" written as "\/", so equal objects give equal bytes.
#pragma once

#include <string>

#include "brund-graph/json_text.h"

namespace norv {

inline std::string compact_json_text(const brund::json::Value& value) {
    std::string out;
    brund::graph::json_write_pretty(out, value, brund::graph::JsonWriteOptions{false, true});
    return out;
}

}  // namespace norv
