// How the palette's invoke command hands a request to the suite's action
// dispatch. Kept apart so the dispatch over the action registry is wired in
// here alone.
#pragma once

#include "brund-mcp/palette.h"
#include "brund-support/env.h"

namespace norv {

// Until the registry-backed dispatch is in this program, every request
// fails with the store error "the suite's action dispatch is not available".
brund::mcp::PaletteDispatch palette_action_dispatch(const brund::Env& env);

}  // namespace norv
