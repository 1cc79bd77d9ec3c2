// A chat provider for tests: answers each request from a script and keeps
// the requests it was sent.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "brund-ai/provider.h"

namespace norv::ai::test {

// The request log lives behind a mutex because `complete` is const and may run on several runtime
// threads at once. `requests_` and `mutex_` are mutable for the same reason.
class FakeProvider final : public brund::ai::ChatProvider {
public:
    using Script =
        std::function<brund::ai::AiResult<std::string>(std::size_t call, const brund::ai::ChatRequest&)>;

    explicit FakeProvider(Script script, std::size_t budget = 12000)
        : script_(std::move(script)), budget_(budget) {}
    // Every call answers `answer`.
    static std::shared_ptr<FakeProvider> answering(std::string answer) {
        return std::make_shared<FakeProvider>([answer](std::size_t, const brund::ai::ChatRequest&) {
            return brund::ai::AiResult<std::string>(answer);
        });
    }

    std::string display_name() const override { return "fake"; }
    std::size_t context_char_budget() const override { return budget_; }

    // Takes the call's zero-based number and records the request in one locked step, so numbers
    // match positions in `requests()`. The script runs after the lock is released, so it may call
    // `requests()` itself, and a call it answers with an error is still recorded.
    brund::Task<brund::ai::AiResult<std::string>> complete(brund::ai::ChatRequest request) const override {
        std::size_t call = 0;
        {
            std::lock_guard lock(mutex_);
            call = requests_.size();
            requests_.push_back(request);
        }
        co_return script_(call, request);
    }

    // Returns a copy, so a test can read it while further calls append.
    std::vector<brund::ai::ChatRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    Script script_;
    std::size_t budget_;
    mutable std::mutex mutex_;
    mutable std::vector<brund::ai::ChatRequest> requests_;
};

}  // namespace norv::ai::test
