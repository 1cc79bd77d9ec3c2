#include "norv-app/state/cancel_registry.h"

#include <mutex>

namespace norv {

CancelRegistry::Ticket CancelRegistry::insert(std::string key, ai::CancelSender sender) {
    std::optional<Entry> replaced;
    Ticket ticket = 0;
    {
        brund::MutexLock lock(mutex_);
        ticket = next_++;
        auto found = entries_.find(key);
        if (found != entries_.end()) {
            replaced.emplace(std::move(found->second));
            found->second = Entry{ticket, std::move(sender)};
        } else {
            entries_.emplace(std::move(key), Entry{ticket, std::move(sender)});
        }
    }
    // `replaced` goes here, outside the lock, and cancels the earlier work.
    return ticket;
}

bool CancelRegistry::cancel(std::string_view key) {
    std::optional<Entry> removed;
    {
        brund::MutexLock lock(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end()) return false;
        removed.emplace(std::move(found->second));
        entries_.erase(found);
    }
    removed->sender.fire();
    return true;
}

void CancelRegistry::remove(std::string_view key, Ticket ticket) {
    std::optional<Entry> removed;
    {
        brund::MutexLock lock(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end() || found->second.ticket != ticket) return;
        removed.emplace(std::move(found->second));
        entries_.erase(found);
    }
}

bool CancelRegistry::contains(std::string_view key) const {
    brund::MutexLock lock(mutex_);
    return entries_.contains(key);
}

}  // namespace norv
