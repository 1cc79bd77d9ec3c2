// Escaping a text in slices, for writers that send a long text in pieces.
#pragma once

#include <string>
#include <string_view>

#include "brund-json/json.h"

namespace brund::json {

// Appends the text escaped as append_quoted does, without the quotes, in one
// pass into room for the worst case (six bytes a byte).
void append_escaped(std::string& out, std::string_view text, Slashes slashes = Slashes::Plain);

}  // namespace brund::json
