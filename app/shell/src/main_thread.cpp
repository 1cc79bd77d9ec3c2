/*
 * Hands work to the thread that runs GTK's default main loop, either without waiting or waiting up
 * to a limit. A heap-held function travels through an idle source and is freed after its single
 * run.
 */
#include "norv-shell/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace norv::shell {

namespace {

gboolean run_posted(gpointer data) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    (*work)();
    return G_SOURCE_REMOVE;
}

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

}  // namespace

void post_to_main(std::function<void()> work) {
    // An idle source of the default context: sources of one priority run in
    // the order they were attached.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), nullptr);
}

bool run_on_main(std::function<void()> work, std::chrono::milliseconds limit) {
    // Waiting here would block the very loop that has to run the work.
    if (on_main_thread()) {
        work();
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool ran = false;
    };
    auto done = std::make_shared<Done>();
    // The state is shared because a wait that times out ends this frame while the work stays
    // queued and still runs later.
    post_to_main([done, work = std::move(work)] {
        work();
        std::lock_guard lock(done->mutex);
        done->ran = true;
        done->changed.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->changed.wait_for(lock, limit, [&] { return done->ran; });
}

}  // namespace norv::shell
