// How the palette's invoke command hands a request to the suite's action
// dispatch. Kept apart so the dispatch over the action registry is wired in
// here alone.
#pragma once

#include "brund-mcp/palette.h"
#include "brund-support/env.h"

namespace norv {

// The suite's action dispatch over the registry and queue of the
// container; it blocks for up to its wait.
brund::mcp::PaletteDispatch palette_action_dispatch(const brund::Env& env);

}  // namespace norv
