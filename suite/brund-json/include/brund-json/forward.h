// Names of the JSON layer for headers that only pass its types by reference
// or name them in declarations; sources that build, read or write values
// include brund-json/json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace brund::json {

// A parsed value. Objects keep their members in ascending byte order of the
// names; a name repeated in the text keeps its last value unless the reader
// was asked to refuse repeats.
using Value = nlohmann::json;

struct ParseError;
class PullReader;
class Writer;

}  // namespace brund::json
