// Linked only into the ThreadSanitizer build. Its runtime (clang 16 as GCC
// 12) has no interceptor for pthread_mutex_clocklock, which libstdc++'s
// std::timed_mutex uses for a timed wait: such a lock goes unseen, and the
// unlock after it looks like the unlock of a free mutex. This definition
// takes precedence over the C library's and waits with
// pthread_mutex_timedlock instead, which the runtime does see; a deadline on
// another clock is moved onto the real-time clock first.
#include <pthread.h>
#include <time.h>

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) {
    if (clock == CLOCK_REALTIME) {
        return pthread_mutex_timedlock(mutex, deadline);
    }
    struct timespec now;
    struct timespec wall;
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &wall);
    long long left =
        (long long)(deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
    if (left < 0) {
        left = 0;
    }
    left += wall.tv_nsec;
    struct timespec at = {wall.tv_sec + (time_t)(left / 1000000000LL), (long)(left % 1000000000LL)};
    return pthread_mutex_timedlock(mutex, &at);
}
