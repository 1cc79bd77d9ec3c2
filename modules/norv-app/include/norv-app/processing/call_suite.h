// The suite side of the call import over a real container: manifests read
// and checked by norv-brund, the "norv.callrecap" event feed with its stored
// cursor, and the "call.processed" announcement.
#pragma once

#include <filesystem>
#include <memory>

#include "brund-support/env.h"
#include "norv-app/processing/call_jobs.h"

namespace norv {

// One per program; its poll drains the feed through one ingestor, so
// overlapping polls (the change bus and the start) run one after the other.
// Project assignment waits for the suite publishing and is reported as not
// available.
std::shared_ptr<CallSuite> make_call_suite(const brund::Env& env, std::filesystem::path container);

}  // namespace norv
