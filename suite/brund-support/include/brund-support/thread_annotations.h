// Clang's thread-safety attributes, and a mutex that carries them (the
// standard library's std::mutex does not in libstdc++). Under clang with
// -Wthread-safety, a field marked BRUND_GUARDED_BY(m) read or written without
// m held does not compile; under GCC the macros expand to nothing.
#pragma once

#include <mutex>

#if defined(__clang__)
#define BRUND_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BRUND_THREAD_ANNOTATION(x)
#endif

#define BRUND_CAPABILITY(x) BRUND_THREAD_ANNOTATION(capability(x))
#define BRUND_SCOPED_CAPABILITY BRUND_THREAD_ANNOTATION(scoped_lockable)
#define BRUND_GUARDED_BY(x) BRUND_THREAD_ANNOTATION(guarded_by(x))
#define BRUND_PT_GUARDED_BY(x) BRUND_THREAD_ANNOTATION(pt_guarded_by(x))
#define BRUND_REQUIRES(...) BRUND_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define BRUND_ACQUIRE(...) BRUND_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define BRUND_RELEASE(...) BRUND_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define BRUND_EXCLUDES(...) BRUND_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define BRUND_NO_THREAD_SAFETY_ANALYSIS BRUND_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace brund {

// std::mutex, known to the analysis as a capability.
class BRUND_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() BRUND_ACQUIRE() { mutex_.lock(); }
    void unlock() BRUND_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope.
class BRUND_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) BRUND_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() BRUND_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace brund
