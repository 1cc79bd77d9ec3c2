#include "brund-desktop/session_bus.h"
#include "brund-desktop/tray_service.h"
#include "brund-support/thread_annotations.h"
#include "glib_support.h"

namespace brund::desktop {

using detail::log;

// Commands wait here until the instance's thread takes them, in order, from
// its main context; the context is woken once for all that came meanwhile.
struct TraySender::Channel {
    brund::Mutex mutex;
    std::deque<TrayUpdate> queue BRUND_GUARDED_BY(mutex);
    int senders BRUND_GUARDED_BY(mutex) = 0;
    bool ended BRUND_GUARDED_BY(mutex) = false;
    bool drain_scheduled BRUND_GUARDED_BY(mutex) = false;
    GSource* wake BRUND_GUARDED_BY(mutex) = nullptr;  // on the instance's context while it runs
    std::function<void()> drain;                      // set before the first sender exists

    void schedule_drain() BRUND_REQUIRES(mutex) {
        if (drain_scheduled || !wake) return;
        drain_scheduled = true;
        // Dispatched by the context, never at once: a sender on the
        // instance's own thread must not re-enter the lock it holds.
        g_source_set_ready_time(wake, 0);
    }

    // One source for the instance's life, made ready by each wake.
    static GSource* make_wake(GMainContext* context, std::function<void()>* drain) {
        static GSourceFuncs funcs{nullptr,
                                  nullptr,
                                  [](GSource* source, GSourceFunc callback, gpointer data) -> gboolean {
                                      g_source_set_ready_time(source, -1);
                                      callback(data);
                                      return G_SOURCE_CONTINUE;
                                  },
                                  nullptr,
                                  nullptr,
                                  nullptr};
        GSource* source = g_source_new(&funcs, sizeof(GSource));
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_CONTINUE;
            },
            drain, nullptr);
        g_source_attach(source, context);
        return source;
    }
};

TraySender::TraySender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
    brund::MutexLock lock(channel_->mutex);
    ++channel_->senders;
}

TraySender::TraySender(const TraySender& other) : TraySender(other.channel_) {}

TraySender::~TraySender() {
    brund::MutexLock lock(channel_->mutex);
    if (--channel_->senders == 0) channel_->schedule_drain();
}

bool TraySender::send(TrayUpdate update) const {
    brund::MutexLock lock(channel_->mutex);
    if (channel_->ended) return false;
    channel_->queue.push_back(std::move(update));
    channel_->schedule_drain();
    return true;
}

bool TraySender::stop(std::chrono::milliseconds limit) const {
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    if (!send(TrayUpdate{TrayUpdate::Stop{done}})) return false;
    done.reset();
    if (answered.wait_for(limit) != std::future_status::ready) return false;
    try {
        answered.get();
        return true;
    } catch (const std::future_error&) {
        // The instance ended without answering.
        return false;
    }
}

namespace {

struct Instance {
    explicit Instance(SniServiceOptions given) : options(std::move(given)) {}

    SniServiceOptions options;
    std::shared_ptr<TraySender::Channel> channel;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::optional<ServedItem> served;
    gulong closed_handler = 0;

    GDBusConnection* connect(std::string& error_text) {
        auto connection = session_bus_connect(options.env);
        if (!connection) {
            error_text = std::move(connection.error());
            return nullptr;
        }
        return *connection;
    }

    void report(SniOutcome outcome) {
        if (options.on_outcome) options.on_outcome(options.attempt, std::move(outcome));
    }

    // Runs on the instance's context: every queued command, in order, each
    // carried out on its own. The queue is taken whole, so one wake and one
    // hold of the lock serve all that came meanwhile.
    void drain() {
        std::deque<TrayUpdate> batch;
        while (true) {
            {
                brund::MutexLock lock(channel->mutex);
                if (channel->ended) return;
                if (channel->queue.empty()) {
                    channel->drain_scheduled = false;
                    if (channel->senders > 0) return;
                    channel->ended = true;
                } else {
                    batch.swap(channel->queue);
                }
            }
            if (batch.empty()) {
                finish();
                return;
            }
            for (auto& update : batch) {
                if (!carry_out(update)) return;
            }
            batch.clear();
        }
    }

    // False once the instance has stopped; what came after the stop is dropped.
    bool carry_out(TrayUpdate& update) {
        if (auto* state = std::get_if<TrayUpdate::State>(&update.value)) {
            if (auto sent = emit_sni_change_signals(*served, std::move(state->state)); !sent) {
                log(options.env, brund::LogLevel::Warn, "sni: update: " + sent.error());
            }
            return true;
        }
        if (auto* menu = std::get_if<TrayUpdate::Menu>(&update.value)) {
            auto applied = apply_tray_update(*served, menu->entries);
            if (!applied) {
                log(options.env, brund::LogLevel::Warn, "sni: menu: " + applied.error());
            } else if (*applied) {
                log(options.env, brund::LogLevel::Debug, "sni: menu layout updated");
            }
            return true;
        }
        auto done = std::get<TrayUpdate::Stop>(std::move(update.value)).done;
        end_channel();
        finish();
        if (done) done->set_value();
        return false;
    }

    // Later commands fail at the sender; queued ones are dropped.
    void end_channel() {
        std::deque<TrayUpdate> dropped;
        brund::MutexLock lock(channel->mutex);
        channel->ended = true;
        dropped.swap(channel->queue);
    }

    void finish() {
        if (served && closed_handler) g_signal_handler_disconnect(served->connection, closed_handler);
        closed_handler = 0;
        if (served) release_sni_service(std::move(*served));
        served.reset();
        g_main_loop_quit(loop);
    }

    void run() {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        g_main_context_push_thread_default(context);
        std::string error_text;
        GDBusConnection* connection = connect(error_text);
        std::expected<ServedItem, SniError> started = std::unexpected(SniError{SniError::DBus{error_text}});
        if (connection) {
            started = serve_status_notifier(options.env, connection, options.initial_state, options.sink,
                                            options.initial_menu, *options.instance_counter);
            g_object_unref(connection);
        }
        if (!started) {
            report(SniOutcome{SniOutcome::Failed{started.error().message()}});
            end_channel();
        } else {
            served.emplace(std::move(*started));
            // Said once, so a tray that stops answering has its cause in the log;
            // later updates fail (and say so) until the instance is stopped.
            closed_handler =
                g_signal_connect(served->connection, "closed",
                                 G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                                     log(static_cast<Instance*>(data)->options.env, brund::LogLevel::Warn,
                                         "sni: the bus connection closed");
                                 }),
                                 this);
            report(SniOutcome{SniOutcome::Registered{}});
            {
                // Commands sent during the start run now, in their order.
                brund::MutexLock lock(channel->mutex);
                channel->wake = TraySender::Channel::make_wake(context, &channel->drain);
                channel->schedule_drain();
            }
            g_main_loop_run(loop);
        }
        GSource* wake = nullptr;
        {
            brund::MutexLock lock(channel->mutex);
            wake = std::exchange(channel->wake, nullptr);
            channel->ended = true;
        }
        if (wake) {
            g_source_destroy(wake);
            g_source_unref(wake);
        }
        // The library hands back the objects' data through this context
        // once they are off the bus; sources still queued after that go with it.
        while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

}  // namespace

std::expected<TraySender, std::error_code> start_sni_service(SniServiceOptions options) {
    auto channel = std::make_shared<TraySender::Channel>();
    const brund::Env env = options.env;
    auto instance = std::make_shared<Instance>(std::move(options));
    instance->channel = channel;
    // The drain refers to the instance, which the thread keeps alive.
    std::weak_ptr<Instance> weak = instance;
    channel->drain = [weak] {
        if (auto alive = weak.lock()) alive->drain();
    };
    TraySender sender(channel);
    auto started = env.start_thread("norv-sni", [instance] { instance->run(); });
    if (!started) return std::unexpected(started.error());
    started->detach();
    return sender;
}

}  // namespace brund::desktop
