// Whether a program's user lets AI assistants read that program's content:
// one small file per program in the suite container, written only by that
// program and read by any.
#pragma once

#include <expected>
#include <filesystem>

#include "brund-graph/error.h"
#include "brund-support/env.h"
#include "brund-support/ids.h"

namespace brund::graph {

// container / "ai-sharing" / "{app}.json"
std::filesystem::path ai_sharing_switch_path(const std::filesystem::path& container, SuiteApp app);

// Publishes the switch as {"shareContent":true} or {"shareContent":false}
// (mode 0600, its folder 0700 when created). When the file already holds
// exactly those bytes nothing is touched. The new content appears through one
// rename, so readers see the old or the new file whole. When switching off
// fails, the old file is removed as well, so that a stale "on" does not
// outlive the user's choice. Blocking file work on the caller's thread.
std::expected<void, GraphError> ai_sharing_switch_write(const Env& env,
                                                        const std::filesystem::path& container, SuiteApp app,
                                                        bool enabled);

// True only for a readable file holding one JSON object whose shareContent
// member is the boolean true; every other case, a missing file included,
// reads as off. Never fails.
bool ai_sharing_switch_read(const std::filesystem::path& container, SuiteApp app);

}  // namespace brund::graph
