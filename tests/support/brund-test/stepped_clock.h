// A steady clock that stands still until the test steps it, for code that
// measures waits and intervals with the Env's steady clock: a test then says
// how much time passed, and a busy machine cannot stretch it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "brund-support/env.h"
#include "brund-test/wait.h"

namespace brund::test {

class SteppedClock {
public:
    // `base` with this clock as its steady clock; copies of the result share
    // one watcher, one timer, ... as any copies of an Env do.
    Env env(const Env& base) const {
        return base.with_steady_clock([at = at_] {
            return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at->load()));
        });
    }

    void step(std::chrono::steady_clock::duration by) const { at_->fetch_add(by.count()); }

    // Steps the clock by `by` at every look until `done()` holds, so whatever
    // waits for a time to come sees it come; false when the real deadline
    // passed first.
    template <class Done>
    bool step_until(Done&& done,
                    std::chrono::steady_clock::duration by = std::chrono::milliseconds(5)) const {
        return wait_until([&] {
            if (done()) return true;
            step(by);
            return false;
        });
    }

private:
    // Far from the clock's epoch, so that nothing subtracts below it.
    using Ticks = std::chrono::steady_clock::duration::rep;
    std::shared_ptr<std::atomic<Ticks>> at_ = std::make_shared<std::atomic<Ticks>>(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(24)).count());
};

}  // namespace brund::test
