// Why a JSON text did not read, and where: small enough for the error types
// of other layers to hold without the rest of the JSON layer.
#pragma once

#include <cstddef>
#include <string>

namespace brund::json {

struct ParseError {
    std::string reason;      // e.g. "trailing comma"
    std::size_t line = 0;    // from 1
    std::size_t column = 0;  // byte within the line, from 1 (0 before the first byte)

    // "{reason} at line {line} column {column}"
    std::string message() const;
};

}  // namespace brund::json
