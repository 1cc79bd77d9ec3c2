#include "brund-support/thread_name.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <set>

namespace brund {

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Reports each cut name once: threads of one kind are started again and
// again, and one line says all there is to say.
bool first_cut_of(const std::string& name) {
    struct Reported {
        std::mutex mutex;
        std::set<std::string> names;  // guarded by mutex
    };
    // Never destroyed: a thread may still start while the process exits.
    static auto* reported = new Reported;
    std::lock_guard lock(reported->mutex);
    return reported->names.insert(name).second;
}

}  // namespace

std::string thread_name_for(std::string_view name) {
    if (name.size() <= max_thread_name_bytes) return std::string(name);
    std::size_t end = max_thread_name_bytes;
    // Back over the continuation bytes of the character the limit falls
    // into; a UTF-8 character has at most three of them.
    for (int step = 0; step < 3 && end > 0 && is_continuation(name[end]); ++step) --end;
    return std::string(name.substr(0, end));
}

void set_thread_name(std::string_view name) {
    const std::string fitted = thread_name_for(name);
    if (fitted.size() < name.size() && first_cut_of(std::string(name))) {
        spdlog::info("thread name \"{}\" is longer than {} bytes; the thread is named \"{}\"", name,
                     max_thread_name_bytes, fitted);
    }
    // Fits by construction, so the only failure (ERANGE) cannot happen.
    (void)::pthread_setname_np(::pthread_self(), fitted.c_str());
}

}  // namespace brund
