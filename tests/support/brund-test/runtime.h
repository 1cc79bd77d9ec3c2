// A brund::Runtime for a test.
#pragma once

#include <cstddef>
#include <memory>

#include "brund-support/runtime.h"

namespace brund::test {

// A runtime of the test Env with these threads. Throws when it cannot start,
// which fails the test (or the fixture) that asked for it.
std::unique_ptr<brund::Runtime> start_runtime(std::size_t io_threads, std::size_t blocking_threads);

}  // namespace brund::test
