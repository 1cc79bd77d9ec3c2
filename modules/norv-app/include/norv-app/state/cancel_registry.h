// The running work a page can cancel by a key of its own ("ask:<request
// id>" for questions, "local-model:<request id>" for model installs): each
// entry keeps the signalling end of the work's one-shot cancellation, the
// work keeps the waiting end. The mutex is a leaf: held only to insert or
// remove one entry, never across a wait; a removed handle is fired or
// dropped after it is released.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brund-support/thread_annotations.h"
#include "norv-ai/qa_stream.h"

namespace norv {

class CancelRegistry {
public:
    // Identifies one registration, so that work ending late never removes
    // the entry of newer work under the same key.
    using Ticket = std::uint64_t;

    // Registers `sender` under `key`. An entry already there is replaced,
    // and its sender dropped, which cancels the work that waited on it.
    Ticket insert(std::string key, ai::CancelSender sender) BRUND_EXCLUDES(mutex_);

    // Removes and fires the entry under `key`; false when there is none.
    bool cancel(std::string_view key) BRUND_EXCLUDES(mutex_);

    // Removes the entry under `key` when it is still the one `ticket`
    // registered; its sender is dropped.
    void remove(std::string_view key, Ticket ticket) BRUND_EXCLUDES(mutex_);

    bool contains(std::string_view key) const BRUND_EXCLUDES(mutex_);

private:
    struct Entry {
        Ticket ticket;
        ai::CancelSender sender;
    };
    mutable brund::Mutex mutex_;
    Ticket next_ BRUND_GUARDED_BY(mutex_) = 1;
    std::map<std::string, Entry, std::less<>> entries_ BRUND_GUARDED_BY(mutex_);
};

}  // namespace norv
