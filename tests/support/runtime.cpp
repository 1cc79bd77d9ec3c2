/*
 * Starts a Runtime on a test Env with the given thread counts, throwing when the start fails so
 * that callers needn't check the result.
 */
#include "brund-test/runtime.h"

#include <stdexcept>
#include <string>

namespace brund::test {

std::unique_ptr<brund::Runtime> start_runtime(std::size_t io_threads, std::size_t blocking_threads) {
    auto started = brund::Runtime::start(brund::Env::for_test(),
                                         {.io_threads = io_threads, .blocking_threads = blocking_threads});
    if (!started) throw std::runtime_error("the runtime did not start: " + started.error().message());
    return std::move(*started);
}

}  // namespace brund::test
