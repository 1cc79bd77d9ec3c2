// Canonical JSON text: the form norv writes where other systems read the
// bytes themselves, such as the webhook bodies that a signature covers and
// a meeting package's manifest. Object members in ascending byte order of
// their keys at every depth, no white space, every solidus escaped, and one
// fixed form for each number.
#pragma once

#include <string>

#include "brund-json/json.h"

namespace brund::json {

// The value with every object's members in ascending byte order of their
// keys (a prefix before its longer keys); arrays keep their order.
Value canonical_json(Value value);

// canonical_json of the value, written: no white space; integers as plain
// digits; floats as the shortest digits that read back, plain from 1e-5 to
// below 1e16 (a whole value with ".0"), else one digit, the rest after a
// point, "e" and a signed exponent (1e+16, 1.5e-7); a non-finite float as
// null. In strings '"', '\\' and '/' get a reverse solidus, \b \t \n \f \r
// their short escapes, other controls "\u00xx" in lower-case hex; everything
// else, U+007F and non-ASCII included, stays as its UTF-8 bytes. No final
// line feed.
std::string canonical_json_text(const Value& value);

}  // namespace brund::json
