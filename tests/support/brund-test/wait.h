// Waiting for a condition in a test: the condition is checked again every few
// milliseconds until it holds or a deadline passes. The deadline is generous,
// only there so a broken test ends; a passing test waits no longer than the
// condition takes.
#pragma once

#include <chrono>
#include <thread>

namespace brund::test {

// A deadline that a loaded machine under sanitizers still meets.
inline constexpr std::chrono::seconds generous_deadline{20};

// Whether `done()` held before `limit` passed; `done` is called once more at
// the deadline, so a condition that became true late still counts.
template <class Done>
bool wait_until(Done&& done, std::chrono::steady_clock::duration limit = generous_deadline) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace brund::test
