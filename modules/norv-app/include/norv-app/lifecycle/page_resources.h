// The resources the window shell keeps for one page between its calls:
// values of known types under ids the table hands out. Any thread may use
// it; the table's lock is held only inside its calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "brund-support/thread_annotations.h"

namespace norv {

class PageResources {
public:
    using Rid = std::uint32_t;

    template <class T>
    Rid add(std::shared_ptr<const T> value) BRUND_EXCLUDES(mutex_) {
        brund::MutexLock lock(mutex_);
        Rid rid = next_++;
        while (entries_.contains(rid)) rid = next_++;
        entries_.emplace(rid, Entry{type_key<T>(), std::move(value)});
        return rid;
    }

    // The value under `rid`; empty when there is none or it is of another type.
    template <class T>
    std::shared_ptr<const T> find(Rid rid) const BRUND_EXCLUDES(mutex_) {
        brund::MutexLock lock(mutex_);
        const auto it = entries_.find(rid);
        if (it == entries_.end() || it->second.type != type_key<T>()) return {};
        return std::static_pointer_cast<const T>(it->second.value);
    }

    // False when nothing was there.
    bool remove(Rid rid) BRUND_EXCLUDES(mutex_) {
        brund::MutexLock lock(mutex_);
        return entries_.erase(rid) > 0;
    }

    std::size_t size() const BRUND_EXCLUDES(mutex_) {
        brund::MutexLock lock(mutex_);
        return entries_.size();
    }

private:
    // One address per type, also for types only declared here.
    template <class T>
    static const void* type_key() {
        static const char key = 0;
        return &key;
    }
    struct Entry {
        const void* type;
        std::shared_ptr<const void> value;
    };
    mutable brund::Mutex mutex_;
    std::map<Rid, Entry> entries_ BRUND_GUARDED_BY(mutex_);
    Rid next_ BRUND_GUARDED_BY(mutex_) = 0;
};

}  // namespace norv
